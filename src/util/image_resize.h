// Shrinking of uploaded pictures through libvips.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// Pictures whose declared size is beyond this are not decoded at all.
inline constexpr long long kMaxDecodePixels = 50'000'000;

struct ShrunkImage {
    // False when the bytes are not a picture decoded here (other formats such
    // as WebP or SVG, damaged data, or a declared size beyond the cap).
    bool decoded = false;
    // The re-encoded picture; nullopt when decoding worked but encoding failed.
    std::optional<std::string> data;
    int width = 0;  // of the re-encoded picture
    int height = 0;
};

struct ShrinkOptions {
    bool asPng = false;    // else JPEG
    int jpegQuality = 80;  // 1 to 100
    // The width to scale to, given the decoded width; the height follows in
    // proportion. A result equal to the width keeps the picture's size.
    std::function<int(int)> width = [](int w) { return w; };
    long long maxPixels = kMaxDecodePixels;
};

// Decodes JPEG, PNG, GIF (first frame), BMP or TIFF, recognised by content;
// scales it to the width the options choose (Lanczos) and encodes it as PNG
// (default compression) or JPEG at the options' quality, without metadata.
// Pictures whose header declares more than maxPixels are not decoded.
ShrunkImage shrinkImage(std::string_view bytes, const ShrinkOptions& options);

// A picture wider than maxWidth scaled to maxWidth, JPEG at quality 80.
ShrunkImage shrinkImage(std::string_view bytes, bool asPng, int maxWidth = 1024,
                        long long maxPixels = kMaxDecodePixels);

}  // namespace util
