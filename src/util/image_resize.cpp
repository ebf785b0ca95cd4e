/*
 * Shrinks a picture held in memory and encodes it as PNG or JPEG through libvips. The format is
 * sniffed from the leading bytes, the matching loader reads the header, and the size is held
 * against the pixel cap before any scaling. Pixels are then decoded into memory once, so that
 * damaged data shows up before encoding. A failed step returns the result as filled so far, and
 * the libvips error text is cleared.
 */
#include "util/image_resize.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace util {

namespace {

bool vipsReady() {
    static std::once_flag once;
    static bool ok = false;
    // Callers arriving together wait for the one vips_init; a failure is remembered and not tried
    // again.
    std::call_once(once, [] { ok = vips_init("kelvara") == 0; });
    return ok;
}

// Owns one VipsImage reference.
struct ImageRef {
    VipsImage* p = nullptr;
    ImageRef() = default;
    ImageRef(const ImageRef&) = delete;
    ImageRef& operator=(const ImageRef&) = delete;
    ~ImageRef() {
        if (p) g_object_unref(p);
    }
};

enum class Format { None, Jpeg, Png, Gif, Bmp, Tiff };

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

Format sniff(std::string_view b) {
    if (startsWith(b, "\xFF\xD8\xFF")) return Format::Jpeg;
    if (startsWith(b, "\x89PNG\r\n\x1A\n")) return Format::Png;
    if (startsWith(b, "GIF87a") || startsWith(b, "GIF89a")) return Format::Gif;
    // The explicit length of 4 is needed because the signatures contain a zero byte, where a plain
    // literal would end.
    if (startsWith(b, std::string_view("II*\0", 4)) || startsWith(b, std::string_view("MM\0*", 4))) return Format::Tiff;
    // 26 bytes is what bmpHeaderWithinCap needs: its last read, le32 at offset 22, ends at byte
    // 25.
    if (startsWith(b, "BM") && b.size() >= 26) return Format::Bmp;
    return Format::None;
}

std::int64_t le32(std::string_view b, std::size_t at) {
    auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
    // Assembled unsigned, then read as signed: FF FF FF FF gives -1. The 64-bit return type lets a
    // caller negate even the smallest 32-bit value.
    return static_cast<std::int32_t>(u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24);
}
std::int64_t le16(std::string_view b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

bool withinCap(std::int64_t w, std::int64_t h, long long maxPixels) {
    if (w <= 0 || h <= 0) return false;
    // Dividing avoids overflow in w * h. With a cap of 100 and h = 30 the quotient is 3: w = 3
    // passes (90 pixels), w = 4 does not (120).
    return w <= maxPixels / h;
}

// The BMP loader goes through ImageMagick, so its size is checked from the
// file header before the loader sees the data.
bool bmpHeaderWithinCap(std::string_view b, long long maxPixels) {
    std::int64_t headerSize = le32(b, 14);
    // The 12-byte info header keeps width and height as 16-bit fields; the larger ones use 32
    // bits.
    if (headerSize == 12) return withinCap(le16(b, 18), le16(b, 20), maxPixels);
    std::int64_t h = le32(b, 22);
    // A negative height marks rows stored top to bottom, so its magnitude is what counts.
    return withinCap(le32(b, 18), h < 0 ? -h : h, maxPixels);
}

// Header only: pixels are decoded later, while the picture is scaled.
bool load(Format f, std::string_view b, long long maxPixels, ImageRef& out) {
    // The loaders do not copy the buffer, so the caller's bytes must stay alive until the pixels
    // have been read.
    void* buf = const_cast<char*>(b.data());
    const std::size_t len = b.size();
    switch (f) {
        case Format::Jpeg:
            // Sequential access decodes rows as they are asked for, and VIPS_FAIL_ON_ERROR makes
            // damaged data fail instead of giving a partly filled picture.
            return vips_jpegload_buffer(buf, len, &out.p, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                        VIPS_FAIL_ON_ERROR, nullptr) == 0;
        case Format::Png:
            return vips_pngload_buffer(buf, len, &out.p, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                       VIPS_FAIL_ON_ERROR, nullptr) == 0;
        case Format::Gif:
            return vips_gifload_buffer(buf, len, &out.p, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                       VIPS_FAIL_ON_ERROR, nullptr) == 0;
        case Format::Tiff:
            return vips_tiffload_buffer(buf, len, &out.p, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                        VIPS_FAIL_ON_ERROR, nullptr) == 0;
        case Format::Bmp:
            if (!bmpHeaderWithinCap(b, maxPixels)) return false;
            return vips_magickload_buffer(buf, len, &out.p, "fail_on", VIPS_FAIL_ON_ERROR, nullptr) == 0;
        case Format::None:
            break;
    }
    return false;
}

// Encodes into memory; decoding errors of damaged data surface here too.
std::optional<std::string> encode(VipsImage* img, bool asPng, int quality) {
    void* buf = nullptr;
    std::size_t len = 0;
    int rc = asPng ? vips_pngsave_buffer(img, &buf, &len, "compression", 6, "strip", TRUE, nullptr)
                   : vips_jpegsave_buffer(img, &buf, &len, "Q", quality, "strip", TRUE, nullptr);
    if (rc != 0 || !buf) {
        g_free(buf);
        return std::nullopt;
    }
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

}  // namespace

ShrunkImage shrinkImage(std::string_view bytes, bool asPng, int maxWidth, long long maxPixels) {
    ShrinkOptions o;
    o.asPng = asPng;
    // The smaller of the two widths, so this overload never enlarges.
    o.width = [maxWidth](int w) { return std::min(w, maxWidth); };
    o.maxPixels = maxPixels;
    return shrinkImage(bytes, o);
}

ShrunkImage shrinkImage(std::string_view bytes, const ShrinkOptions& options) {
    const long long maxPixels = options.maxPixels;
    ShrunkImage res;
    Format f = sniff(bytes);
    if (f == Format::None || !vipsReady()) return res;

    ImageRef in;
    if (!load(f, bytes, maxPixels, in)) {
        vips_error_clear();
        return res;
    }
    const int w = vips_image_get_width(in.p);
    const int h = vips_image_get_height(in.p);
    // Checked on header values, before memory is spent on pixels.
    if (!withinCap(w, h, maxPixels)) return res;

    ImageRef scaled;
    VipsImage* target = in.p;
    const int newW = std::max(1, options.width(w));
    if (newW != w) {
        // Height follows the width's ratio, rounded and at least 1: 1000x333 at width 400 gives
        // 133.2, so 133. The vertical scale is then taken from that rounded height, 133/333,
        // rather than reusing 0.4.
        const int newH = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) * newW / w)));
        const double hscale = static_cast<double>(newW) / w;
        const double vscale = static_cast<double>(newH) / h;
        if (vips_resize(in.p, &scaled.p, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0) {
            vips_error_clear();
            return res;
        }
        target = scaled.p;
    }

    // With sequential access the pixels are only read now: a picture that
    // fails here did not decode, and its bytes are kept as uploaded.
    ImageRef pixels;
    pixels.p = vips_image_copy_memory(target);
    if (!pixels.p) {
        vips_error_clear();
        return res;
    }
    // Set before encoding, so a picture that decodes but cannot be encoded still reports its size,
    // with data left empty.
    res.decoded = true;
    res.width = vips_image_get_width(pixels.p);
    res.height = vips_image_get_height(pixels.p);
    // Quality is clamped to the 1 to 100 that the JPEG saver accepts; PNG output ignores it.
    res.data = encode(pixels.p, options.asPng, std::clamp(options.jpegQuality, 1, 100));
    if (!res.data) vips_error_clear();
    return res;
}

}  // namespace util
