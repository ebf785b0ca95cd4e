/*
 * Makes gradient pictures with libvips and reads pictures back, so that a test can check size,
 * format and JPEG quality. For quality, jpegLumaDC() takes the value stored in the bytes and
 * expectedLumaDC() computes the one a given quality leads to, for the two to be compared.
 */
#include "image_inspect.h"

#include <vips/vips.h>

#include <stdexcept>

namespace kt {

PictureInfo inspectPicture(const std::string& bytes) {
    PictureInfo info;
    if (vips_init("test") != 0) return info;
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (!loader) return info;
    info.loader = loader;
    VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (!img) return info;
    info.width = vips_image_get_width(img);
    info.height = vips_image_get_height(img);
    g_object_unref(img);
    return info;
}

int jpegLumaDC(const std::string& b) {
    // Starts past the two-byte start-of-image marker and hops from segment to segment.
    for (std::size_t i = 2; i + 4 < b.size();) {
        if (static_cast<unsigned char>(b[i]) != 0xFF) return 0;
        const unsigned marker = static_cast<unsigned char>(b[i + 1]);
        const std::size_t len = static_cast<unsigned char>(b[i + 2]) << 8 | static_cast<unsigned char>(b[i + 3]);
        // 67 is the smallest length holding one 8-bit table: 2 length bytes, 1 precision and id
        // byte, 64 entries.
        if (marker == 0xDB && len >= 67) {
            const unsigned pq = static_cast<unsigned char>(b[i + 4]) >> 4;
            if (pq == 0) return static_cast<unsigned char>(b[i + 5]);
            return static_cast<unsigned char>(b[i + 5]) << 8 | static_cast<unsigned char>(b[i + 6]);
        }
        if (marker == 0xDA) return 0;
        // The stored length counts its own two bytes but not the two marker bytes.
        i += 2 + len;
    }
    return 0;
}

int expectedLumaDC(int quality) {
    // Quality must not be 0. Quality 90 gives scale 20 and (320 + 50) / 100 = 3; quality 100 gives
    // 0, raised to 1.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    int v = (16 * scale + 50) / 100;
    return v < 1 ? 1 : v > 255 ? 255 : v;
}

std::string makePicture(int w, int h, const std::string& suffix) {
    if (vips_init("test") != 0) throw std::runtime_error("vips");
    VipsImage *xy = nullptr, *scaled = nullptr, *cast = nullptr, *first = nullptr, *rgb = nullptr;
    // Both ramps start at 20 and end below 220, so the cast to 8 bits clips nothing.
    double a[2] = {200.0 / w, 200.0 / h}, c[2] = {20, 40};
    vips_xyz(&xy, w, h, nullptr);
    vips_linear(xy, &scaled, a, c, 2, nullptr);
    vips_cast(scaled, &cast, VIPS_FORMAT_UCHAR, nullptr);
    vips_extract_band(cast, &first, 0, nullptr);
    VipsImage* parts[2] = {cast, first};
    vips_bandjoin(parts, &rgb, 2, nullptr);
    vips_image_set_int(rgb, "interpretation", VIPS_INTERPRETATION_sRGB);
    void* buf = nullptr;
    size_t len = 0;
    const int rc = vips_image_write_to_buffer(rgb, suffix.c_str(), &buf, &len, nullptr);
    for (VipsImage* img : {xy, scaled, cast, first, rgb}) g_object_unref(img);
    if (rc != 0) throw std::runtime_error(vips_error_buffer());
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

}  // namespace kt
