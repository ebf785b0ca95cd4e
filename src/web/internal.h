// Dispatcher internals shared by app.cpp and context.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/http.h"
#include "web/multipart.h"

namespace web {

// Splits a path into its segments; one trailing slash is ignored and an
// empty path or "/" has none.
std::vector<std::string> splitPath(std::string_view path);
// Joins a group prefix and a sub path ("/api" + "/x" → "/api/x").
std::string joinPath(std::string_view prefix, std::string_view path);

// A reply finished after the route has returned. Two things must happen
// before it goes out, in either order: the route's return (the stack is done
// with the context) and the Later's reply (the fill is known). Whichever
// comes second calls `go`, which the runner of the request set.
struct Deferral {
    std::mutex m;
    int pending = 2;
    std::function<void(Context&)> fill;
    bool onWorker = false;
    std::function<void()> go;
    std::chrono::steady_clock::time_point start;

    // One of the two has happened; runs go when it was the second.
    void arrive(std::unique_lock<std::mutex>& lk) {
        if (--pending > 0) return;
        std::function<void()> g = std::move(go);
        go = nullptr;
        lk.unlock();
        g();
    }
};

// What a Later holds: a reply not sent when the last copy goes becomes 500.
struct Later::State {
    std::shared_ptr<Deferral> d;
    std::atomic<bool> replied{false};
    explicit State(std::shared_ptr<Deferral> dd) : d(std::move(dd)) {}
    ~State();
    void deliver(std::function<void(Context&)> fill, bool onWorker);
};

struct Context::Impl {
    const App* app = nullptr;
    std::size_t index = 0;
    std::vector<std::string> segments;  // decoded segments of the raw path
    std::vector<std::pair<std::string, std::string>> params;

    // App::admit: stop before the route; which kind of layer answered.
    bool admitOnly = false;
    bool admitted = false;
    bool answered = false;
    bool answeredByGuard = false;

    bool credentialLeftToRoute = false;  // set by the server, see Context::credentialLeftToRoute
    bool closeAfterReply = false;

    bool formParsed = false;
    FormData form;
    std::optional<std::string> formError;

    // Private files removed when the request ends (the spooled body).
    std::vector<std::string> tempFiles;

    std::shared_ptr<Deferral> deferral;  // Context::later
};

// Where the bytes of an embedded file's reply lie in the executable's own
// file, so that they can be sent from there without a copy (sendfile).
struct ImageSpan {
    int fd = -1;
    std::int64_t offset = 0;
};
// The span of a reply's staticBody, when it is an embedded file found in the image.
std::optional<ImageSpan> imageSpanFor(std::string_view body);

// Adds a token to the Vary header unless it is already listed.
void addVary(Headers& h, std::string_view token);

// Writes the access-log line of a finished request.
void writeAccessLog(const Context& c, long long latencyNanos);

}  // namespace web
