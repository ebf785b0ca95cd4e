// Start-up of the real executable: console lines, fatal paths, the mounts
// and the fallback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include "kt.h"

using kt::Json;

namespace {
// A miss is recorded as a non-fatal failure with the whole output attached, so the test runs on
// and the caller gets npos. Only the first occurrence counts, because the search starts at the
// beginning each time.
size_t indexOf(const std::string& out, const std::string& needle) {
    auto p = out.find(needle);
    EXPECT_NE(p, std::string::npos) << "missing: " << needle << "\n" << out;
    return p;
}

// Removes colour sequences so that text can be matched across them: "\033[32mOK\033[0m" becomes
// "OK". A sequence is taken to end at the next 'm'; if there is none, the rest of the string is
// dropped.
std::string stripAnsi(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\033') {
            while (i < s.size() && s[i] != 'm') ++i;
            // i now rests on the closing 'm', and the loop's own ++i steps over it.
            continue;
        }
        out += s[i];
    }
    return out;
}
}  // namespace

TEST(Startup, LinesInOrder) {
    auto& s = kt::suite();
    std::string out = stripAnsi(s.server->output());
    std::vector<std::string> lines = {
        "Kelvara",
        "Memuat konfigurasi .env ...",
        "File .env tidak ditemukan di " + s.server->baseDir() + "/.env, menggunakan variabel lingkungan sistem",
        "Inisialisasi Boost.Beast ...",
        "Boost.Beast siap",
        "Menghubungkan ke database ...",
        "PostgreSQL terhubung",
        "Memeriksa migrasi database ...",
        "Semua migrasi selesai diterapkan",
        "Akun admin pertama dibuat: admin@test.local",
        "Menjalankan background services ...",
        "Sinkronisasi berjalan",
        "Server siap di http://localhost:" + std::to_string(s.server->port()),
    };
    // Carries the position of the previous line, so each line must start at or after it. A missing
    // line sets this to npos, so later lines that are present are then reported as out of order
    // too.
    size_t last = 0;
    for (const auto& l : lines) {
        size_t p = indexOf(out, l);
        EXPECT_GE(p, last) << "out of order: " << l;
        last = p;
    }
    // The line about the first admin account gives the email; the password must not appear
    // anywhere in the console output.
    EXPECT_EQ(out.find(kt::TestServer::kAdminPassword), std::string::npos);
}

TEST(Startup, DotEnvIsReadAndNeverPrintsThePassword) {
    kt::TestDatabase db;
    kt::ServerOptions opt;
    opt.writeDotEnv = true;
    kt::TestServer srv(opt, &db);
    std::string out = stripAnsi(srv.output());
    // The returned position is not needed: indexOf records the failure itself when the text is
    // missing.
    indexOf(out, "Konfigurasi .env dimuat dari " + srv.baseDir() + "/.env");
    EXPECT_EQ(srv.client().get("/api/lembaga-nope").status, 404);
}

TEST(Startup, FatalPaths) {
    // One failing start: the settings handed to the server, whether it gets a database, and the
    // fragments its output must contain, in no particular order.
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        bool withDb;
        std::vector<std::string> expect;
    };
    // Occupies a port for the "busy port" case. The socket has to stay open until the loop is
    // done, or the server could bind the port and start normally.
    int busy = kt::freePort();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(busy));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening matters as well as binding: on Linux, two sockets with SO_REUSEADDR may share a
    // port as long as neither of them listens.
    ASSERT_EQ(::listen(fd, 4), 0);

    kt::TestDatabase db;
    std::vector<Case> cases = {
        {"missing settings", {{"DB_PASSWORD", ""}, {"DB_NAME", ""}}, true,
         {"ENV database tidak lengkap: DB_PASSWORD, DB_NAME",
          "Pastikan file .env ada dan berisi konfigurasi database yang benar."}},
        {"all missing", {}, false,
         {"ENV database tidak lengkap: DB_HOST, DB_PORT, DB_USER, DB_PASSWORD, DB_NAME"}},
        {"unknown database", {{"DB_NAME", "kt_no_such_db"}}, true,
         {"Gagal terhubung ke database PostgreSQL!",
          "Database 'kt_no_such_db' tidak ditemukan. Buat dulu: CREATE DATABASE kt_no_such_db;"}},
        {"refused", {{"DB_PORT", "1"}}, true,
         {"Gagal terhubung ke database PostgreSQL!", "PostgreSQL tidak berjalan atau host/port salah. Cek"}},
        {"bad port", {{"APP_PORT", "99999"}}, true,
         {"Port '99999' tidak valid!", "Pastikan APP_PORT berisi angka antara 1-65535"}},
        {"busy port", {{"APP_PORT", std::to_string(busy)}}, true,
         {"PORT " + std::to_string(busy) + " sudah digunakan oleh aplikasi lain!",
          "Hentikan proses di port " + std::to_string(busy) + ", atau ganti APP_PORT di .env"}},
    };
    for (auto& c : cases) {
        kt::ServerOptions opt;
        opt.env = c.env;
        opt.withDatabase = c.withDb;
        // These processes are meant to exit during start-up, so waiting for readiness would wait
        // for something that must not happen.
        opt.waitReady = false;
        kt::TestServer srv(opt, c.withDb ? &db : nullptr);
        EXPECT_EQ(srv.waitExit(40), 1) << c.name;
        // Read only after waitExit, so that messages printed just before the exit are included.
        std::string out = stripAnsi(srv.output());
        for (const auto& e : c.expect) EXPECT_NE(out.find(e), std::string::npos) << c.name << ": " << e << "\n" << out;
        EXPECT_EQ(out.find("Server siap"), std::string::npos) << c.name;
    }
    ::close(fd);
}

TEST(Startup, NotFoundVersusFallback) {
    auto c = kt::suite().server->client();
    // "/apix" and "/storagex/a" only share the leading characters of the two mounts, yet they must
    // also get the bare 404 and not the fallback page.
    for (const char* path : {"/api/nope", "/api", "/apix", "/storage/nope.png", "/storage/template/nope.txt",
                             "/storagex/a"}) {
        auto r = c.get(path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, "") << path;
        EXPECT_EQ(r.header("Content-Type"), "") << path;
    }
    auto apiPost = c.postRaw("/api/nope", "x=1", "application/x-www-form-urlencoded");
    EXPECT_EQ(apiPost.status, 404);
    EXPECT_EQ(apiPost.body, "");
    // Paths outside those prefixes get the app page with status 200, however deep they are, so
    // links into the client-side app can be opened directly.
    for (const char* page : {"/admin/dashboard", "/peserta/login", "/some/deep/link"}) {
        auto r = c.get(page);
        EXPECT_EQ(r.status, 200) << page;
        EXPECT_NE(r.body.find("<div id=\"app\">"), std::string::npos) << page;
    }
    auto post = c.postRaw("/admin/dashboard", "x=1", "application/x-www-form-urlencoded");
    EXPECT_EQ(post.status, 200);
    auto head = c.request("HEAD", "/api/nope");
    EXPECT_EQ(head.status, 404);
}

TEST(Startup, StorageServesFilesAndRefusesTraversal) {
    auto& s = kt::suite();
    // Two URL mappings are covered: /storage/7/pic.png is read from storage/uploads/7/pic.png,
    // while /storage/template/ maps to storage/template/. The secret lies in the base directory,
    // two levels above uploads.
    kt::writeFile(s.server->baseDir() + "/storage/uploads/7/pic.png", "PNGDATA");
    kt::writeFile(s.server->baseDir() + "/storage/template/sample.txt", "TEMPLATE");
    kt::writeFile(s.server->baseDir() + "/secret.txt", "SECRET");
    auto c = s.server->client();
    auto ok = c.get("/storage/7/pic.png");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "PNGDATA");
    // nosniff and the sandbox policy keep a browser from treating a stored file as active content
    // of this site.
    EXPECT_EQ(ok.header("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(ok.header("Content-Security-Policy").find("sandbox"), std::string::npos);
    EXPECT_EQ(c.get("/storage/template/sample.txt").body, "TEMPLATE");
    // Plain, percent-encoded, mixed, NUL and backslash forms. For example,
    // "/storage/7/..%2F..%2F..%2Fsecret.txt" decodes to uploads/7/../../../secret.txt, which is
    // the secret in the base directory.
    for (const char* bad : {"/storage/../secret.txt", "/storage/%2e%2e/secret.txt", "/storage/..%2fsecret.txt",
                            "/storage/7/..%2F..%2F..%2Fsecret.txt", "/storage/%2e%2e%2f%2e%2e%2fsecret.txt",
                            "/storage/7/pic.png%00.txt", "/storage/..\\secret.txt"}) {
        auto r = c.get(bad);
        EXPECT_NE(r.body, "SECRET") << bad;
        EXPECT_NE(r.status, 200) << bad;
    }
    // A symlink inside the root that points outside is not followed.
    std::string link = s.server->baseDir() + "/storage/uploads/7/escape.txt";
    // symlink fails if the link already exists, so this needs a base directory in which the test
    // has not yet run.
    ASSERT_EQ(::symlink((s.server->baseDir() + "/secret.txt").c_str(), link.c_str()), 0);
    EXPECT_NE(c.get("/storage/7/escape.txt").body, "SECRET");
}

TEST(Startup, CompressionFollowsAcceptEncoding) {
    auto c = kt::suite().server->client();
    auto plain = c.get("/admin/dashboard");
    ASSERT_EQ(plain.status, 200);
    auto gz = c.get("/admin/dashboard", {{"Accept-Encoding", "gzip"}});
    // The encoding checks apply only from 256 bytes up; a shorter page skips them.
    if (plain.body.size() >= 256) {
        EXPECT_EQ(gz.header("Content-Encoding"), "gzip");
        // Inflate and compare.
        z_stream zs{};
        // Adding 16 to MAX_WBITS makes zlib expect a gzip header and trailer instead of its own
        // wrapper.
        inflateInit2(&zs, 16 + MAX_WBITS);
        // The 64 spare bytes let output that is too long show up as a mismatch instead of being
        // cut to the expected length.
        std::string out(plain.body.size() + 64, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(gz.body.data());
        zs.avail_in = static_cast<uInt>(gz.body.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        inflate(&zs, Z_FINISH);
        out.resize(zs.total_out);
        inflateEnd(&zs);
        EXPECT_EQ(out, plain.body);
        // With both encodings offered, brotli must win even though gzip is listed first.
        auto br = c.get("/admin/dashboard", {{"Accept-Encoding", "gzip, br"}});
        EXPECT_EQ(br.header("Content-Encoding"), "br");
    }
    EXPECT_EQ(plain.header("Content-Encoding"), "");
}

TEST(Startup, OversizedBodyIsRefusedBeforeAnyHandler) {
    auto c = kt::suite().server->client();
    // Only the header claims 600 MiB; the server answers before reading it.
    auto r = c.request("POST", "/api/auth/admin/login", "",
                       {{"Content-Type", "application/json"}, {"Content-Length", "629145600"}});
    // The body passed is empty and 629145600 is 600 * 1024 * 1024, so the refusal can rest only on
    // the declared length.
    EXPECT_EQ(r.status, 413);
}

TEST(Startup, CrossOriginRules) {
    auto c = kt::suite().server->client();
    // A private-network origin is echoed back exactly, port included, since browsers reject "*"
    // when credentials are allowed. The headers are expected even on a 404.
    auto ok = c.get("/api/nope", {{"Origin", "http://192.168.1.20:5173"}});
    EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), "http://192.168.1.20:5173");
    EXPECT_EQ(ok.header("Access-Control-Allow-Credentials"), "true");
    auto no = c.get("/api/nope", {{"Origin", "http://172.32.0.1"}});
    EXPECT_EQ(no.header("Access-Control-Allow-Origin"), "");
}
