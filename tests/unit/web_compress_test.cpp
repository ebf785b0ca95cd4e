// Response compression: negotiation and the rules for which replies qualify.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "web/compress.h"
#include "web/http.h"

namespace {

// Expands a whole stream in one call and checks that it ended properly. A window setting of 15
// expects the zlib wrapper, which is what the deflate coding means in HTTP; adding 16 expects the
// gzip wrapper instead.
std::string inflateAll(const std::string& in, bool gzip) {
    // Zeroed because inflateInit2 reads the allocator fields, where null selects zlib's own
    // allocator.
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, gzip ? 15 + 16 : 15), Z_OK);
    // Room for 1 MiB. A longer result would not reach Z_STREAM_END and the check below would fail,
    // so test bodies have to stay under this.
    std::string out(1 << 20, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&zs, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

// The size argument works both ways: it goes in as the room available and comes back as the number
// of bytes written, which then trims the buffer.
std::string unbrotli(const std::string& in) {
    std::string out(1 << 20, '\0');
    std::size_t n = out.size();
    EXPECT_EQ(BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &n,
                                      reinterpret_cast<uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(n);
    return out;
}

// The highest q wins, and on a tie the order is br, gzip, deflate. A star stands for the codings
// not named, so "br;q=0, *" gives gzip. An empty answer means the reply goes out as it is;
// identity does not compete, so even gzip;q=0.1 beats it.
TEST(WebCompress, ChooseEncodingTable) {
    struct Case {
        const char* accept;
        const char* want;
    };
    const Case cases[] = {
        {"", ""},
        {"gzip, deflate, br", "br"},
        {"gzip, deflate", "gzip"},
        {"deflate", "deflate"},
        {"br;q=0, gzip", "gzip"},
        {"br;q=0.5, gzip;q=0.8", "gzip"},
        {"br;q=0.8, gzip;q=0.8, deflate;q=0.8", "br"},
        {"gzip;q=0, deflate;q=0, br;q=0", ""},
        {"identity", ""},
        {"identity, gzip;q=0.1", "gzip"},
        {"*", "br"},
        {"*;q=0", ""},
        {"*;q=0, gzip", "gzip"},
        {"br;q=0, *", "gzip"},
        {"GZIP", "gzip"},
        {"x-gzip", "gzip"},
        {" gzip ; q=1.0 ", "gzip"},
        {"gzip;q=abc", "gzip"},  // malformed q counts as 1
        {"compress, zstd", ""},
        {"deflate;q=0.9, gzip;q=0.1", "deflate"},
    };
    for (const auto& tc : cases) EXPECT_EQ(web::chooseEncoding(tc.accept), tc.want) << "Accept-Encoding: " << tc.accept;
}

// Parameters such as charset do not affect the answer. The refused types are mostly formats that
// are already compressed, and an unknown or empty type is refused as well.
TEST(WebCompress, CompressibleTypes) {
    for (const char* t : {"text/html; charset=utf-8", "text/plain", "text/css", "application/json",
                          "application/json; charset=utf-8", "text/javascript; charset=utf-8", "application/javascript",
                          "application/xml", "image/svg+xml", "application/manifest+json", "application/wasm", "font/ttf"})
        EXPECT_TRUE(web::isCompressible(t)) << t;
    for (const char* t : {"image/png", "image/jpeg", "font/woff2", "application/zip", "application/octet-stream",
                          "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "video/mp4", ""})
        EXPECT_FALSE(web::isCompressible(t)) << t;
}

struct Result {
    int status;
    std::string body;
    web::Headers headers;
};

// Runs one request through a fresh App whose only route answers with the given body, and returns
// what is left in the response after compression. With preEncoded the handler labels the body gzip
// itself, although the bytes are plain.
Result reply(const std::string& accept, const std::string& contentType, const std::string& body, int status = 200,
             const std::string& method = "GET", bool preEncoded = false) {
    web::App app;
    app.enableCompression();
    app.route(method, "/x", [&](web::Context& c) {
        c.data(status, contentType, body);
        if (preEncoded) c.setHeader("Content-Encoding", "gzip");
    });
    web::Context c;
    c.req.method = method;
    c.req.setTarget("/x");
    // An empty accept leaves the header out altogether, as a client without compression support
    // would.
    if (!accept.empty()) c.req.headers.set("Accept-Encoding", accept);
    app.handle(c);
    // The body is copied into a string of its own because c ends with this call.
    return {c.res.status, std::string(c.res.bodyView()), c.res.headers};
}

// The 200 similar rows make 5490 bytes, well above the size limit and repetitive enough that the
// result has to shrink.
TEST(WebCompress, RoundTripEveryCoding) {
    std::string body;
    for (int i = 0; i < 200; ++i) body += R"({"id":)" + std::to_string(i) + R"(,"nama":"Peserta"},)";
    auto br = reply("br", "application/json", body);
    EXPECT_EQ(br.headers.get("Content-Encoding"), "br");
    EXPECT_LT(br.body.size(), body.size());
    EXPECT_EQ(unbrotli(br.body), body);
    auto gz = reply("gzip", "application/json", body);
    EXPECT_EQ(gz.headers.get("Content-Encoding"), "gzip");
    EXPECT_EQ(inflateAll(gz.body, true), body);
    auto df = reply("deflate", "application/json", body);
    EXPECT_EQ(df.headers.get("Content-Encoding"), "deflate");
    EXPECT_EQ(inflateAll(df.body, false), body);
    EXPECT_EQ(gz.headers.get("Vary"), "Accept-Encoding");
}

// Only the first row carries Vary: its body qualifies, and another client would get it compressed,
// so a cache must keep the two apart. The others are ruled out by size, type, status, method or an
// existing coding.
TEST(WebCompress, RepliesThatStayUncompressed) {
    std::string big(1000, 'a');
    struct Case {
        const char* name;
        // Filled while the table is built, so all the requests have run before the loop starts.
        Result r;
        bool vary;
    };
    const Case cases[] = {
        {"not accepted", reply("", "text/plain", big), true},
        {"small body", reply("gzip", "text/plain", std::string(255, 'a')), false},
        {"image", reply("gzip", "image/png", big), false},
        {"HEAD", reply("gzip", "text/plain", big, 200, "HEAD"), false},
        {"204", reply("gzip", "text/plain", big, 204), false},
        {"304", reply("gzip", "text/plain", big, 304), false},
        {"already encoded", reply("br", "text/plain", big, 200, "GET", true), false},
    };
    for (const auto& tc : cases) {
        // Making one side a std::string compares the text; two const char pointers would compare
        // addresses.
        EXPECT_EQ(tc.r.body, tc.name == std::string("small body") ? std::string(255, 'a') : big) << tc.name;
        EXPECT_EQ(tc.r.headers.get("Content-Encoding"), tc.name == std::string("already encoded") ? "gzip" : "")
            << tc.name;
        EXPECT_EQ(tc.r.headers.has("Vary"), tc.vary) << tc.name;
    }
    // The limit is 256 bytes: 255 stayed plain above, and one byte more is compressed.
    auto exact = reply("gzip", "text/plain", std::string(256, 'a'));
    EXPECT_EQ(exact.headers.get("Content-Encoding"), "gzip");
}

TEST(WebCompress, ErrorRepliesAreCompressedToo) {
    web::App app;
    app.enableCompression();
    // The exception text becomes the body of the 500 reply, and its 600 bytes pass the size limit.
    // This shows that compression runs after the error has been turned into a reply.
    app.get("/x", [](web::Context&) { throw std::runtime_error(std::string(600, 'e')); });
    web::Context c;
    c.req.method = "GET";
    c.req.setTarget("/x");
    c.req.headers.set("Accept-Encoding", "gzip");
    app.handle(c);
    EXPECT_EQ(c.res.status, 500);
    EXPECT_EQ(inflateAll(c.res.body, true), std::string(600, 'e'));
}

TEST(WebCompress, VaryIsMergedNotReplaced) {
    web::App app;
    app.enableCompression();
    app.get("/x", [](web::Context& c) {
        // If this value were overwritten, a cache could hand a reply made for one origin to
        // another.
        c.setHeader("Vary", "Origin");
        c.text(200, std::string(1000, 'x'));
    });
    web::Context c;
    c.req.method = "GET";
    c.req.setTarget("/x");
    c.req.headers.set("Accept-Encoding", "br");
    app.handle(c);
    EXPECT_EQ(c.res.headers.get("Vary"), "Origin, Accept-Encoding");
}

}  // namespace
