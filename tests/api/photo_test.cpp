// Student photos over the API: single uploads with their extension rules and
// safe replacement, and bulk uploads from ZIP archives (counts, errors,
// passed-over entries, hostile names and sizes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bank_fixtures.h"
#include "zip_fixtures.h"

namespace {

using bfx::Json;
namespace fs = std::filesystem;

// Tests read and change this directory through the file system, so it must be the one the server
// under test writes to. It may not exist before the first upload, which is why the helpers that
// list it check first.
fs::path fotoDir() { return bfx::uploads() / "foto"; }

// The id goes into the request URL, while nis names both the stored file and the entries of a ZIP.
struct Student {
    int id = 0;
    std::string nis;
};

// Inserts the row straight into the database. Without an argument the exam number is "7" plus
// random hex, so files and rows of different tests do not meet in the shared directory and table.
// Tests of path-like numbers pass their own.
Student student(const std::string& nis = "") {
    Student s;
    s.nis = nis.empty() ? "7" + kt::randomHex(5) : nis;
    // RETURNING gives exactly one row with one column, hence [0][0].
    s.id = bfx::pool()
               .query("INSERT INTO siswa (siswa_id, nama, password_plain, status, created_at, updated_at) "
                      "VALUES ($1, 'Siswa Foto', 'pw', 'active', NOW(), NOW()) RETURNING id",
                      s.nis)[0][0]
               .asInt();
    return s;
}

// An empty optional means the column is NULL, so no photo is recorded. The row itself must exist,
// because [0][0] is read without a check.
std::optional<std::string> photoPath(int id) {
    return bfx::pool().query("SELECT photo_path FROM siswa WHERE id = $1", id)[0][0].optStr();
}

// The student's files in the photo directory, by name.
std::set<std::string> filesOf(const std::string& nis) {
    std::set<std::string> out;
    // Iterating over a missing directory would throw, so a missing one counts as holding no files.
    if (!fs::exists(fotoDir())) return out;
    for (const auto& e : fs::directory_iterator(fotoDir())) {
        const std::string name = e.path().filename().string();
        // rfind with position 0 tests for a prefix. The dot belongs to it: without it, number 712
        // would also match 7123.jpg.
        if (name.rfind(nis + ".", 0) == 0) out.insert(name);
    }
    return out;
}

// Looks at the whole photo directory and not at one student, so a ".tmp" file left by an earlier
// test also makes the caller fail.
std::vector<std::string> tempLeftovers() {
    std::vector<std::string> out;
    if (!fs::exists(fotoDir())) return out;
    for (const auto& e : fs::directory_iterator(fotoDir()))
        if (e.path().filename().string().rfind(".tmp", 0) == 0) out.push_back(e.path().string());
    return out;
}

// The id is text so that a test can send one that is not a number, and the field name can be
// changed to test a missing photo part. The content type is the same generic one for every upload,
// so the accepted formats cannot hang on it.
kt::HttpResponse uploadOne(kt::HttpClient& http, const std::string& id, const std::string& fileName,
                           const std::string& data, const std::string& field = "photo") {
    return http.multipart("POST", "/api/admin/siswa/" + id + "/photo", {},
                          {kt::FilePart{field, fileName, "application/octet-stream", data}});
}

kt::HttpResponse uploadZip(kt::HttpClient& http, const std::string& bytes, const std::string& fileName = "foto.zip") {
    return http.multipart("POST", "/api/admin/siswa/bulk-photo", {},
                          {kt::FilePart{"file", fileName, "application/zip", bytes}});
}

// The client is made on the first call and then shared by the tests in this file. It is returned
// by reference; code that sends from several threads takes a copy.
kt::HttpClient& admin() {
    static kt::HttpClient http = kt::suite().admin();
    return http;
}

// Only the extension of the last path component counts, compared without regard to case and stored
// in lower case. So "dir/sub/pic.Png" is kept as .png, while "x.jpg.exe" ends in the wrong one and
// "dir.jpg/photo" has its dot only in the folder.
TEST(PhotoUpload, ExtensionRules) {
    struct Case {
        std::string fileName;
        std::optional<std::string> storedExt;  // nullopt: refused
    };
    const std::vector<Case> cases = {
        {"Foto.JPG", ".jpg"},  {"a.jpeg", ".jpeg"},       {"scan.PNG", ".png"}, {"p.WebP", ".webp"},
        {"dir/sub/pic.Png", ".png"}, {"photo", std::nullopt}, {"x.gif", std::nullopt},
        {"x.jpg.exe", std::nullopt}, {"jpg", std::nullopt}, {"dir.jpg/photo", std::nullopt},
    };
    for (const auto& c : cases) {
        // A new student for each case, so a file or row value from an earlier case cannot pass for
        // this one's result.
        Student s = student();
        // The content repeats the file name, which ties the stored file to its own upload. It is
        // no image data, so acceptance rests on the name alone.
        auto r = uploadOne(admin(), std::to_string(s.id), c.fileName, "bytes of " + c.fileName);
        if (!c.storedExt) {
            EXPECT_EQ(r.status, 400) << c.fileName;
            EXPECT_EQ(r.json()["error"], "Format foto harus JPG, PNG, atau WEBP") << c.fileName;
            EXPECT_TRUE(filesOf(s.nis).empty()) << c.fileName;
            EXPECT_FALSE(photoPath(s.id)) << c.fileName;
            // The checks below dereference storedExt, which is empty for refused names.
            continue;
        }
        ASSERT_EQ(r.status, 200) << c.fileName << " " << r.body;
        const std::string name = s.nis + *c.storedExt;
        EXPECT_EQ(r.json()["message"], "Foto berhasil diupload");
        EXPECT_EQ(r.json()["photo_path"], "/storage/foto/" + name);
        EXPECT_EQ(photoPath(s.id), "/storage/foto/" + name);
        // Comparing the whole set also catches a second file stored beside the expected one.
        EXPECT_EQ(filesOf(s.nis), std::set<std::string>{name});
        EXPECT_EQ(kt::readFile((fotoDir() / name).string()), "bytes of " + c.fileName);
    }
}

// The two extensions give two different paths, so writing the .jpg does not overwrite the .png;
// the server has to delete the old file itself.
TEST(PhotoUpload, ReplacingLeavesOnlyTheNewFile) {
    Student s = student();
    ASSERT_EQ(uploadOne(admin(), std::to_string(s.id), "old.png", "old").status, 200);
    ASSERT_EQ(uploadOne(admin(), std::to_string(s.id), "new.jpg", "new").status, 200);
    EXPECT_EQ(filesOf(s.nis), std::set<std::string>{s.nis + ".jpg"});
    EXPECT_EQ(kt::readFile((fotoDir() / (s.nis + ".jpg")).string()), "new");
    EXPECT_EQ(photoPath(s.id), "/storage/foto/" + s.nis + ".jpg");
    // The same extension again replaces the content in place.
    ASSERT_EQ(uploadOne(admin(), std::to_string(s.id), "again.JPG", "newer").status, 200);
    EXPECT_EQ(kt::readFile((fotoDir() / (s.nis + ".jpg")).string()), "newer");
    EXPECT_TRUE(tempLeftovers().empty());
}

// Holds the server to an order: the old photo and the row may change only once the new file is in
// place. Deleting first would leave the student with no photo after a failed rename.
TEST(PhotoUpload, FailedSaveKeepsTheOldPhoto) {
    Student s = student();
    ASSERT_EQ(uploadOne(admin(), std::to_string(s.id), "old.png", "old").status, 200);
    // A directory where the new file must go makes the rename fail.
    fs::create_directories(fotoDir() / (s.nis + ".jpg"));
    auto r = uploadOne(admin(), std::to_string(s.id), "new.jpg", "new");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"], "Gagal menyimpan foto");
    EXPECT_EQ(kt::readFile((fotoDir() / (s.nis + ".png")).string()), "old");
    EXPECT_EQ(photoPath(s.id), "/storage/foto/" + s.nis + ".png");
    EXPECT_TRUE(tempLeftovers().empty());
    // The blocking directory is empty, so a plain remove is enough. The checks above are EXPECTs
    // and do not end the test, so a failure there does not skip this cleanup.
    fs::remove(fotoDir() / (s.nis + ".jpg"));
}

// Uploads of different formats for one student at the same moment: whichever
// lands last, one file remains and the row names it.
TEST(PhotoUpload, ParallelReplacementsLeaveOneFileTheRowNames) {
    const std::vector<std::string> names = {"a.jpg", "b.png", "c.webp", "d.jpeg"};
    // A race shows only in some interleavings, so the same contest is run twelve times, each with
    // a new student.
    for (int round = 0; round < 12; ++round) {
        Student s = student();
        // The latch opens when all four threads have arrived, so the requests start together and
        // not in the order the threads were created.
        std::latch start(static_cast<std::ptrdiff_t>(names.size()));
        // Sized beforehand so that each thread writes its own element and no lock is needed.
        std::vector<int> statuses(names.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < names.size(); ++i)
            threads.emplace_back([&, i] {
                // Each thread sends through its own copy, so no client is used by two threads at
                // once.
                kt::HttpClient http = admin();
                start.arrive_and_wait();
                statuses[i] = uploadOne(http, std::to_string(s.id), names[i], names[i]).status;
            });
        // The threads hold references to s, start and statuses, so they must end before the
        // results are read and before these go out of scope.
        for (auto& t : threads) t.join();
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(statuses[i], 200) << names[i];
        const std::set<std::string> files = filesOf(s.nis);
        // Must be an ASSERT: the next check dereferences files.begin(), which is invalid for an
        // empty set.
        ASSERT_EQ(files.size(), 1u) << "round " << round;
        EXPECT_EQ(photoPath(s.id), "/storage/foto/" + *files.begin()) << "round " << round;
    }
    EXPECT_TRUE(tempLeftovers().empty());
}

// An id that is not a number gets the same 404 as an unknown one. The third case uses an existing
// student, so only the wrong field name can cause its 400.
TEST(PhotoUpload, Refusals) {
    Student s = student();
    struct Case {
        std::string id;
        std::string field;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"999999", "photo", 404, "Siswa tidak ditemukan"},
        {"abc", "photo", 404, "Siswa tidak ditemukan"},
        {std::to_string(s.id), "file", 400, "File foto tidak ditemukan"},
    };
    for (const auto& c : cases) {
        auto r = uploadOne(admin(), c.id, "x.jpg", "x", c.field);
        EXPECT_EQ(r.status, c.status) << c.id;
        EXPECT_EQ(r.json()["error"], c.error) << c.id;
    }
    EXPECT_TRUE(filesOf(s.nis).empty());
}

TEST(PhotoUpload, ExamNumberThatIsAPathIsRefused) {
    // From the photo directory the first ".." leads to the uploads root and the second to its
    // parent, so an unchecked path would put the file outside the uploads.
    Student s = student("../../ph" + kt::randomHex(4));
    auto r = uploadOne(admin(), std::to_string(s.id), "x.jpg", "x");
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.json().contains("error"));
    // Keeps only the last component, the name the file would carry wherever it landed.
    const std::string leaf = fs::path(s.nis).filename().string() + ".jpg";
    // Both levels above the photo directory are checked, in case only one of the two ".." took
    // effect.
    EXPECT_FALSE(fs::exists(bfx::uploads() / leaf));
    EXPECT_FALSE(fs::exists(bfx::uploads().parent_path() / leaf));
    EXPECT_FALSE(photoPath(s.id));
}

// An exam number naming a file in a sub-folder of the photo directory is
// refused as well, before anything there is deleted or written.
TEST(PhotoUpload, ExamNumberWithAFolderIsRefused) {
    struct Case {
        std::string folder;
        bool folderExists;
    };
    // The folder is missing in one case and present in the other. A write into a missing folder
    // could fail by itself, so the second case shows that the number is what gets refused.
    const std::vector<Case> cases = {{"kelas" + kt::randomHex(4), false}, {"sub" + kt::randomHex(4), true}};
    for (const auto& c : cases) {
        const std::string leaf = "7" + kt::randomHex(5);
        Student s = student(c.folder + "/" + leaf);
        const fs::path folder = fotoDir() / c.folder;
        if (c.folderExists) {
            fs::create_directories(folder);
            // This file has the name an old photo of the student would have, so clean-up after a
            // replacement would delete it if the number were accepted.
            kt::writeFile((folder / (leaf + ".png")).string(), "other");
        }
        auto r = uploadOne(admin(), std::to_string(s.id), "x.jpg", "x");
        EXPECT_EQ(r.status, 400) << s.nis << " " << r.body;
        EXPECT_TRUE(r.json().contains("error")) << s.nis;
        EXPECT_FALSE(fs::exists(folder / (leaf + ".jpg"))) << s.nis;
        // The .png must be there exactly when the test put it there.
        EXPECT_EQ(fs::exists(folder / (leaf + ".png")), c.folderExists) << s.nis;
        EXPECT_FALSE(photoPath(s.id)) << s.nis;
        // Does nothing for the case whose folder was never created.
        fs::remove_all(folder);
    }
}

// Both requests are well formed and name an existing student, so the 403 can come only from the
// role.
TEST(PhotoUpload, PageCheckComesFirst) {
    bfx::Staff guru = bfx::staff("guru");
    Student s = student();
    auto one = uploadOne(guru.http, std::to_string(s.id), "x.jpg", "x");
    EXPECT_EQ(one.status, 403);
    EXPECT_EQ(one.json()["error"], "Akses ditolak");
    auto bulk = uploadZip(guru.http, zfx::archive({{s.nis + ".jpg", "x"}}));
    EXPECT_EQ(bulk.status, 403);
    EXPECT_EQ(bulk.json()["error"], "Akses ditolak");
    EXPECT_TRUE(filesOf(s.nis).empty());
    // An operator passes by the default map.
    bfx::Staff op = bfx::staff("operator");
    EXPECT_EQ(uploadOne(op.http, std::to_string(s.id), "x.jpg", "x").status, 200);
}

// The bulk uploads' temporary directories in the shared temporary directory.
// By name, not by count: another test run on the machine may remove its own
// meanwhile.
std::set<std::string> photoTempDirs() {
    const char* env = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. The server must resolve the same directory, or
    // the comparison in MixedArchive would see nothing.
    fs::path base = (env && *env) ? env : "/tmp";
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(base))
        if (e.path().filename().string().rfind("kelvara_photo_upload", 0) == 0) out.insert(e.path().string());
    return out;
}

// Returns what is in after but not in before: {a, b} and {b, c} give {c}, and the vanished a is
// ignored. set_difference needs sorted input, which std::set provides.
std::vector<std::string> newEntries(const std::set<std::string>& before, const std::set<std::string>& after) {
    std::vector<std::string> out;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(out));
    return out;
}

// Of the thirteen entries nine are counted: six saved, one failed for the unknown number and two
// skipped. The other four appear in no count. Both entries for c count as saved, although the
// second replaces the first.
TEST(BulkPhoto, MixedArchive) {
    Student a = student(), b = student(), c = student(), d = student(), e = student();
    const std::string unknown = "9" + kt::randomHex(5);
    // Must be taken before the upload, or a directory the upload leaves behind would already be in
    // the snapshot.
    const std::set<std::string> tempsBefore = photoTempDirs();
    const std::string zip = zfx::archive({
        {"kelas10/", ""},
        {"kelas10/" + a.nis + ".png", "A"},
        {"__MACOSX/kelas10/._" + a.nis + ".png", "mac"},
        {"._" + b.nis + ".jpg", "dot"},
        {".hidden/" + b.nis + ".jpg", "hidden"},
        {b.nis + ".JPG", "B"},
        {"readme.txt", "text"},
        {"kelas10/.jpg", "noname"},
        {unknown + ".jpg", "?"},
        {c.nis + ".jpg", "C1"},
        {c.nis + ".png", "C2"},
        {"x/../../" + d.nis + ".jpeg", "D"},
        {"/abs/" + e.nis + ".webp", "E"},
    });
    auto r = uploadZip(admin(), zip);
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["message"], "Selesai: 6 berhasil, 1 gagal, 2 dilewati");
    EXPECT_EQ(j["success"], 6);
    EXPECT_EQ(j["failed"], 1);
    EXPECT_EQ(j["skipped"], 2);
    // A failure is listed under the exam number, without the extension.
    EXPECT_EQ(j["errors"], Json::array({unknown + ": siswa tidak ditemukan"}));

    struct Want {
        Student s;
        std::string ext, data;
    };
    // For c the later entry wins: C2 is kept as .png and the .jpg from C1 is gone. The entries for
    // a, d and e lose their folders, and b's .JPG is stored in lower case.
    for (const auto& w : std::vector<Want>{{a, ".png", "A"}, {b, ".jpg", "B"}, {c, ".png", "C2"},
                                           {d, ".jpeg", "D"}, {e, ".webp", "E"}}) {
        EXPECT_EQ(filesOf(w.s.nis), std::set<std::string>{w.s.nis + w.ext}) << w.s.nis;
        EXPECT_EQ(kt::readFile((fotoDir() / (w.s.nis + w.ext)).string()), w.data);
        EXPECT_EQ(photoPath(w.s.id), "/storage/foto/" + w.s.nis + w.ext);
    }
    // Names with directories never leave the photo directory.
    EXPECT_FALSE(fs::exists(bfx::uploads() / (d.nis + ".jpeg")));
    EXPECT_FALSE(fs::exists(bfx::uploads().parent_path() / (d.nis + ".jpeg")));
    EXPECT_FALSE(fs::exists(fs::path("/abs")));
    EXPECT_TRUE(tempLeftovers().empty());
    EXPECT_EQ(newEntries(tempsBefore, photoTempDirs()), std::vector<std::string>{});
}

// With nothing failed, errors is null and not an empty array, so a client must not iterate over it
// unchecked. The skipped notes.md raises its count but adds no error.
TEST(BulkPhoto, NoFailureAnswersNullErrors) {
    Student s = student();
    auto r = uploadZip(admin(), zfx::archive({{s.nis + ".jpg", "x"}, {"notes.md", "skip"}}));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["message"], "Selesai: 1 berhasil, 0 gagal, 1 dilewati");
    EXPECT_TRUE(r.json()["errors"].is_null());
}

// The first three cases carry a valid archive, so only the field or file name can be at fault.
// "foto.ZIP" gets past the name check, as its error is about opening the archive. The last case is
// cut in half and so loses the directory that a ZIP keeps at its end.
TEST(BulkPhoto, Refusals) {
    struct Case {
        std::string field, fileName, data;
        int status;
        std::string error;
    };
    const std::string zip = zfx::archive({{"1.jpg", "x"}});
    const std::vector<Case> cases = {
        {"photo", "foto.zip", zip, 400, "File ZIP tidak ditemukan"},
        {"file", "foto.rar", zip, 400, "File harus berformat ZIP"},
        {"file", "foto", zip, 400, "File harus berformat ZIP"},
        {"file", "foto.ZIP", "not a zip at all", 400, "Gagal membuka file ZIP"},
        {"file", "foto.zip", zip.substr(0, zip.size() / 2), 400, "Gagal membuka file ZIP"},
    };
    for (const auto& c : cases) {
        auto r = admin().multipart("POST", "/api/admin/siswa/bulk-photo", {},
                                   {kt::FilePart{c.field, c.fileName, "application/zip", c.data}});
        EXPECT_EQ(r.status, c.status) << c.fileName;
        EXPECT_EQ(r.json()["error"], c.error) << c.fileName;
    }
}

// A failed entry does not fail the request: the answer is still 200, and the good entry after the
// two bad ones is saved.
TEST(BulkPhoto, OversizedEntriesFailAndKeepTheOldPhoto) {
    Student declared = student(), inflated = student(), fine = student();
    ASSERT_EQ(uploadOne(admin(), std::to_string(declared.id), "old.png", "old").status, 200);
    // One entry claims 4 GiB; another really inflates past the cap.
    std::string zip = zfx::archive({{declared.nis + ".jpg", "tiny"},
                                    {inflated.nis + ".jpg", std::string(21u << 20, '\0')},
                                    {fine.nis + ".jpg", "ok"}});
    // Entry 0 is the four bytes "tiny", now declared as 4294967280 bytes, 16 short of 4 GiB. The
    // second entry keeps its true size of 21 MiB, or 22020096 zero bytes.
    zip = zfx::withDeclaredSize(zip, 0, 0xfffffff0u);
    auto r = uploadZip(admin(), zip);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["success"], 1);
    EXPECT_EQ(r.json()["failed"], 2);
    // The errors come in the order of the entries in the archive.
    EXPECT_EQ(r.json()["errors"],
              Json::array({declared.nis + ": file terlalu besar", inflated.nis + ": file terlalu besar"}));
    // The oversized .jpg must be refused before the replacement starts, or the old .png would be
    // lost.
    EXPECT_EQ(filesOf(declared.nis), std::set<std::string>{declared.nis + ".png"});
    EXPECT_EQ(photoPath(declared.id), "/storage/foto/" + declared.nis + ".png");
    EXPECT_TRUE(filesOf(inflated.nis).empty());
    EXPECT_EQ(filesOf(fine.nis), std::set<std::string>{fine.nis + ".jpg"});
    EXPECT_TRUE(tempLeftovers().empty());
}

}  // namespace
