// Public face of the HTTP layer. Handlers and middleware include only this
// header (and bind.h); everything asynchronous stays inside src/web/*.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace db {
class Pool;
}

namespace web {

// Insertion-ordered JSON: records keep their field order on the wire.
using Json = nlohmann::ordered_json;

// An error a handler "returns": the reply becomes plain text with this status.
struct HttpError : std::runtime_error {
    int status;
    HttpError(int s, const std::string& msg) : std::runtime_error(msg), status(s) {}
};

// Case-insensitive header list that keeps order and duplicates.
class Headers {
public:
    std::string get(std::string_view name) const;  // first value, "" when absent
    bool has(std::string_view name) const;
    void set(std::string_view name, std::string value);  // replaces every value
    void add(std::string_view name, std::string value);
    void remove(std::string_view name);
    const std::vector<std::pair<std::string, std::string>>& all() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// One uploaded part of a multipart body. Small parts stay in memory, large
// ones are spooled to a private temporary file removed with the request.
class UploadedFile {
public:
    std::string fieldName;
    std::string fileName;     // as the client sent it; never use it as a disk name
    std::string contentType;  // the part's Content-Type, "" when absent
    std::size_t size = 0;

    std::string bytes() const;        // whole content
    const std::string& path() const;  // a file holding the content (spooled on demand)
    bool inMemory() const { return tempPath_.empty(); }

    // Used by the parser.
    std::string memory_;
    mutable std::string tempPath_;
    mutable bool ownsTemp_ = false;

    UploadedFile() = default;
    // A copy shares the file but never removes it; the original owns it.
    UploadedFile(const UploadedFile& o);
    UploadedFile& operator=(const UploadedFile& o);
    UploadedFile(UploadedFile&& o) noexcept;
    UploadedFile& operator=(UploadedFile&& o) noexcept;
    ~UploadedFile();
};

struct Request {
    std::string method;     // upper case
    std::string target;     // as received
    std::string path;       // percent-decoded, without the query
    std::string rawPath;    // path as received, without the query
    std::string rawQuery;   // text after '?'
    int versionMinor = 1;
    Headers headers;
    std::string body;       // body when held in memory
    std::string bodyFile;   // path of the spooled body when large, else ""
    std::size_t bodySize = 0;
    std::string remoteAddr;

    std::string header(std::string_view name) const { return headers.get(name); }
    // First value of a query key (decoded), or def when absent.
    std::string query(std::string_view key, std::string def = "") const;
    bool hasQuery(std::string_view key) const;
    std::vector<std::string> queryAll(std::string_view key) const;

    // Fills target, rawPath, rawQuery and the decoded path from a request target.
    void setTarget(std::string_view target);
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    // When set, the body is these bytes instead of `body`; they must outlive
    // the response (embedded files and their cached compressed forms).
    std::string_view staticBody;
    std::string file;  // when set, the body is this file's content

    std::string_view bodyView() const { return staticBody.data() ? staticBody : std::string_view(body); }
    void clearBody() {
        body.clear();
        staticBody = {};
        file.clear();
    }
};

class App;
struct Layer;
class Context;

// A reply a route finishes after it has returned (Context::later): the
// route hands this to whatever does its work, and that calls reply() once,
// from any thread. The reply then goes out as if the route had made it:
// the same compression, access log and connection handling. Dropped
// without a reply, it answers 500.
class Later {
public:
    // fill makes the reply on the connection's I/O thread: it must not wait.
    void reply(std::function<void(Context&)> fill) const;
    // fill makes the reply on a worker: it may wait on the database.
    void replyOnWorker(std::function<void(Context&)> fill) const;

    struct State;
    explicit Later(std::shared_ptr<State> s) : s_(std::move(s)) {}

private:
    std::shared_ptr<State> s_;
};

class Context {
public:
    Request req;
    Response res;

    // Request-context values.
    db::Pool* db = nullptr;
    std::optional<int> userID;
    std::string userRole;
    std::string userName;
    std::optional<std::vector<int>> allowedGroupIDs;
    std::optional<int> siswaID;
    std::string siswaToken;  // the session token SiswaAuth read (student routes)
    std::string errorText;  // the returned error shown by the access log

    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Route parameters.
    std::string param(std::string_view name) const;
    // A parameter that is not a whole number reads as 0.
    int paramInt(std::string_view name) const;

    // Runs the next matching middleware or route.
    void next();

    // The route replies later, through the Later (once per request). The
    // route returns at once and leaves the reply untouched; the thread it
    // ran on goes back to other requests.
    Later later();

    // True when the route makes its group's credential check itself, in its
    // own statement: its body came with its head, so nothing is gained by
    // refusing before reading it. The group's middleware then checks only
    // what needs no database and leaves the rest to the route.
    bool credentialLeftToRoute() const;
    // The reply refuses the credential: the connection closes after it, as
    // after a refusal by the group's middleware.
    void closeAfterReply();

    // Replies.
    void status(int code) { res.status = code; }
    void json(int status, const Json& body);
    void error(int status, std::string_view message);  // {"error": message}
    void text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
    void data(int status, std::string contentType, std::string body);
    // A download: Content-Disposition attachment with the file name.
    void attachment(std::string_view fileName, std::string contentType, std::string body);
    void sendFile(const std::string& path, std::string contentType = "");
    void setHeader(std::string_view name, std::string value) { res.headers.set(name, std::move(value)); }

    // Body access. A spooled body is read from its file.
    std::string bodyText() const;
    // Parses the body as JSON; nullopt when it is not valid JSON.
    std::optional<Json> jsonBody() const;

    // Form values from a multipart or url-encoded body (parsed once, lazily).
    // A malformed multipart body throws HttpError(400).
    std::optional<std::string> formValue(std::string_view name);
    const UploadedFile* formFile(std::string_view name);
    std::vector<const UploadedFile*> formFiles(std::string_view name);

    // Removes a file (a generated download, say) once the request has ended.
    void deleteAfterResponse(std::string path);

    std::string clientIP() const { return req.remoteAddr; }
    std::string userAgent() const { return req.header("User-Agent"); }

    // Internal to the dispatcher.
    struct Impl;
    std::unique_ptr<Impl> impl;
};

using Handler = std::function<void(Context&)>;

// Largest body a route reads: JSON and form routes take at most 1 MiB,
// routes registered with kUploadBodyLimit take files up to 500 MiB.
inline constexpr std::size_t kJsonBodyLimit = 1 << 20;
inline constexpr std::size_t kUploadBodyLimit = 524288000;

// One entry of the App's ordered stack: middleware on a prefix, or a route.
struct Layer {
    enum class Kind { Use, Route };
    Kind kind = Kind::Use;
    std::string method;                 // routes only, upper case
    std::string pattern;                // as registered, normalised
    std::vector<std::string> segments;  // prefix or pattern split on '/'
    Handler handler;
    bool guard = false;                 // middleware of a group: may refuse before the body is read
    std::size_t bodyLimit = kJsonBodyLimit;  // routes only
    bool checksCredential = false;      // routes only: see Group::checksCredential
};

// What the server needs to know of a request once its head is read.
struct RouteInfo {
    std::size_t bodyLimit = kJsonBodyLimit;  // of the first matching route
    bool guarded = false;                    // a group's middleware runs before that route
    bool routed = false;                     // a route matches (else the tail answers: files, the app, 404)
    bool checksCredential = false;           // that route makes its group's credential check itself
    // Neither a route nor a group's middleware: only the global middleware
    // and the tail run, none of which waits on the database.
    bool nonBlocking() const { return !routed && !guarded; }
};

class Group {
public:
    Group(App& app, std::string prefix) : app_(&app), prefix_(std::move(prefix)) {}
    Group& use(Handler mw);
    Group& get(std::string_view path, Handler h);
    Group& post(std::string_view path, Handler h, std::size_t bodyLimit = kJsonBodyLimit);
    Group& put(std::string_view path, Handler h, std::size_t bodyLimit = kJsonBodyLimit);
    Group& patch(std::string_view path, Handler h, std::size_t bodyLimit = kJsonBodyLimit);
    Group& del(std::string_view path, Handler h);
    Group group(std::string_view prefix, std::vector<Handler> middleware = {});
    // The route registered last makes the group's credential check itself
    // when its body came with its head (see Context::credentialLeftToRoute).
    // It then runs on its connection's I/O thread, with the group's
    // middleware, so neither may wait there: what waits on the database
    // replies later, on a worker (Later::replyOnWorker).
    Group& checksCredential();
    const std::string& prefix() const { return prefix_; }

private:
    App* app_;
    std::string prefix_;
};

// Access-log skip rule: path and final status → true to leave the line out.
using LogSkip = std::function<bool(const std::string& path, int status)>;
// The server's rule: quiet for assets, media and the well-known small files.
bool defaultLogSkip(const std::string& path, int status);

class App {
public:
    App();
    ~App();

    // Middleware for every request, or for a path prefix (segment boundary).
    void use(Handler mw);
    void use(std::string_view prefix, Handler mw);
    // Routes; GET also answers HEAD. Paths may hold ":name" segments.
    void get(std::string_view path, Handler h);
    void post(std::string_view path, Handler h, std::size_t bodyLimit = kJsonBodyLimit);
    void put(std::string_view path, Handler h, std::size_t bodyLimit = kJsonBodyLimit);
    void patch(std::string_view path, Handler h, std::size_t bodyLimit = kJsonBodyLimit);
    void del(std::string_view path, Handler h);
    void route(std::string_view method, std::string_view path, Handler h, std::size_t bodyLimit = kJsonBodyLimit);
    // A group installs its middleware on its prefix at the moment it is made.
    Group group(std::string_view prefix, std::vector<Handler> middleware = {});

    // Global behaviour wrapped around every request.
    void enableCompression(bool on = true) { compress_ = on; }
    void enableAccessLog(LogSkip skip);
    void enableRecovery(bool on = true) { recover_ = on; }

    // Runs one request through the stack (also used by tests); a reply the
    // route finishes later is waited for.
    void handle(Context& c) const;
    // The server's form: false when the route replies later, through its
    // Later; the reply's fill is then run by resume().
    bool handleOrDefer(Context& c) const;
    void resume(Context& c) const;

    // The body limit of a request and whether a group guards it, from its
    // method and raw path alone.
    RouteInfo lookup(std::string_view method, std::string_view rawPath) const;
    // Runs the middleware of a request whose body has not been read, up to
    // its route. False when a group's middleware answered (a refused
    // credential): that reply is final and the body is never read. True
    // otherwise; the context keeps what the middleware set (so a check is
    // not repeated) and handle() runs the request once the body is in.
    bool admit(Context& c) const;

    const std::vector<Layer>& layers() const { return layers_; }

private:
    friend class Context;
    friend class Group;
    void run(Context& c) const;  // the stack with recovery
    void guarded(Context& c, const std::function<void()>& step) const;  // step with recovery
    void finish(Context& c, std::chrono::steady_clock::time_point start) const;  // compression, access log
    std::vector<Layer> layers_;
    bool compress_ = false;
    bool recover_ = true;
    bool log_ = false;
    LogSkip logSkip_;
};

struct ServerOptions {
    std::string address = "0.0.0.0";
    std::uint16_t port = 8080;
    unsigned ioThreads = 2;  // each with a context of its own; connections are dealt out in turn
    unsigned workerThreads = 256;
    std::size_t headerLimit = 4096;
    std::size_t bodyLimit = kUploadBodyLimit;  // above every route's own limit
    std::size_t spoolThreshold = 1 << 20;      // bodies above this go to a temp file
    // A connection closes when its head has not arrived this long after the
    // connection or its first byte, when it idles between requests, when its
    // body stops flowing, or when a reply write makes no progress.
    std::chrono::milliseconds headTimeout{15000};
    std::chrono::milliseconds idleTimeout{75000};
    std::chrono::milliseconds bodyTimeout{30000};
    std::chrono::milliseconds writeTimeout{60000};
    // Open connections beyond this are answered 503 and closed; 0: no cap.
    std::size_t maxConnections = 0;
};

// Binds the listening socket; throws std::system_error on failure, so the
// caller can print its ready line only once the port is really held.
class Server {
public:
    Server(const App& app, ServerOptions opt);
    ~Server();
    void bind();  // throws std::system_error
    void run();   // accepts on the calling thread until stop()
    void stop();
    std::uint16_t port() const;
    std::size_t openConnections() const;  // connections being served

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Helpers shared by the layer and its users.
std::string percentDecode(std::string_view s, bool plusAsSpace = false);
std::string reasonPhrase(int status);
std::string mimeType(std::string_view path);
// Content-Disposition value for a download; quotes, backslashes and control
// characters are removed from the name so the header cannot be split. A name
// beyond ASCII goes twice: `filename` with "_" for each such character, and
// `filename*` as UTF-8, percent-encoded, which browsers prefer. An ASCII name
// is quoted, or with `WhenNeeded` bare when it is a single token.
enum class NameQuotes { Always, WhenNeeded };
std::string contentDisposition(std::string_view fileName, NameQuotes quotes = NameQuotes::Always);

}  // namespace web
