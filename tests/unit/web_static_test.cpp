// Serving /storage from disk: containment of paths, links, headers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "web/http.h"
#include "web/static.h"

namespace fs = std::filesystem;

namespace {

// Checks web::safeRelativePath with a table of raw and decoded paths, then drives
// web::serveDirectory through a web::App over a temporary directory tree. The fixture builds that
// tree, mounts two roots in order and adds a last handler that answers 299, so a test can tell a
// refusal (404) from a request the static handlers passed on. Requests made through get() use a
// fresh context and read back the file a response names, so file and text answers compare alike.
TEST(WebStatic, SafeRelativePathTable) {
    struct Case {
        // Both forms are needed because decoding can hide something. For "/x%00" the decoded rest
        // here is just "/x", so the refusal has to come from the raw text.
        std::string raw;   // path as received, below the prefix
        std::string rest;  // decoded rest
        // nullopt means refused. An empty string is an accepted path that names the root itself.
        std::optional<std::string> want;
    };
    // The NUL row passes its length, 11, because a plain literal would end at the NUL: 6 bytes of
    // "/a.png", the NUL, then 4 of ".txt".
    const Case cases[] = {
        {"/5/a.png", "/5/a.png", "5/a.png"},
        {"/5//a.png", "/5//a.png", "5/a.png"},
        {"/", "/", ""},
        {"", "", ""},
        {"/foto%20siswa.jpg", "/foto siswa.jpg", "foto siswa.jpg"},
        {"/..", "/..", std::nullopt},
        {"/../x", "/../x", std::nullopt},
        {"/5/../../x", "/5/../../x", std::nullopt},
        {"/./x", "/./x", std::nullopt},
        {"/%2e%2e/x", "/../x", std::nullopt},
        {"/%2E%2E/x", "/../x", std::nullopt},
        {"/.%2e/x", "/../x", std::nullopt},
        {"/%2e./x", "/../x", std::nullopt},
        {"/..%2fx", "/../x", std::nullopt},
        {"/5%2F..%2F..%2Fx", "/5/../../x", std::nullopt},
        {"/..%5cx", "/..\\x", std::nullopt},
        {"/5\\..\\x", "/5\\..\\x", std::nullopt},
        {"/a.png%00.txt", std::string("/a.png\0.txt", 11), std::nullopt},
        {"/x%00", "/x", std::nullopt},
        {"/%252e%252e/x", "/%2e%2e/x", "%2e%2e/x"},  // decoded once only: a literal name
        {"/...", "/...", "..."},
        {"/.hidden", "/.hidden", ".hidden"},
    };
    for (const auto& tc : cases) EXPECT_EQ(web::safeRelativePath(tc.raw, tc.rest), tc.want) << tc.raw;
    // NUL that arrives already decoded.
    EXPECT_EQ(web::safeRelativePath("/a", std::string_view("/a\0b", 4)), std::nullopt);
}

// Gives each test its own directory tree and app. The paths are set in SetUp, because the
// directory name is unknown until mkdtemp has run.
class WebStaticDir : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/kelvara-static-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        base = tmpl;
        uploads = base / "uploads";
        templates = base / "template";
        fs::create_directories(uploads / "5");
        fs::create_directories(uploads / "dir");
        // An uploads folder with the same name as the second mount, so that one URL can match in
        // both roots.
        fs::create_directories(uploads / "template");
        fs::create_directories(templates);
        write(uploads / "5" / "a.png", "PNGDATA");
        write(uploads / "template" / "override.xlsx", "uploads copy");
        write(templates / "override.xlsx", "template copy");
        write(templates / "template_siswa.xlsx", "XLSX");
        // Lies beside the two roots, not inside either. Its text holds the word that the traversal
        // test searches for in replies.
        write(base / "secret.txt", "TOP SECRET");
        // A relative link target is resolved from the folder holding the link, so this one leads
        // to base/secret.txt, while inner.png below stays inside uploads.
        fs::create_symlink("../secret.txt", uploads / "link.txt");
        fs::create_symlink(base, uploads / "linkdir");
        fs::create_symlink("5/a.png", uploads / "inner.png");
        // A plain open of a FIFO for reading waits for a writer, and there is none here, so a
        // handler that opened it that way would hang the test.
        ASSERT_EQ(::mkfifo((uploads / "fifo").c_str(), 0600), 0);

        // Order matters: a request below /storage/template meets the uploads mount first and
        // reaches the second only if the first passes it on.
        app.use(web::serveDirectory("/storage", uploads.string()));
        app.use(web::serveDirectory("/storage/template", templates.string()));
        app.use([](web::Context& c) { c.text(299, "passed on"); });
    }
    void TearDown() override { fs::remove_all(base); }

    // The temporary stream is destroyed at the end of the statement, so the data is flushed and
    // the file closed before write returns.
    static void write(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

    struct Reply {
        int status;
        std::string body;
        std::string file;
        web::Headers headers;
    };
    // Runs one request through the app. A header set can be given for conditional requests.
    Reply get(const std::string& target, const std::string& method = "GET", web::Headers h = {}) {
        web::Context c;
        c.req.method = method;
        c.req.setTarget(target);
        c.req.headers = std::move(h);
        app.handle(c);
        std::string content(c.res.bodyView());
        // A file answer carries a path in place of the bytes, so the content is loaded from disk
        // here. The 304 check for an empty body therefore also needs the response to name no file
        // with content.
        if (!c.res.file.empty()) {
            std::ifstream in(c.res.file, std::ios::binary);
            content.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        return {c.res.status, content, c.res.file, c.res.headers};
    }

    fs::path base, uploads, templates;
    web::App app;
};

TEST_F(WebStaticDir, ServesFilesWithSafeHeaders) {
    auto r = get("/storage/5/a.png");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "PNGDATA");
    EXPECT_EQ(r.headers.get("Content-Type"), "image/png");
    EXPECT_EQ(r.headers.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.headers.get("Content-Security-Policy"), "sandbox");
    EXPECT_FALSE(r.headers.get("Last-Modified").empty());

    // Sends the received Last-Modified value back unchanged; an equal time must count as not
    // modified.
    auto again = get("/storage/5/a.png", "GET", [&] {
        web::Headers h;
        h.set("If-Modified-Since", r.headers.get("Last-Modified"));
        return h;
    }());
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");

    EXPECT_EQ(get("/storage/5/a.png", "HEAD").status, 200);
}

TEST_F(WebStaticDir, TraversalAndLinksNeverLeaveTheRoot) {
    struct Case {
        const char* target;
        int status;  // 404 refused, 299 passed on (not found here)
    };
    const Case cases[] = {
        {"/storage/../secret.txt", 404},
        {"/storage/5/../../secret.txt", 404},
        {"/storage/%2e%2e/secret.txt", 404},
        {"/storage/%2E%2e/secret.txt", 404},
        {"/storage/.%2e/secret.txt", 404},
        {"/storage/..%2fsecret.txt", 404},
        {"/storage/5%2f..%2f..%2fsecret.txt", 404},
        {"/storage/..%5csecret.txt", 404},
        {"/storage/5/..\\..\\secret.txt", 404},
        {"/storage/5/a.png%00.txt", 404},
        {"/storage/./5/a.png", 404},
        {"/storage/link.txt", 299},            // symbolic link out of the root
        {"/storage/linkdir/secret.txt", 299},  // directory link out of the root
        {"/storage/inner.png", 299},           // links are not followed at all
        {"/storage/fifo", 299},                // not a regular file; must not block
        {"/storage/missing.png", 299},
        {"/storage/5", 299},  // directories are not listed
        {"/storage/", 299},
        {"/storage", 299},
        {"/storagex/5/a.png", 299},
        {"/other/5/a.png", 299},
    };
    for (const auto& tc : cases) {
        auto r = get(tc.target);
        EXPECT_EQ(r.status, tc.status) << tc.target;
        // Checked apart from the status, so a reply with the expected code but leaked content
        // still fails.
        EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << tc.target;
    }
}

// Other methods are passed on, not refused, even where the file exists, so a later handler can
// still take them.
TEST_F(WebStaticDir, OnlyGetAndHead) {
    EXPECT_EQ(get("/storage/5/a.png", "POST").status, 299);
    EXPECT_EQ(get("/storage/5/a.png", "DELETE").status, 299);
}

TEST_F(WebStaticDir, TemplateMountIsLookedUpAfterUploads) {
    EXPECT_EQ(get("/storage/template/override.xlsx").body, "uploads copy");
    // This name exists in the templates root alone, so a 200 proves that the uploads mount passed
    // the request on.
    auto r = get("/storage/template/template_siswa.xlsx");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "XLSX");
    EXPECT_EQ(r.headers.get("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

TEST_F(WebStaticDir, MissingRootPassesOn) {
    web::App other;
    // Building the handler for a root that does not exist must succeed. No 299 handler is added,
    // so the unclaimed request ends as a 404 that names its method and path.
    other.use(web::serveDirectory("/storage", (base / "does-not-exist").string()));
    web::Context c;
    c.req.method = "GET";
    c.req.setTarget("/storage/5/a.png");
    other.handle(c);
    EXPECT_EQ(c.res.status, 404);
    EXPECT_EQ(c.res.body, "Cannot GET /storage/5/a.png");
}

}  // namespace
