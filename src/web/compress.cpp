/*
 * Compresses a finished reply in place with the coding the client likes best. compressResponse
 * first rules out replies that have no body, are already encoded, have an unsuitable type or are
 * too small or too large. It then lets chooseEncoding read Accept-Encoding and hands the bytes to
 * compressBytes, which picks zlib or brotli. Data is compressed whole in memory in one call, and a
 * failure of either library is thrown as an exception.
 */
#include "web/compress.h"
#include "web/internal.h"

#include <brotli/encode.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace web {

namespace {

// File replies up to this size are read and compressed too.
constexpr std::size_t kCompressFileMax = 8 << 20;

std::string lowerTrim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    std::string out(s);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

// q-value of "q=0.5"; a malformed value counts as 1 like a missing one.
double parseQ(std::string_view params) {
    // Other parameters are passed over: "level=1;q=0.5" gives 0.5, while "q=2" and "q=x" both give
    // 1.
    while (!params.empty()) {
        auto semi = params.find(';');
        std::string p = lowerTrim(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        if (p.size() >= 2 && p[0] == 'q' && p[1] == '=') {
            std::string v = p.substr(2);
            char* end = nullptr;
            double q = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end != '\0' || q < 0 || q > 1) return 1.0;
            return q;
        }
    }
    return 1.0;
}

std::string gzipOrDeflate(std::string_view data, bool gzip) {
    z_stream zs{};
    // windowBits 15 is the zlib format ("deflate" in HTTP); +16 is gzip.
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("compression failed");
    // deflateBound is the worst case for this stream's settings, so a single Z_FINISH call can
    // take all the input and end the stream; any result but Z_STREAM_END is a failure.
    const std::size_t bound = deflateBound(&zs, static_cast<uLong>(data.size())) + 32;
    auto out = std::make_unique_for_overwrite<Bytef[]>(bound);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.get();
    zs.avail_out = static_cast<uInt>(bound);
    int rc = deflate(&zs, Z_FINISH);
    // Read before deflateEnd, which ends the stream's life.
    std::size_t n = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("compression failed");
    return std::string(reinterpret_cast<const char*>(out.get()), n);
}

std::string brotli(std::string_view data) {
    // Zero means the library could not express the bound, hence the fallback size. n then serves
    // twice: the encoder takes it as the room in out and replaces it with the length written.
    std::size_t n = BrotliEncoderMaxCompressedSize(data.size());
    if (n == 0) n = data.size() + 1024;
    auto out = std::make_unique_for_overwrite<uint8_t[]>(n);
    if (!BrotliEncoderCompress(BROTLI_MIN_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &n, out.get()))
        throw std::runtime_error("compression failed");
    return std::string(reinterpret_cast<const char*>(out.get()), n);
}

}  // namespace

std::string chooseEncoding(std::string_view acceptEncoding) {
    // -1 means "not named", which keeps it apart from a refusal with q=0, so "*" fills only the
    // codings left out. "gzip;q=0.5, *;q=0.8" gives br 0.8, gzip 0.5 and deflate 0.8, and br wins
    // the tie because the later comparisons are strict. For "br;q=0, gzip" the answer is gzip.
    double qBr = -1, qGzip = -1, qDeflate = -1, qStar = -1;
    while (!acceptEncoding.empty()) {
        auto comma = acceptEncoding.find(',');
        auto item = acceptEncoding.substr(0, comma);
        acceptEncoding = comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
        auto semi = item.find(';');
        std::string coding = lowerTrim(item.substr(0, semi));
        double q = semi == std::string_view::npos ? 1.0 : parseQ(item.substr(semi + 1));
        if (coding == "br") qBr = q;
        else if (coding == "gzip" || coding == "x-gzip") qGzip = q;
        else if (coding == "deflate") qDeflate = q;
        else if (coding == "*") qStar = q;
    }
    if (qBr < 0) qBr = qStar;
    if (qGzip < 0) qGzip = qStar;
    if (qDeflate < 0) qDeflate = qStar;
    std::string best;
    double bestQ = 0;
    if (qBr > bestQ) best = "br", bestQ = qBr;
    if (qGzip > bestQ) best = "gzip", bestQ = qGzip;
    if (qDeflate > bestQ) best = "deflate", bestQ = qDeflate;
    return best;
}

bool isCompressible(std::string_view contentType) {
    // Parameters are cut off before comparing: "Application/JSON; charset=utf-8" becomes
    // "application/json".
    std::string t = lowerTrim(contentType.substr(0, contentType.find(';')));
    if (t.starts_with("text/")) return true;
    if (t.ends_with("+json") || t.ends_with("+xml")) return true;  // svg, manifests, atom…
    static constexpr std::string_view kTypes[] = {
        "application/json",       "application/javascript", "application/x-javascript",
        "application/ecmascript", "application/xml",        "application/wasm",
        "font/ttf",               "font/otf",               "application/vnd.ms-fontobject",
        "application/x-font-ttf", "image/x-icon",
    };
    for (auto k : kTypes)
        if (t == k) return true;
    return false;
}

std::string compressBytes(std::string_view data, std::string_view encoding) {
    if (encoding == "br") return brotli(data);
    if (encoding == "gzip") return gzipOrDeflate(data, true);
    if (encoding == "deflate") return gzipOrDeflate(data, false);
    throw std::invalid_argument("unknown content coding");
}

void compressResponse(Context& c) {
    auto& res = c.res;
    if (c.req.method == "HEAD") return;
    if (res.status < 200 || res.status == 204 || res.status == 304) return;
    if (res.headers.has("Content-Encoding")) return;
    if (!isCompressible(res.headers.get("Content-Type"))) return;

    // For a file reply the size on disk replaces this one, so both limits are checked before the
    // file is read.
    std::size_t size = res.bodyView().size();
    if (!res.file.empty()) {
        struct stat st {};
        if (::stat(res.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        size = static_cast<std::size_t>(st.st_size);
        if (size > kCompressFileMax) return;
    }
    if (size < kCompressMinBytes) return;

    // Added before the coding is chosen, since a reply sent uncompressed depends on the request
    // header too. Without it a cache could give one client's compressed copy to a client that
    // refuses that coding.
    addVary(res.headers, "Accept-Encoding");

    std::string enc = chooseEncoding(c.req.header("Accept-Encoding"));
    if (enc.empty()) return;
    if (!res.file.empty()) {
        std::ifstream in(res.file, std::ios::binary);
        // A file that cannot be opened leaves the reply as it was, with no Content-Encoding.
        if (!in) return;
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        res.clearBody();
        res.body = compressBytes(data, enc);
    } else {
        // bodyView looks into the reply's own body, so the packed copy must be complete before
        // clearBody.
        std::string packed = compressBytes(res.bodyView(), enc);
        res.clearBody();
        res.body = std::move(packed);
    }
    res.headers.set("Content-Encoding", enc);
}

}  // namespace web
