// Fuzzer of the multipart/form-data parser. Input layout: one byte giving
// the piece size for streaming, a Content-Type line ending in '\n', then the
// body. The body is parsed whole and in pieces; both must agree, and every
// file part must read back at its recorded size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/multipart.h"

namespace {

struct Outcome {
    bool ok = false;
    std::string summary;
};

Outcome parse(std::string_view body, const std::string& boundary, std::size_t piece) {
    web::MultipartLimits limits;
    limits.fileMemory = 512;  // small, so that spooling is exercised
    limits.maxParts = 64;
    Outcome out;
    try {
        web::MultipartParser p(boundary, limits);
        if (piece == 0) {
            p.feed(body);
        } else {
            for (std::size_t i = 0; i < body.size(); i += piece) p.feed(body.substr(i, piece));
        }
        p.finish();
        web::FormData form = p.take();
        for (const auto& [k, v] : form.values) out.summary += "v:" + k + "=" + v + ";";
        for (const auto& f : form.files) {
            std::string data = f->bytes();
            if (data.size() != f->size) __builtin_trap();
            out.summary += "f:" + f->fieldName + ":" + f->fileName + ":" + data + ";";
        }
        out.ok = true;
    } catch (const web::MultipartError&) {
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t piece = static_cast<unsigned char>(in[0]) % 64 + 1;
    in.remove_prefix(1);
    auto nl = in.find('\n');
    if (nl == std::string_view::npos) return 0;
    std::string contentType(in.substr(0, nl));
    std::string_view body = in.substr(nl + 1);

    auto boundary = web::multipartBoundary(contentType);
    if (!boundary) {
        web::parseUrlEncoded(body);
        return 0;
    }
    Outcome whole = parse(body, *boundary, 0);
    Outcome pieces = parse(body, *boundary, piece);
    if (whole.ok != pieces.ok || whole.summary != pieces.summary) __builtin_trap();
    return 0;
}
