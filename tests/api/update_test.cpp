// Self-update against a stand-in endpoint over HTTPS: the check's query and
// replies, the refusals before any download, downloads that must never
// replace the executable, and the real swap and restart on a server of its
// own (its executable is a private hard link, so the build's file is never
// written).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kt.h"
#include "update_standin.h"

namespace {

using kt::Json;
namespace fs = std::filesystem;

constexpr const char* kRestarting =
    "Pembaruan berhasil diaplikasikan. Sistem sedang merestart, harap tunggu beberapa detik...";

struct World {
    kt::TestDatabase database;
    kt::UpdateStandin standin;
    std::unique_ptr<kt::TestServer> server;
    kt::HttpClient http{0};

    // With trusted false the server knows the endpoint but gets no CA file for it. The slash added
    // to the address is deliberate: the query test expects a path with a single slash, so the
    // server has to join the two properly.
    kt::ServerOptions options(bool trusted = true) const {
        kt::ServerOptions o;
        o.env["UPDATE_ENDPOINT"] = standin.base() + "/";
        if (trusted) o.env["UPDATE_CA_FILE"] = standin.caFile();
        return o;
    }
};
World* gWorld = nullptr;

// Built on first use and shared by the tests after that, because starting a server and a database
// is slow. The exit handler deletes it, which also runs the server's destructor.
World& world() {
    if (!gWorld) {
        gWorld = new World();
        gWorld->server = std::make_unique<kt::TestServer>(gWorld->options(), &gWorld->database);
        gWorld->http = gWorld->server->client();
        gWorld->http.setToken(gWorld->server->adminToken());
        std::atexit([] {
            delete gWorld;
            gWorld = nullptr;
        });
    }
    return *gWorld;
}

kt::HttpResponse check(kt::HttpClient& http) { return http.get("/api/admin/system/check-update"); }
kt::HttpResponse execute(kt::HttpClient& http, const std::string& url) {
    return http.post("/api/admin/system/execute-update", Json{{"download_url", url}});
}

// Makes the stand-in offer this address, and the server learn it.
void offer(World& w, const std::string& url) {
    w.standin.setCheck(200, Json{{"has_update", true}, {"latest_version", "9.9.9"}, {"release_notes", "Baru"},
                                 {"download_url", url}}.dump());
    auto r = check(w.http);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(r.json()["data"]["download_url"], url);
}

// Device and inode name a file whatever path leads to it, so two hard links compare equal and a
// file replaced by rename does not. The contents are not compared.
struct FileId {
    dev_t dev;
    ino_t ino;
    off_t size;
    bool operator==(const FileId&) const = default;
};
// When stat fails the expectation is recorded and the zeroed fields are returned, so the caller
// carries on.
FileId fileId(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino, st.st_size};
}

// Collects entries by the prefix of the update's working files. Returning the paths and not a
// count makes a failed comparison print them.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".kelvara-update")) out.push_back(e.path().string());
    return out;
}

TEST(Update, CheckSendsTheFiveKeysInOrder) {
    auto& w = world();
    auto& pool = w.database.pool();
    // The name holds characters that would break a query string if sent as they are. A space
    // becomes +, the ampersand %26, and ü its two UTF-8 bytes, %C3%BC.
    pool.query("UPDATE lembaga SET nama = $1, uuid = $2 WHERE id = 1", "SMA Negeri 1 & Co/ü?x=1",
               "0f8e4b3c-1111-4222-8333-944445555666");
    w.standin.clearRequests();
    auto r = check(w.http);
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(w.standin.requests().size(), 1u);
    EXPECT_EQ(w.standin.requests()[0],
              "/api/update?os=linux&arch=amd64&current_version=1.2.3&instance_id=0f8e4b3c-1111-4222-8333-944445555666"
              "&nama_lembaga=SMA+Negeri+1+%26+Co%2F%C3%BC%3Fx%3D1");

    // Without the institution row: the fallbacks.
    const auto saved = pool.query("SELECT nama, uuid FROM lembaga WHERE id = 1");
    // The row belongs to the shared database, so its name and uuid are saved first.
    pool.query("DELETE FROM lembaga WHERE id = 1");
    w.standin.clearRequests();
    r = check(w.http);
    // Put back before the assertions, because a failed ASSERT would leave the test at once and
    // later tests would then run without the row.
    pool.query("INSERT INTO lembaga (id, nama, alamat, uuid) VALUES (1, $1, '', $2)", saved[0][0].str(),
               saved[0][1].str());
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(w.standin.requests().size(), 1u);
    EXPECT_EQ(w.standin.requests()[0],
              "/api/update?os=linux&arch=amd64&current_version=1.2.3"
              "&instance_id=00000000-0000-0000-0000-000000000000&nama_lembaga=Unknown");
}

TEST(Update, NoUpdateEmptiesTheOfferAndAnUpdateIsThenRefused) {
    auto& w = world();
    // An accepted address must exist first, or the refusal below would not show that the second
    // check withdrew it.
    offer(w, w.standin.base() + "/files/kelvara");
    w.standin.setCheck(200, R"({"has_update": false})");
    auto r = check(w.http);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"],
              (Json{{"has_update", false}, {"latest_version", ""}, {"release_notes", ""}, {"download_url", ""}}));
    // Cleared after the check, which is itself recorded; what is counted from here on could only
    // come from the update request.
    w.standin.clearRequests();
    r = execute(w.http, w.standin.base() + "/files/kelvara");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Permintaan tidak valid");
    EXPECT_TRUE(w.standin.requests().empty());
}

TEST(Update, CheckFailures) {
    auto& w = world();
    struct Case {
        int status;
        std::string body;
        const char* error;
    };
    // The 503 case has a usable body, so the status is judged before the content. The later ones
    // arrive with 200 and fail on their shape: not JSON, not an object, or a field of the wrong
    // type.
    const std::vector<Case> cases = {
        {503, R"({"has_update": true})", "Pusat pembaruan merespons dengan error"},
        {404, "not found", "Pusat pembaruan merespons dengan error"},
        {200, "<html>update</html>", "Gagal memproses data pembaruan"},
        {200, "[]", "Gagal memproses data pembaruan"},
        {200, R"({"has_update": "yes"})", "Gagal memproses data pembaruan"},
        {200, R"({"has_update": true, "download_url": 5})", "Gagal memproses data pembaruan"},
    };
    for (const auto& c : cases) {
        w.standin.setCheck(c.status, c.body);
        auto r = check(w.http);
        EXPECT_EQ(r.status, 500) << c.body;
        EXPECT_EQ(r.json()["error"], c.error) << c.body;
    }

    // An endpoint whose certificate the server does not trust, and none at all.
    kt::TestServer untrusting(w.options(false), &w.database);
    auto http = untrusting.client();
    http.setToken(untrusting.adminToken());
    // A good reply is waiting, so the certificate is the only reason left for the failure.
    w.standin.setCheck(200, R"({"has_update": false})");
    w.standin.clearRequests();
    auto r = check(http);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"], "Gagal terhubung ke pusat pembaruan");
    EXPECT_TRUE(w.standin.requests().empty());
    untrusting.stop();

    kt::TestServer unset(kt::ServerOptions{}, &w.database);
    http = unset.client();
    http.setToken(unset.adminToken());
    r = check(http);
    EXPECT_EQ(r.status, 500);
    // A missing endpoint gives the same text as a failed connection.
    EXPECT_EQ(r.json()["error"], "Gagal terhubung ke pusat pembaruan");
}

TEST(Update, RequestsRefusedBeforeAnyDownload) {
    auto& w = world();
    const std::string url = w.standin.base() + "/files/kelvara";
    offer(w, url);
    w.standin.clearRequests();
    struct Case {
        std::string body;
        const char* error;
    };
    // The last two bodies name an address on the same host that is not the one offered. The match
    // is on the exact text: adding a lone "?" is enough to be refused.
    const std::vector<Case> cases = {
        {"not json", "Permintaan tidak valid"},
        {R"({"download_url": 1})", "Permintaan tidak valid"},
        {R"({})", "URL pembaruan kosong"},
        {R"({"download_url": ""})", "URL pembaruan kosong"},
        {Json{{"download_url", w.standin.base() + "/files/other"}}.dump(), "Permintaan tidak valid"},
        {Json{{"download_url", url + "?"}}.dump(), "Permintaan tidak valid"},
    };
    for (const auto& c : cases) {
        auto r = w.http.postRaw("/api/admin/system/execute-update", c.body, "application/json");
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.json()["error"], c.error) << c.body;
    }
    EXPECT_TRUE(w.standin.requests().empty()) << "nothing downloaded";
}

TEST(Update, DownloadsThatNeverReplaceTheExecutable) {
    auto& w = world();
    const std::string exe = w.server->baseDir() + "/kelvara";
    const FileId before = fileId(exe);
    std::string otherMachine(4096, '\0');
    std::ifstream(KELVARA_BINARY, std::ios::binary).read(otherMachine.data(), 4096);
    // Bytes 18 and 19 are the machine field of the ELF header, low byte first. The rest is copied
    // from the real build, so the file still starts like a genuine program.
    otherMachine[18] = static_cast<char>(183);  // an arm64 program
    otherMachine[19] = 0;
    w.standin.serveBytes("page.html", "<!doctype html><html><body>Pembaruan</body></html>");
    w.standin.serveBytes("arm64", otherMachine);
    w.standin.serveBytes("empty", "");

    const std::string base = w.standin.base();
    struct Case {
        std::string url;
        std::string error;  // the whole reply, or its start when it ends in ": "
    };
    const std::vector<Case> cases = {
        {base + "/files/missing", "Gagal mengunduh file, status: 404"},
        {base + "/files/page.html", "Gagal mengaplikasikan pembaruan: "},
        {base + "/files/arm64", "Gagal mengaplikasikan pembaruan: "},
        {base + "/files/empty", "Gagal mengaplikasikan pembaruan: "},
        {base + "/oversized", "Gagal mengunduh file pembaruan: "},
        {base + "/short", "Gagal mengunduh file pembaruan: "},
        // Plain http is never used, even when the check names it.
        {"http://127.0.0.1:" + base.substr(base.rfind(':') + 1) + "/files/arm64", "Gagal mengunduh file pembaruan: "},
    };
    for (const auto& c : cases) {
        // Each address has to be offered first, or it would be refused with 400 before a download
        // starts.
        offer(w, c.url);
        auto r = execute(w.http, c.url);
        EXPECT_EQ(r.status, 500) << c.url;
        const std::string error = r.json()["error"];
        if (c.error.ends_with(": ")) {
            // The longer-than check makes sure that a reason follows the prefix; its wording is
            // left open.
            EXPECT_TRUE(error.starts_with(c.error) && error.size() > c.error.size()) << c.url << ": " << error;
        } else {
            EXPECT_EQ(error, c.error) << c.url;
        }
        // Checked after each case, so a failure names the download that touched the executable.
        EXPECT_EQ(fileId(exe), before) << c.url;
        EXPECT_EQ(leftovers(w.server->baseDir()), std::vector<std::string>{}) << c.url;
    }
    EXPECT_EQ(check(w.http).status, 200) << "still running";
}

// The update's own server: replaced and restarted, so never the shared one.
TEST(Update, SwapsTheExecutableAndRestartsOnTheSamePort) {
    auto& w = world();
    // The restarted process is orphaned when the old one exits; adopt it so
    // it can be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    kt::TestServer server(w.options(), &w.database);
    auto http = server.client();
    http.setToken(server.adminToken());
    const std::string exe = server.baseDir() + "/kelvara";
    const FileId build = fileId(KELVARA_BINARY);
    ASSERT_EQ(fileId(exe), build) << "a hard link of the build's file";
    // Taken before the update, since the port stays the same and only the pid tells the new
    // process from the old.
    const int oldPid = kt::pidListeningOn(server.port());
    ASSERT_GT(oldPid, 0);
    // Whatever happens below, no restarted server outlives the test.
    struct Reaper {
        int port, oldPid;
        // Declared after the server, so it runs before the server is torn down. It leaves the old
        // process alone and kills only a successor on the port; waitpid can collect that one
        // because this process adopts orphans.
        ~Reaper() {
            const int pid = kt::pidListeningOn(port);
            if (pid > 0 && pid != oldPid && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
    } reaper{server.port(), oldPid};

    w.standin.serveFile("kelvara", KELVARA_BINARY);
    const std::string url = w.standin.base() + "/files/kelvara";
    // Not done through offer(), which sends its check to the shared server. This server has to
    // learn the address itself.
    w.standin.setCheck(200, Json{{"has_update", true}, {"latest_version", "9.9.9"}, {"download_url", url}}.dump());
    ASSERT_EQ(check(http).status, 200);
    auto r = execute(http, url);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], kRestarting);

    // Read straight after the reply, so the swap must be complete before the server answers, not
    // during the restart.
    const FileId swapped = fileId(exe);
    // The path now leads to another inode. Writing into the old file instead would have changed
    // the build too, as both were links to one file.
    EXPECT_NE(swapped.ino, build.ino) << "a new file took the path";
    EXPECT_EQ(swapped.size, build.size);
    EXPECT_EQ(fileId(KELVARA_BINARY), build) << "the build's file is untouched";
    EXPECT_EQ(leftovers(server.baseDir()), std::vector<std::string>{});
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // The mask drops the file type bits. The downloaded file must be executable, or the restart
    // could not run it.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    EXPECT_EQ(server.waitExit(30), 0) << server.output();

    // The new process answers on the same port.
    int newPid = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        newPid = kt::pidListeningOn(server.port());
        // A listening pid is not enough: it must differ from the old one and the server must
        // already answer a request.
        if (newPid > 0 && newPid != oldPid && server.client().get("/api/lembaga").status == 200) break;
        // Reset on each failed round, so that after the deadline the assertion fails even if some
        // process held the port without answering.
        newPid = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GT(newPid, 0) << server.output() << server.errors();
    // The kernel's link names the file the process was started from, so this shows it runs from
    // the swapped path.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(newPid) + "/exe").string(), exe);
    auto fresh = server.client();
    fresh.setToken(server.adminToken());
    EXPECT_EQ(fresh.get("/api/admin/dashboard/server-info").status, 200);

    // Ended by the pid holding the port.
    ::kill(newPid, SIGTERM);
    int status = 0;
    // Waits at most 200 times 50 ms, ten seconds; waitpid returns 0 while the process is still
    // running. Once it has been collected the pid is gone and the probe below fails, so SIGKILL is
    // kept for one that ignored SIGTERM.
    for (int i = 0; i < 200 && ::waitpid(newPid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::kill(newPid, 0) == 0) {
        ::kill(newPid, SIGKILL);
        ::waitpid(newPid, &status, 0);
    }
}

}  // namespace
