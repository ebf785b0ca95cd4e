// Shrinking of uploaded pictures through libvips.
#pragma once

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

// Decodes JPEG, PNG, GIF (first frame), BMP or TIFF, recognised by content;
// scales a picture wider than maxWidth to maxWidth (height in proportion,
// Lanczos) and encodes it as PNG (default compression) or JPEG at quality 80,
// without metadata. Pictures whose header declares more than maxPixels are
// not decoded.
ShrunkImage shrinkImage(std::string_view bytes, bool asPng, int maxWidth = 1024,
                        long long maxPixels = kMaxDecodePixels);

}  // namespace util
