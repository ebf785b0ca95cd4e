/*
 * Gives tests a libcurl HTTP client, a throwaway PostgreSQL database and a running server process
 * to aim them at. suite() ties these together on first use: TestDatabase creates the database,
 * TestServer hands its settings to a forked child and polls the child's stdout file until the
 * ready line appears, and clients then talk to its loopback port. The child's pid is the state to
 * watch: running() reaps the process and clears pid_, and waitExit(), stop() and the start-up loop
 * rely on that. Teardown runs the other way, server before database.
 */
#include "kt.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "util/password.h"

namespace fs = std::filesystem;

namespace kt {

namespace {
// A variable that is set but empty counts as unset and yields the default.
std::string envOr(const char* name, const char* def) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : def;
}

std::string lower(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// libcurl may deliver a body in several pieces, hence the append. Returning a count other than the
// one received would make it abort the transfer.
size_t writeBody(char* ptr, size_t size, size_t n, void* ud) {
    static_cast<std::string*>(ud)->append(ptr, size * n);
    return size * n;
}

// libcurl calls this once per complete header line, status line and final blank line included. The
// blank line has no colon and is dropped; repeated headers stay as separate entries in arrival
// order.
size_t writeHeader(char* ptr, size_t size, size_t n, void* ud) {
    auto* hs = static_cast<std::vector<std::pair<std::string, std::string>>*>(ud);
    std::string line(ptr, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        hs->clear();  // a new response (after 100-continue)
        return size * n;
    }
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string k = line.substr(0, colon);
        std::string v = line.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.pop_back();
        hs->emplace_back(k, v);
    }
    return size * n;
}

struct CurlInit {
    CurlInit() { curl_global_init(CURL_GLOBAL_ALL); }
};
// Constructed before main(), so the global set-up is done before allAtOnce() can have several
// threads creating curl handles.
CurlInit curlInit;
}  // namespace

// With repeated headers the first one wins; read the headers vector directly to see the others,
// such as a second Set-Cookie.
std::string HttpResponse::header(const std::string& name) const {
    std::string n = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == n) return v;
    return "";
}

Json HttpResponse::json() const { return Json::parse(body); }

HttpClient::HttpClient(int port) : port_(port) {}

// Opens a fresh curl handle per call, so no connection or cookie carries over between requests. An
// HTTP error status is returned as a normal response; an exception means that the exchange itself
// failed.
HttpResponse HttpClient::request(const std::string& method, const std::string& path, const std::string& body,
                                 Headers headers) {
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    HttpResponse out;
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // Changing the method name alone would leave curl waiting for the body that a HEAD reply
    // announces but does not send.
    if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // POST, PUT and PATCH go through here even with an empty body, so that they still send a
    // Content-Length of 0.
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        // The explicit size lets bodies contain zero bytes. curl keeps just the pointer, so body
        // has to outlive curl_easy_perform().
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    struct curl_slist* hl = nullptr;
    bool hasAuth = false;
    for (const auto& [k, v] : headers) {
        if (lower(k) == "authorization") hasAuth = true;
        hl = curl_slist_append(hl, (k + ": " + v).c_str());
    }
    // An Authorization header passed by the caller replaces the stored token, which lets a test
    // send a bad or foreign one from a logged-in client.
    if (!token_.empty() && !hasAuth) hl = curl_slist_append(hl, ("Authorization: Bearer " + token_).c_str());
    // A header name with nothing after the colon tells curl to leave that header out. Otherwise
    // larger bodies could first wait for a 100 Continue reply.
    hl = curl_slist_append(hl, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, hl);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    // Keeps curl from using signals for its timeouts, which would not work with requests running
    // on several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // send the path exactly as given
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(hl);
    curl_easy_cleanup(curl);
    // Thrown after the header list and the handle are released, so a failed request leaks neither.
    if (rc != CURLE_OK) throw std::runtime_error(std::string("HTTP request failed: ") + curl_easy_strerror(rc));
    out.status = static_cast<int>(status);
    return out;
}

HttpResponse HttpClient::get(const std::string& path, Headers headers) { return request("GET", path, "", headers); }
HttpResponse HttpClient::del(const std::string& path, Headers headers) {
    return request("DELETE", path, "", headers);
}
HttpResponse HttpClient::del(const std::string& path, const Json& body) {
    return request("DELETE", path, body.dump(), {{"Content-Type", "application/json"}});
}
HttpResponse HttpClient::post(const std::string& path, const Json& body) {
    return request("POST", path, body.dump(), {{"Content-Type", "application/json"}});
}
HttpResponse HttpClient::put(const std::string& path, const Json& body) {
    return request("PUT", path, body.dump(), {{"Content-Type", "application/json"}});
}
HttpResponse HttpClient::patch(const std::string& path, const Json& body) {
    return request("PATCH", path, body.dump(), {{"Content-Type", "application/json"}});
}
HttpResponse HttpClient::postRaw(const std::string& path, const std::string& body, const std::string& contentType) {
    return request("POST", path, body, {{"Content-Type", contentType}});
}

HttpResponse HttpClient::multipart(const std::string& method, const std::string& path,
                                   const std::vector<std::pair<std::string, std::string>>& fields,
                                   const std::vector<FilePart>& files) {
    // 24 random hex digits make it practically impossible for the boundary to occur inside the
    // file data, which is inserted unencoded.
    std::string boundary = "----kt" + randomHex(12);
    std::string body;
    for (const auto& [k, v] : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
    }
    for (const auto& f : files) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f.field + "\"; filename=\"" +
                f.fileName + "\"\r\n";
        // An empty contentType leaves the part's header out altogether, so a test can send a file
        // with no declared type.
        if (!f.contentType.empty()) body += "Content-Type: " + f.contentType + "\r\n";
        body += "\r\n" + f.data + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return request(method, path, body, {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

// ---------------------------------------------------------------- database

namespace {
db::ConnectSettings adminSettings(const std::string& dbname) {
    db::ConnectSettings s;
    s.host = envOr("TEST_PG_HOST", "127.0.0.1");
    s.port = envOr("TEST_PG_PORT", "5432");
    s.user = envOr("TEST_PG_USER", "postgres");
    s.password = envOr("TEST_PG_PASSWORD", "");
    s.dbname = dbname;
    s.timezone = "Asia/Jakarta";
    return s;
}
}  // namespace

TestDatabase::TestDatabase() {
    // Pid and random digits keep parallel test binaries apart. The name holds just lower-case
    // letters, digits and underscores, so it can go into the SQL unquoted.
    name_ = "kt_" + std::to_string(::getpid()) + "_" + randomHex(4);
    // The connection goes to the postgres database, since the new one does not exist yet; the
    // destructor does the same because PostgreSQL refuses to drop the database a session is
    // connected to.
    db::Conn c(adminSettings("postgres"));
    c.exec("CREATE DATABASE " + name_, {});
}

TestDatabase::~TestDatabase() {
    // Our own connections go first. FORCE below then ends sessions that others still hold, which
    // would otherwise make the drop fail. Errors are swallowed because an exception leaving a
    // destructor ends the program.
    pool_.reset();
    try {
        db::Conn c(adminSettings("postgres"));
        c.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", {});
    } catch (const std::exception&) {
    }
}

db::ConnectSettings TestDatabase::settings() const { return adminSettings(name_); }

db::Pool& TestDatabase::pool() {
    // Nothing locks this creation, so make the first call before several threads share the object.
    if (!pool_) {
        db::PoolLimits lim;
        lim.maxConns = 8;
        lim.minConns = 1;
        pool_ = std::make_unique<db::Pool>(settings(), lim);
        pool_->open();
    }
    return *pool_;
}

// ------------------------------------------------------------------ server

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname() then reads back.
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Gives two digits per byte, so randomHex(4) is 8 characters long; byte 0xA3 becomes "a3".
std::string randomHex(int bytes) {
    std::string raw = util::secureRandomBytes(static_cast<size_t>(bytes));
    static const char* hx = "0123456789abcdef";
    std::string out;
    for (unsigned char ch : raw) {
        out += hx[ch >> 4];
        out += hx[ch & 15];
    }
    return out;
}

// A file that cannot be opened reads as "", not as an error. The start-up loops depend on this,
// since they may poll before the child has created its output file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
    // Creates missing parent directories first; an existing file is then replaced, not appended
    // to.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// Prepares a private directory, collects the settings in env, then forks and executes the server
// there. With waitReady it returns once the server has printed its ready line, and throws if the
// process ends first or 180 seconds pass.
TestServer::TestServer(ServerOptions opt, TestDatabase* database) : opt_(std::move(opt)), db_(database) {
    baseDir_ = (fs::temp_directory_path() / ("kelvara-" + randomHex(6))).string();
    fs::create_directories(baseDir_);
    std::string exe = baseDir_ + "/kelvara";
    std::error_code ec;
    fs::create_hard_link(KELVARA_BINARY, exe, ec);
    // Hard links cannot cross file systems, so when the temporary directory lies on another one
    // the binary is copied instead.
    if (ec) fs::copy_file(KELVARA_BINARY, exe, ec);
    outFile_ = baseDir_ + "/stdout.log";
    errFile_ = baseDir_ + "/stderr.log";
    port_ = freePort();

    std::map<std::string, std::string> env;
    env["APP_PORT"] = std::to_string(port_);
    env["JWT_SECRET"] = "test-secret-" + randomHex(8);
    env["ADMIN_EMAIL"] = kAdminEmail;
    env["ADMIN_PASSWORD"] = kAdminPassword;
    env["DB_TIMEZONE"] = "Asia/Jakarta";
    env["HTTP_WORKERS"] = "64";
    if (opt_.withDatabase && db_) {
        auto s = db_->settings();
        env["DB_HOST"] = s.host;
        env["DB_PORT"] = s.port;
        env["DB_USER"] = s.user;
        // An empty value would be unset in the child or left out of .env below, so DB_PASSWORD
        // would be missing; a placeholder keeps it present.
        env["DB_PASSWORD"] = s.password.empty() ? "unused" : s.password;
        env["DB_NAME"] = s.dbname;
    }
    // Applied last so that a test's values override the defaults above, and a "" value removes one
    // of them.
    for (const auto& [k, v] : opt_.env) env[k] = v;

    if (opt_.writeDotEnv) {
        std::string text;
        // With writeDotEnv the settings reach the server through this file alone; the child skips
        // the setenv loop further down.
        for (const auto& [k, v] : env)
            if (!v.empty()) text += k + "=" + v + "\n";
        writeFile(baseDir_ + "/.env", text);
    }

    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        // A test binary that dies (a crash, a sanitizer abort) takes its
        // server with it instead of leaving it running.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test process died before prctl() took effect, the death signal would never come.
        // Being already adopted by process 1 reveals that case.
        if (::getppid() == 1) ::_exit(127);
        // Both streams go to files, not pipes, so the server cannot block on a full pipe and the
        // test can reread the text at will through output() and errors().
        int out = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        // Start from a clean slate of the server's own settings.
        for (const char* k : {"APP_HOST", "APP_PORT", "DB_HOST", "DB_PORT", "DB_USER", "DB_PASSWORD", "DB_NAME",
                              "DB_TIMEZONE", "JWT_SECRET", "ADMIN_EMAIL", "ADMIN_PASSWORD", "VOSTREL_CONFIG_KEY",
                              "VOSTREL_CONFIG_IV", "UPDATE_ENDPOINT", "UPDATE_CA_FILE"})
            ::unsetenv(k);
        // The child inherits the test's environment, so settings are laid over it, and an empty
        // value removes an inherited variable instead of setting it to "".
        if (!opt_.writeDotEnv) {
            for (const auto& [k, v] : env) {
                if (v.empty()) ::unsetenv(k.c_str());
                else ::setenv(k.c_str(), v.c_str(), 1);
            }
        }
        ::chdir(baseDir_.c_str());
        ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // For tests that expect start-up to fail: they follow up with waitExit() and errors().
    if (!opt_.waitReady) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < deadline) {
        // The output is looked at before the process state, so a server that printed the line and
        // then ended still counts as started.
        if (output().find("Server siap di") != std::string::npos) {
            // The ready line follows the bind, so the port answers now.
            return;
        }
        if (!running()) {
            throw std::runtime_error("server exited during start-up:\n" + output() + "\n" + errors());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("server not ready in time:\n" + output());
}

TestServer::~TestServer() {
    // The process has to be gone before its working directory is deleted, or it could write into
    // it again. Setting KT_KEEP leaves the directory and its logs for inspection.
    stop();
    std::error_code ec;
    if (!std::getenv("KT_KEEP")) fs::remove_all(baseDir_, ec);
}

// Not a mere query: when the process has ended, this collects it, stores its status and clears
// pid_, so later calls return false without waiting on a pid that may be reused.
bool TestServer::running() {
    if (pid_ <= 0) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        // Death by signal is reported the way shells do it: SIGKILL, number 9, becomes 128 + 9 =
        // 137.
        exitStatus_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        return false;
    }
    return true;
}

// Returns -1 when the time runs out, leaving the process running. If it had already been reaped by
// running(), the stored status comes back at once.
int TestServer::waitExit(int timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return exitStatus_;
}

// Asks with SIGTERM, allows 5 seconds for an orderly end, then kills. Calling it again does
// nothing, as pid_ is no longer positive.
void TestServer::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // pid_ is still positive here just when running() did not see the process end within the
        // deadline.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            // This path records no status, so exitStatus_ keeps its earlier value, -1 unless the
            // process had been reaped before.
            pid_ = -1;
        }
    }
}

std::string TestServer::output() const { return readFile(outFile_); }
std::string TestServer::errors() const { return readFile(errFile_); }

std::string TestServer::login(const std::string& email, const std::string& password) {
    auto r = client().post("/api/auth/admin/login", Json{{"email", email}, {"password", password}});
    if (r.status != 200) return "";
    return r.json()["token"].get<std::string>();
}

std::string TestServer::adminToken() { return login(kAdminEmail, kAdminPassword); }

std::string tokenFor(const TestServer& server, const std::string& email, const std::string& password) {
    auto r = server.client().post("/api/auth/admin/login", Json{{"email", email}, {"password", password}});
    if (r.status != 200) return "";
    return r.json()["token"].get<std::string>();
}

// Writes the row directly, bypassing the API, and stores a hash of the password so that login()
// and tokenFor() accept the plain one. Returns the new user's id.
int createStaff(db::Pool& pool, const std::string& nama, const std::string& email, const std::string& password,
                const std::string& role) {
    auto hash = util::HashPassword(password);
    auto r = pool.query(
        "INSERT INTO users (nama, email, password_hash, role, created_at) VALUES ($1, $2, $3, $4, NOW()) RETURNING id",
        nama, email, *hash, role);
    return r[0][0].asInt();
}

HttpClient Suite::admin() {
    HttpClient c = server->client();
    // One login serves the whole binary. A failed login leaves the token empty, so the next call
    // tries again. The caller gets its own client, and changing its token affects no other.
    static std::string token;
    if (token.empty()) token = server->adminToken();
    c.setToken(token);
    return c;
}

namespace {
Suite* gSuite = nullptr;
}

Suite& suite() {
    if (!gSuite) {
        // The Suite exists before the server is made because TestServer keeps a pointer to its
        // database member.
        gSuite = new Suite();
        gSuite->server = std::make_unique<TestServer>(ServerOptions{}, &gSuite->database);
        std::atexit([] {
            // This order follows from the members: server is declared after database, so it is
            // destroyed first. Swapping the declarations would drop the database under a running
            // server.
            delete gSuite;  // stops the server, then drops the database
            gSuite = nullptr;
        });
    }
    return *gSuite;
}

// The threads spin on go until the last one has been created, so that their calls overlap as
// closely as possible. run must not throw: an exception leaving a thread ends the program.
void allAtOnce(std::size_t n, const std::function<void(std::size_t)>& run) {
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (std::size_t i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            run(i);
        });
    go = true;
    for (auto& t : threads) t.join();
}

}  // namespace kt
