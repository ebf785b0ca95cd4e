/*
 * Runs a scripted HTTP server on a private loopback port and puts a byte relay in front of it on
 * the public port. A request goes through a relay thread to the server, where serve() records it
 * and picks a reply from the endpoint's queue. If that reply needs a connection fault, serve()
 * marks it with an internal header, and relayDown() strips the mark and breaks the connection. The
 * queues, the record and the stopping flag share one mutex, while the relay list has its own.
 * Startup brings the server up before the relay, and shutdown takes the relay down first.
 */
#include "ai_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <list>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "web/bind.h"
#include "web/http.h"

namespace kt {

namespace {

using Json = nlohmann::ordered_json;

// Set by the handler on a reply the relay must spoil; never reaches a client.
constexpr const char* kFaultHeader = "X-Standin-Fault";

bool iequals(std::string_view a, std::string_view b) {
    // The casts matter because std::tolower is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error return, where SIGPIPE would otherwise end the test process.
bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Appends what the socket has; false at end of stream or on error.
bool recvSome(int fd, std::string& buf) {
    char chunk[16384];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

// ---- replies and requests ----------------------------------------------------------

AiReply AiReply::completion(const std::string& content) {
    // Json::array keeps choices a list even with its single element. dump() throws if the content
    // is not valid UTF-8.
    Json body = {{"id", "gen-standin"},
                 {"object", "chat.completion"},
                 {"choices", Json::array({Json{{"index", 0},
                                               {"message", {{"role", "assistant"}, {"content", content}}},
                                               {"finish_reason", "stop"}}})}};
    AiReply r;
    r.body = body.dump();
    return r;
}

// The code goes only into the body and the HTTP status stays 200: serviceError(429, "slow down")
// sends {"error":{"message":"slow down","code":429}}.
AiReply AiReply::serviceError(int code, const std::string& message) {
    AiReply r;
    r.body = Json{{"error", {{"message", message}, {"code", code}}}}.dump();
    return r;
}

AiReply AiReply::withStatus(int status, std::string body) {
    AiReply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = "text/plain; charset=utf-8";
    return r;
}

AiReply AiReply::models(const std::vector<Model>& list) {
    Json data = Json::array();
    for (const auto& m : list)
        data.push_back({{"id", m.id},
                        {"name", m.id},
                        {"pricing", {{"prompt", m.prompt}, {"completion", m.completion}}},
                        {"architecture", {{"modality", m.modality}}}});
    AiReply r;
    r.body = Json{{"data", data}}.dump();
    return r;
}

// Returns the first match when a header is repeated. An empty value looks the same as a missing
// header here; hasHeader() tells them apart.
std::string AiRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return "";
}

bool AiRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

nlohmann::ordered_json AiRequest::json() const { return nlohmann::ordered_json::parse(body); }

// ---- the stand-in ------------------------------------------------------------------

struct AiStandin::Impl {
    // Scripted state.
    mutable std::mutex mu;
    // Mutable, like mu, because the const waitForRequests() waits on it.
    mutable std::condition_variable arrived;  // a request was recorded
    std::condition_variable stopCv;           // wakes delayed replies at shutdown
    // Indexed by the Endpoint value cast to int: Chat is 0 and Models is 1, so a new endpoint
    // needs a larger array.
    std::deque<AiReply> queues[2];
    std::vector<AiRequest> record;
    bool stopping = false;

    // Our HTTP server on a private port.
    web::App app;
    std::unique_ptr<web::Server> server;
    std::thread serverThread;

    // The relay on the public port.
    int listenFd = -1;
    std::uint16_t publicPort = 0;
    std::thread acceptThread;
    // One client connection and its partner connection to our server, with a thread for each
    // direction.
    struct Relay {
        int client = -1, upstream = -1;
        std::thread up, down;
        // Set as the last act of the down thread; acceptLoop() then knows it may join and erase
        // the relay.
        std::atomic<bool> done{false};
    };
    std::mutex relaysMu;
    // A list, because the relay threads hold references to their element, which must not move when
    // others are added or erased.
    std::list<Relay> relays;

    void routes();
    void serve(web::Context& c, Endpoint e);
    void start(std::uint16_t port);
    void acceptLoop();
    void relayDown(Relay& r);
    void stop();
    static void finishRelay(Relay& r);
};

// Handles one request to a service endpoint: record it, take a matching reply, wait out its delay,
// then answer or mark a fault. Only these endpoints come through here, so the control routes never
// show up in the record.
void AiStandin::Impl::serve(web::Context& c, Endpoint e) {
    AiRequest req{c.req.method, c.req.path, c.req.headers.all(), c.bodyText()};
    std::string model;
    // A body that isn't a JSON object, or has no string model, leaves model empty; such a request
    // can take only replies bound to no model.
    if (e == Endpoint::Chat) {
        auto j = web::parseJson(req.body);
        if (j && j->is_object())
            if (auto it = j->find("model"); it != j->end() && it->is_string()) model = it->get<std::string>();
    }
    std::optional<AiReply> reply;
    {
        std::lock_guard lock(mu);
        record.push_back(std::move(req));
        auto& q = queues[static_cast<int>(e)];
        // Takes the first match, not the front. With a reply bound to "m1" queued before an
        // unbound one, a request for "m2" takes the second and the first stays for "m1". The
        // models endpoint has no model to compare, so a bound reply in its queue is never taken.
        auto it = std::find_if(q.begin(), q.end(), [&](const AiReply& r) { return r.model.empty() || r.model == model; });
        if (it != q.end()) {
            reply = std::move(*it);
            q.erase(it);
        }
    }
    // Comes before the delay, so a test can see that a request has arrived while its reply is
    // still held back.
    arrived.notify_all();
    if (!reply) {
        c.text(500, "ai stand-in: no reply queued for " + c.req.path);
        return;
    }
    if (reply->delay.count() > 0) {
        // wait_for releases the mutex while it sleeps, so other requests and push() go on. Setting
        // stopping ends the delay early.
        std::unique_lock lock(mu);
        stopCv.wait_for(lock, reply->delay, [this] { return stopping; });
    }
    // Tested before cutAfter, so close wins when a reply sets both. The empty 200 only carries the
    // mark to the relay.
    if (reply->closeConnection) {
        c.text(200, "");
        c.setHeader(kFaultHeader, "close");
        return;
    }
    c.data(reply->status, reply->contentType, reply->body);
    if (reply->cutAfter) c.setHeader(kFaultHeader, "cut=" + std::to_string(*reply->cutAfter));
}

void AiStandin::Impl::routes() {
    app.post("/api/v1/chat/completions", [this](web::Context& c) { serve(c, Endpoint::Chat); });
    app.get("/api/v1/models", [this](web::Context& c) { serve(c, Endpoint::Models); });

    app.post("/standin/replies", [this](web::Context& c) {
        auto body = c.jsonBody();
        if (!body || !(body->is_object() || body->is_array())) return c.error(400, "body must be a reply or a list");
        // Replies are gathered here and queued only once the whole list has parsed, so a BindError
        // in the third item leaves the first two unqueued as well.
        std::vector<std::pair<Endpoint, AiReply>> parsed;
        Json items = body->is_array() ? *body : Json::array({*body});
        try {
            for (const auto& item : items) {
                std::string endpoint = web::getString(item, "endpoint", "chat");
                if (endpoint != "chat" && endpoint != "models") throw web::BindError("endpoint: chat or models");
                AiReply r;
                // content takes precedence over body. The status, delay and fault fields below
                // apply to either form.
                if (auto content = web::optString(item, "content")) {
                    r = AiReply::completion(*content);
                } else if (auto it = item.find("body"); it != item.end()) {
                    // A JSON string is sent as its bare text with a text content type; any other
                    // value is serialised and keeps the application/json default.
                    r.body = it->is_string() ? it->get<std::string>() : it->dump();
                    if (it->is_string()) r.contentType = "text/plain; charset=utf-8";
                }
                r.status = web::getInt(item, "status", 200);
                r.delay = std::chrono::milliseconds(web::getInt(item, "delay_ms", 0));
                if (auto cut = web::optInt(item, "cut_after")) r.cutAfter = static_cast<std::size_t>(*cut);
                r.closeConnection = web::getBool(item, "close");
                r.model = web::getString(item, "model", "");
                parsed.emplace_back(endpoint == "chat" ? Endpoint::Chat : Endpoint::Models, std::move(r));
            }
        } catch (const web::BindError& e) {
            return c.error(400, e.what());
        }
        std::lock_guard lock(mu);
        for (auto& [e, r] : parsed) queues[static_cast<int>(e)].push_back(std::move(r));
        c.json(200, Json{{"queued", parsed.size()}});
    });

    app.get("/standin/requests", [this](web::Context& c) {
        Json list = Json::array();
        std::lock_guard lock(mu);
        for (const auto& r : record) {
            // Headers are listed as [name, value] pairs rather than an object, so repeated names
            // and their order survive.
            Json headers = Json::array();
            for (const auto& [k, v] : r.headers) headers.push_back(Json::array({k, v}));
            list.push_back({{"method", r.method}, {"path", r.path}, {"headers", headers}, {"body", r.body}});
        }
        c.json(200, Json{{"requests", list}});
    });

    app.post("/standin/reset", [this](web::Context& c) {
        std::lock_guard lock(mu);
        for (auto& q : queues) q.clear();
        record.clear();
        c.json(200, Json{{"reset", true}});
    });
}

void AiStandin::Impl::start(std::uint16_t port) {
    routes();
    web::ServerOptions opt;
    opt.address = "127.0.0.1";
    // Port 0 lets the system choose. acceptLoop() asks server->port() for the number, so bind()
    // has to come before the accept thread starts.
    opt.port = 0;
    opt.ioThreads = 1;
    // A delayed reply blocks the thread that runs its handler, so several threads are needed for
    // other requests to be answered meanwhile.
    opt.workerThreads = 16;
    server = std::make_unique<web::Server>(app, opt);
    server->bind();
    serverThread = std::thread([this] { server->run(); });

    listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd < 0) throw std::system_error(errno, std::generic_category(), "ai stand-in: socket");
    int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd, 64) != 0) {
        // Saved first, because the calls inside stop() can overwrite errno.
        int err = errno;
        // The constructor is about to throw, so ~AiStandin won't run; the server thread must be
        // joined here, as destroying a joinable std::thread terminates the process.
        stop();
        throw std::system_error(err, std::generic_category(), "ai stand-in: bind 127.0.0.1:" + std::to_string(port));
    }
    socklen_t len = sizeof a;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    // With port 0 the kernel has picked the number, and getsockname has just written it into a.
    publicPort = ntohs(a.sin_port);
    acceptThread = std::thread([this] { acceptLoop(); });
}

// Shutting the sockets down wakes threads blocked in recv, which lets the joins finish. The
// descriptors are closed only after that, so neither thread can touch a number the system has
// already reused.
void AiStandin::Impl::finishRelay(Relay& r) {
    ::shutdown(r.client, SHUT_RDWR);
    ::shutdown(r.upstream, SHUT_RDWR);
    if (r.up.joinable()) r.up.join();
    if (r.down.joinable()) r.down.join();
    ::close(r.client);
    ::close(r.upstream);
}

void AiStandin::Impl::acceptLoop() {
    for (;;) {
        int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // the listening socket was shut down
        }
        int up = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server->port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // If our server can't be reached, only this client is dropped and the loop goes on
        // accepting.
        if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (up >= 0) ::close(up);
            ::close(fd);
            continue;
        }
        std::lock_guard lock(relaysMu);
        // Finished relays are cleared away when the next connection arrives. The joins under
        // relaysMu can't deadlock, as the relay threads never take that lock.
        for (auto it = relays.begin(); it != relays.end();) {
            if (it->done) {
                finishRelay(*it);
                it = relays.erase(it);
            } else {
                ++it;
            }
        }
        Relay& r = relays.emplace_back();
        r.client = fd;
        r.upstream = up;
        // Requests pass through untouched.
        r.up = std::thread([&r] {
            std::string buf;
            while (recvSome(r.client, buf)) {
                if (!sendAll(r.upstream, buf)) break;
                buf.clear();
            }
            ::shutdown(r.upstream, SHUT_WR);
        });
        r.down = std::thread([this, &r] {
            relayDown(r);
            ::shutdown(r.client, SHUT_RDWR);
            ::shutdown(r.upstream, SHUT_RDWR);
            r.done = true;
        });
    }
}

// Replies pass through one by one (our server always frames them with
// Content-Length); a marked reply is cut or dropped here.
void AiStandin::Impl::relayDown(Relay& r) {
    // Kept across replies: bytes received beyond one reply are the start of the next.
    std::string buf;
    for (;;) {
        std::size_t headEnd;
        while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos)
            if (!recvSome(r.upstream, buf)) return;
        std::string head = buf.substr(0, headEnd + 2);  // keeps the last line's CRLF
        // The status code starts at offset 9, after "HTTP/1.1 "; the min keeps the pointer inside
        // a shorter head.
        int status = std::atoi(head.c_str() + std::min<std::size_t>(9, head.size()));
        std::size_t length = 0;
        std::string fault, kept;
        std::size_t pos = 0;
        while (pos < head.size()) {
            std::size_t eol = head.find("\r\n", pos);
            std::string line = head.substr(pos, eol - pos);
            pos = eol + 2;
            auto colon = line.find(':');
            std::string name = colon == std::string::npos ? "" : line.substr(0, colon);
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // The mark is remembered but not copied into kept, which is how it stays hidden from
            // the client.
            if (iequals(name, kFaultHeader)) {
                fault = value;
                continue;
            }
            if (iequals(name, "Content-Length")) length = std::stoul(value);
            kept += line + "\r\n";
        }
        kept += "\r\n";
        buf.erase(0, headEnd + 4);
        // An interim reply such as 100 has no body and is followed by the real one, so it is
        // forwarded and reading goes on.
        if (status >= 100 && status < 200) {
            if (!sendAll(r.client, kept)) return;
            continue;
        }
        while (buf.size() < length)
            if (!recvSome(r.upstream, buf)) return;
        std::string body = buf.substr(0, length);
        buf.erase(0, length);

        if (fault == "close") return;
        if (fault.starts_with("cut=")) {
            // The head still announces the full length: with a 100-byte body and cut=10 the client
            // is promised 100 bytes, gets 10, then sees the stream end. A cut beyond the body
            // sends all of it and still closes.
            std::size_t n = std::min<std::size_t>(std::stoul(fault.substr(4)), body.size());
            sendAll(r.client, kept + body.substr(0, n));
            return;
        }
        if (!sendAll(r.client, kept + body)) return;
    }
}

void AiStandin::Impl::stop() {
    {
        // Set under the lock so a handler between testing the flag and going to sleep can't miss
        // the wake-up.
        std::lock_guard lock(mu);
        stopping = true;
    }
    stopCv.notify_all();
    if (listenFd >= 0) {
        ::shutdown(listenFd, SHUT_RDWR);
        // Once the accept thread is joined no relay can be added, so the list cleared below stays
        // empty.
        if (acceptThread.joinable()) acceptThread.join();
        ::close(listenFd);
        listenFd = -1;
    }
    {
        std::lock_guard lock(relaysMu);
        for (auto& r : relays) finishRelay(r);
        relays.clear();
    }
    if (server) server->stop();
    if (serverThread.joinable()) serverThread.join();
    server.reset();
}

AiStandin::AiStandin(std::uint16_t port) : impl_(std::make_unique<Impl>()) { impl_->start(port); }

AiStandin::~AiStandin() { impl_->stop(); }

// Needs no lock, because start() writes the port before the constructor returns and nothing
// changes it later.
std::uint16_t AiStandin::port() const { return impl_->publicPort; }

std::string AiStandin::baseURL() const { return "http://127.0.0.1:" + std::to_string(port()); }

// serve() searches the queue once and doesn't wait, so a reply has to be pushed before the request
// it is meant for.
void AiStandin::push(Endpoint e, AiReply r) {
    std::lock_guard lock(impl_->mu);
    impl_->queues[static_cast<int>(e)].push_back(std::move(r));
}

std::vector<AiRequest> AiStandin::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->record;
}

bool AiStandin::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    // Counts every request recorded since the last reset, so it returns at once if n have already
    // come.
    return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->record.size() >= n; });
}

// A reply already taken from its queue and waiting out its delay is still sent.
void AiStandin::reset() {
    std::lock_guard lock(impl_->mu);
    for (auto& q : impl_->queues) q.clear();
    impl_->record.clear();
}

}  // namespace kt
