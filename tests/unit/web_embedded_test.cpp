// The embedded web application and the last-resort handler.
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <string>

#include "config/embedded.h"
#include "web/http.h"
#include "web/static.h"

namespace {

// The table below keeps pointers into these strings, so they must be defined above it and stay
// unchanged while the tests run. Objects in one file are initialised from top to bottom, which
// guarantees the order.
const std::string kIndex = "<!doctype html><html lang=\"id\"><div id=\"app\"></div></html>";
// The long run of semicolons makes the script big enough to be compressed.
const std::string kScript = "console.log('kelvara');" + std::string(2000, ';');
const std::string kDocsIndex = "<html>docs</html>";
const std::string kLogo = "\x89PNG fake";

// The length comes from size() and not from a terminator, so a file may contain zero bytes. Paths
// are stored without a leading slash.
#define ENTRY(path, s) web::EmbeddedFile{path, reinterpret_cast<const unsigned char*>(s.data()), s.size()}
// The row of nulls marks the end of the table and has to stay last.
const web::EmbeddedFile kTable[] = {
    ENTRY("index.html", kIndex),
    ENTRY("assets/index-4f3a2b.js", kScript),
    ENTRY("docs/index.html", kDocsIndex),
    ENTRY("logo.png", kLogo),
    {nullptr, nullptr, 0},
};
#undef ENTRY

struct Reply {
    int status;
    std::string body;
    web::Headers headers;
};

// The App is taken by reference so that one test can send several requests to it and see what it
// keeps between them.
Reply send(const web::App& app, const std::string& method, const std::string& target, web::Headers h = {}) {
    web::Context c;
    c.req.method = method;
    c.req.setTarget(target);
    c.req.headers = std::move(h);
    app.handle(c);
    return {c.res.status, std::string(c.res.bodyView()), c.res.headers};
}

// The tail of the application as start-up builds it.
web::App makeApp() {
    web::App app;
    app.enableCompression();
    app.get("/api/lembaga", [](web::Context& c) { c.json(200, web::Json{{"data", nullptr}}); });
    app.use(web::serveEmbedded(kTable));
    // The fallback answers whatever gets this far, so it has to come last. Placed before
    // serveEmbedded, it would return the index page for /logo.png.
    app.use(web::webAppFallback(kTable));
    return app;
}

// Pages are revalidated each time, while files under assets may be kept for 31536000 seconds,
// which is 365 days; that suits names that change with their content. Other files get no
// Cache-Control. A directory answers with its index.html with or without the closing slash, and
// without a redirect.
TEST(WebEmbedded, ServesFilesDirectoriesAndCacheHeaders) {
    web::App app = makeApp();
    struct Case {
        const char* target;
        const std::string* body;
        const char* type;
        const char* cache;
    };
    const Case cases[] = {
        {"/", &kIndex, "text/html; charset=utf-8", "no-cache"},
        {"/index.html", &kIndex, "text/html; charset=utf-8", "no-cache"},
        {"/assets/index-4f3a2b.js", &kScript, "text/javascript; charset=utf-8", "public, max-age=31536000, immutable"},
        {"/docs", &kDocsIndex, "text/html; charset=utf-8", "no-cache"},
        {"/docs/", &kDocsIndex, "text/html; charset=utf-8", "no-cache"},
        {"/logo.png", &kLogo, "image/png", ""},
        {"/logo.png?v=2", &kLogo, "image/png", ""},
    };
    for (const auto& tc : cases) {
        auto r = send(app, "GET", tc.target);
        EXPECT_EQ(r.status, 200) << tc.target;
        EXPECT_EQ(r.body, *tc.body) << tc.target;
        EXPECT_EQ(r.headers.get("Content-Type"), tc.type) << tc.target;
        EXPECT_EQ(r.headers.get("Cache-Control"), tc.cache) << tc.target;
    }
}

// Unknown paths get the index page with 200, whatever the method, so that the web application can
// do its own routing. Paths starting with /api or /storage get a bare 404 instead, so a caller
// expecting data is not handed HTML. The test respects case, which is why /API/x gets the page.
TEST(WebEmbedded, FallbackRule) {
    web::App app = makeApp();
    struct Case {
        const char* method;
        const char* target;
        int status;
        bool index;
    };
    const Case cases[] = {
        {"GET", "/api/nope", 404, false},
        {"GET", "/api", 404, false},
        {"GET", "/apix", 404, false},  // plain prefix test
        {"POST", "/api/admin/x", 404, false},
        {"GET", "/storage/5/missing.png", 404, false},
        {"HEAD", "/storage/5/missing.png", 404, false},
        {"GET", "/storagefoo", 404, false},
        {"GET", "/%61pi/nope", 404, false},  // decoded before the test
        {"GET", "/admin/jadwal", 200, true},
        {"GET", "/peserta/ujian/12", 200, true},
        {"POST", "/peserta/ujian/12", 200, true},
        {"DELETE", "/admin", 200, true},
        {"POST", "/logo.png", 200, true},  // files answer GET and HEAD only
        {"GET", "/assets/missing.js", 200, true},
        {"GET", "/API/x", 200, true},
    };
    for (const auto& tc : cases) {
        auto r = send(app, tc.method, tc.target);
        EXPECT_EQ(r.status, tc.status) << tc.method << " " << tc.target;
        if (tc.index) {
            EXPECT_EQ(r.body, kIndex) << tc.target;
            EXPECT_EQ(r.headers.get("Content-Type"), "text/html; charset=utf-8");
            EXPECT_EQ(r.headers.get("Cache-Control"), "no-cache");
        } else {
            EXPECT_EQ(r.body, "") << tc.target;
            EXPECT_EQ(r.headers.get("Content-Type"), "") << tc.target;
        }
    }
    // The /api rule applies only to what no route has answered.
    EXPECT_EQ(send(app, "GET", "/api/lembaga").status, 200);
}

TEST(WebEmbedded, ConditionalAndCompressed) {
    web::App app = makeApp();
    auto first = send(app, "GET", "/assets/index-4f3a2b.js");
    std::string etag = first.headers.get("ETag");
    // The conditional request below means nothing without a tag, so the test stops here if there
    // is none.
    ASSERT_FALSE(etag.empty());
    web::Headers h;
    h.set("If-None-Match", etag);
    auto again = send(app, "GET", "/assets/index-4f3a2b.js", h);
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");

    web::Headers br;
    br.set("Accept-Encoding", "gzip, br");
    // Both replies are decoded and compared with the source, so a cached copy that was damaged or
    // mislabelled would show up on the second round.
    for (int i = 0; i < 2; ++i) {  // the second reply comes from the cache
        auto r = send(app, "GET", "/assets/index-4f3a2b.js", br);
        EXPECT_EQ(r.headers.get("Content-Encoding"), "br");
        EXPECT_EQ(r.headers.get("Vary"), "Accept-Encoding");
        // 65536 bytes of room for a script of 2023.
        std::string out(1 << 16, '\0');
        std::size_t n = out.size();
        ASSERT_EQ(BrotliDecoderDecompress(r.body.size(), reinterpret_cast<const uint8_t*>(r.body.data()), &n,
                                          reinterpret_cast<uint8_t*>(out.data())),
                  BROTLI_DECODER_RESULT_SUCCESS);
        out.resize(n);
        EXPECT_EQ(out, kScript);
    }
    auto head = send(app, "HEAD", "/assets/index-4f3a2b.js", br);
    EXPECT_EQ(head.headers.get("Content-Encoding"), "");
    EXPECT_EQ(head.body, kScript);  // the server sends only the head, with this length
}

// A table with only its end marker has no index page to fall back on. The reply is then a 404 with
// a text body, unlike the empty body that refused /api paths get.
TEST(WebEmbedded, EmptyTable) {
    web::App app;
    const web::EmbeddedFile empty[] = {{nullptr, nullptr, 0}};
    app.use(web::serveEmbedded(empty));
    app.use(web::webAppFallback(empty));
    auto r = send(app, "GET", "/admin");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "Not Found");
}

}  // namespace
