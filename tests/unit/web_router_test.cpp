// Dispatcher: ordered layers, prefix middleware, routes with parameters,
// next() and the final 404, recovery from failing handlers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/http.h"

namespace {

// Drives web::App in-process, without a socket: tests register handlers, send a request through
// run() and look at the reply and at traces the handlers leave. Matching middleware and routes run
// in registration order, and a handler either answers or calls next() to pass the request on, with
// a plain-text 404 when nothing answers. A Run holds copies of the status and body and owns the
// Context, so that headers and the error text can be read after dispatch.
struct Run {
    int status;
    std::string body;
    std::unique_ptr<web::Context> ctx;
};

// Takes the target as it stands in a request line, with query and percent escapes, and lets
// setTarget() split it. handle() returns once the reply is complete, so the result can be read
// straight away.
Run run(const web::App& app, std::string method, std::string target, web::Headers headers = {}) {
    auto c = std::make_unique<web::Context>();
    c->req.method = std::move(method);
    c->req.setTarget(target);
    c->req.headers = std::move(headers);
    app.handle(*c);
    // Status and body are copied before the Context moves into the result; after the move c is
    // null.
    Run r{c->res.status, std::string(c->res.bodyView()), nullptr};
    r.ctx = std::move(c);
    return r;
}

web::Handler say(std::string what) {
    // Captured by value because the handler is stored in the app and outlives this call.
    return [what](web::Context& c) { c.text(200, what); };
}

TEST(WebRouter, RoutesMatchMethodAndPath) {
    web::App app;
    app.get("/api/items", say("list"));
    app.post("/api/items", say("create"));
    app.put("/api/items/:id", [](web::Context& c) { c.text(200, "put " + c.param("id")); });
    app.patch("/api/items/:id", say("patch"));
    app.del("/api/items/:id", say("delete"));
    // route() takes the method as text, here for one registered without a helper of its own.
    app.route("OPTIONS", "/api/items", say("options"));

    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* body;
    };
    // One trailing slash is ignored for matching, but two leave an empty segment, and an empty
    // segment does not fill :id. The 404 text repeats the path as sent, including its trailing
    // slashes.
    const Case cases[] = {
        {"GET", "/api/items", 200, "list"},
        {"GET", "/api/items/", 200, "list"},  // trailing slash ignored
        {"GET", "/api/items?x=1", 200, "list"},
        {"HEAD", "/api/items", 200, "list"},  // GET answers HEAD
        {"POST", "/api/items", 200, "create"},
        {"PUT", "/api/items/7", 200, "put 7"},
        {"PATCH", "/api/items/7", 200, "patch"},
        {"DELETE", "/api/items/7", 200, "delete"},
        {"OPTIONS", "/api/items", 200, "options"},
        {"DELETE", "/api/items", 404, "Cannot DELETE /api/items"},
        {"GET", "/api/items/7/extra", 404, "Cannot GET /api/items/7/extra"},
        {"GET", "/api/itemsx", 404, "Cannot GET /api/itemsx"},
        {"GET", "/api", 404, "Cannot GET /api"},
        {"PUT", "/api/items/", 404, "Cannot PUT /api/items/"},  // empty parameter does not match
        {"POST", "/api/items//", 404, "Cannot POST /api/items//"},
    };
    for (const auto& tc : cases) {
        auto r = run(app, tc.method, tc.target);
        EXPECT_EQ(r.status, tc.status) << tc.method << " " << tc.target;
        EXPECT_EQ(r.body, tc.body) << tc.method << " " << tc.target;
    }
}

TEST(WebRouter, ParamsAreDecodedAndSeveral) {
    web::App app;
    // z is not in the pattern: a parameter that does not exist reads as an empty string, hence the
    // closing bar with nothing after it.
    app.get("/a/:x/b/:y", [](web::Context& c) { c.text(200, c.param("x") + "|" + c.param("y") + "|" + c.param("z")); });
    app.get("/n/:id", [](web::Context& c) { c.text(200, std::to_string(c.paramInt("id"))); });

    EXPECT_EQ(run(app, "GET", "/a/one/b/two").body, "one|two|");
    EXPECT_EQ(run(app, "GET", "/a/hello%20world/b/%2F%3F").body, "hello world|/?|");
    EXPECT_EQ(run(app, "GET", "/a/plus+sign/b/x").body, "plus+sign|x|");  // '+' is no blank in a path
    EXPECT_EQ(run(app, "GET", "/n/42").body, "42");
    // Text that is no number gives 0, so a handler cannot tell it from a real 0 by paramInt()
    // alone.
    EXPECT_EQ(run(app, "GET", "/n/abc").body, "0");
    EXPECT_EQ(run(app, "GET", "/n/-5").body, "-5");
    // An encoded slash stays inside its segment and does not split the path.
    EXPECT_EQ(run(app, "GET", "/a/x%2Fb/b/y").body, "x/b|y|");
}

TEST(WebRouter, EncodedLiteralSegmentsMatchLikeDecodedOnes) {
    web::App app;
    std::vector<std::string> seen;
    // The middleware answers without next(), so the route below is not reached. %61 is 'a': if
    // routes compared decoded segments and prefixes compared raw ones, the request would skip this
    // check and get "users".
    app.group("/api/admin", {[&](web::Context& c) {
                  seen.push_back("auth");
                  c.error(401, "Unauthorized");
              }});
    app.get("/api/admin/users", say("users"));
    // Whatever spelling reaches the route also passes the prefix middleware.
    auto r = run(app, "GET", "/api/%61dmin/users");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(WebRouter, UsePrefixMatchesOnSegmentBoundaries) {
    struct Case {
        const char* prefix;
        const char* path;
        bool runs;
    };
    // A prefix covers its own path and whatever lies below it, but has to end at a segment border,
    // so /api/adminx is outside /api/admin. Case counts, a trailing slash on the prefix does not,
    // and "" and "/" cover everything.
    const Case cases[] = {
        {"/api/admin", "/api/admin", true},     {"/api/admin", "/api/admin/", true},
        {"/api/admin", "/api/admin/x", true},   {"/api/admin", "/api/admin/x/y", true},
        {"/api/admin", "/api/adminx", false},   {"/api/admin", "/api/adm", false},
        {"/api/admin", "/api", false},          {"/api/admin", "/", false},
        {"/api/admin/", "/api/admin/x", true},  {"", "/anything", true},
        {"/", "/anything", true},               {"/", "/", true},
        {"/api/admin", "/api/admin?x=1", true}, {"/api/admin", "/API/admin", false},
    };
    for (const auto& tc : cases) {
        // A fresh app for each case, since earlier prefixes would otherwise run too. No route is
        // registered, so the reply is a 404 and just the flag matters.
        web::App app;
        bool ran = false;
        app.use(tc.prefix, [&](web::Context& c) {
            ran = true;
            c.next();
        });
        run(app, "GET", tc.path);
        EXPECT_EQ(ran, tc.runs) << tc.prefix << " vs " << tc.path;
    }
}

TEST(WebRouter, MiddlewareRunsInRegistrationOrder) {
    web::App app;
    std::vector<std::string> trace;
    auto mark = [&](std::string name) {
        // trace is shared by reference, but name has to be copied: it is a parameter of mark and
        // gone when the handler runs.
        return [&trace, name](web::Context& c) {
            trace.push_back(name + ">");
            c.next();
            // Runs after the inner layers have returned, which is why the second half of the trace
            // comes in reverse.
            trace.push_back("<" + name);
        };
    };
    app.use(mark("global"));
    auto api = app.group("/api", {mark("api1"), mark("api2")});
    // Added through the group handle, this takes its place after the two that group() installed.
    api.use(mark("api3"));
    api.get("/x", [&](web::Context& c) {
        trace.push_back("handler");
        c.text(200, "ok");
    });
    app.use(mark("late"));  // after the route: never reached for /api/x

    run(app, "GET", "/api/x");
    // "late" is absent because the handler answers without next(), so layers registered after the
    // route get no turn.
    std::vector<std::string> want{"global>", "api1>", "api2>", "api3>", "handler", "<api3", "<api2", "<api1", "<global"};
    EXPECT_EQ(trace, want);
}

TEST(WebRouter, GroupMiddlewareCoversRoutesRegisteredLaterUnderItsPrefix) {
    web::App app;
    std::vector<std::string> trace;
    // One registration installs the middleware on /api/peserta ...
    auto peserta = app.group("/api/peserta", {[&](web::Context& c) {
                                 trace.push_back("siswaAuth");
                                 c.next();
                             }});
    peserta.get("/profile", say("profile"));
    // ... a later, unrelated registration puts its route under the same prefix.
    web::Group other(app, "/api");
    // The full path is /api/peserta/validate-token, so the middleware above runs first although
    // this group knows nothing of it.
    other.post("/peserta/validate-token", [&](web::Context& c) {
        trace.push_back("validate");
        c.text(200, "valid");
    });
    // Routes outside the prefix are untouched.
    app.post("/api/auth/peserta/login", [&](web::Context& c) {
        trace.push_back("login");
        c.text(200, "in");
    });

    EXPECT_EQ(run(app, "POST", "/api/peserta/validate-token").body, "valid");
    EXPECT_EQ(trace, (std::vector<std::string>{"siswaAuth", "validate"}));
    trace.clear();
    // "peserta" is a later segment here and not the start of the path, so the middleware stays
    // out.
    EXPECT_EQ(run(app, "POST", "/api/auth/peserta/login").body, "in");
    EXPECT_EQ(trace, (std::vector<std::string>{"login"}));
}

TEST(WebRouter, NestedGroupsJoinPrefixes) {
    web::App app;
    std::vector<std::string> trace;
    auto admin = app.group("/api/admin", {[&](web::Context& c) {
                               trace.push_back("admin");
                               c.next();
                           }});
    // The prefix becomes /api/admin/vostrel. Requests below it pass the outer middleware first,
    // then this one.
    auto vostrel = admin.group("/vostrel", {[&](web::Context& c) {
                                   trace.push_back("vostrel");
                                   c.next();
                               }});
    vostrel.get("/devices", say("devices"));
    // "/" within a group stands for the prefix itself, so this answers /api/admin.
    admin.get("/", say("root"));

    EXPECT_EQ(run(app, "GET", "/api/admin/vostrel/devices").body, "devices");
    EXPECT_EQ(trace, (std::vector<std::string>{"admin", "vostrel"}));
    trace.clear();
    EXPECT_EQ(run(app, "GET", "/api/admin").body, "root");
    EXPECT_EQ(trace, (std::vector<std::string>{"admin"}));
}

TEST(WebRouter, AuthOnPrefixAnswersEvenWithoutMatchingRoute) {
    web::App app;
    app.group("/api/admin", {[](web::Context& c) {
                  // An absent header reads as empty. Returning without next() ends the request
                  // here, so an unknown path gives 401 and does not reveal whether a route exists.
                  if (c.req.header("Authorization").empty()) return c.error(401, "Token tidak ditemukan");
                  c.next();
              }});
    app.get("/api/admin/known", say("known"));

    auto r = run(app, "GET", "/api/admin/does-not-exist");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, R"({"error":"Token tidak ditemukan"})");

    web::Headers h;
    h.set("Authorization", "Bearer x");
    // With the header set the middleware passes the request on, and as no route matches it ends in
    // the usual 404.
    r = run(app, "GET", "/api/admin/does-not-exist", h);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "Cannot GET /api/admin/does-not-exist");
}

TEST(WebRouter, NextFallsThroughToLaterRoutesAndFinally404) {
    web::App app;
    // Two routes may share method and path: next() hands the request to the following match
    // instead of ending it.
    app.get("/x", [](web::Context& c) { c.next(); });  // passes on
    app.get("/x", say("second"));
    app.get("/y", [](web::Context& c) { c.next(); });

    EXPECT_EQ(run(app, "GET", "/x").body, "second");
    // The route matched but passed on with nothing left behind it, which gives the same 404 as no
    // match at all.
    auto r = run(app, "GET", "/y");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "Cannot GET /y");
    EXPECT_EQ(r.ctx->res.headers.get("Content-Type"), "text/plain; charset=utf-8");
}

TEST(WebRouter, FirstMatchingRouteWins) {
    web::App app;
    app.get("/s/:id", say("param"));
    app.get("/s/fixed", say("fixed"));
    // Order of registration decides, not how exact the pattern is. A fixed path must be registered
    // before a parameter that would also take it.
    EXPECT_EQ(run(app, "GET", "/s/fixed").body, "param");
}

TEST(WebRouter, HandleWaitsForALaterReplyAndRecoversItsFailure) {
    web::App app;
    std::vector<std::thread> repliers;
    app.get("/later/:n", [&](web::Context& c) {
        const int n = c.paramInt("n");
        // later() detaches the reply from the handler, which returns without answering. The thread
        // gets its own copy of n, and handle() blocks until reply() has run.
        repliers.emplace_back([l = c.later(), n] {
            if (n == 1) l.reply([](web::Context& x) { x.text(201, "made later"); });
            else l.reply([](web::Context&) { throw web::HttpError(422, "bad later"); });
        });
    });
    auto made = run(app, "GET", "/later/1");
    EXPECT_EQ(made.status, 201);
    EXPECT_EQ(made.body, "made later");
    auto failed = run(app, "GET", "/later/2");
    EXPECT_EQ(failed.status, 422);
    EXPECT_EQ(failed.body, "bad later");
    // Destroying a joinable thread ends the program, so this must be reached. The checks above use
    // EXPECT, which carries on after a failure, where ASSERT would return early.
    for (auto& t : repliers) t.join();
}

TEST(WebRouter, RecoveryTurnsExceptionsIntoPlainTextReplies) {
    web::App app;
    app.use([](web::Context& c) {
        // Set before next() and so already in the response when a handler throws.
        c.setHeader("Access-Control-Allow-Origin", "http://localhost");
        c.next();
    });
    app.get("/http", [](web::Context&) { throw web::HttpError(403, "nope"); });
    app.get("/std", [](web::Context&) { throw std::runtime_error("database gone"); });
    // Not derived from std::exception, so there is no message to show and the reply falls back to
    // a fixed text.
    app.get("/other", [](web::Context&) { throw 42; });
    // Fails after a download was already prepared. Recovery has to replace the status, type and
    // partial body and drop Content-Disposition, or a client would save the error text as x.xlsx.
    app.get("/half", [](web::Context& c) {
        c.attachment("x.xlsx", "application/octet-stream", "partial");
        throw std::runtime_error("late failure");
    });
    // 42 is no valid HTTP status, so 500 is sent instead while the message is kept.
    app.get("/odd", [](web::Context&) { throw web::HttpError(42, "odd status"); });

    struct Case {
        const char* path;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"/http", 403, "nope"},        {"/std", 500, "database gone"},    {"/other", 500, "internal error"},
        {"/half", 500, "late failure"}, {"/odd", 500, "odd status"},
    };
    for (const auto& tc : cases) {
        auto r = run(app, "GET", tc.path);
        EXPECT_EQ(r.status, tc.status) << tc.path;
        EXPECT_EQ(r.body, tc.body) << tc.path;
        EXPECT_EQ(r.ctx->errorText, tc.body) << tc.path;
        EXPECT_EQ(r.ctx->res.headers.get("Content-Type"), "text/plain; charset=utf-8");
        // Headers set before the failure stay.
        EXPECT_EQ(r.ctx->res.headers.get("Access-Control-Allow-Origin"), "http://localhost") << tc.path;
        EXPECT_FALSE(r.ctx->res.headers.has("Content-Disposition")) << tc.path;
    }
}

TEST(WebRouter, WithoutRecoveryExceptionsPropagate) {
    web::App app;
    // With recovery off the exception leaves handle(), and the caller has to catch it.
    app.enableRecovery(false);
    app.get("/x", [](web::Context&) { throw std::runtime_error("boom"); });
    web::Context c;
    c.req.method = "GET";
    c.req.setTarget("/x");
    EXPECT_THROW(app.handle(c), std::runtime_error);
}

TEST(WebRouter, ContextWithOnlyAPathStillDispatches) {
    web::App app;
    app.get("/p/:id", [](web::Context& c) { c.text(200, c.param("id")); });
    web::Context c;
    c.req.method = "GET";
    // Filled in directly, without setTarget(), so dispatch must work from the path alone.
    c.req.path = "/p/9";
    app.handle(c);
    EXPECT_EQ(c.res.body, "9");
}

TEST(WebRouter, WildcardTakesTheRest) {
    web::App app;
    // The wildcard takes the remaining segments with their slashes. It also matches when nothing
    // remains, so /files gives an empty parameter rather than a 404.
    app.get("/files/*rest", [](web::Context& c) { c.text(200, "[" + c.param("rest") + "]"); });
    EXPECT_EQ(run(app, "GET", "/files/a/b/c.png").body, "[a/b/c.png]");
    EXPECT_EQ(run(app, "GET", "/files").body, "[]");
}

TEST(WebRouter, ReplyHelpers) {
    web::App app;
    app.get("/json", [](web::Context& c) { c.json(201, web::Json{{"b", 1}, {"a", "x"}}); });
    app.get("/err", [](web::Context& c) { c.error(400, "Bad \"input\""); });
    app.get("/bad-utf8", [](web::Context& c) { c.json(200, web::Json{{"s", std::string("a\xff")}}); });
    // The quote would end the file name early and CR LF would start a new header line, so these
    // characters are dropped from the name: report.xlsx.
    app.get("/dl", [](web::Context& c) { c.attachment("rep\"ort\r\n.xlsx", "application/zip", "PK"); });

    auto r = run(app, "GET", "/json");
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, R"({"b":1,"a":"x"})");  // insertion order kept
    EXPECT_EQ(r.ctx->res.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(run(app, "GET", "/err").body, R"({"error":"Bad \"input\""})");
    r = run(app, "GET", "/bad-utf8");
    EXPECT_EQ(r.status, 200);  // invalid UTF-8 is replaced, not an exception
    r = run(app, "GET", "/dl");
    EXPECT_EQ(r.ctx->res.headers.get("Content-Disposition"), "attachment; filename=\"report.xlsx\"");
    EXPECT_EQ(r.body, "PK");
}

TEST(WebRouter, JsonBody) {
    web::Context c;
    c.req.body = R"({"a": [1, 2]})";
    auto j = c.jsonBody();
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["a"][1], 2);
    // The same Context is given a new body, and jsonBody() must go by the current one. Broken and
    // empty text both yield an empty result instead of an exception.
    c.req.body = "{broken";
    EXPECT_FALSE(c.jsonBody());
    c.req.body = "";
    EXPECT_FALSE(c.jsonBody());
}

}  // namespace
