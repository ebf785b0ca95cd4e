/*
 * Routes requests through one ordered list of layers: middleware bound to a path prefix, and
 * routes bound to a method and a pattern. App and Group append layers; prepare splits the path and
 * resets the walk, and Context::next steps through the list, a middleware handler calling next
 * again to go deeper. A handler may instead call Context::later; the reply is then made through
 * Later and put in by App::resume. admit walks the same list without calling route handlers, and
 * lookup only reads it. Registration order decides what runs, and the list is read without a lock,
 * so register everything before serving.
 */
#include <chrono>
#include <exception>
#include <future>
#include <mutex>

#include "web/compress.h"
#include "web/http.h"
#include "web/internal.h"

namespace web {

// One slash is dropped at each end, so "/a/b/" gives "a", "b" and "/" gives nothing. Inner empty
// elements stay: "/a//b" gives "a", "", "b".
std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> out;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return out;
    for (;;) {
        auto slash = path.find('/');
        out.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// "/api/" and "users" give "/api/users", "/api/" and "" give "/api", and two empty texts give "/".
std::string joinPath(std::string_view prefix, std::string_view path) {
    std::string out(prefix);
    while (!out.empty() && out.back() == '/') out.pop_back();
    if (!path.empty() && path.front() != '/') out.push_back('/');
    out.append(path);
    if (out.empty()) out.push_back('/');
    return out;
}

namespace {

// A GET layer also takes HEAD, so a HEAD route registered after a matching GET route is reached
// only if that handler calls next.
bool methodMatches(const std::string& layerMethod, const std::string& method) {
    return layerMethod == method || layerMethod == "*" || (layerMethod == "GET" && method == "HEAD");
}

bool isParam(const std::string& p) { return !p.empty() && p[0] == ':'; }

// Matches a route pattern against the request's decoded segments, filling
// the ":name" parameters; a last segment "*name" takes the rest. Most
// patterns fail on their segment count or a literal segment, before any
// parameter is copied.
bool routeMatches(const Layer& l, const std::vector<std::string>& segs,
                  std::vector<std::pair<std::string, std::string>>& params) {
    const auto& pat = l.segments;
    const bool rest = !pat.empty() && !pat.back().empty() && pat.back()[0] == '*';
    const std::size_t fixed = rest ? pat.size() - 1 : pat.size();
    if (rest ? segs.size() < fixed : segs.size() != fixed) return false;
    for (std::size_t i = 0; i < fixed; ++i) {
        if (isParam(pat[i]) ? segs[i].empty() : pat[i] != segs[i]) return false;
    }
    params.clear();
    for (std::size_t i = 0; i < fixed; ++i)
        if (isParam(pat[i])) params.emplace_back(pat[i].substr(1), segs[i]);
    if (rest) {
        std::string tail;
        for (std::size_t j = fixed; j < segs.size(); ++j) {
            if (j > fixed) tail.push_back('/');
            tail += segs[j];
        }
        params.emplace_back(pat.back().substr(1), std::move(tail));
    }
    return true;
}

// Compares whole segments: "/api" covers "/api/x" but not "/apix", and no segments cover every
// path. A ":name" in a prefix is literal text.
bool prefixMatches(const Layer& l, const std::vector<std::string>& segs) {
    if (l.segments.size() > segs.size()) return false;
    for (std::size_t i = 0; i < l.segments.size(); ++i)
        if (l.segments[i] != segs[i]) return false;
    return true;
}

}  // namespace

// ------------------------------------------------------------------- Context

void Context::next() {
    auto& im = *impl;
    if (!im.app) throw std::logic_error("Context::next outside App::handle");
    const auto& layers = im.app->layers_;
    std::vector<std::pair<std::string, std::string>> params;
    while (im.index < layers.size()) {
        // The index moves on before the handler runs, so a nested next() starts at the following
        // layer. Middleware that returns without calling next ends the walk.
        const Layer& l = layers[im.index++];
        if (l.kind == Layer::Kind::Use) {
            if (!prefixMatches(l, im.segments)) continue;
            l.handler(*this);
            // The innermost layer that returned without reaching a route answered.
            if (im.admitOnly && !im.admitted && !im.answered) {
                im.answered = true;
                im.answeredByGuard = l.guard;
            }
            return;
        }
        if (!methodMatches(l.method, req.method) || !routeMatches(l, im.segments, params)) continue;
        if (im.admitOnly) {
            im.admitted = true;
            return;
        }
        // A route handler may itself call next() and reach another route; restoring the parameters
        // afterwards gives the outer handler its own back.
        auto saved = std::move(im.params);
        im.params = std::move(params);
        l.handler(*this);
        im.params = std::move(saved);
        return;
    }
    // No route matched. That counts as admitted, so the 404 is left to the full walk in handle.
    if (im.admitOnly) {
        im.admitted = true;
        return;
    }
    std::string msg = "Cannot " + req.method + " " + (req.rawPath.empty() ? req.path : req.rawPath);
    errorText = msg;
    text(404, std::move(msg));
}

// Marks the request as deferred: handleOrDefer sees impl->deferral after the walk and skips
// finish. The Context and the Later state share the Deferral.
Later Context::later() {
    if (impl->deferral) throw std::logic_error("Context::later twice for one request");
    impl->deferral = std::make_shared<Deferral>();
    return Later(std::make_shared<Later::State>(impl->deferral));
}

void Later::State::deliver(std::function<void(Context&)> fill, bool onWorker) {
    // The exchange lets one of several competing replies through; the others throw before they
    // touch fill.
    if (replied.exchange(true)) throw std::logic_error("Later replied twice");
    std::unique_lock lk(d->m);
    d->fill = std::move(fill);
    d->onWorker = onWorker;
    d->arrive(lk);
}

// Runs when the last holder of the state lets go. Without a reply by then it delivers a 500
// itself, or handle would wait for ever.
Later::State::~State() {
    if (replied) return;
    deliver(
        [](Context& c) {
            c.errorText = "the reply was never made";
            c.text(500, "internal error");
        },
        false);
}

void Later::reply(std::function<void(Context&)> fill) const { s_->deliver(std::move(fill), false); }
void Later::replyOnWorker(std::function<void(Context&)> fill) const { s_->deliver(std::move(fill), true); }

bool Context::credentialLeftToRoute() const { return impl->credentialLeftToRoute; }
void Context::closeAfterReply() { impl->closeAfterReply = true; }

// ----------------------------------------------------------------------- App

App::App() = default;
App::~App() = default;

void App::use(Handler mw) { use("", std::move(mw)); }

// "/api/" and "/api" give the same segments, and "" gives none, which covers every path. A
// matching route registered earlier answers without passing through this layer.
void App::use(std::string_view prefix, Handler mw) {
    Layer l;
    l.kind = Layer::Kind::Use;
    l.pattern = joinPath(prefix, "");
    l.segments = splitPath(l.pattern);
    l.handler = std::move(mw);
    layers_.push_back(std::move(l));
}

void App::route(std::string_view method, std::string_view path, Handler h, std::size_t bodyLimit) {
    Layer l;
    l.bodyLimit = bodyLimit;
    l.kind = Layer::Kind::Route;
    l.method = std::string(method);
    for (auto& ch : l.method)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    l.pattern = joinPath("", path);
    l.segments = splitPath(l.pattern);
    l.handler = std::move(h);
    layers_.push_back(std::move(l));
}

void App::get(std::string_view path, Handler h) { route("GET", path, std::move(h)); }
void App::post(std::string_view path, Handler h, std::size_t bodyLimit) {
    route("POST", path, std::move(h), bodyLimit);
}
void App::put(std::string_view path, Handler h, std::size_t bodyLimit) { route("PUT", path, std::move(h), bodyLimit); }
void App::patch(std::string_view path, Handler h, std::size_t bodyLimit) {
    route("PATCH", path, std::move(h), bodyLimit);
}
void App::del(std::string_view path, Handler h) { route("DELETE", path, std::move(h)); }

// The middleware become ordinary layers on the prefix, marked as guards, so they also cover routes
// added later to the App itself under that prefix.
Group App::group(std::string_view prefix, std::vector<Handler> middleware) {
    std::string p = joinPath(prefix, "");
    for (auto& mw : middleware) {
        use(p, std::move(mw));
        layers_.back().guard = true;
    }
    return Group(*this, p);
}

void App::enableAccessLog(LogSkip skip) {
    log_ = true;
    logSkip_ = std::move(skip);
}

namespace {
// Fills what the dispatcher needs from the request line and resets the walk.
void prepare(const App* app, Context& c) {
    auto& req = c.req;
    if (req.rawPath.empty()) {
        if (!req.target.empty()) {
            req.setTarget(req.target);
        } else {
            req.rawPath = req.path.empty() ? "/" : req.path;
            if (req.target.empty()) req.target = req.rawPath + (req.rawQuery.empty() ? "" : "?" + req.rawQuery);
        }
    }
    if (req.path.empty()) req.path = percentDecode(req.rawPath);
    if (req.method.empty()) req.method = "GET";

    auto& im = *c.impl;
    im.app = app;
    // When handle follows admit on the same Context, the second walk would otherwise start where
    // the first one stopped.
    im.index = 0;
    im.params.clear();
    im.segments = splitPath(req.rawPath);
    // Decoding comes after the split, so a percent-encoded slash stays inside its segment and does
    // not make a new one.
    for (auto& s : im.segments) s = percentDecode(s);
}

std::vector<std::string> decodedSegments(std::string_view rawPath) {
    auto q = rawPath.find('?');
    auto segs = splitPath(rawPath.substr(0, q));
    for (auto& s : segs) s = percentDecode(s);
    return segs;
}
}  // namespace

// Matches layers as next does but runs no handler. A guard counts only if it stands before the
// matching route; when no route matches, all guards whose prefix fits count.
RouteInfo App::lookup(std::string_view method, std::string_view rawPath) const {
    RouteInfo info;
    auto segs = decodedSegments(rawPath);
    std::string m(method);
    std::vector<std::pair<std::string, std::string>> params;
    for (const Layer& l : layers_) {
        if (l.kind == Layer::Kind::Use) {
            if (l.guard && prefixMatches(l, segs)) info.guarded = true;
            continue;
        }
        if (methodMatches(l.method, m) && routeMatches(l, segs, params)) {
            info.bodyLimit = l.bodyLimit;
            info.routed = true;
            info.checksCredential = l.checksCredential;
            break;
        }
    }
    return info;
}

// Runs the middleware for real but no route handler. True means the request may go on to handle,
// and what the walk put in the response is dropped. False means a guard answered, or a recovered
// exception came before a route was reached; the reply in c is then finished.
bool App::admit(Context& c) const {
    auto start = std::chrono::steady_clock::now();
    prepare(this, c);
    auto& im = *c.impl;
    im.admitOnly = true;
    im.admitted = im.answered = im.answeredByGuard = false;
    run(c);
    im.admitOnly = false;
    // An answer from middleware that is no guard also admits, because handle runs that layer again
    // and makes the answer afresh.
    if (im.admitted || (im.answered && !im.answeredByGuard)) {
        c.res = Response{};
        c.errorText.clear();
        return true;
    }
    finish(c, start);
    return false;
}

// Blocks the calling thread until a deferred reply arrives, then runs its fill here, even for
// replyOnWorker.
void App::handle(Context& c) const {
    if (handleOrDefer(c)) return;
    std::promise<void> replied;
    std::future<void> ready = replied.get_future();
    {
        Deferral& d = *c.impl->deferral;
        // The inner block ends the lock's life before the wait, since deliver needs the same mutex
        // to store its reply.
        std::unique_lock lk(d.m);
        d.go = [&replied] { replied.set_value(); };
        d.arrive(lk);
    }
    ready.wait();
    resume(c);
}

// False means the reply is still open: the caller must call resume once the fill is delivered. The
// start time is kept so that the logged latency covers the wait.
bool App::handleOrDefer(Context& c) const {
    auto start = std::chrono::steady_clock::now();
    prepare(this, c);
    run(c);
    if (c.impl->deferral) {
        c.impl->deferral->start = start;
        return false;
    }
    finish(c, start);
    return true;
}

void App::resume(Context& c) const {
    Deferral& d = *c.impl->deferral;
    // The fill must have been delivered by now. Moving it out frees what it captured when this
    // method returns.
    std::function<void(Context&)> fill = std::move(d.fill);
    guarded(c, [&] { fill(c); });
    finish(c, d.start);
}

void App::run(Context& c) const {
    guarded(c, [&] { c.next(); });
}

void App::guarded(Context& c, const std::function<void()>& step) const {
    auto fail = [&](int status, std::string message) {
        if (status < 100 || status > 599) status = 500;
        // What a half-built reply left behind would misdescribe the error text: a
        // Content-Encoding, for one, would claim a coding it does not have. Headers not named here
        // stay.
        c.res.file.clear();
        c.res.headers.remove("Content-Disposition");
        c.res.headers.remove("Content-Encoding");
        c.res.headers.remove("Content-Length");
        c.errorText = message;
        c.text(status, std::move(message));
    };
    if (recover_) {
        try {
            step();
        } catch (const HttpError& e) {
            fail(e.status, e.what());
        } catch (const std::exception& e) {
            fail(500, e.what());
        } catch (...) {
            fail(500, "internal error");
        }
    } else {
        step();
    }
}

void App::finish(Context& c, std::chrono::steady_clock::time_point start) const {
    auto& req = c.req;
    // Compression comes before the clock is read, so the logged latency includes it.
    if (compress_) compressResponse(c);
    if (log_) {
        int status = c.res.status == 0 ? 200 : c.res.status;
        if (!logSkip_ || !logSkip_(req.path, status)) {
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
            writeAccessLog(c, ns.count());
        }
    }
}

// --------------------------------------------------------------------- Group

Group& Group::use(Handler mw) {
    app_->use(prefix_, std::move(mw));
    // As with the middleware given to App::group, this guards routes registered after it, so call
    // use before adding them.
    app_->layers_.back().guard = true;
    return *this;
}
Group& Group::get(std::string_view path, Handler h) {
    app_->get(joinPath(prefix_, path), std::move(h));
    return *this;
}
Group& Group::post(std::string_view path, Handler h, std::size_t bodyLimit) {
    app_->post(joinPath(prefix_, path), std::move(h), bodyLimit);
    return *this;
}
Group& Group::put(std::string_view path, Handler h, std::size_t bodyLimit) {
    app_->put(joinPath(prefix_, path), std::move(h), bodyLimit);
    return *this;
}
Group& Group::patch(std::string_view path, Handler h, std::size_t bodyLimit) {
    app_->patch(joinPath(prefix_, path), std::move(h), bodyLimit);
    return *this;
}
Group& Group::del(std::string_view path, Handler h) {
    app_->del(joinPath(prefix_, path), std::move(h));
    return *this;
}
// Marks the App's last layer, so call it straight after adding the route: after a use it throws,
// and after another route it marks that one.
Group& Group::checksCredential() {
    auto& layers = app_->layers_;
    if (layers.empty() || layers.back().kind != Layer::Kind::Route)
        throw std::logic_error("checksCredential without a route");
    layers.back().checksCredential = true;
    return *this;
}
// Prefixes add up: "/api" and "v1" give "/api/v1". The parent's middleware covers the new group
// too, as its shorter prefix also matches there.
Group Group::group(std::string_view prefix, std::vector<Handler> middleware) {
    return app_->group(joinPath(prefix_, prefix), std::move(middleware));
}

}  // namespace web
