// The network side: Boost.Beast over Asio. Connections are read and written
// on io threads; each complete request runs on the worker pool so that a
// handler waiting on the database never holds up another connection.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <system_error>
#include <thread>
#include <type_traits>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "util/task_queue.h"
#include "web/http.h"
#include "web/internal.h"
#include "web/multipart.h"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::system_error asSystemError(const boost::system::error_code& ec, const std::string& what) {
    return std::system_error(std::error_code(ec), what);
}

// What f returns; what escapes it becomes the request's 500 reply, and
// failed is returned instead.
template <class F, class R = std::invoke_result_t<F>>
R orReply500(Context& ctx, R failed, F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        ctx.text(500, e.what());
    } catch (...) {
        ctx.text(500, reasonPhrase(500));
    }
    return failed;
}

bool iequals(std::string_view a, std::string_view b) {
    return beast::iequals(beast::string_view(a.data(), a.size()), beast::string_view(b.data(), b.size()));
}

// What a connection needs from its server.
struct ServerState {
    const App& app;
    ServerOptions opt;
    util::TaskQueue workers;
    std::atomic<std::size_t> open{0};       // sessions alive
    std::atomic<std::size_t> refusing{0};   // over-cap connections being answered 503
    std::atomic<std::size_t> deferred{0};   // replies of routes that have returned, not yet handed on

    ServerState(const App& a, ServerOptions o) : app(a), opt(std::move(o)), workers(opt.workerThreads) {}
};

// Counts a live object against one of the counters above.
class Counted {
public:
    explicit Counted(std::atomic<std::size_t>& n) : n_(n) { ++n_; }
    ~Counted() { --n_; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    std::atomic<std::size_t>& n_;
};

// Answers a connection over the cap with 503, then reads what the client
// still sends (so the close does not reset the reply away) for a moment.
class Refusal : public std::enable_shared_from_this<Refusal> {
public:
    Refusal(tcp::socket socket, ServerState& srv) : stream_(std::move(socket)), count_(srv.refusing) {}

    void start() {
        static const std::string kBusy =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Retry-After: 2\r\nConnection: close\r\nContent-Length: 19\r\n\r\nService Unavailable";
        stream_.expires_after(std::chrono::seconds(1));
        asio::async_write(stream_, asio::buffer(kBusy), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            self->drain();
        });
    }

private:
    void drain() {
        stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            self->drain();
        });
    }
    void close() {
        beast::error_code ec;
        stream_.socket().close(ec);
    }

    beast::tcp_stream stream_;
    Counted count_;
    char scratch_[4096];
};

constexpr std::size_t kBodyChunk = 64 * 1024;
constexpr std::size_t kLingerBytes = 512 * 1024;  // read and dropped at most after a refusal

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, ServerState& srv)
        : stream_(std::move(socket)), srv_(srv), count_(srv.open), quiet_(stream_.get_executor()) {
        boost::system::error_code ec;
        auto& sock = stream_.socket();
        sock.set_option(tcp::no_delay(true), ec);
        sock.non_blocking(true, ec);  // synchronous writes give would_block instead of waiting
        auto ep = sock.remote_endpoint(ec);
        if (!ec) {
            auto addr = ep.address();
            if (addr.is_v6() && addr.to_v6().is_v4_mapped())
                addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
            remote_ = addr.to_string();
        }
    }

    ~Session() { discardBody(); }

    void start() {
        const auto deadline = std::chrono::steady_clock::now() + srv_.opt.headTimeout;
        awaitRequest(srv_.opt.headTimeout, deadline);
    }

private:
    // Between requests the connection may idle; once a byte has come, the
    // whole head must follow within the head time-out. A new connection
    // gets the head time-out from the start.
    void readHeader() {
        if (buffer_.size() > 0) return readHead();
        awaitRequest(srv_.opt.idleTimeout);
    }

    // Waits for the first byte of a request without a read buffer: a
    // connection between requests holds no memory for them, however many
    // stay open. The buffer is taken once bytes are there; the head is due
    // by headDeadline (a new connection's), else within the head time-out.
    void awaitRequest(std::chrono::milliseconds timeout,
                      std::optional<std::chrono::steady_clock::time_point> headDeadline = std::nullopt) {
        releaseBuffer();
        quiet_.expires_after(timeout);
        quiet_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->close();  // the wait below ends with an error
        });
        stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), headDeadline](beast::error_code ec) {
            self->quiet_.cancel();
            if (ec) return self->close();
            self->buffer_.reserve(self->srv_.opt.headerLimit);
            self->readHead(headDeadline);
        });
    }

    // The read buffer goes when nothing is left in it (a request read whole).
    void releaseBuffer() {
        if (buffer_.size() == 0) buffer_.shrink_to_fit();
    }

    void readHead(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
        header_.emplace();
        header_->header_limit(static_cast<std::uint32_t>(srv_.opt.headerLimit));
        header_->body_limit(srv_.opt.bodyLimit);
        if (deadline) stream_.expires_at(*deadline);
        else stream_.expires_after(srv_.opt.headTimeout);
        http::async_read_header(stream_, buffer_, *header_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (ec == http::error::header_limit) return replyAndClose(431);
        if (ec == http::error::body_limit) return replyAndClose(413);
        if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted || ec == beast::error::timeout) {
            return close();
        }
        if (ec) return replyAndClose(400);

        auto& m = header_->get();
        ctx_ = std::make_shared<Context>();
        auto& req = ctx_->req;
        auto method = m.method_string();
        req.method.assign(method.data(), method.size());
        auto target = m.target();
        req.setTarget(std::string_view(target.data(), target.size()));
        req.versionMinor = m.version() % 10;
        for (const auto& f : m) {
            auto n = f.name_string();
            auto v = f.value();
            req.headers.add(std::string_view(n.data(), n.size()), std::string(v.data(), v.size()));
        }
        req.remoteAddr = remote_;

        RouteInfo route = srv_.app.lookup(req.method, req.rawPath);
        onIoThread_ = route.nonBlocking();
        std::uint64_t limit = std::min<std::uint64_t>(route.bodyLimit, srv_.opt.bodyLimit);
        auto length = header_->content_length();
        if (length && *length > limit) return replyAndClose(413);

        body_.emplace(std::move(*header_));
        header_.reset();
        body_->body_limit(limit);
        if (body_->is_done()) return complete();
        if (!route.guarded) return startBody();
        // A small body that came with the head is taken from the buffer at
        // once: the credential check and the handler then run in one task,
        // or the route makes the check itself when it says it does.
        if (bodyBuffered() && takeBufferedBody()) {
            if (!route.checksCredential) return complete(true);
            // Such a route waits on nothing here (see Group::checksCredential):
            // it runs at once, without the hand-off to a worker.
            ctx_->impl->credentialLeftToRoute = true;
            onIoThread_ = true;
            return complete();
        }

        // The credential is checked before a byte of the body is read: a
        // refusal is the final reply and the connection closes after it.
        auto self = shared_from_this();
        srv_.workers.post([self]() mutable {
            auto ctx = self->ctx_;
            if (self->admitted(*ctx)) {
                asio::post(self->stream_.get_executor(), [self] { self->startBody(); });
                return;
            }
            self->version_ = self->body_->get().version();
            self->head_ = self->body_->get().method() == http::verb::head;
            self->ctx_.reset();
            self->body_.reset();
            self->writeRefusal(std::move(ctx));
        });
    }

    // The whole announced body is already in the read buffer (and nothing
    // asks for a 100 Continue first).
    bool bodyBuffered() {
        auto length = body_->content_length();
        if (!length || body_->chunked()) return false;
        if (!body_->get()[http::field::expect].empty()) return false;
        return buffer_.size() >= *length && *length <= srv_.opt.spoolThreshold;
    }

    // Parses the buffered body into memory; false when it did not end there.
    bool takeBufferedBody() {
        while (!body_->is_done()) {
            offerChunk();
            beast::error_code ec;
            std::size_t used = body_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec == http::error::need_buffer) ec = {};
            if (ec || used == 0) return false;
            sink(std::string_view(chunk_.get(), chunkSize_ - body_->get().body().size));
        }
        return true;
    }

    void startBody() {
        auto expect = body_->get()[http::field::expect];
        if (iequals(std::string_view(expect.data(), expect.size()), "100-continue") && body_->get().version() >= 11) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            stream_.expires_after(srv_.opt.writeTimeout);
            asio::async_write(stream_, asio::buffer(kContinue),
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                  if (ec) return self->close();
                                  self->readBody();
                              });
            return;
        }
        readBody();
    }

    // The body chunk is as large as the body still to come, up to
    // kBodyChunk, and left uninitialised: a small JSON body costs no 64 KiB.
    void ensureChunk(std::size_t want) {
        if (chunk_) return;
        chunkSize_ = std::clamp<std::size_t>(want, 1, kBodyChunk);
        chunk_ = std::make_unique_for_overwrite<char[]>(chunkSize_);
    }

    // The chunk becomes the parser's room for the next piece of the body.
    void offerChunk() {
        auto remaining = body_->content_length_remaining();
        ensureChunk(remaining ? static_cast<std::size_t>(*remaining) : kBodyChunk);
        auto& b = body_->get().body();
        b.data = chunk_.get();
        b.size = chunkSize_;
        b.more = true;
    }

    void readBody() {
        offerChunk();
        stream_.expires_after(srv_.opt.bodyTimeout);  // the body must keep flowing
        http::async_read_some(stream_, buffer_, *body_,
                              [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
    }

    void onBody(beast::error_code ec) {
        if (ec == http::error::need_buffer) ec = {};
        if (ec == http::error::body_limit) {
            discardBody();
            return replyAndClose(413);
        }
        if (ec) {
            discardBody();
            // A malformed body (a chunk size that overflows, say) is the
            // client's fault and gets its 400; a vanished client gets nothing.
            bool malformed = ec.category() == http::make_error_code(http::error::bad_chunk).category() &&
                             ec != http::error::partial_message && ec != http::error::end_of_stream;
            if (malformed) return replyAndClose(400);
            return close();
        }
        std::size_t got = chunkSize_ - body_->get().body().size;
        try {
            sink(std::string_view(chunk_.get(), got));
        } catch (const std::exception&) {
            discardBody();
            return replyAndClose(500);
        }
        if (body_->is_done()) return complete();
        readBody();
    }

    // Small bodies stay in memory; past the threshold they go to a temp file.
    void sink(std::string_view data) {
        if (data.empty()) return;
        bodySize_ += data.size();
        if (tmpFd_ < 0 && memBody_.size() + data.size() <= srv_.opt.spoolThreshold) {
            memBody_.append(data);
            return;
        }
        if (tmpFd_ < 0) {
            auto [path, fd] = makeTempFile("kelvara-body");
            tmpPath_ = std::move(path);
            tmpFd_ = fd;
            writeAll(memBody_);
            memBody_.clear();
            memBody_.shrink_to_fit();
        }
        writeAll(data);
    }

    void writeAll(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::write(tmpFd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "spooling request body");
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void discardBody() {
        if (tmpFd_ >= 0) {
            ::close(tmpFd_);
            tmpFd_ = -1;
        }
        if (!tmpPath_.empty()) {
            ::unlink(tmpPath_.c_str());
            tmpPath_.clear();
        }
        memBody_.clear();
        bodySize_ = 0;
    }

    // admitFirst: the group's middleware has not run yet (the body came with
    // the head); it runs in the same task, and a refusal is the final reply.
    void complete(bool admitFirst = false) {
        auto& m = body_->get();
        auto ctx = std::move(ctx_);
        auto& req = ctx->req;
        req.bodySize = bodySize_;
        if (tmpFd_ >= 0) {
            ::close(tmpFd_);
            tmpFd_ = -1;
            req.bodyFile = tmpPath_;
            ctx->impl->tempFiles.push_back(tmpPath_);
            tmpPath_.clear();
        } else {
            req.body = std::move(memBody_);
        }
        memBody_.clear();
        bodySize_ = 0;
        keepAlive_ = m.keep_alive();
        version_ = m.version();
        head_ = m.method() == http::verb::head;
        body_.reset();
        chunk_.reset();
        releaseBuffer();

        auto self = shared_from_this();
        // While a request is being handled no operation is pending on the
        // socket, so the worker writes the reply itself, saving a thread
        // switch; what the socket does not take at once continues on the io
        // threads. The task hands on its only reference, so the request ends
        // (and its temp files go) exactly when the reply has been written.
        // A request no route or group takes (files, the web app, a miss)
        // never waits on the database and is answered here, on the io thread.
        auto run = [self, ctx, admitFirst]() mutable {
            if (admitFirst && !self->admitted(*ctx)) return self->writeRefusal(std::move(ctx));
            // A failure is the reply, made at once.
            const bool now = orReply500(*ctx, true, [&] { return self->srv_.app.handleOrDefer(*ctx); });
            if (!now) return self->replyLater(std::move(ctx));
            self->reply(std::move(ctx));
        };
        if (onIoThread_) return run();
        srv_.workers.post(std::move(run));
    }

    void reply(std::shared_ptr<Context> ctx) {
        if (ctx->impl->closeAfterReply) return writeRefusal(std::move(ctx));
        write(std::move(ctx));
    }

    // The route replies later: once its Later has the reply's fill too, the
    // fill runs where the Later asked (this connection's I/O thread or a
    // worker) and the reply goes out from there.
    void replyLater(std::shared_ptr<Context> ctx) {
        Deferral& d = *ctx->impl->deferral;
        ++srv_.deferred;
        std::unique_lock lk(d.m);
        d.go = [self = shared_from_this(), ctx]() mutable {
            const bool onWorker = ctx->impl->deferral->onWorker;
            auto send = [self, ctx = std::move(ctx)]() mutable {
                orReply500(*ctx, true, [&] {
                    self->srv_.app.resume(*ctx);
                    return true;
                });
                self->reply(std::move(ctx));
            };
            ServerState& srv = self->srv_;
            if (onWorker) {
                srv.workers.post(std::move(send));
            } else {
                asio::post(self->stream_.get_executor(), std::move(send));
            }
            --srv.deferred;
        };
        d.arrive(lk);
    }

    // The group's middleware of a request whose body is not handled yet; a
    // refusal (or a failure) leaves its reply in the context.
    bool admitted(Context& ctx) {
        return orReply500(ctx, false, [&] { return srv_.app.admit(ctx); });
    }

    // A refusal by the group's middleware is the final reply: the body the
    // client may still send is not read, and the connection closes after it.
    void writeRefusal(std::shared_ptr<Context> ctx) {
        keepAlive_ = false;
        linger_ = true;
        write(std::move(ctx));
    }

    template <class Message>
    void fillHeaders(Message& res, const Response& r, bool& keepAlive) {
        for (const auto& [k, v] : r.headers.all()) {
            if (iequals(k, "Content-Length") || iequals(k, "Transfer-Encoding")) continue;
            if (iequals(k, "Connection")) {
                if (iequals(v, "close")) keepAlive = false;
                continue;
            }
            res.insert(beast::string_view(k.data(), k.size()), beast::string_view(v.data(), v.size()));
        }
    }

    template <class Body>
    struct Outgoing {
        http::response<Body> msg;
        std::optional<http::response_serializer<Body>> sr;  // made once msg is complete
        Outgoing(int status, unsigned version) : msg(static_cast<http::status>(status), version) {}
    };

    // Writes as much as the socket takes at once; the rest continues
    // asynchronously, so a client that does not read never pins a worker.
    template <class Body>
    void send(std::shared_ptr<Outgoing<Body>> out, std::shared_ptr<Context> ctx, bool keepAlive) {
        out->sr.emplace(out->msg);
        beast::error_code ec;
        while (!ec && !out->sr->is_done()) http::write_some(stream_.socket(), *out->sr, ec);
        if (!ec) return finish(std::move(ctx), keepAlive);
        if (ec != asio::error::would_block && ec != asio::error::try_again) {
            ctx.reset();
            return close();
        }
        sendRest(std::move(out), std::move(ctx), keepAlive);
    }

    // Each piece of the rest must go out within the write time-out.
    template <class Body>
    void sendRest(std::shared_ptr<Outgoing<Body>> out, std::shared_ptr<Context> ctx, bool keepAlive) {
        stream_.expires_after(srv_.opt.writeTimeout);
        auto& sr = *out->sr;
        http::async_write_some(stream_, sr,
                               [self = shared_from_this(), out = std::move(out), ctx = std::move(ctx), keepAlive](
                                   beast::error_code ec, std::size_t) mutable {
                                   if (ec) {
                                       ctx.reset();
                                       return self->close();
                                   }
                                   if (!out->sr->is_done()) return self->sendRest(std::move(out), std::move(ctx), keepAlive);
                                   self->finish(std::move(ctx), keepAlive);
                               });
    }

    // A reply whose body is sent from a file by the kernel (sendfile): no
    // copy of it passes through this process.
    struct ImageReply {
        std::string head;
        std::size_t headSent = 0;
        int fd = -1;
        off_t offset = 0;
        std::size_t left = 0;
    };

    // Writes what the socket takes; the rest once it is writable again,
    // within the write time-out.
    void sendImage(std::shared_ptr<ImageReply> out, std::shared_ptr<Context> ctx, bool keepAlive) {
        const int sock = stream_.socket().native_handle();
        for (;;) {
            ssize_t n;
            if (out->headSent < out->head.size()) {
                // MSG_MORE: the head leaves together with the body's first bytes.
                n = ::send(sock, out->head.data() + out->headSent, out->head.size() - out->headSent,
                           MSG_MORE | MSG_NOSIGNAL);
                if (n > 0) out->headSent += static_cast<std::size_t>(n);
            } else if (out->left > 0) {
                n = ::sendfile(sock, out->fd, &out->offset, out->left);
                if (n > 0) out->left -= static_cast<std::size_t>(n);
            } else {
                return finish(std::move(ctx), keepAlive);
            }
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            ctx.reset();
            return close();
        }
        quiet_.expires_after(srv_.opt.writeTimeout);
        quiet_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->close();  // the wait below ends with an error
        });
        stream_.socket().async_wait(tcp::socket::wait_write,
                                    [self = shared_from_this(), out = std::move(out), ctx = std::move(ctx), keepAlive](
                                        beast::error_code ec) mutable {
                                        self->quiet_.cancel();
                                        if (ec) {
                                            ctx.reset();
                                            return self->close();
                                        }
                                        self->sendImage(std::move(out), std::move(ctx), keepAlive);
                                    });
    }

    void finish(std::shared_ptr<Context> ctx, bool keepAlive) {
        ctx.reset();  // the request ends: its temp files go
        if (linger_) return lingerClose();
        if (!keepAlive) return close();
        readHeader();
    }

    // After a refusal the client may still be sending the body it announced:
    // a little of it is read and dropped, for a moment, so that closing does
    // not reset the connection before the client has read the reply.
    void lingerClose() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.expires_after(std::chrono::seconds(1));
        drain();
    }
    void drain() {
        ensureChunk(kBodyChunk);
        stream_.async_read_some(asio::buffer(chunk_.get(), chunkSize_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ >= kLingerBytes) return self->close();
                                    self->drain();
                                });
    }

    void write(std::shared_ptr<Context> ctx) {
        Response& r = ctx->res;
        int status = r.status == 0 ? 200 : r.status;
        bool keepAlive = keepAlive_;
        bool bodyless = status < 200 || status == 204 || status == 304;

        std::uint64_t fileSize = 0;
        beast::file fileHandle;
        if (!r.file.empty() && !bodyless) {
            beast::error_code ec;
            fileHandle.open(r.file.c_str(), beast::file_mode::scan, ec);
            if (!ec) fileSize = fileHandle.size(ec);
            if (ec) {
                r.clearBody();
                r.headers.set("Content-Type", "text/plain; charset=utf-8");
                r.body = reasonPhrase(404);
                status = 404;
            }
        }

        if (bodyless || head_) {
            auto out = std::make_shared<Outgoing<http::empty_body>>(status, version_);
            fillHeaders(out->msg, r, keepAlive);
            if (!bodyless) out->msg.content_length(r.file.empty() ? r.bodyView().size() : fileSize);
            out->msg.keep_alive(keepAlive);
            return send(std::move(out), std::move(ctx), keepAlive);
        }
        if (!r.file.empty()) {
            auto out = std::make_shared<Outgoing<http::file_body>>(status, version_);
            fillHeaders(out->msg, r, keepAlive);
            beast::error_code ec;
            out->msg.body().reset(std::move(fileHandle), ec);
            out->msg.content_length(fileSize);
            out->msg.keep_alive(keepAlive);
            return send(std::move(out), std::move(ctx), keepAlive);
        }
        std::optional<ImageSpan> image;
        if (r.staticBody.data() && r.staticBody.size() > 0) image = imageSpanFor(r.staticBody);
        if (image) {
            // The head as the serializer writes it, the body straight from the image.
            http::response<http::empty_body> msg(static_cast<http::status>(status), version_);
            fillHeaders(msg, r, keepAlive);
            msg.content_length(r.staticBody.size());
            msg.keep_alive(keepAlive);
            auto out = std::make_shared<ImageReply>();
            http::response_serializer<http::empty_body> sr(msg);
            beast::error_code ec;
            while (!ec && !sr.is_done()) {
                sr.next(ec, [&](beast::error_code&, const auto& buffers) {
                    for (auto b : beast::buffers_range_ref(buffers))
                        out->head.append(static_cast<const char*>(b.data()), b.size());
                    sr.consume(beast::buffer_bytes(buffers));
                });
            }
            out->fd = image->fd;
            out->offset = static_cast<off_t>(image->offset);
            out->left = r.staticBody.size();
            return sendImage(std::move(out), std::move(ctx), keepAlive);
        }
        if (r.staticBody.data()) {  // no copy: the bytes outlive the write
            auto out = std::make_shared<Outgoing<http::span_body<const char>>>(status, version_);
            fillHeaders(out->msg, r, keepAlive);
            out->msg.body() = http::span_body<const char>::value_type(r.staticBody.data(), r.staticBody.size());
            out->msg.content_length(r.staticBody.size());
            out->msg.keep_alive(keepAlive);
            return send(std::move(out), std::move(ctx), keepAlive);
        }
        auto out = std::make_shared<Outgoing<http::string_body>>(status, version_);
        fillHeaders(out->msg, r, keepAlive);
        out->msg.body() = std::move(r.body);
        out->msg.content_length(out->msg.body().size());
        out->msg.keep_alive(keepAlive);
        send(std::move(out), std::move(ctx), keepAlive);
    }

    // Answers an error the framework itself detects, then closes.
    void replyAndClose(int status) {
        header_.reset();
        body_.reset();
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->body() = reasonPhrase(status);
        res->content_length(res->body().size());
        res->keep_alive(false);
        stream_.expires_after(srv_.opt.writeTimeout);
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code, std::size_t) {
            self->close();
        });
    }

    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.socket().close(ec);
    }

    beast::tcp_stream stream_;
    ServerState& srv_;
    Counted count_;
    asio::steady_timer quiet_;  // how long awaitRequest waits
    std::shared_ptr<Context> ctx_;  // the request whose head has been read
    beast::flat_buffer buffer_;
    std::string remote_;
    std::optional<http::request_parser<http::empty_body>> header_;
    std::optional<http::request_parser<http::buffer_body>> body_;
    std::unique_ptr<char[]> chunk_;
    std::size_t chunkSize_ = 0;
    std::string memBody_;
    std::string tmpPath_;
    int tmpFd_ = -1;
    std::size_t bodySize_ = 0;
    bool keepAlive_ = true;
    bool head_ = false;
    bool onIoThread_ = false;  // the request of this head needs no worker
    bool linger_ = false;
    std::size_t drained_ = 0;
    unsigned version_ = 11;
};

}  // namespace

struct Server::Impl : ServerState {
    // One context per I/O thread: a connection lives on one of them all its
    // life, so its handlers run on one thread and never contend with another
    // connection's (no strand, no shared queue of handlers).
    std::vector<std::unique_ptr<asio::io_context>> io;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    std::size_t nextIo = 0;  // round robin; the accept thread's
    // The listening socket has a thread and context of its own, so taking
    // connections never waits behind request work.
    asio::io_context acceptIo{1};
    tcp::acceptor acceptor;
    std::vector<std::thread> threads;
    std::atomic<bool> stopping{false};
    bool bound = false;
    std::uint16_t port = 0;
    asio::steady_timer backoff;

    Impl(const App& a, ServerOptions o) : ServerState(a, std::move(o)), acceptor(acceptIo), backoff(acceptIo) {
        const unsigned n = opt.ioThreads ? opt.ioThreads : 1;
        for (unsigned i = 0; i < n; ++i) {
            io.push_back(std::make_unique<asio::io_context>(1));
            keepRunning.push_back(asio::make_work_guard(*io.back()));
        }
    }

    asio::io_context& nextContext() {
        asio::io_context& c = *io[nextIo];
        nextIo = (nextIo + 1) % io.size();
        return c;
    }
    void accept();
    // Takes what the kernel has queued, in order; false when accepting must pause.
    bool drain();
    bool admit(beast::error_code ec, tcp::socket socket);
};

// Over-cap connections being answered at once; beyond this they are closed
// without a reply, so refusing a flood never needs many descriptors.
constexpr std::size_t kMaxRefusing = 128;

namespace {
// A process this one starts (the restart after an update) must not inherit
// the port or a client's connection.
void setCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool outOfDescriptors(const beast::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
           ec.value() == ENFILE;
}
}  // namespace

// A connection is counted against the cap here, on the accept thread, in the
// order connections came; it then starts on its own context.
bool Server::Impl::admit(beast::error_code ec, tcp::socket socket) {
    if (outOfDescriptors(ec)) {
        // Out of descriptors: accepting again at once would only spin.
        backoff.expires_after(std::chrono::milliseconds(100));
        backoff.async_wait([this](beast::error_code e) {
            if (!e && acceptor.is_open()) accept();
        });
        return false;
    }
    if (ec) return true;  // this one failed (the client gave up, say); go on
    setCloseOnExec(socket.native_handle());
    auto ex = socket.get_executor();
    if (opt.maxConnections == 0 || open.load() < opt.maxConnections) {
        auto s = std::make_shared<Session>(std::move(socket), *this);
        asio::post(ex, [s] { s->start(); });
    } else if (refusing.load() < kMaxRefusing) {
        auto r = std::make_shared<Refusal>(std::move(socket), *this);
        asio::post(ex, [r] { r->start(); });
    } else {
        beast::error_code ignored;
        socket.close(ignored);
    }
    return true;
}

bool Server::Impl::drain() {
    for (;;) {
        tcp::socket socket(nextContext());
        beast::error_code ec;
        acceptor.accept(socket, ec);  // the acceptor is non-blocking
        if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return false;
        if (!admit(ec, std::move(socket))) return false;
    }
}

void Server::Impl::accept() {
    acceptor.async_accept(nextContext(), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (!admit(ec, std::move(socket))) return;
        if (!drain()) return;
        accept();
    });
}

Server::Server(const App& app, ServerOptions opt) : impl_(std::make_unique<Impl>(app, std::move(opt))) {}

Server::~Server() {
    stop();
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
    impl_->workers.shutdown();
    // A reply finished later (a save in its batch) still reaches into the
    // server when it is handed on: wait for those still out.
    while (impl_->deferred.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Server::bind() {
    auto& im = *impl_;
    if (im.bound) return;
    // sendfile has no MSG_NOSIGNAL: a client that leaves in the middle of a
    // file must give the write an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::string where = "listen tcp " + im.opt.address + ":" + std::to_string(im.opt.port);
    boost::system::error_code ec;
    auto addr = asio::ip::make_address(im.opt.address, ec);
    if (ec) throw asSystemError(ec, where + ": invalid address");
    tcp::endpoint ep(addr, im.opt.port);
    im.acceptor.open(ep.protocol(), ec);
    if (ec) throw asSystemError(ec, where + ": socket");
    setCloseOnExec(im.acceptor.native_handle());
    im.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    im.acceptor.bind(ep, ec);
    if (ec) {
        im.acceptor.close();
        throw asSystemError(ec, where + ": bind");
    }
    im.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) im.acceptor.non_blocking(true, ec);
    if (ec) {
        im.acceptor.close();
        throw asSystemError(ec, where + ": listen");
    }
    im.port = im.acceptor.local_endpoint(ec).port();
    im.bound = true;
}

void Server::run() {
    auto& im = *impl_;
    bind();
    im.accept();
    for (auto& c : im.io) im.threads.emplace_back([&c] { c->run(); });
    im.acceptIo.run();  // until stop()
    for (auto& c : im.io) c->stop();
    for (auto& t : im.threads)
        if (t.joinable()) t.join();
    im.threads.clear();
}

void Server::stop() {
    auto& im = *impl_;
    if (im.stopping.exchange(true)) return;
    asio::post(im.acceptIo, [&im] {
        boost::system::error_code ec;
        im.acceptor.close(ec);
    });
    im.acceptIo.stop();
    for (auto& c : im.io) c->stop();
}

std::uint16_t Server::port() const { return impl_->port; }

std::size_t Server::openConnections() const { return impl_->open.load(); }

}  // namespace web
