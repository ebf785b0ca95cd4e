// The network server in-process on a free loopback port, spoken to over raw
// sockets so that framing, limits and keep-alive are visible exactly.
#include <arpa/inet.h>
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "config/embedded.h"
#include "web/http.h"
#include "web/static.h"

namespace {

// One parsed reply, filled by Conn::read. When a header comes twice the later value wins, because
// read assigns into the map.
struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    // Ask with a lower-case name: read lower-cases the names it stores and the lookup is exact. A
    // missing header gives "", so a test that expects "" is asserting that the header is absent or
    // empty.
    std::string header(const std::string& n) const {
        auto it = headers.find(n);
        return it == headers.end() ? "" : it->second;
    }
};

// One client connection; every read gives up after 15 s so a broken server
// fails the test instead of hanging it.
class Conn {
public:
    // A receive buffer set small keeps the kernel from taking a large reply
    // on the client's behalf.
    explicit Conn(std::uint16_t port, int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{15, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Set before connect, so that the receive window agreed in the handshake already follows
        // the small buffer.
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is only recorded here. A test that does not ask connected() notices it
        // later as a read that yields nothing.
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // After leave() fd_ is -1 and this close merely fails. Closing the old number again could hit
    // a descriptor that another thread has been given since.
    ~Conn() { ::close(fd_); }
    bool connected() const { return ok_; }

    // Loops because the kernel may take only part of the data at once. An error ends the call
    // silently: a server may rightly answer and close before it has taken the whole request, and
    // the test judges that by what it reads. MSG_NOSIGNAL turns a write to a closed connection
    // into an error instead of a signal that would end the test program.
    void send(const std::string& data) {
        std::size_t off = 0;
        while (off < data.size()) {
            ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }

    // Reads one reply; head=true for a reply to HEAD (no body follows).
    std::optional<HttpReply> read(bool head = false) {
        // The buffer is searched before the socket is read, since an earlier read may already have
        // brought in the whole next reply. Waiting on the socket first would then block until the
        // time-out.
        auto end = buf_.find("\r\n\r\n");
        while (end == std::string::npos) {
            if (!fill()) return std::nullopt;
            end = buf_.find("\r\n\r\n");
        }
        HttpReply r;
        std::string headText = buf_.substr(0, end);
        // Drops the head and the four bytes of the blank line, so that buf_ starts at the body, or
        // at the next reply when there is no body.
        buf_.erase(0, end + 4);
        auto lineEnd = headText.find("\r\n");
        std::string statusLine = headText.substr(0, lineEnd);
        // In "HTTP/1.1 200 OK" the version takes indexes 0 to 7 and the space index 8, so the
        // three digits start at 9.
        r.status = std::stoi(statusLine.substr(9, 3));
        // A head that is only a status line has no line end left in it; pos then starts at the end
        // and the header loop is skipped.
        std::size_t pos = lineEnd == std::string::npos ? headText.size() : lineEnd + 2;
        while (pos < headText.size()) {
            auto e = headText.find("\r\n", pos);
            if (e == std::string::npos) e = headText.size();
            std::string line = headText.substr(pos, e - pos);
            auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            std::string value = line.substr(colon + 1);
            // For a value that is empty or all spaces the search finds nothing and the erase
            // clears the string, leaving "".
            value.erase(0, value.find_first_not_of(' '));
            r.headers[name] = value;
            pos = e + 2;
        }
        // These replies carry no body even if they state a length. Without this return, the answer
        // to a HEAD with length 1234 would wait for 1234 bytes that never come.
        if (head || r.status == 100 || r.status == 204 || r.status == 304) return r;
        // Only Content-Length framing is understood. A reply without it is returned with an empty
        // body, and any bytes after its head stay in buf_, where closedByPeer() reports them as
        // unread.
        std::size_t len = std::stoul(r.header("content-length").empty() ? "0" : r.header("content-length"));
        // If the connection ends in the middle of the body the result is nullopt, just as for no
        // reply at all, and the head is already used up. A value therefore always means a complete
        // reply.
        while (buf_.size() < len)
            if (!fill()) return std::nullopt;
        r.body = buf_.substr(0, len);
        buf_.erase(0, len);
        return r;
    }

    // Leaves as a browser tab that is closed does: a FIN, then a reset for
    // the bytes that still come.
    void leave() {
        ::shutdown(fd_, SHUT_WR);
        ::close(fd_);
        fd_ = -1;
    }

    // True when the server closed the connection (nothing more to read).
    bool closedByPeer() {
        // Unread bytes count as not closed, so a true result also shows that nothing followed the
        // last reply that was read.
        if (!buf_.empty()) return false;
        char ch;
        // Blocks until the server closes, sends something or the receive time-out passes; the last
        // two give false. A reset counts as closed, because closing a socket that still holds
        // unread request bytes sends a reset rather than an orderly end.
        ssize_t n = ::recv(fd_, &ch, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    // Adds whatever one recv delivers, which may be part of a reply or several replies. An orderly
    // close, a reset and the time-out all give false, and callers do not tell them apart.
    bool fill() {
        char tmp[65536];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf_.append(tmp, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool ok_ = false;
    // Bytes received but not yet returned. After each successful read it begins exactly where the
    // next reply starts, which is what makes pipelined replies readable one by one.
    std::string buf_;
};

// Extra headers must be whole lines that each end in CRLF, as in "Connection: close\r\n", because
// the CRLF added after them is the blank line that ends the head.
std::string get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

// The length is taken from the body, so a request made here is always framed correctly, even when
// the body's content is cut short. Tests that need a false or missing length write their request
// by hand. The head and body form one string and are sent together.
std::string post(const std::string& path, const std::string& body, const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
           "\r\n" + body;
}

// Each test puts its routes on app, then calls start(), which runs the server on its own thread.
// Handlers therefore run outside the test's thread, and what they share with the test has to be
// atomic, locked or ordered by a reply.
class WebServer : public testing::Test {
protected:
    // Address, port and worker count in opt are overwritten, so a test chooses the workers through
    // the second argument. Port 0 lets the kernel pick a free port, which port() then reports.
    void start(web::ServerOptions opt = {}, unsigned workers = 8) {
        opt.address = "127.0.0.1";
        opt.port = 0;
        opt.workerThreads = workers;
        server = std::make_unique<web::Server>(app, opt);
        // Binding happens on the test's thread: a failure is thrown into the test itself, and the
        // port is known before the first client asks for it.
        server->bind();
        thread = std::thread([this] { server->run(); });
    }
    void TearDown() override {
        // The order matters: stop() makes run() return, the join waits for that, and only then may
        // the server be destroyed. The checks cover a test that was skipped or failed before it
        // called start().
        if (server) server->stop();
        if (thread.joinable()) thread.join();
        server.reset();
    }
    std::uint16_t port() const { return server->port(); }
    // Waits (generously) until cond holds.
    static bool eventually(const std::function<bool()>& cond) {
        // At most 3000 waits of 20 ms, about 60 seconds. The condition is evaluated once more for
        // the result, so it should be one that stays true once it holds.
        for (int i = 0; i < 3000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return cond();
    }
    // Waits until the server holds no connection. A connection the kernel
    // has taken but the server not yet accepted does not count, so callers
    // first make sure their connections reached the server.
    bool allClosed() const {
        return eventually([this] { return server->openConnections() == 0; });
    }

    web::App app;
    std::unique_ptr<web::Server> server;
    std::thread thread;
};

TEST_F(WebServer, KeepAliveAndPipelining) {
    // Each reply carries the number of the call that made it, so the bodies show both that every
    // request was handled once and that replies keep the order of the requests.
    std::atomic<int> calls{0};
    app.get("/n", [&](web::Context& c) { c.text(200, std::to_string(++calls)); });
    start();
    Conn conn(port());
    ASSERT_TRUE(conn.connected());
    for (int i = 1; i <= 3; ++i) {
        conn.send(get("/n"));
        auto r = conn.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, std::to_string(i));
    }
    conn.send(get("/n") + get("/n"));  // two requests in one write
    EXPECT_EQ(conn.read()->body, "4");
    EXPECT_EQ(conn.read()->body, "5");

    // An HTTP/1.1 connection stays open by default, so the close has to be asked for; the request
    // is still answered in full first.
    conn.send(get("/n", "Connection: close\r\n"));
    EXPECT_EQ(conn.read()->body, "6");
    EXPECT_TRUE(conn.closedByPeer());
}

TEST_F(WebServer, Http10ClosesUnlessAskedToKeepAlive) {
    app.get("/x", [](web::Context& c) { c.text(200, "x"); });
    start();
    {
        Conn conn(port());
        // HTTP/1.0 needs no Host header and closes by default, the reverse of HTTP/1.1.
        conn.send("GET /x HTTP/1.0\r\n\r\n");
        auto r = conn.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "x");
        EXPECT_TRUE(conn.closedByPeer());
    }
    {
        Conn conn(port());
        conn.send("GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        auto r = conn.read();
        ASSERT_TRUE(r);
        // The server has to confirm the keep-alive in its reply, since a 1.0 client would
        // otherwise expect the connection to end.
        EXPECT_EQ(r->header("connection"), "keep-alive");
        conn.send("GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        EXPECT_TRUE(conn.read());
    }
}

TEST_F(WebServer, OversizedContentLengthIs413BeforeAnyHandler) {
    // The flag is set in middleware for the whole app rather than in a route, so it would also
    // catch a request that got past the limit without matching any route.
    std::atomic<bool> ran{false};
    app.use([&](web::Context& c) {
        ran = true;
        c.text(200, "handler ran");
    });
    start();  // default limit: 500 MiB
    Conn conn(port());
    // The limit is 500 * 1024 * 1024 = 524288000, so this announces one byte too many. No body is
    // sent, so the 413 has to be decided from the head alone.
    conn.send("POST /api/admin/backup/restore HTTP/1.1\r\nHost: t\r\nContent-Length: 524288001\r\n\r\n");
    auto r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(conn.closedByPeer());
    EXPECT_FALSE(ran);

    app.post("/x", [](web::Context&) {}, web::kUploadBodyLimit);
    Conn exact(port());  // the limit itself is allowed on an upload route
    // Asking for 100-continue shows that the length was accepted without sending half a gigabyte:
    // the interim reply comes before any body byte, and the test ends there.
    exact.send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 524288000\r\nExpect: 100-continue\r\n\r\n");
    auto cont = exact.read();
    ASSERT_TRUE(cont);
    EXPECT_EQ(cont->status, 100);
}

TEST_F(WebServer, ChunkedBodyOverTheLimitIs413) {
    std::atomic<bool> ran{false};
    app.post("/up", [&](web::Context& c) {
        ran = true;
        c.text(200, "ok");
    });
    web::ServerOptions opt;
    opt.bodyLimit = 1000;
    start(opt);
    Conn conn(port());
    std::string chunk(600, 'a');
    // 258 in hex is 600, so each chunk is under the limit of 1000 but the two together make 1200.
    // No length is announced, so the server can only notice while it adds up the chunks.
    conn.send("POST /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n258\r\n" + chunk + "\r\n258\r\n" + chunk +
              "\r\n0\r\n\r\n");
    auto r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_FALSE(ran);

    Conn small(port());  // under the limit chunked bodies arrive whole
    app.post("/echo", [](web::Context&) {});
    small.send("POST /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    r = small.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(WebServer, HeaderOver4096BytesIs431) {
    // Returns the first three bytes of the header, which shows that a large but permitted header
    // reaches the handler.
    app.get("/x", [](web::Context& c) { c.text(200, c.req.header("X-Big").substr(0, 3)); });
    start();
    {
        Conn conn(port());
        // With the request line and Host the head comes to a little over 3500 bytes, still under
        // 4096.
        conn.send(get("/x", "X-Big: " + std::string(3500, 'b') + "\r\n"));
        auto r = conn.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "bbb");
    }
    {
        Conn conn(port());
        conn.send(get("/x", "X-Big: " + std::string(5000, 'b') + "\r\n"));
        auto r = conn.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 431);
        EXPECT_TRUE(conn.closedByPeer());
    }
    {
        Conn conn(port());  // a long request line counts too
        conn.send(get("/x?" + std::string(5000, 'q')));
        auto r = conn.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 431);
    }
}

TEST_F(WebServer, MalformedRequestIs400AndClosed) {
    app.get("/x", [](web::Context& c) { c.text(200, "x"); });
    start();
    Conn conn(port());
    // The blank line completes the head, so the server answers at once instead of waiting for
    // more. It must then close, because after a request it cannot parse there is no telling where
    // the next one begins.
    conn.send("THIS IS NOT HTTP\r\n\r\n");
    auto r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(conn.closedByPeer());
}

TEST_F(WebServer, ChunkSizeThatOverflowsIs400AndClosed) {
    std::atomic<bool> ran{false};
    app.post("/up", [&](web::Context& c) {
        ran = true;
        c.text(200, "ok");
    });
    start();
    Conn conn(port());
    // The size has more than sixteen hex digits and so does not fit in 64 bits. It has to be
    // refused as malformed: a size that wrapped round would make the server wait for data or
    // misread what follows.
    conn.send("POST /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nabc\r\n");
    auto r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(conn.closedByPeer());
    EXPECT_FALSE(ran);
}

TEST_F(WebServer, CompressionRoundTrip) {
    std::string body;
    for (int i = 0; i < 300; ++i) body += "{\"soal\":" + std::to_string(i) + ",\"teks\":\"Berapakah hasil dari\"},";
    app.enableCompression();
    app.get("/list", [&](web::Context& c) { c.data(200, "application/json", body); });
    start();
    Conn conn(port());

    conn.send(get("/list", "Accept-Encoding: gzip\r\n"));
    auto gz = conn.read();
    ASSERT_TRUE(gz);
    EXPECT_EQ(gz->header("content-encoding"), "gzip");
    // The same URL yields different bytes depending on Accept-Encoding, and Vary tells caches to
    // keep those replies apart.
    EXPECT_EQ(gz->header("vary"), "Accept-Encoding");
    // The 16 spare bytes let output that is too long show up as a difference, where a buffer of
    // the exact size would merely run full.
    std::string out(body.size() + 16, '\0');
    uLongf outLen = out.size();
    z_stream zs{};
    // 15 is the largest window and adding 16 makes zlib accept only the gzip wrapper, so a bare
    // zlib or deflate stream under the name gzip would fail here.
    inflateInit2(&zs, 15 + 16);
    zs.next_in = reinterpret_cast<Bytef*>(gz->body.data());
    zs.avail_in = static_cast<uInt>(gz->body.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(outLen);
    // Z_STREAM_END comes only when the whole stream, with its closing checksum and length, has
    // been read. A truncated body gives another result.
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    EXPECT_EQ(out, body);

    // Brotli stands last in the list and no weights are given, so the server's own preference has
    // to choose it.
    conn.send(get("/list", "Accept-Encoding: gzip, deflate, br\r\n"));
    auto br = conn.read();
    ASSERT_TRUE(br);
    EXPECT_EQ(br->header("content-encoding"), "br");
    std::string dec(body.size() + 16, '\0');
    // n goes in as the room available and comes back as the decoded length, which the resize below
    // needs.
    std::size_t n = dec.size();
    ASSERT_EQ(BrotliDecoderDecompress(br->body.size(), reinterpret_cast<const uint8_t*>(br->body.data()), &n,
                                      reinterpret_cast<uint8_t*>(dec.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    dec.resize(n);
    EXPECT_EQ(dec, body);

    conn.send(get("/list"));
    auto plain = conn.read();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->header("content-encoding"), "");
    EXPECT_EQ(plain->body, body);
}

TEST_F(WebServer, HeadSendsHeadersWithTheRightLength) {
    // Only GET routes are registered here, so the HEAD requests are answered by those same routes.
    // The two cover a body held in memory and one sent from a file.
    app.get("/page", [](web::Context& c) { c.text(200, std::string(1234, 'p')); });
    char tmpl[] = "/tmp/kelvara-head-XXXXXX";
    int fd = ::mkstemp(tmpl);
    ASSERT_EQ(::write(fd, "0123456789", 10), 10);
    ::close(fd);
    std::string file = tmpl;
    app.get("/file", [&](web::Context& c) { c.sendFile(file, "application/octet-stream"); });
    start();
    Conn conn(port());
    conn.send("HEAD /page HTTP/1.1\r\nHost: t\r\n\r\n");
    // Passing true keeps read() from waiting for the announced body.
    auto h = conn.read(true);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 200);
    EXPECT_EQ(h->header("content-length"), "1234");
    conn.send("HEAD /file HTTP/1.1\r\nHost: t\r\n\r\n");
    h = conn.read(true);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->header("content-length"), "10");
    // No body bytes were sent: the next reply starts right away.
    conn.send(get("/file"));
    auto g = conn.read();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->status, 200);
    EXPECT_EQ(g->body, "0123456789");
    ::unlink(tmpl);
}

TEST_F(WebServer, LargeBodyIsSpooledIntactAndRemovedAfterTheRequest) {
    // Guards the seen values, which the handler writes on a server thread and the test reads on
    // its own.
    std::mutex m;
    std::string seenFile;
    std::size_t seenSize = 0;
    std::string seenHash;
    app.post("/upload", [&](web::Context& c) {
        std::lock_guard lock(m);
        seenFile = c.req.bodyFile;
        seenSize = c.req.bodySize;
        std::string data = c.bodyText();
        // A checksum is kept instead of a copy of the data, and together with the size it shows
        // whether the body came through unchanged.
        seenHash = std::to_string(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        c.text(200, std::to_string(data.size()));
    });
    app.post("/small", [&](web::Context& c) { c.text(200, c.req.bodyFile.empty() ? "memory" : "file"); });
    web::ServerOptions opt;
    // 65536 bytes: the upload of 300000 goes over it and is spooled to a file, while "tiny" stays
    // in memory.
    opt.spoolThreshold = 64 * 1024;
    start(opt);

    std::string big(300000, '\0');
    // 31 is odd, so every run of 256 bytes holds each byte value once, starting 7, 38, 69. Zero
    // bytes and line ends are among them, so code that treats the body as text would damage it and
    // change the checksum.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31 + 7) % 256);
    auto want = std::to_string(crc32(0, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(big.size())));

    Conn conn(port());
    conn.send(post("/upload", big));
    auto r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "300000");
    {
        std::lock_guard lock(m);
        EXPECT_FALSE(seenFile.empty());
        EXPECT_EQ(seenSize, big.size());
        EXPECT_EQ(seenHash, want);
    }
    // The next request on the connection is read only after the first ended.
    conn.send(post("/small", "tiny"));
    EXPECT_EQ(conn.read()->body, "memory");
    struct stat st {};
    EXPECT_NE(::stat(seenFile.c_str(), &st), 0) << "spooled body was not removed";

    // The same with chunked framing.
    std::string chunked = "POST /upload HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Six pieces of 50000 bytes, each announced as c350. With no total length given, the server
    // learns only while reading that the body is over the threshold.
    for (std::size_t off = 0; off < big.size(); off += 50000) {
        std::string piece = big.substr(off, 50000);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%zx", piece.size());
        chunked += std::string(hex) + "\r\n" + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    conn.send(chunked);
    r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "300000");
    std::lock_guard lock(m);
    EXPECT_EQ(seenHash, want);
}

TEST_F(WebServer, SpooledMultipartUpload) {
    app.post("/import", [](web::Context& c) {
        const web::UploadedFile* f = c.formFile("file");
        // A missing file part is the route's own 400, the answer the truncated upload below must
        // also get.
        if (!f) return c.error(400, "File tidak ditemukan");
        c.json(200, web::Json{{"name", f->fileName}, {"size", f->size}, {"bank", c.formValue("bank_id").value_or("")}});
    });
    web::ServerOptions opt;
    // The body is over 200000 bytes against a threshold of 16384, so the multipart parts are read
    // from the spooled file.
    opt.spoolThreshold = 16 * 1024;
    start(opt);
    std::string data(200000, 'd');
    std::string body = "--bnd\r\nContent-Disposition: form-data; name=\"bank_id\"\r\n\r\n12\r\n"
                       "--bnd\r\nContent-Disposition: form-data; name=\"file\"; filename=\"soal.docx\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n" +
                       data + "\r\n--bnd--\r\n";
    Conn conn(port());
    conn.send(post("/import", body, "Content-Type: multipart/form-data; boundary=bnd\r\n"));
    auto r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The keys come out in the order the handler listed them, not sorted, and the comparison
    // depends on that. The size is a number while the form value stays text.
    EXPECT_EQ(r->body, R"({"name":"soal.docx","size":200000,"bank":"12"})");

    // post() states the length of the shortened body, so the HTTP request is complete and only the
    // multipart content is broken: the closing boundary is missing. At 1000 bytes it is also under
    // the threshold, which covers parsing from memory.
    conn.send(post("/import", body.substr(0, 1000), "Content-Type: multipart/form-data; boundary=bnd\r\n"));
    r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
}

TEST_F(WebServer, ALaterReplyFreesItsWorkerAndGoesOutAsIfMadeAtOnce) {
    std::mutex mu;
    std::vector<web::Later> waiting;
    std::string big;
    for (int i = 0; i < 300; ++i) big += "{\"soal\":" + std::to_string(i) + "},";
    app.enableCompression();
    // Returns without having replied. The copy of the Later kept in the list is what can still
    // answer the request.
    app.post("/later", [&](web::Context& c) {
        web::Later later = c.later();
        std::lock_guard lock(mu);
        waiting.push_back(later);
    });
    app.get("/now", [](web::Context& c) { c.text(200, "now"); });
    start({}, 1);  // one worker: a later reply must not hold it
    const auto count = [&] {
        std::lock_guard lock(mu);
        return waiting.size();
    };
    // Each request is sent only after the one before it has been counted, so the list holds a, b
    // and d in that order, and the indexes below rely on it.
    Conn a(port()), b(port()), d(port());
    a.send(post("/later", "{}", "Accept-Encoding: gzip\r\n"));
    ASSERT_TRUE(eventually([&] { return count() == 1; }));
    b.send(post("/later", "{}"));
    ASSERT_TRUE(eventually([&] { return count() == 2; }));
    d.send(post("/later", "{}"));
    ASSERT_TRUE(eventually([&] { return count() == 3; }));
    Conn c(port());
    c.send(get("/now"));
    auto now = c.read();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->body, "now");

    std::vector<web::Later> ls;
    {
        std::lock_guard lock(mu);
        // Swapping leaves the shared list empty, so ls holds the remaining handles and clearing it
        // really drops the last one.
        ls.swap(waiting);
    }
    // From other threads, as a batch's runner replies: on the I/O thread, on
    // a worker (whose failure is the route's failure), and never (dropped).
    std::thread([l = ls[0], &big] { l.reply([&big](web::Context& x) { x.data(200, "application/json", big); }); })
        .join();
    // An HttpError thrown in the callback has to become the reply, with its own status and
    // message, just as if the route had thrown it.
    std::thread([l = ls[1]] {
        l.replyOnWorker([](web::Context&) { throw web::HttpError(409, "Sudah ada"); });
    }).join();
    // The request of d was never answered, and this drops its last handle. It must still get a
    // reply, the 500 checked below, or its client would be left waiting.
    ls.clear();

    auto ra = a.read();
    ASSERT_TRUE(ra);
    EXPECT_EQ(ra->status, 200);
    EXPECT_EQ(ra->header("content-encoding"), "gzip") << "compressed as a reply made at once";
    auto rb = b.read();
    ASSERT_TRUE(rb);
    EXPECT_EQ(rb->status, 409);
    EXPECT_EQ(rb->body, "Sudah ada");
    auto rd = d.read();
    ASSERT_TRUE(rd);
    EXPECT_EQ(rd->status, 500);
    // The connection goes on after a later reply.
    b.send(get("/now"));
    auto again = b.read();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "now");
}

// A route that checks its credential itself, its body come with its head,
// runs on its I/O thread: it is answered while every worker is busy.
TEST_F(WebServer, ARouteCheckingItsOwnCredentialNeedsNoWorkerWhenItsBodyCameWithItsHead) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> holding{false};
    // Set before the wait, so that the test can tell when the only worker is taken. Sending the
    // second request earlier could let it be served by that worker and prove nothing.
    app.get("/slow", [released, &holding](web::Context& c) {
        holding = true;
        released.wait();
        c.text(200, "slow done");
    });
    // The group stands aside only when the check is left to the route; any other case answers 401.
    // The expected 200 therefore also shows that the route's mark is known when the middleware
    // runs.
    auto g = app.group("/api/peserta", {[](web::Context& c) {
                           if (c.credentialLeftToRoute()) return c.next();
                           c.error(401, "checked by the group");
                       }});
    g.post("/jawaban", [](web::Context& c) { c.text(200, "saved " + c.bodyText()); }).checksCredential();
    start({}, 1);
    Conn slow(port());
    slow.send(get("/slow"));
    ASSERT_TRUE(eventually([&] { return holding.load(); })) << "/slow holds the only worker";
    Conn save(port());
    // The head and body leave in one send. With the only worker blocked, the reply can come only
    // if the server runs this route without a worker.
    save.send(post("/api/peserta/jawaban", "{}"));
    auto r = save.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "saved {}");
    // The blocked handler has to be let go before its reply is read, and before TearDown stops the
    // server.
    release.set_value();
    auto s = slow.read();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->body, "slow done");
}

TEST_F(WebServer, ThrowingHandlerGives500AndTheConnectionGoesOn) {
    app.get("/boom", [](web::Context&) { throw std::runtime_error("pq: connection refused"); });
    app.get("/ok", [](web::Context& c) { c.text(200, "still here"); });
    start();
    Conn conn(port());
    conn.send(get("/boom"));
    auto r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    // The text of an uncaught exception is sent as the body of the 500, and the test fixes that
    // behaviour.
    EXPECT_EQ(r->body, "pq: connection refused");
    EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");
    conn.send(get("/ok"));
    r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "still here");
}

TEST_F(WebServer, BlockedHandlerDoesNotStallOtherConnections) {
    std::promise<void> release;
    // A shared future can be copied into the handler, which a plain one cannot, since handlers are
    // kept as copyable functions.
    auto released = release.get_future().share();
    app.get("/slow", [released](web::Context& c) {
        released.wait();
        c.text(200, "slow done");
    });
    app.get("/fast", [](web::Context& c) { c.text(200, "fast"); });
    // With the default of eight workers one blocked handler leaves others free, so /fast does not
    // depend on which thread takes it.
    start();
    Conn slow(port());
    slow.send(get("/slow"));
    Conn fast(port());
    fast.send(get("/fast"));
    auto f = fast.read();  // answered while /slow still waits
    ASSERT_TRUE(f);
    EXPECT_EQ(f->body, "fast");
    release.set_value();
    auto s = slow.read();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->body, "slow done");
}

TEST_F(WebServer, LargeReplyArrivesWholeAndClientThatDoesNotReadPinsNoWorker) {
    // 16 MiB is meant to be more than the socket buffers take at once, so the server has to hold
    // an unfinished write while it serves others.
    std::string big(16 << 20, '\0');
    // Marks the start of each 4096-byte block with its number modulo 256, so a block that is lost,
    // repeated or out of place changes the comparison.
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i / 4096);
    app.get("/big", [&](web::Context& c) { c.data(200, "application/octet-stream", big); });
    app.get("/fast", [](web::Context& c) { c.text(200, "fast"); });
    start({}, 1);  // one worker: a blocked write would stall every other request

    Conn idle(port());
    idle.send(get("/big"));  // never read while the others are served
    Conn other(port());
    for (int i = 0; i < 3; ++i) {
        other.send(get("/fast"));
        auto r = other.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "fast");
    }
    auto r = idle.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.size(), big.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 16 MiB; other
    // large bodies are checked the same way.
    EXPECT_TRUE(r->body == big);
    idle.send(get("/fast"));  // the connection goes on after the long write
    EXPECT_EQ(idle.read()->body, "fast");
}

TEST_F(WebServer, EmbeddedFilesGoOutUncopiedAndCompressed) {
    // Static, because the table only points at these bytes and the server keeps running until
    // TearDown, after the test body's locals are gone.
    static const std::string script = [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "export const v" + std::to_string(i) + "=" + std::to_string(i * 7) + ";";
        return s;
    }();
    // The table carries no count: the entry with a null path marks its end, and leaving it out
    // would let a reader run past the array.
    static const web::EmbeddedFile table[] = {
        {"assets/app.js", reinterpret_cast<const unsigned char*>(script.data()), script.size()},
        {nullptr, nullptr, 0},
    };
    app.enableCompression();
    app.use(web::serveEmbedded(table));
    start();
    Conn conn(port());
    conn.send(get("/assets/app.js"));
    auto r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body == script);
    // The file is sent without compression here, so the length in the HEAD reply must be the
    // file's own size.
    conn.send("HEAD /assets/app.js HTTP/1.1\r\nHost: t\r\n\r\n");
    r = conn.read(true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("content-length"), std::to_string(script.size()));
    // The same file is asked for again in compressed form; the earlier plain replies must not
    // decide what this one gets.
    conn.send(get("/assets/app.js", "Accept-Encoding: br\r\n"));
    r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("content-encoding"), "br");
    std::string dec(script.size() + 16, '\0');
    std::size_t n = dec.size();
    ASSERT_EQ(BrotliDecoderDecompress(r->body.size(), reinterpret_cast<const uint8_t*>(r->body.data()), &n,
                                      reinterpret_cast<uint8_t*>(dec.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    dec.resize(n);
    EXPECT_TRUE(dec == script);
}

TEST_F(WebServer, EmbeddedFilesOfTheImageGoOutFromItAsFromMemory) {
    // The migrations lie in this test program's own file; a copy of the
    // largest lies in memory only.
    const web::EmbeddedFile* big = kelvara_migrations_files();
    // Starts with the first entry as the largest and replaces it whenever a bigger one turns up,
    // until the null path ends the table.
    for (const web::EmbeddedFile* f = big; f->path; ++f)
        if (f->size > big->size) big = f;
    static const std::string copy(big->bytes());
    static const web::EmbeddedFile inMemory[] = {
        {big->path, reinterpret_cast<const unsigned char*>(copy.data()), copy.size()},
        {nullptr, nullptr, 0},
    };
    app.use(web::serveEmbedded(kelvara_migrations_files()));
    start();
    // A second server is built by hand, as the fixture holds only one. It serves the same path and
    // bytes from ordinary memory, as the reference for the comparison.
    web::App memoryApp;
    memoryApp.use(web::serveEmbedded(inMemory));
    web::ServerOptions opt;
    opt.address = "127.0.0.1";
    opt.port = 0;
    web::Server memoryServer(memoryApp, opt);
    memoryServer.bind();
    std::thread memoryThread([&] { memoryServer.run(); });

    const std::string path = std::string("/") + big->path;
    Conn fromImage(port()), fromMemory(memoryServer.port());
    for (const std::string& req : {get(path), "HEAD " + path + " HTTP/1.1\r\nHost: t\r\n\r\n"}) {
        const bool head = req.starts_with("HEAD");
        fromImage.send(req);
        fromMemory.send(req);
        auto a = fromImage.read(head), b = fromMemory.read(head);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->status, 200);
        // The complete header maps are compared, so any difference in type, length or caching
        // headers between the two sources fails the test.
        EXPECT_EQ(a->headers, b->headers);
        EXPECT_TRUE(a->body == b->body);
        if (!head) {
            EXPECT_TRUE(a->body == big->bytes());
        }
    }

    // Pipelined requests to a client that reads slowly: the replies outgrow
    // the socket's buffers and go on as it drains, each whole and in turn.
    Conn slow(port(), 4096);
    std::string many;
    for (int i = 0; i < 2000; ++i) many += get(path);
    slow.send(many);
    // Nothing is read for a second, so the replies pile up and the server's writes have to stop
    // partway. Reading then makes it resume from there.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int i = 0; i < 2000; ++i) {
        auto r = slow.read();
        ASSERT_TRUE(r) << i;
        ASSERT_TRUE(r->body == big->bytes()) << i;
    }
    // A 404 at the right place shows that the framing still holds after 2000 replies, with no
    // stray byte between them.
    slow.send(get("/no-such-file"));
    EXPECT_EQ(slow.read()->status, 404);

    // The second server and its app are locals that TearDown knows nothing of, so it has to be
    // stopped and its thread joined before they are destroyed.
    memoryServer.stop();
    memoryThread.join();
}

// A file of this program's own image, larger than a socket takes at once.
constexpr std::size_t kLargeSize = 200 * 1024;
// Computed by the compiler, so the bytes are part of the program file instead of being filled in
// at run time. The letters a to z repeat: index 25 is 'z' and index 26 is 'a' again.
constexpr std::array<unsigned char, kLargeSize> kLarge = [] {
    std::array<unsigned char, kLargeSize> a{};
    for (std::size_t i = 0; i < kLargeSize; ++i) a[i] = static_cast<unsigned char>('a' + i % 26);
    return a;
}();

TEST_F(WebServer, ClientsLeavingInTheMiddleOfAFileFromTheImageLeaveItServing) {
    static const web::EmbeddedFile files[] = {{"large.txt", kLarge.data(), kLarge.size()}, {nullptr, nullptr, 0}};
    app.use(web::serveEmbedded(files));
    start();
    std::string many;
    // Twenty replies of 200 KiB are about 4 MB, so after a client has read the first one the
    // server still has most of them to send.
    for (int i = 0; i < 20; ++i) many += get("/large.txt");
    // Each client reads one reply and leaves while the server is still
    // sending from the file: its next write finds the peer gone.
    std::vector<std::thread> clients;
    // Eight threads with twenty rounds each make 160 departures, many of them at the same time,
    // which gives the break many chances to fall in the middle of a write.
    for (int t = 0; t < 8; ++t)
        clients.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                Conn leaving(port(), 4096);
                leaving.send(many);
                leaving.read();
                leaving.leave();
            }
        });
    for (auto& c : clients) c.join();
    // The server shares this process, so a signal raised by writing to a client that has gone
    // would end the test program. A new client served in full shows that server and process both
    // survived.
    Conn after(port());
    after.send(get("/large.txt"));
    auto r = after.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body == std::string_view(reinterpret_cast<const char*>(kLarge.data()), kLarge.size()));
}

TEST_F(WebServer, RequestDetailsReachTheHandler) {
    app.put("/api/x/:id", [](web::Context& c) {
        c.json(200, web::Json{{"ip", c.clientIP()},
                              {"id", c.paramInt("id")},
                              {"q", c.req.query("q")},
                              {"ua", c.userAgent()},
                              {"body", c.bodyText()}});
    });
    start();
    Conn conn(port());
    // The expected reply shows what each part turns into: 15 in the path becomes a number, "a%20b"
    // is decoded to "a b", and the body is the four announced bytes.
    conn.send("PUT /api/x/15?q=a%20b HTTP/1.1\r\nHost: t\r\nUser-Agent: Vostrel/2.1\r\nContent-Length: 4\r\n\r\nabcd");
    auto r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"ip":"127.0.0.1","id":15,"q":"a b","ua":"Vostrel/2.1","body":"abcd"})");
}

TEST_F(WebServer, ExpectContinue) {
    app.post("/up", [](web::Context& c) { c.text(200, c.bodyText()); });
    start();
    Conn conn(port());
    // Only the head is sent. A server that waited for the five bytes before answering would leave
    // both sides waiting.
    conn.send("POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    auto cont = conn.read();
    ASSERT_TRUE(cont);
    EXPECT_EQ(cont->status, 100);
    // The final reply is a second one on the same request; read() returned the interim 100 without
    // looking for a body.
    conn.send("hello");
    auto r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "hello");
}

TEST_F(WebServer, GeneratedDownloadIsRemovedAfterItWasSent) {
    std::string made;
    app.get("/export", [&](web::Context& c) {
        char tmpl[] = "/tmp/kelvara-export-XXXXXX";
        int fd = ::mkstemp(tmpl);
        std::string data(100000, 'x');
        if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return c.error(500, "write");
        ::close(fd);
        // Kept outside the handler so that the test can look for the file later. The two replies
        // it reads first order that access after this write.
        made = tmpl;
        c.setHeader("Content-Disposition", web::contentDisposition("Nilai.xlsx"));
        c.sendFile(made, "application/octet-stream");
        // Only registers the removal: the file has to exist until it has been sent, so it cannot
        // be unlinked in the handler.
        c.deleteAfterResponse(made);
    });
    app.get("/ok", [](web::Context& c) { c.text(200, "ok"); });
    start();
    Conn conn(port());
    conn.send(get("/export"));
    auto r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.size(), 100000u);
    EXPECT_EQ(r->header("content-disposition"), "attachment; filename=\"Nilai.xlsx\"");
    conn.send(get("/ok"));  // read only after the first request has ended
    ASSERT_TRUE(conn.read());
    struct stat st {};
    EXPECT_NE(::stat(made.c_str(), &st), 0);
}

TEST_F(WebServer, MissingFileIs404) {
    // The handler succeeds and names a file that is not there, so the 404 has to come from the
    // code that sends the reply.
    app.get("/gone", [](web::Context& c) {
        c.res.file = "/nonexistent/kelvara/file.bin";  // set directly, bypassing sendFile's check
    });
    start();
    Conn conn(port());
    conn.send(get("/gone"));
    auto r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
}

TEST_F(WebServer, SilentIdleAndStalledConnectionsAreClosed) {
    std::atomic<int> bodies{0};
    app.get("/x", [](web::Context& c) { c.text(200, "x"); });
    app.post("/up", [&](web::Context& c) {
        ++bodies;
        c.text(200, "got");
    });
    std::string big(64 << 20, 'b');
    std::atomic<bool> bigAsked{false};
    app.get("/big", [&](web::Context& c) {
        bigAsked = true;
        c.data(200, "application/octet-stream", big);
    });
    web::ServerOptions opt;
    // All four limits are one second, so each case below runs into its own one in about the same
    // time.
    opt.headTimeout = opt.idleTimeout = opt.bodyTimeout = opt.writeTimeout = std::chrono::milliseconds(1000);
    start(opt);

    // Each case stops at a different stage of a connection: before the head, within it, between
    // requests, within the body and while the reply is being written.
    struct Case {
        const char* what;
        std::string send;
        bool answered;  // a complete reply comes before the close
        int receiveBuffer = 0;
    } cases[] = {
        {"silent connection", "", false},
        {"head never finished", "GET /x HTTP/1.1\r\nHost: t\r\n", false},
        {"idle after a reply", get("/x"), true},
        {"stalled body", "POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n0123456789", false},
        {"reply never read", get("/big"), false, 64 * 1024},
    };
    std::vector<std::unique_ptr<Conn>> conns;
    for (const auto& cs : cases) {
        conns.push_back(std::make_unique<Conn>(port(), cs.receiveBuffer));
        ASSERT_TRUE(conns.back()->connected()) << cs.what;
        conns.back()->send(cs.send);
    }
    // The server accepts in connection order, so once the last connection's
    // request has reached its handler every connection has been taken up.
    ASSERT_TRUE(eventually([&] { return bigAsked.load(); }));
    // Waits for the closes before reading anything. Reading earlier would drain the large reply,
    // and its write would then make progress instead of stalling.
    ASSERT_TRUE(allClosed()) << server->openConnections() << " connections still open";
    for (std::size_t i = 0; i < conns.size(); ++i) {
        // For the unread reply this finds a head and part of the 64 MiB, then the end, so read()
        // yields nothing and the case counts as unanswered.
        auto r = conns[i]->read();  // what was sent before the close, then the end
        EXPECT_EQ(r.has_value(), cases[i].answered) << cases[i].what;
        if (r) {
            EXPECT_TRUE(conns[i]->closedByPeer()) << cases[i].what;
        }
    }
    // Only ten of the hundred announced bytes came, so the handler must never have been called.
    EXPECT_EQ(bodies, 0);
}

TEST_F(WebServer, TimeOutsNeverCutARequestWhileItsHandlerRuns) {
    std::promise<void> release;
    auto released = release.get_future().share();
    app.get("/slow", [released](web::Context& c) {
        released.wait();
        c.text(200, "slow done");
    });
    web::ServerOptions opt;
    opt.headTimeout = opt.idleTimeout = opt.bodyTimeout = opt.writeTimeout = std::chrono::milliseconds(1000);
    start(opt);
    Conn slow(port());
    slow.send(get("/slow"));
    {
        // This connection serves as the clock. It opens after /slow was sent, so when the server
        // closes it at least a full time-out has passed while the other handler was still waiting.
        Conn silent(port());  // closed once the head time-out has passed
        EXPECT_TRUE(silent.closedByPeer());
    }
    release.set_value();
    auto r = slow.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "slow done");
}

TEST_F(WebServer, ANewConnectionsHeadIsDueOneHeadTimeOutAfterItOpened) {
    app.get("/x", [](web::Context& c) { c.text(200, "x"); });
    web::ServerOptions opt;
    opt.headTimeout = std::chrono::milliseconds(2000);
    start(opt);
    // Taken before connecting, so the measured time is never shorter than the age of the
    // connection.
    const auto opened = std::chrono::steady_clock::now();
    Conn late(port());
    // The first bytes come just before the time-out; the rest never does.
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    // Sent about 1800 ms in, with a limit of 2000 ms. A timer restarted by these bytes would close
    // at about 3800 ms, beyond the 3000 ms allowed below.
    late.send("GET /x HTTP/1.1\r\n");
    EXPECT_TRUE(late.closedByPeer());
    // Closed at the time-out from the connection, not another one from its first byte.
    EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(3000));
}

TEST_F(WebServer, ConnectionsOverTheCapGet503WhileOthersAreStillServed) {
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    // Both ends of every connection live in this process, so 1100 clients need far more
    // descriptors than a common soft limit gives. The soft limit may be raised up to the hard one
    // without privileges.
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < 4096) GTEST_SKIP() << "open-file limit " << rl.rlim_cur << " too low for this test";

    app.get("/x", [](web::Context& c) { c.text(200, "x"); });
    web::ServerOptions opt;
    // 50 against 1100 silent clients: most of them cannot be held, and the place of those that are
    // is freed only by the head time-out.
    opt.maxConnections = 50;
    opt.headTimeout = std::chrono::milliseconds(2000);
    start(opt);

    std::vector<std::unique_ptr<Conn>> idle;
    for (int i = 0; i < 1100; ++i) {
        idle.push_back(std::make_unique<Conn>(port()));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    // Another client is answered once the idle ones have timed out; until
    // then it may be told to come back, never left hanging.
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (status != 200 && std::chrono::steady_clock::now() < until) {
        Conn other(port());
        other.send(get("/x"));
        auto r = other.read();
        // 0 stands for no reply at all, which keeps the loop going just as a 503 does.
        status = r ? r->status : 0;
        if (r && status == 503) {
            // A refusal has to say that the connection ends and when to come back, so that a
            // client retries instead of reusing it.
            EXPECT_EQ(r->header("connection"), "close");
            EXPECT_EQ(r->header("retry-after"), "2");
        }
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 200);

    // Every idle connection was either refused with 503 or closed.
    int refused = 0;
    for (auto& c : idle) {
        auto r = c->read();
        // Silent clients have asked for nothing, so a reply here can only be the refusal. The
        // others held a place and were closed without one.
        if (r) {
            EXPECT_EQ(r->status, 503);
            ++refused;
        }
        EXPECT_TRUE(c->closedByPeer());
    }
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(allClosed());
}

TEST_F(WebServer, AGroupRefusesBeforeTheBodyAndAdmitsOnce) {
    std::atomic<int> checks{0};
    std::atomic<int> handled{0};
    // Runs before the body is read and may run again with it. The user ID set on the first pass
    // lets the second go straight through, so checks counts real credential checks, not calls.
    auto g = app.group("/api/admin", {[&](web::Context& c) {
                           if (c.userID) return c.next();  // admitted before the body came
                           ++checks;
                           if (c.req.header("Authorization") != "Bearer ok") return c.error(401, "Token tidak ditemukan");
                           c.userID = 7;
                           c.next();
                       }});
    // Answers with the user ID and the body size, which shows that what the first pass set is
    // still there once the body has come.
    g.post("/import", [&](web::Context& c) {
        ++handled;
        c.text(200, std::to_string(c.userID.value_or(0)) + ":" + std::to_string(c.bodyText().size()));
    }, web::kUploadBodyLimit);
    // No limit is given, so the default for ordinary routes applies, and the 2 MiB case has to
    // exceed it.
    g.post("/json", [&](web::Context& c) { c.text(200, "json"); });
    start();

    struct Case {
        const char* what;
        std::string head;
        int status;
        bool closes;
    } cases[] = {
        {"no token, 100 MiB announced", "POST /api/admin/import HTTP/1.1\r\nHost: t\r\nContent-Length: 104857600\r\n\r\n",
         401, true},
        {"no token, waits for 100-continue",
         "POST /api/admin/import HTTP/1.1\r\nHost: t\r\nContent-Length: 104857600\r\nExpect: 100-continue\r\n\r\n", 401,
         true},
        {"no token, chunked", "POST /api/admin/import HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n", 401,
         true},
        {"2 MiB to a JSON route",
         "POST /api/admin/json HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer ok\r\nContent-Length: 2097152\r\n\r\n", 413,
         true},
    };
    for (const auto& cs : cases) {
        Conn conn(port());
        // The body never follows, so a server that read it before checking would not answer and
        // the read would time out. Closing is part of the refusal, since a body that might still
        // come would otherwise be taken for the next request.
        conn.send(cs.head);  // no body byte is ever sent
        auto r = conn.read();
        ASSERT_TRUE(r) << cs.what;
        EXPECT_EQ(r->status, cs.status) << cs.what;
        if (cs.closes) {
            EXPECT_TRUE(conn.closedByPeer()) << cs.what;
        }
    }
    EXPECT_EQ(handled, 0);

    // Admitted: the check runs once, its values reach the handler, the body
    // arrives whole and the connection goes on.
    checks = 0;
    Conn conn(port());
    std::string body(300000, 'z');
    // The admission check runs on this head alone, and the 100 is its visible result: the client
    // sends the 300000 bytes only afterwards.
    conn.send("POST /api/admin/import HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer ok\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n");
    auto cont = conn.read();
    ASSERT_TRUE(cont);
    EXPECT_EQ(cont->status, 100);
    conn.send(body);
    auto r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "7:300000");
    EXPECT_EQ(checks, 1);
    conn.send("POST /api/admin/json HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer ok\r\nContent-Length: 2\r\n\r\n{}");
    r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "json");

    // Bodies that come with their heads: checked once each, in order; the
    // refusal is still the final reply.
    checks = 0;
    const int before = handled;
    Conn both(port());
    // Three requests in one write: admitted, refused, admitted. The refusal closes the connection,
    // so the third is never looked at, which leaves two checks and one more handled request.
    both.send("POST /api/admin/import HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer ok\r\nContent-Length: 3\r\n\r\nabc"
              "POST /api/admin/import HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc"
              "POST /api/admin/import HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer ok\r\nContent-Length: 3\r\n\r\nabc");
    r = both.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "7:3");
    r = both.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_TRUE(both.closedByPeer());
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(handled, before + 1);
}

TEST(WebServerBind, PortInUseThrowsWithItsErrorCode) {
    web::App app;
    web::ServerOptions opt;
    opt.address = "127.0.0.1";
    opt.port = 0;
    opt.workerThreads = 1;
    web::Server first(app, opt);
    first.bind();
    ASSERT_NE(first.port(), 0);
    // The first server still holds this port, so the second must fail when it binds, not when it
    // is constructed.
    opt.port = first.port();
    web::Server second(app, opt);
    try {
        second.bind();
        ADD_FAILURE() << "second bind succeeded";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::address_in_use) << e.what();
        // The first letter is left out so that the match does not depend on its case.
        EXPECT_NE(std::string(e.what()).find("ddress already in use"), std::string::npos) << e.what();
    }
    // An address that cannot be parsed is reported with the same exception type, so a caller needs
    // only one handler for a failed bind.
    opt.address = "not-an-address";
    web::Server third(app, opt);
    EXPECT_THROW(third.bind(), std::system_error);
}

}  // namespace
