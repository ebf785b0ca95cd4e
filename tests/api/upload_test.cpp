// Editor media over the API: accepted and refused uploads, image shrinking,
// and the reference-aware media delete.
#include <gtest/gtest.h>

#include <vips/vips.h>

#include <filesystem>
#include <string>

#include <re2/re2.h>

#include "bank_fixtures.h"

namespace {

using bfx::Json;
namespace fs = std::filesystem;

// Sends uploads and deletes over HTTP as one shared teacher and checks the result on disk.
// upload() posts a multipart form and, after a 200, maps the returned /storage/ location to a path
// under the uploads directory, where the tests compare bytes or open the picture with libvips.
// picture() makes noise, which compresses badly and so can exceed the 307200 bytes above which the
// server re-encodes. vips_init runs only inside picture(), so it has to be called before sizeOf()
// or loaderOf(). The delete test places its files and questions through the fixtures.
const char* kUnsupported =
    "' tidak didukung. Gunakan image (jpg/png/gif/webp), audio (mp3/wav/ogg), atau video (mp4/webm).";

// Created on the first call rather than during static initialization, then shared. Banks made with
// this id therefore belong to the same account that guru() sends requests as.
bfx::Staff& teacher() {
    static bfx::Staff s = bfx::staff("guru");
    return s;
}
kt::HttpClient& guru() { return teacher().http; }

// A bank of the teacher: its folder is one the teacher may write.
std::string ownBank() { return std::to_string(bfx::bank(teacher().id)); }

// A noisy RGB picture in the format of the suffix (".jpg", ".png", ".gif", ".webp").
std::string picture(int w, int h, const char* suffix, const char* options = "") {
    EXPECT_EQ(vips_init("test"), 0);
    VipsImage *noise = nullptr, *band = nullptr, *rgb = nullptr;
    // The values spread around 128 with a deviation of 70, and the cast below clips those outside
    // 0 to 255.
    EXPECT_EQ(vips_gaussnoise(&noise, w, h, "mean", 128.0, "sigma", 70.0, nullptr), 0);
    EXPECT_EQ(vips_cast(noise, &band, VIPS_FORMAT_UCHAR, nullptr), 0);
    // The same band is used three times, which gives a three-band picture from one noise source.
    // It is one object, so it is released once.
    VipsImage* bands[3] = {band, band, band};
    EXPECT_EQ(vips_bandjoin(bands, &rgb, 3, nullptr), 0);
    void* buf = nullptr;
    size_t len = 0;
    // libvips reads save options from brackets after the suffix: ".jpg" and "[Q=95]" become
    // ".jpg[Q=95]".
    std::string format = std::string(suffix) + options;
    EXPECT_EQ(vips_image_write_to_buffer(rgb, format.c_str(), &buf, &len, nullptr), 0) << vips_error_buffer();
    // The string copies the encoded bytes by length, since they may contain zeros. The buffer
    // belongs to the caller and is released with g_free.
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    g_object_unref(rgb);
    g_object_unref(band);
    g_object_unref(noise);
    return out;
}

// Result of one upload. file stays empty unless the status is 200, so check the status before
// reading it.
struct Stored {
    int status = 0;
    Json body;
    fs::path file;  // the stored file when the upload succeeded
};

Stored upload(const std::string& bankID, const std::string& fileName, const std::string& contentType,
              const std::string& data) {
    auto r = guru().multipart("POST", "/api/admin/upload-media", {{"bank_id", bankID}},
                              {kt::FilePart{"file", fileName, contentType, data}});
    // The body is parsed for every status, because the refusal tests read its error field.
    Stored s{r.status, r.json(), {}};
    if (r.status == 200) {
        const std::string loc = s.body["location"].get<std::string>();
        // Dropping the 9 characters of "/storage/" turns "/storage/7/x.jpg" into the relative
        // "7/x.jpg". With the leading slash kept, the path operator would discard the uploads
        // root.
        s.file = bfx::uploads() / loc.substr(std::string("/storage/").size());
    }
    return s;
}

// The extension the stored name ends with, after checking the name is a fresh UUID.
std::string storedExtension(const Stored& s, const std::string& bankID) {
    std::string loc = s.body["location"].get<std::string>();
    std::string ext;
    // FullMatch covers the whole location, and its one capture group fills ext. The 4 and the
    // [89ab] require a version 4 UUID. On a mismatch ext stays empty, so the caller's comparison
    // fails too. bankID enters the pattern unescaped, which works for plain digits.
    EXPECT_TRUE(RE2::FullMatch(loc,
                               "/storage/" + bankID + "/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                                      "[0-9a-f]{12}(\\.[a-z0-9]+)",
                               &ext))
        << loc;
    return ext;
}

// Returns width and height, or {0, 0} when libvips cannot open the file, so an unreadable file
// fails the size comparison instead of crashing.
std::pair<int, int> sizeOf(const fs::path& file) {
    VipsImage* img = vips_image_new_from_file(file.c_str(), nullptr);
    if (!img) return {0, 0};
    std::pair<int, int> wh{vips_image_get_width(img), vips_image_get_height(img)};
    g_object_unref(img);
    return wh;
}

// libvips chooses the loader by looking at the content, so this tells the real format even when
// the extension says otherwise. An empty string means no loader was found.
std::string loaderOf(const fs::path& file) {
    const char* name = vips_foreign_find_load(file.c_str());
    return name ? name : "";
}

TEST(Upload, AcceptedKindsKeepTheirBytes) {
    struct Case {
        const char* fileName;
        const char* contentType;
        const char* extension;
    };
    // A known extension wins and is lowercased: "Photo.JPG" gives ".jpg". Otherwise the content
    // type decides: "blob" with image/png gives ".png", and "photo.heic" with image/jpeg gives
    // ".jpg". The dot in "dir.x/name" belongs to the directory and does not count.
    const Case cases[] = {
        {"Photo.JPG", "image/jpeg", ".jpg"},     {"gambar.jpeg", "", ".jpeg"},
        {"blob", "image/png", ".png"},           {"anim.gif", "image/gif", ".gif"},
        {"x.webp", "", ".webp"},                 {"vector.svg", "image/svg+xml", ".svg"},
        {"old.bmp", "", ".bmp"},                 {"suara.mp3", "audio/mpeg", ".mp3"},
        {"rekaman", "audio/mp3", ".mp3"},        {"a.wav", "", ".wav"},
        {"a.ogg", "", ".ogg"},                   {"a.m4a", "", ".m4a"},
        {"a.aac", "", ".aac"},                   {"a.FLAC", "", ".flac"},
        {"film.mp4", "", ".mp4"},                {"clip", "video/mp4", ".mp4"},
        {"a.webm", "", ".webm"},                 {"a.avi", "", ".avi"},
        {"a.mov", "", ".mov"},                   {"a.mkv", "", ".mkv"},
        {"photo.heic", "image/jpeg", ".jpg"},    {"dir.x/name", "image/webp", ".webp"},
        {"c:/path/to/pic.PNG", "", ".png"},
    };
    const std::string bank = ownBank();
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.fileName);
        // The payload is plain text, so acceptance rests on name and type alone. It is far below
        // the re-encoding size and must come back byte for byte.
        const std::string data = std::string("small payload of ") + tc.fileName;
        auto s = upload(bank, tc.fileName, tc.contentType, data);
        ASSERT_EQ(s.status, 200) << s.body.dump();
        EXPECT_EQ(storedExtension(s, bank), tc.extension);
        EXPECT_EQ(kt::readFile(s.file.string()), data);
    }
}

TEST(Upload, Refusals) {
    struct Case {
        std::string bankID;
        const char* fileName;
        const char* contentType;
        int status;
        std::string error;
    };
    const std::string bank = ownBank();
    // kUnsupported starts with the closing quote, so each row only adds the extension before it.
    // "noext" has none and yields an empty pair of quotes. "Image/PNG" is refused because the
    // content type is matched with its letter case.
    const Case cases[] = {
        {"", "a.png", "image/png", 400, "bank_id wajib diisi"},
        {"../1", "a.png", "image/png", 400, "bank_id wajib diisi"},
        {"abc", "a.png", "image/png", 400, "bank_id wajib diisi"},
        {"-1", "a.png", "image/png", 400, "bank_id wajib diisi"},
        {bank, "notes.txt", "text/plain", 400, std::string("Tipe file '.txt") + kUnsupported},
        {bank, "noext", "application/octet-stream", 400, std::string("Tipe file '") + kUnsupported},
        {bank, "upper.TXT", "", 400, std::string("Tipe file '.txt") + kUnsupported},
        {bank, "mixed", "Image/PNG", 400, std::string("Tipe file '") + kUnsupported},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.bankID + " " + tc.fileName);
        auto s = upload(tc.bankID, tc.fileName, tc.contentType, "data");
        EXPECT_EQ(s.status, tc.status);
        EXPECT_EQ(s.body["error"], tc.error);
    }
    // The bank is valid here, so the absent file is the only reason for the refusal.
    auto noFile = guru().multipart("POST", "/api/admin/upload-media", {{"bank_id", bank}}, {});
    EXPECT_EQ(noFile.status, 400);
    EXPECT_EQ(noFile.json()["error"], "File tidak ditemukan");

    // The query parameter counts as well; "0" is a valid bank directory.
    auto viaQuery = guru().multipart("POST", "/api/admin/upload-media?bank_id=0", {},
                                     {kt::FilePart{"file", "q.png", "image/png", "png"}});
    EXPECT_EQ(viaQuery.status, 200) << viaQuery.body;

    // The form itself is well formed, so the 403 comes from the operator role.
    auto op = bfx::staff("operator");
    auto refused = op.http.multipart("POST", "/api/admin/upload-media", {{"bank_id", "1"}},
                                     {kt::FilePart{"file", "a.png", "image/png", "x"}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["error"], "Akses ditolak");
}

TEST(Upload, LargeJpegComesBack1024Wide) {
    const std::string jpg = picture(2000, 1000, ".jpg", "[Q=95]");
    // 307200 is 300 * 1024. A smaller picture would be stored unchanged and the test would prove
    // nothing.
    ASSERT_GT(jpg.size(), 307200u);
    auto s = upload(ownBank(), "besar.jpg", "image/jpeg", jpg);
    ASSERT_EQ(s.status, 200);
    // The height follows the width: 1000 * 1024 / 2000 = 512.
    EXPECT_EQ(sizeOf(s.file), (std::pair<int, int>{1024, 512}));
    EXPECT_EQ(loaderOf(s.file), "VipsForeignLoadJpegFile");
    EXPECT_LT(fs::file_size(s.file), jpg.size());
}

TEST(Upload, LargeGifIsStoredAsJpegUnderItsName) {
    const std::string gif = picture(1200, 800, ".gif");
    ASSERT_GT(gif.size(), 307200u);
    const std::string bank = ownBank();
    auto s = upload(bank, "anim.gif", "image/gif", gif);
    ASSERT_EQ(s.status, 200);
    EXPECT_EQ(storedExtension(s, bank), ".gif");
    // 800 * 1024 / 1200 is 682.67, which rounds to 683. The name keeps ".gif" although the content
    // is now JPEG.
    EXPECT_EQ(sizeOf(s.file), (std::pair<int, int>{1024, 683}));
    EXPECT_EQ(loaderOf(s.file), "VipsForeignLoadJpegFile");
}

TEST(Upload, NarrowLargePngIsReencodedAsPngAtItsSize) {
    // Stored without compression, so re-encoding at the default level changes the bytes.
    const std::string png = picture(1024, 400, ".png", "[compression=0]");
    // Uncompressed pixels take 1024 * 400 * 3 = 1228800 bytes, well above the threshold.
    ASSERT_GT(png.size(), 307200u);
    auto s = upload(ownBank(), "lebar.png", "image/png", png);
    ASSERT_EQ(s.status, 200);
    // A width of exactly 1024 is not scaled, so only the encoding changes.
    EXPECT_EQ(sizeOf(s.file), (std::pair<int, int>{1024, 400}));
    EXPECT_EQ(loaderOf(s.file), "VipsForeignLoadPngFile");
    EXPECT_LT(fs::file_size(s.file), png.size());
}

TEST(Upload, ThresholdIsStrictlyAbove300KiB) {
    std::string jpg = picture(700, 500, ".jpg", "[Q=90]");
    // This must hold before padding: the subtraction below is unsigned and would wrap around for a
    // larger picture.
    ASSERT_LT(jpg.size(), 307200u);
    // Bytes after the end-of-image marker pad the file without changing the picture.
    std::string atLimit = jpg + std::string(307200 - jpg.size(), '\0');
    const std::string bank = ownBank();
    auto same = upload(bank, "limit.jpg", "image/jpeg", atLimit);
    ASSERT_EQ(same.status, 200);
    // Compared as a boolean so that a failure does not print 300 KiB of binary data.
    EXPECT_TRUE(kt::readFile(same.file.string()) == atLimit);

    // One more byte makes 307201, the smallest size that is re-encoded. At 700 pixels wide the
    // picture keeps its dimensions.
    std::string above = atLimit + '\0';
    auto changed = upload(bank, "above.jpg", "image/jpeg", above);
    ASSERT_EQ(changed.status, 200);
    EXPECT_TRUE(kt::readFile(changed.file.string()) != above);
    EXPECT_EQ(sizeOf(changed.file), (std::pair<int, int>{700, 500}));
}

TEST(Upload, UndecodableImagesAreStoredUnchanged) {
    const std::string jpg = picture(2000, 1000, ".jpg", "[Q=95]");
    // Keeps the first 200 bytes and overwrites the rest. The length is unchanged, so the file is
    // still large enough for re-encoding to be tried.
    const std::string corrupt = jpg.substr(0, 200) + std::string(jpg.size() - 200, '\x37');
    const std::string webp = picture(1500, 1000, ".webp", "[lossless]");
    ASSERT_GT(webp.size(), 307200u);
    // The explicit length 12 keeps the leading zero bytes. The literal is split because the "f" of
    // "ftyp" would otherwise be read as part of the hex escape. The filler lifts the size above
    // 307200.
    const std::string heic = std::string("\x00\x00\x00\x18" "ftypheic", 12) + std::string(400000, 'h');
    struct Case {
        const char* fileName;
        const char* contentType;
        const std::string* data;
    };
    // The row with nullptr stands for truncated, which is declared after the table and substituted
    // in the loop.
    const Case cases[] = {
        {"rusak.jpg", "image/jpeg", &corrupt},
        {"gambar.webp", "image/webp", &webp},
        {"photo.heic", "image/jpeg", &heic},
        {"potong.jpg", "image/jpeg", nullptr},
    };
    const std::string truncated = jpg.substr(0, jpg.size() / 2);
    const std::string bank = ownBank();
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.fileName);
        const std::string& data = tc.data ? *tc.data : truncated;
        auto s = upload(bank, tc.fileName, tc.contentType, data);
        ASSERT_EQ(s.status, 200) << s.body.dump();
        EXPECT_TRUE(kt::readFile(s.file.string()) == data);
    }
    // The server is still serving.
    EXPECT_EQ(upload(bank, "after.png", "image/png", "ok").status, 200);
}

TEST(MediaDelete, UnusedInUseMissingAndFormats) {
    const int bank = bfx::bank(teacher().id);
    const int otherBank = bfx::bank(bfx::admin().id);
    const std::string unused = bfx::putMedia(bank, "unused.png");
    const std::string used = bfx::putMedia(bank, "used.png");
    const std::string viaHttp = bfx::putMedia(bank, "absolute.png");
    const std::string inOption = bfx::putMedia(bank, "option.png");
    // The question belongs to a different bank than the file, so the usage search has to reach
    // across banks.
    bfx::soal(otherBank, "<p><img src=\"" + used + "\"></p>");
    int withOption = bfx::soal(otherBank);
    // This path appears only in the answer options, inside a JSON string, and not in the question
    // text.
    bfx::pool().query("UPDATE soal SET opsi = $1 WHERE id = $2", Json{{"a", "<img src=\"" + inOption + "\">"}}.dump(),
                      withOption);
    const std::string path = "/api/admin/media";

    auto r = guru().del(path, Json{{"url", unused}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "File berhasil dihapus");
    EXPECT_FALSE(fs::exists(bfx::mediaFile(bank, "unused.png")));

    // Both references must keep the file, whether it is used in the text or in an option.
    for (const std::string& u : {used, inOption}) {
        auto kept = guru().del(path, Json{{"url", u}});
        EXPECT_EQ(kept.json()["message"], "File tidak dihapus fisik karena masih digunakan oleh soal lain");
    }
    EXPECT_TRUE(fs::exists(bfx::mediaFile(bank, "used.png")));
    EXPECT_TRUE(fs::exists(bfx::mediaFile(bank, "option.png")));

    // Deleting the same URL again reports a missing file, not a deletion.
    auto again = guru().del(path, Json{{"url", unused}});
    EXPECT_EQ(again.json()["message"], "File tidak ditemukan atau sudah dihapus");

    // Host and port are ignored, and only the path part selects the file.
    auto absolute = guru().del(path, Json{{"url", "https://any.host:9000" + viaHttp}});
    EXPECT_EQ(absolute.json()["message"], "File berhasil dihapus");
    EXPECT_FALSE(fs::exists(bfx::mediaFile(bank, "absolute.png")));

    struct Bad {
        std::string body;
        const char* error;
    };
    const Bad bad[] = {
        {"{", "Format request tidak valid"},
        {R"({"url": 5})", "Format request tidak valid"},
        {R"({"url": ""})", "URL wajib diisi"},
        {R"({})", "URL wajib diisi"},
        {Json{{"url", used.substr(1)}}.dump(), "Format URL tidak valid"},
        {R"({"url": "/storage/foto/x.png"})", "Format URL tidak valid"},
        {R"({"url": "/storage/lembaga/logo.png"})", "Format URL tidak valid"},
        {R"({"url": "/storage/1/.."})", "Format URL tidak valid"},
        {R"({"url": "/storage/1/."})", "Format URL tidak valid"},
        {R"({"url": "/storage/1/"})", "Format URL tidak valid"},
        {R"({"url": "/storage/1"})", "Format URL tidak valid"},
        {R"({"url": "/uploads/1/a.png"})", "Format URL tidak valid"},
        {R"({"url": "/storage/1/a\u0000.png"})", "Format URL tidak valid"},
    };
    for (const auto& tc : bad) {
        SCOPED_TRACE(tc.body);
        // Sent as raw text, because the first row is not valid JSON and could not be built as a
        // Json value.
        auto resp = guru().request("DELETE", path, tc.body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(resp.status, 400);
        EXPECT_EQ(resp.json()["error"], tc.error);
    }
    // One bad row named this file without its leading slash, so it must still exist.
    EXPECT_TRUE(fs::exists(bfx::mediaFile(bank, "used.png")));

    auto op = bfx::staff("operator");
    auto refused = op.http.del(path, Json{{"url", used}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["error"], "Akses ditolak");
}

}  // namespace
