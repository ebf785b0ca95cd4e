// Cross-origin handling: the private-network rule and the APP_HOST list.
#include <gtest/gtest.h>

#include "web/cors.h"
#include "web/http.h"

namespace {

TEST(WebCors, PrivateNetworkOriginRule) {
    struct Case {
        const char* origin;
        bool allowed;
    };
    const Case cases[] = {
        {"http://localhost", true},
        {"http://localhost:5173", true},
        {"https://localhost", true},
        {"https://localhost:8443", true},
        {"HTTP://LOCALHOST:8080", true},
        {"http://127.0.0.1", true},
        {"https://127.0.0.1:8080", true},
        {"http://192.168.1.20", true},
        {"http://192.168.1.20:8080", true},
        {"https://192.168.1.20", true},
        {"http://10.0.0.5", true},
        {"https://10.0.0.5:3000", true},
        {"http://10.255.255.255", true},
        {"http://172.16.0.1", true},
        {"http://172.31.255.254:80", true},
        {"http://192.168.0.0", true},
        // Refused.
        {"http://172.32.0.1", false},
        {"http://172.15.0.1", false},
        {"http://192.169.1.1", false},
        {"http://11.0.0.1", false},
        {"http://127.0.0.2", false},  // only the exact loopback address
        {"http://[::1]", false},
        {"http://[::1]:8080", false},
        {"http://::1", false},
        {"http://10.foo.com", false},
        {"http://10.0.0.5.evil.com", false},
        {"http://192.168.1.20.nip.io", false},
        {"http://10.0.0", false},
        {"http://10.0.0.256", false},
        {"http://010.0.0.1", false},
        {"http://10.0.0.5/", false},
        {"http://localhost.evil.com", false},
        {"http://evil-localhost", false},
        {"http://example.com", false},
        {"null", false},
        {"", false},
        {"ftp://10.0.0.5", false},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(web::originAllowedPrivateNetwork(tc.origin), tc.allowed) << "origin: " << tc.origin;
}

// reachedHandler separates a reply made by the middleware from one made by the route, which the
// status alone would not show.
struct Reply {
    int status;
    web::Headers headers;
    bool reachedHandler;
};

// Sends one request through a new App holding the middleware and one route for the same method.
// The middleware is passed in, so a test can reuse one instance for several requests.
Reply send(const web::Handler& mw, const char* method, const char* origin, bool preflight = false) {
    web::App app;
    app.use(mw);
    bool reached = false;
    app.route(method, "/api/x", [&](web::Context& c) {
        reached = true;
        c.text(200, "ok");
    });
    web::Context c;
    c.req.method = method;
    c.req.setTarget("/api/x");
    // A null origin means that no Origin header is sent at all.
    if (origin) c.req.headers.set("Origin", origin);
    // This header, together with the OPTIONS method, is what makes a request a preflight.
    if (preflight) c.req.headers.set("Access-Control-Request-Method", "POST");
    app.handle(c);
    return {c.res.status, c.res.headers, reached};
}

TEST(WebCors, EmptyAppHostUsesPrivateNetworkRule) {
    auto mw = web::cors("");
    auto ok = send(mw, "GET", "http://192.168.1.20:8080");
    // The origin is repeated exactly, port included, because browsers reject a star on requests
    // with credentials. Vary: Origin follows from that, as the reply now depends on who asks.
    EXPECT_EQ(ok.headers.get("Access-Control-Allow-Origin"), "http://192.168.1.20:8080");
    EXPECT_EQ(ok.headers.get("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(ok.headers.get("Access-Control-Expose-Headers"), "Content-Disposition");
    EXPECT_EQ(ok.headers.get("Vary"), "Origin");
    EXPECT_TRUE(ok.reachedHandler);

    auto no = send(mw, "GET", "http://example.com");
    EXPECT_FALSE(no.headers.has("Access-Control-Allow-Origin"));
    EXPECT_FALSE(no.headers.has("Access-Control-Allow-Credentials"));
    EXPECT_TRUE(no.reachedHandler);  // the browser, not the server, refuses

    auto none = send(mw, "GET", nullptr);
    EXPECT_FALSE(none.headers.has("Access-Control-Allow-Origin"));
    EXPECT_TRUE(none.reachedHandler);
}

// The list is split at commas; spaces, tabs and a closing slash are stripped, and the empty entry
// between two commas is ignored. The value below therefore holds three origins.
TEST(WebCors, AppHostListIsExactCaseInsensitiveAndTrimmed) {
    auto mw = web::cors(" https://ujian.sekolah.sch.id , HTTP://192.168.1.5:8080,,\thttp://exam.local/ ");
    struct Case {
        const char* origin;
        bool allowed;
    };
    // Apart from case, origins are compared as text. Port 443 is the default for https, yet
    // writing it out makes the origin a different one, and an entry does not cover its subdomains.
    const Case cases[] = {
        {"https://ujian.sekolah.sch.id", true},
        {"HTTPS://UJIAN.SEKOLAH.SCH.ID", true},
        {"http://192.168.1.5:8080", true},
        {"http://exam.local", true},
        {"http://ujian.sekolah.sch.id", false},  // other scheme
        {"https://ujian.sekolah.sch.id:443", false},
        {"https://x.ujian.sekolah.sch.id", false},
        {"http://192.168.1.5", false},
        // The private-network rule is not applied once a list is given.
        {"http://localhost", false},
        {"http://10.0.0.5", false},
    };
    for (const auto& tc : cases) {
        auto r = send(mw, "GET", tc.origin);
        EXPECT_EQ(r.headers.has("Access-Control-Allow-Origin"), tc.allowed) << tc.origin;
        if (tc.allowed) {
            // The reply repeats the request's own spelling and not that of the list, so the row in
            // capitals comes back in capitals.
            EXPECT_EQ(r.headers.get("Access-Control-Allow-Origin"), tc.origin);
        }
    }
}

TEST(WebCors, WildcardEntryGrantsNothing) {
    for (const char* host : {"*", " * ", "*, *"}) {
        auto mw = web::cors(host);
        for (const char* origin : {"http://localhost", "https://example.com", "*"}) {
            auto r = send(mw, "GET", origin);
            EXPECT_FALSE(r.headers.has("Access-Control-Allow-Origin")) << host << " / " << origin;
            EXPECT_FALSE(r.headers.has("Access-Control-Allow-Credentials")) << host << " / " << origin;
        }
    }
    // Beside a real entry the star is simply without effect: that entry still works and no other
    // origin gains from it.
    auto mixed = web::cors("*,http://exam.local");
    EXPECT_TRUE(send(mixed, "GET", "http://exam.local").headers.has("Access-Control-Allow-Origin"));
    EXPECT_FALSE(send(mixed, "GET", "http://other.local").headers.has("Access-Control-Allow-Origin"));
}

// send registers a route for OPTIONS, so a preflight that slipped past the middleware would set
// reachedHandler and answer 200.
TEST(WebCors, PreflightAnswered204WithoutReachingRoutes) {
    auto mw = web::cors("");
    auto r = send(mw, "OPTIONS", "http://localhost:5173", true);
    EXPECT_EQ(r.status, 204);
    EXPECT_FALSE(r.reachedHandler);
    EXPECT_EQ(r.headers.get("Access-Control-Allow-Origin"), "http://localhost:5173");
    EXPECT_EQ(r.headers.get("Access-Control-Allow-Methods"), "GET,POST,PUT,PATCH,DELETE,OPTIONS");
    EXPECT_EQ(r.headers.get("Access-Control-Allow-Headers"), "Origin, Content-Type, Accept, Authorization");
    EXPECT_EQ(r.headers.get("Access-Control-Allow-Credentials"), "true");
    // Without this header the browser uses its own default for how long it remembers the answer.
    EXPECT_FALSE(r.headers.has("Access-Control-Max-Age"));

    // A refused preflight has the same status as an accepted one. The missing allow headers are
    // what stop the browser from sending the real request.
    auto refused = send(mw, "OPTIONS", "http://example.com", true);
    EXPECT_EQ(refused.status, 204);
    EXPECT_FALSE(refused.headers.has("Access-Control-Allow-Origin"));
    EXPECT_FALSE(refused.headers.has("Access-Control-Allow-Methods"));

    // OPTIONS without the request-method header is an ordinary request.
    auto plain = send(mw, "OPTIONS", "http://localhost", false);
    EXPECT_TRUE(plain.reachedHandler);
    EXPECT_EQ(plain.status, 200);
}

}  // namespace
