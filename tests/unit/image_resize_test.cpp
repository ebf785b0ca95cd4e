// Shrinking of uploaded pictures.
#include <gtest/gtest.h>

#include <vips/vips.h>

#include <string>

#include "image_inspect.h"
#include "util/image_resize.h"

namespace {

// A noisy picture (so that it does not compress to nothing) in the given
// format: ".jpg", ".png", ".gif", ".tif" or ".webp".
std::string makePicture(int w, int h, const char* suffix) {
    // Every step that makes a picture is checked with EXPECT, so a failure is reported here and
    // not only as a puzzling result in the calling test.
    EXPECT_EQ(vips_init("test"), 0);
    VipsImage* noise = nullptr;
    EXPECT_EQ(vips_gaussnoise(&noise, w, h, "mean", 128.0, "sigma", 60.0, nullptr), 0);
    VipsImage* band = nullptr;
    // Gaussian noise comes as floating-point numbers; the cast brings it to the 8-bit samples that
    // picture formats take.
    EXPECT_EQ(vips_cast(noise, &band, VIPS_FORMAT_UCHAR, nullptr), 0);
    VipsImage* rgb = nullptr;
    // The same band three times gives an RGB picture that looks grey.
    VipsImage* bands[3] = {band, band, band};
    EXPECT_EQ(vips_bandjoin(bands, &rgb, 3, nullptr), 0);
    void* buf = nullptr;
    size_t len = 0;
    EXPECT_EQ(vips_image_write_to_buffer(rgb, suffix, &buf, &len, nullptr), 0) << vips_error_buffer();
    // The bytes are copied before g_free, because the buffer belongs to this function once vips
    // has written it.
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    g_object_unref(rgb);
    g_object_unref(band);
    g_object_unref(noise);
    return out;
}

// Identifies the format from the bytes themselves, so tests can tell what shrinkImage really
// wrote. Unrecognised data gives an empty string in place of a null pointer.
std::string loaderOf(const std::string& bytes) {
    const char* name = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    return name ? name : "";
}

TEST(ImageResize, WideJpegBecomes1024WideJpeg) {
    auto jpg = makePicture(2000, 1000, ".jpg");
    auto r = util::shrinkImage(jpg, false);
    ASSERT_TRUE(r.decoded);
    ASSERT_TRUE(r.data);
    EXPECT_EQ(r.width, 1024);
    // The height follows the width: 1000 * 1024 / 2000 = 512.
    EXPECT_EQ(r.height, 512);
    EXPECT_EQ(loaderOf(*r.data), "VipsForeignLoadJpegBuffer");
}

TEST(ImageResize, OptionsChooseWidthAndQuality) {
    auto jpg = makePicture(1200, 800, ".jpg");
    util::ShrinkOptions o;
    // The callback receives the original width: 1200 / 4 = 300, and the height scales with it to
    // 200.
    o.width = [](int w) { return w / 4; };
    o.jpegQuality = 33;
    auto r = util::shrinkImage(jpg, o);
    ASSERT_TRUE(r.decoded && r.data);
    EXPECT_EQ(r.width, 300);
    EXPECT_EQ(r.height, 200);
    // A JPEG carries quantisation tables, not the quality setting, so the quality is checked
    // through the luma DC entry.
    EXPECT_EQ(kt::jpegLumaDC(*r.data), kt::expectedLumaDC(33));
    // By default the size stays and the quality is 80.
    auto same = util::shrinkImage(jpg, util::ShrinkOptions{});
    ASSERT_TRUE(same.data);
    EXPECT_EQ(same.width, 1200);
    EXPECT_EQ(kt::jpegLumaDC(*same.data), kt::expectedLumaDC(80));
}

TEST(ImageResize, NarrowPngIsReencodedAtItsSize) {
    auto png = makePicture(600, 300, ".png");
    // Passing true asks for PNG output; the other tests pass false and get JPEG.
    auto r = util::shrinkImage(png, true);
    ASSERT_TRUE(r.decoded && r.data);
    EXPECT_EQ(r.width, 600);
    EXPECT_EQ(r.height, 300);
    EXPECT_EQ(loaderOf(*r.data), "VipsForeignLoadPngBuffer");
}

TEST(ImageResize, GifAndTiffDecodeAndBecomeJpeg) {
    for (const char* suffix : {".gif", ".tif"}) {
        SCOPED_TRACE(suffix);
        auto r = util::shrinkImage(makePicture(1500, 300, suffix), false);
        ASSERT_TRUE(r.decoded && r.data);
        EXPECT_EQ(r.width, 1024);
        // 300 * 1024 / 1500 is 204.8, so the height is rounded and not cut.
        EXPECT_EQ(r.height, 205);
        EXPECT_EQ(loaderOf(*r.data), "VipsForeignLoadJpegBuffer");
    }
}

TEST(ImageResize, BmpDecodes) {
    auto bmp = makePicture(1100, 200, ".bmp");
    // Makes sure the writer produced a BMP, otherwise the decoding below would show nothing about
    // that format.
    ASSERT_EQ(bmp.substr(0, 2), "BM");
    auto r = util::shrinkImage(bmp, false);
    ASSERT_TRUE(r.decoded && r.data);
    EXPECT_EQ(r.width, 1024);
    EXPECT_EQ(r.height, 186);
}

TEST(ImageResize, OtherFormatsAndDamagedDataAreNotDecoded) {
    auto webp = makePicture(1200, 100, ".webp");
    EXPECT_FALSE(util::shrinkImage(webp, false).decoded);
    EXPECT_FALSE(util::shrinkImage("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\"/>", false).decoded);
    EXPECT_FALSE(util::shrinkImage("", false).decoded);
    auto jpg = makePicture(1600, 800, ".jpg");
    // The first third keeps a valid header but lacks much of the picture data, so a readable size
    // alone must not count as decoded.
    EXPECT_FALSE(util::shrinkImage(jpg.substr(0, jpg.size() / 3), false).decoded);
    std::string garbage = "\xFF\xD8\xFF" + std::string(400000, '\x55');
    EXPECT_FALSE(util::shrinkImage(garbage, false).decoded);
}

TEST(ImageResize, DeclaredSizeBeyondTheCapIsNotDecoded) {
    auto jpg = makePicture(300, 200, ".jpg");
    // The last argument limits the pixel count and is inclusive: 300 * 200 = 60000 passes at 60000
    // and fails at 59999.
    EXPECT_TRUE(util::shrinkImage(jpg, false, 1024, 60000).decoded);
    EXPECT_FALSE(util::shrinkImage(jpg, false, 1024, 59999).decoded);

    // A BMP is checked from its own header before any decoder sees it.
    std::string bmp(64, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    bmp[14] = 40;
    // Stores a number with its lowest byte first, the byte order of BMP header fields.
    auto le32 = [&](std::size_t at, unsigned v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // Width and height of 100000 each declare ten thousand million pixels in a 64-byte file, which
    // has to be refused on the declaration alone.
    le32(18, 100000);
    le32(22, 100000);
    EXPECT_FALSE(util::shrinkImage(bmp, false).decoded);
}

}  // namespace
