// Institution profile: the public read with and without its row, the staff
// multipart update with the extension rule of each image, image
// replacement and removal on disk, the builder definition, and refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "bank_fixtures.h"

namespace {

using kt::Json;
namespace fs = std::filesystem;

// Sends profile reads and multipart updates to the test server, then compares the answers with the
// database row and with the files on disk. The tests share row 1 of lembaga and one upload
// directory. They therefore put the row into a known state themselves, and they compare directory
// snapshots instead of expecting an empty directory. A typical path goes from update() through the
// returned "/storage/..." URL to fileOf(), which leads to the bytes that were stored. publicRead()
// and storedRow() then show whether the change, or the refusal, also holds outside the response of
// the update.
fs::path lembagaDir() { return bfx::uploads() / "lembaga"; }

// The file behind a stored "/storage/..." URL path.
fs::path fileOf(const std::string& url) { return bfx::uploads() / url.substr(std::string("/storage/").size()); }

// Gives bare names without paths, so two snapshots can be compared with ==, which shows added and
// removed files alike. A missing directory counts as empty, because iterating over it would throw.
std::set<std::string> filesOnDisk() {
    std::set<std::string> names;
    if (!fs::exists(lembagaDir())) return names;
    for (const auto& e : fs::directory_iterator(lembagaDir())) names.insert(e.path().filename().string());
    return names;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Asks the suite for an admin client on every call, so a test can mix updates with requests by
// other users. Fields left out are really absent from the form, which several tests depend on.
kt::HttpResponse update(const Fields& fields, const std::vector<kt::FilePart>& files = {}) {
    auto admin = kt::suite().admin();
    return admin.multipart("PUT", "/api/admin/lembaga", fields, files);
}

// The content type is the same for every image, so a test that expects acceptance or refusal
// depends on the file name alone.
kt::FilePart image(const std::string& part, const std::string& name, const std::string& data = "image-bytes") {
    return kt::FilePart{part, name, "application/octet-stream", data};
}

// Uses a client without a token, so it also shows that the read needs no login. EXPECT does not
// stop the caller: after a wrong status the body is still parsed.
Json publicRead() {
    auto r = kt::suite().server->client().get("/api/lembaga");
    EXPECT_EQ(r.status, 200);
    return r.json();
}

struct StoredRow {
    std::string logo, logoYayasan, kop;
};

// Reads the columns directly, past the API. NULL and an empty text both come back as "", and a
// missing row gives three empty strings, so callers cannot tell these cases apart.
StoredRow storedRow() {
    auto r = bfx::pool().query(
        "SELECT COALESCE(logo_path, ''), COALESCE(logo_yayasan_path, ''), COALESCE(kop_path, '') FROM lembaga WHERE id = 1");
    if (r.empty()) return {};
    return {r[0][0].str(), r[0][1].str(), r[0][2].str()};
}

// Deleting and inserting, rather than updating, brings the unnamed columns back to their column
// defaults. Image files of the former row stay on disk.
void resetRow() {
    bfx::pool().query("DELETE FROM lembaga WHERE id = 1");
    bfx::pool().query("INSERT INTO lembaga (id, nama, alamat, updated_at) VALUES (1, '', '', NOW())");
}

}  // namespace

TEST(Lembaga, PublicReadWithoutRowGivesDefaults) {
    // The row has to be gone, not just blank, to reach the answer for a profile that was never
    // stored.
    bfx::pool().query("DELETE FROM lembaga WHERE id = 1");
    auto r = kt::suite().server->client().get("/api/lembaga");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), Json::parse(R"({"nama":"","alamat":"","logo_path":"","logo_yayasan_path":"","kop_path":"",
                                       "kop_mode":"upload","kop_custom":null})"));
    // Puts the row back for whatever runs next.
    resetRow();
}

TEST(Lembaga, UpdateStoresTextsAndTheBuilderDefinition) {
    resetRow();
    const std::string def = R"({"logo_left":true,"logo_right":false,"headers":[{"text":"SMA 1","fontSize":16,"bold":true,"italic":false}]})";
    auto r = update({{"nama", "SMA Negeri 1"}, {"alamat", "Jl. Merdeka 1"}, {"kop_mode", "custom"}, {"kop_custom", def}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The update answers with the definition exactly as it was sent, so here the text itself can
    // be compared.
    EXPECT_EQ(r.json(), (Json{{"message", "Data lembaga berhasil disimpan"},
                              {"nama", "SMA Negeri 1"},
                              {"alamat", "Jl. Merdeka 1"},
                              {"logo_path", ""},
                              {"logo_yayasan_path", ""},
                              {"kop_path", ""},
                              {"kop_mode", "custom"},
                              {"kop_custom", def}}));
    Json pub = publicRead();
    EXPECT_EQ(pub["nama"], "SMA Negeri 1");
    EXPECT_EQ(pub["kop_mode"], "custom");
    ASSERT_TRUE(pub["kop_custom"].is_string()) << pub;  // the reader parses it; JSONB keeps no key order
    // nlohmann::json sorts object keys, so both texts compare equal whatever order the database
    // returns them in.
    EXPECT_EQ(nlohmann::json::parse(pub["kop_custom"].get<std::string>()), nlohmann::json::parse(def));

    // Without a definition the stored one stays; a missing name is stored empty.
    r = update({{"alamat", "Jl. Baru"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The answer mirrors the request, null for the absent definition, while the public read below
    // still finds the stored one. The response is thus no evidence of what the column holds.
    EXPECT_EQ(r.json()["kop_custom"], nullptr);
    EXPECT_EQ(r.json()["kop_mode"], "upload");
    EXPECT_EQ(r.json()["nama"], "");
    pub = publicRead();
    EXPECT_EQ(pub["nama"], "");
    EXPECT_EQ(pub["alamat"], "Jl. Baru");
    EXPECT_EQ(pub["kop_mode"], "upload");
    EXPECT_EQ(nlohmann::json::parse(pub["kop_custom"].get<std::string>()), nlohmann::json::parse(def));

    // A mode longer than the column takes fails the write and changes nothing.
    r = update({{"nama", "X"}, {"kop_mode", "much-too-long"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json(), Json::parse(R"({"error":"Gagal menyimpan data lembaga"})"));
    // This request carries no alamat, so a write that had gone through would not have left the
    // earlier address in place.
    EXPECT_EQ(publicRead()["alamat"], "Jl. Baru");
}

TEST(Lembaga, ExtensionRuleOfEachImage) {
    // One upload per case. The names cover mixed case ("logo.PNG" is stored as ".png"), several
    // dots ("a.b.jpeg" counts by its last one), a trailing dot, no dot, and a dot that belongs to
    // a folder ("png.d/logo" has no extension). SVG is accepted for both logos but refused for
    // kop.
    struct Case {
        const char* part;
        const char* fileName;
        const char* storedExt;  // "" when refused
        const char* refusal;
    } cases[] = {
        {"logo", "logo.PNG", ".png", ""},
        {"logo", "a.b.jpeg", ".jpeg", ""},
        {"logo", "logo.svg", ".svg", ""},
        {"logo", "logo.Webp", ".webp", ""},
        {"logo", "logo.gif", "", "Format logo harus JPG, PNG, WEBP, atau SVG"},
        {"logo", "logo", "", "Format logo harus JPG, PNG, WEBP, atau SVG"},
        {"logo", "logo.", "", "Format logo harus JPG, PNG, WEBP, atau SVG"},
        {"logo", "png.d/logo", "", "Format logo harus JPG, PNG, WEBP, atau SVG"},
        {"logo_yayasan", "yayasan.JPG", ".jpg", ""},
        {"logo_yayasan", "yayasan.svg", ".svg", ""},
        {"logo_yayasan", "yayasan.bmp", "", "Format logo yayasan harus JPG, PNG, WEBP, atau SVG"},
        {"kop", "kop.webp", ".webp", ""},
        {"kop", "kop.JPEG", ".jpeg", ""},
        {"kop", "kop.svg", "", "Format kop harus JPG, PNG, atau WEBP"},
        {"kop", "kop", "", "Format kop harus JPG, PNG, atau WEBP"},
    };
    // "logo_" is also the beginning of "logo_yayasan_", so the pattern below must match the whole
    // URL to tell the two apart.
    const std::map<std::string, std::string> prefixes = {
        {"logo", "logo_"}, {"logo_yayasan", "logo_yayasan_"}, {"kop", "kop_"}};
    resetRow();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " " + c.fileName);
        // Taken anew for each case, since accepted cases before it have left a file and a path
        // behind.
        const auto before = filesOnDisk();
        const StoredRow rowBefore = storedRow();
        auto r = update({{"nama", "Sekolah"}}, {image(c.part, c.fileName, std::string("bytes of ") + c.fileName)});
        // True when the refusal text is not empty, that is, when its first character is not the
        // terminator.
        if (*c.refusal) {
            EXPECT_EQ(r.status, 400) << r.body;
            EXPECT_EQ(r.json(), (Json{{"error", c.refusal}}));
            // Equality covers both directions: the refused file was not kept, and no earlier image
            // was removed.
            EXPECT_EQ(filesOnDisk(), before);
            const StoredRow rowAfter = storedRow();
            EXPECT_EQ(rowAfter.logo, rowBefore.logo);
            EXPECT_EQ(rowAfter.kop, rowBefore.kop);
            continue;
        }
        ASSERT_EQ(r.status, 200) << r.body;
        // The response field is the part name plus "_path", for example "logo_yayasan" gives
        // "logo_yayasan_path".
        const std::string url = r.json()[std::string(c.part) + "_path"].get<std::string>();
        // The middle has the form of a version 4 UUID: the third group starts with 4 and the
        // fourth with 8, 9, a or b. QuoteMeta makes the dot of the extension literal.
        const std::string pattern = "/storage/lembaga/" + prefixes.at(c.part) +
                                    "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}" +
                                    RE2::QuoteMeta(c.storedExt);
        EXPECT_TRUE(RE2::FullMatch(url, pattern)) << url;
        EXPECT_EQ(kt::readFile(fileOf(url).string()), std::string("bytes of ") + c.fileName);
        EXPECT_EQ(publicRead()[std::string(c.part) + "_path"], url);
    }
}

TEST(Lembaga, ReplacedImageIsRemovedOnlyAfterTheRowNamesTheNewOne) {
    resetRow();
    // Two images are stored so that replacing one can be shown to leave the other alone.
    auto first = update({{"nama", "S"}}, {image("logo", "a.png", "first"), image("kop", "k.png", "kop-one")});
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string oldLogo = first.json()["logo_path"];
    const std::string kop = first.json()["kop_path"];
    ASSERT_TRUE(fs::exists(fileOf(oldLogo)));

    auto second = update({{"nama", "S"}}, {image("logo", "b.png", "second")});
    ASSERT_EQ(second.status, 200) << second.body;
    const std::string newLogo = second.json()["logo_path"];
    EXPECT_NE(newLogo, oldLogo);
    EXPECT_EQ(kt::readFile(fileOf(newLogo).string()), "second");
    // The old file is gone once the request has returned, and the row checked below names the new
    // one.
    EXPECT_FALSE(fs::exists(fileOf(oldLogo)));
    EXPECT_EQ(second.json()["kop_path"], kop);  // untouched images stay
    EXPECT_EQ(kt::readFile(fileOf(kop).string()), "kop-one");
    EXPECT_EQ(storedRow().logo, newLogo);

    // Only the exact text "true" removes.
    auto loud = update({{"nama", "S"}, {"remove_logo", "TRUE"}, {"remove_kop", "1"}});
    ASSERT_EQ(loud.status, 200) << loud.body;
    EXPECT_EQ(loud.json()["logo_path"], newLogo);
    EXPECT_EQ(loud.json()["kop_path"], kop);
    EXPECT_TRUE(fs::exists(fileOf(newLogo)));

    // Removal clears the path in the row and deletes the file, so both are checked for both
    // images.
    auto removed = update({{"nama", "S"}, {"remove_logo", "true"}, {"remove_kop", "true"}});
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(removed.json()["logo_path"], "");
    EXPECT_EQ(removed.json()["kop_path"], "");
    EXPECT_FALSE(fs::exists(fileOf(newLogo)));
    EXPECT_FALSE(fs::exists(fileOf(kop)));
    EXPECT_EQ(publicRead()["logo_path"], "");

    // Removal and a new upload in one request: the upload wins.
    auto both = update({{"nama", "S"}, {"remove_logo_yayasan", "true"}}, {image("logo_yayasan", "y.svg", "<svg/>")});
    ASSERT_EQ(both.status, 200) << both.body;
    // Had the removal been applied last, the path would be empty and there would be no file to
    // read.
    EXPECT_EQ(kt::readFile(fileOf(both.json()["logo_yayasan_path"]).string()), "<svg/>");
}

TEST(Lembaga, FailedWriteKeepsTheOldImageAndTheRow) {
    resetRow();
    auto first = update({{"nama", "Lama"}}, {image("logo", "a.png", "old")});
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string oldLogo = first.json()["logo_path"];
    const auto before = filesOnDisk();

    // The image is acceptable but "{not json" cannot be stored as JSONB, so the request fails at
    // the database write, after the image has passed its check.
    auto r = update({{"nama", "Baru"}, {"kop_custom", "{not json"}}, {image("logo", "b.png", "new")});
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json(), Json::parse(R"({"error":"Gagal menyimpan data lembaga"})"));
    EXPECT_EQ(kt::readFile(fileOf(oldLogo).string()), "old");
    EXPECT_EQ(storedRow().logo, oldLogo);
    EXPECT_EQ(publicRead()["nama"], "Lama");
    EXPECT_EQ(filesOnDisk(), before);  // the unreferenced new file is gone again

    // A refusal after an accepted image leaves no file of the request behind.
    r = update({{"nama", "Baru"}}, {image("logo", "c.png", "c"), image("kop", "k.svg", "k")});
    // The logo passes and the kop is refused for its extension, so the request as a whole must
    // leave the disk as it was.
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(filesOnDisk(), before);
    EXPECT_EQ(storedRow().logo, oldLogo);
}

TEST(Lembaga, DiskNamesNeverComeFromTheClient) {
    resetRow();
    // Climbs three levels, enough to leave the image directory if the client's name were joined to
    // it.
    auto r = update({{"nama", "S"}}, {image("logo", "../../../evil.png", "evil")});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string url = r.json()["logo_path"];
    EXPECT_EQ(url.find("evil"), std::string::npos) << url;
    // Paths are compared element by element without resolving "..", so a URL that climbs out would
    // fail here even if it led back.
    EXPECT_EQ(fileOf(url).parent_path(), lembagaDir());
    EXPECT_FALSE(fs::exists(bfx::uploads() / "evil.png"));
    EXPECT_FALSE(fs::exists(fs::path(kt::suite().server->baseDir()) / "evil.png"));
}

TEST(Lembaga, StoredPathsOutsideTheImageDirectoryAreNeverRemoved) {
    resetRow();
    const std::string media = bfx::putMedia(7, "keep.png", "question media");
    // The first path lies plainly elsewhere. The second begins with the image directory but
    // resolves to the same media file, so a bare prefix test would let it through.
    for (const std::string& stored : {media, std::string("/storage/lembaga/../7/keep.png")}) {
        SCOPED_TRACE(stored);
        // Both columns get the path, so a single request tries replacement through logo and
        // removal through kop.
        bfx::pool().query("UPDATE lembaga SET logo_path = $1, kop_path = $1 WHERE id = 1", stored);
        auto r = update({{"nama", "S"}, {"remove_kop", "true"}}, {image("logo", "n.png")});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(kt::readFile(bfx::mediaFile(7, "keep.png").string()), "question media");
    }
}

TEST(Lembaga, LargeUploadIsStoredWhole) {
    resetRow();
    std::string big(3 << 20, '\0');
    // Values run through 0 to 250 and repeat after 251 bytes: 0, 131, 11 and so on. Zero bytes and
    // line breaks occur within the data, and a lost or doubled block of a power-of-two size would
    // shift the pattern.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    auto r = update({{"nama", "S"}}, {image("kop", "kop.png", big)});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(kt::readFile(fileOf(r.json()["kop_path"]).string()), big);
    // No name containing ".part" may remain once the upload has finished.
    for (const auto& name : filesOnDisk()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

TEST(Lembaga, UpdateNeedsStaffAndThePagePrivilege) {
    resetRow();
    // Gives the row a known name, so that a refused write would be visible in the public read.
    ASSERT_EQ(update({{"nama", "Dijaga"}}).status, 200);
    auto anon = kt::suite().server->client();
    EXPECT_EQ(anon.multipart("PUT", "/api/admin/lembaga", {{"nama", "X"}}, {}).status, 401);

    auto guru = bfx::staff("guru");
    auto refused = guru.http.multipart("PUT", "/api/admin/lembaga", {{"nama", "X"}}, {image("logo", "a.png")});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json(), Json::parse(R"({"error":"Akses ditolak"})"));
    EXPECT_EQ(publicRead()["nama"], "Dijaga");

    // Stays in scope until the test ends. The client refused above is used again, so the grant
    // takes effect without a new one being made.
    bfx::PagePrivilege allow("/admin/config/lembaga", {"admin", "guru"});
    auto allowed = guru.http.multipart("PUT", "/api/admin/lembaga", {{"nama", "Oleh Guru"}}, {});
    EXPECT_EQ(allowed.status, 200) << allowed.body;
    EXPECT_EQ(publicRead()["nama"], "Oleh Guru");
}

TEST(Lembaga, ImageDirectoryIsCreatedWhenMissingAndOtherwiseLeftAsItIs) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int status;
        // The refused case carries perms::none as a filler that is not compared.
        fs::perms mode;  // of the directory afterwards, when the update succeeds
    };
    // Mode 0700, which differs from the 0755 of a newly created directory, so an unwanted change
    // of mode would show.
    const fs::perms owner = fs::perms::owner_all;
    const std::vector<Case> cases = {
        {"missing", [] { fs::remove_all(lembagaDir()); }, 200, fs::perms(0755)},
        {"existing with its own mode",
         [&] {
             // Does nothing when the directory is already there, so the mode is set in a separate
             // step.
             fs::create_directories(lembagaDir());
             fs::permissions(lembagaDir(), owner);
         },
         200, owner},
        {"a file in its place", [] { fs::remove_all(lembagaDir()); kt::writeFile(lembagaDir().string(), "x"); }, 500,
         fs::perms::none},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        resetRow();
        tc.prepare();
        // No image is sent, so the directory is prepared even for an update of texts alone.
        auto r = update({{"nama", "S"}});
        EXPECT_EQ(r.status, tc.status) << r.body;
        if (tc.status == 500) {
            EXPECT_EQ(r.json(), Json::parse(R"({"error":"Gagal membuat direktori upload"})"));
            EXPECT_TRUE(fs::is_regular_file(lembagaDir()));
            // resetRow stored an empty name, so reading "" shows that the directory failure came
            // before the row was written.
            EXPECT_EQ(publicRead()["nama"], "") << "nothing is written";
        } else {
            ASSERT_TRUE(fs::is_directory(lembagaDir()));
            const fs::perms mode = fs::status(lembagaDir()).permissions() & fs::perms::mask;
            // Cast to int so that a mismatch is printed as numbers.
            EXPECT_EQ(static_cast<int>(mode), static_cast<int>(tc.mode));
        }
    }
    // The last case leaves a regular file where the directory belongs, and uploads after it would
    // fail. remove_all also deletes a plain file.
    fs::remove_all(lembagaDir());
    resetRow();
}
