// Dispatcher internals shared by app.cpp and context.cpp.
#pragma once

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
};

// Adds a token to the Vary header unless it is already listed.
void addVary(Headers& h, std::string_view token);

// Writes the access-log line of a finished request.
void writeAccessLog(const Context& c, long long latencyNanos);

}  // namespace web
