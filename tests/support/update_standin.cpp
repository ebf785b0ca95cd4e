/*
 * Runs a Python script as an HTTPS child process and steers it through files in a temporary
 * directory. The constructor makes the certificate, starts the script and learns its port from the
 * file that catches its stdout. After that setCheck(), serveFile() and serveBytes() write into the
 * directory, and requests() reads a log from it, with no other channel to the child.
 * pidListeningOn() stands apart and finds a process by port through /proc.
 */
#include "update_standin.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "kt.h"

namespace fs = std::filesystem;

namespace kt {

UpdateStandin::UpdateStandin() {
    dir_ = (fs::temp_directory_path() / ("kelvara-update-" + randomHex(6))).string();
    fs::create_directories(dir_ + "/files");
    cert_ = dir_ + "/cert.pem";
    const std::string key = dir_ + "/key.pem";
    // The address must be in subjectAltName, since TLS clients match an IP address there. -nodes
    // leaves the key unencrypted, so nothing asks for a passphrase.
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                            "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert_ +
                            "' >'" + dir_ + "/openssl.log' 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed: " + readFile(dir_ + "/openssl.log"));
    // Written before the fork, so a reply is in place from the child's start.
    setCheck(200, R"({"has_update": false})");

    const std::string out = dir_ + "/port";
    const std::string script = std::string(KELVARA_SOURCE_DIR) + "/tests/support/update_standin.py";
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The script inherits this redirected stdout across exec.
        std::FILE* f = std::freopen(out.c_str(), "w", stdout);
        (void)f;
        ::execlp("python3", "python3", script.c_str(), dir_.c_str(), cert_.c_str(), key.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = readFile(out);
        // Waiting for the newline guards against a half-written number: "54" of "54321" would
        // otherwise pass as the port.
        if (text.find('\n') != std::string::npos) {
            port_ = std::stoi(text);
            return;
        }
        int status = 0;
        // Clearing pid_ marks the child as collected, so that it is not waited for or signalled
        // again.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("update stand-in exited during start-up");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("update stand-in not ready in time");
}

UpdateStandin::~UpdateStandin() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string UpdateStandin::base() const { return "https://127.0.0.1:" + std::to_string(port_); }

void UpdateStandin::setCheck(int status, const std::string& body) {
    // The first line holds the status, the rest the body: 200 and {} are stored as "200", a
    // newline, then {}.
    writeFile(dir_ + "/check", std::to_string(status) + "\n" + body);
}

void UpdateStandin::serveFile(const std::string& name, const std::string& sourcePath) {
    fs::copy_file(sourcePath, dir_ + "/files/" + name, fs::copy_options::overwrite_existing);
}

void UpdateStandin::serveBytes(const std::string& name, const std::string& data) {
    writeFile(dir_ + "/files/" + name, data);
}

std::vector<std::string> UpdateStandin::requests() const {
    std::vector<std::string> out;
    // Before a log exists, readFile() yields "" and the list is empty.
    std::istringstream in(readFile(dir_ + "/requests.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void UpdateStandin::clearRequests() { writeFile(dir_ + "/requests.log", ""); }

int pidListeningOn(int port) {
    // The listening socket's inode from the kernel's table, then the process
    // holding a descriptor of it.
    std::string inode;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // Skips the column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string sl, local, remote, state, queues, timer, retr, uid, timeout, ino;
            f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> ino;
            // Addresses are hexadecimal: in "0100007F:1F90" the port is 0x1F90 = 8080. State 0A
            // means listening, which leaves out ordinary connections on the same port.
            const auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inode = ino;
        }
        // The IPv6 table is consulted just when the IPv4 one has no match.
        if (!inode.empty()) break;
    }
    if (inode.empty() || inode == "0") return -1;
    // A socket's descriptor link in /proc reads like "socket:[12345]", with the inode inside the
    // brackets.
    const std::string target = "socket:[" + inode + "]";
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        const std::string name = proc.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code e2;
        // Processes may end meanwhile or belong to another user. The error codes turn an
        // unreadable directory or link into no match, and the search goes on.
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", e2)) {
            std::error_code e3;
            if (fs::read_symlink(fd.path(), e3).string() == target) return std::stoi(name);
        }
    }
    return -1;
}

}  // namespace kt
