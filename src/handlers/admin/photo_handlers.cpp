// Student photos: one upload per student, or many from a ZIP archive whose
// pictures are named after the students' exam numbers. Files lie in
// storage/uploads/foto as <exam number><extension>. An operator with assigned
// groups reaches only the students of those groups: any other student is
// answered as one that does not exist.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "config/console.h"
#include "config/paths.h"
#include "db/tx.h"
#include "handlers/admin/privilege.h"
#include "handlers/operator_scope.h"
#include "handlers/routes.h"
#include "middleware/auth.h"
#include "util/file_io.h"
#include "util/password.h"
#include "util/unicode_text.h"
#include "util/zip.h"
#include "web/http.h"

void uploadSiswaPhoto(web::Context& c);
void bulkUploadPhoto(web::Context& c);

void RegisterPhotoRoutes(web::App& app) {
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.post("/siswa/:id/photo", uploadSiswaPhoto, web::kUploadBodyLimit);
    g.post("/siswa/bulk-photo", bulkUploadPhoto, web::kUploadBodyLimit);
}

namespace {

constexpr const char* kPesertaPage = "/admin/peserta";
constexpr std::array<std::string_view, 4> kPhotoExtensions = {".jpg", ".jpeg", ".png", ".webp"};

// Caps of one bulk archive: a photo is a picture, not a disk image.
constexpr util::zip::Limits kBulkLimits{50000, 20ull << 20, 2ull << 30};

std::string photoDir() { return config::UploadsPath({"foto"}); }

bool isPhotoExtension(std::string_view ext) {
    for (auto e : kPhotoExtensions)
        if (e == ext) return true;
    return false;
}

// The extension of a name's last path element, from its last "." on, as given.
std::string rawExtension(std::string_view name) {
    name = util::zip::baseName(name);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

bool createPhotoDir() {
    std::error_code ec;
    std::filesystem::create_directories(photoDir(), ec);
    if (ec) {
        config::logLine("photo directory: " + ec.message());
        return false;
    }
    std::filesystem::permissions(photoDir(), std::filesystem::perms(0755), ec);
    return true;
}

// Removes the student's photo files of every accepted extension but `keep`.
void removeOldPhotos(const std::string& dir, const std::string& examNumber, std::string_view keep = {}) {
    for (auto ext : kPhotoExtensions) {
        if (ext == keep) continue;
        auto path = util::zip::pathInside(dir, examNumber + std::string(ext));
        if (!path) continue;
        if (::unlink(path->c_str()) == 0) config::logLine("Removed old photo: " + *path);
    }
}

enum class StoreResult { Ok, CannotCreate, CannotWrite };

// Writes the photo under a temporary name beside its place and renames it
// there, so the student keeps the old file until the new one is complete;
// then drops the files of the other extensions.
StoreResult storePhoto(const std::string& examNumber, const std::string& ext, std::string_view data) {
    const std::string dir = photoDir();
    auto target = util::zip::pathInside(dir, examNumber + ext);
    auto tmp = util::zip::pathInside(dir, ".tmp-" + util::newUUID());
    if (!target || !tmp) return StoreResult::CannotCreate;
    int fd = ::open(tmp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        config::logLine("photo create: " + std::generic_category().message(errno));
        return StoreResult::CannotCreate;
    }
    bool ok = util::writeAll(fd, data);
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp->c_str());
        return StoreResult::CannotWrite;
    }
    if (::rename(tmp->c_str(), target->c_str()) != 0) {
        config::logLine("photo rename: " + std::generic_category().message(errno));
        ::unlink(tmp->c_str());
        return StoreResult::CannotCreate;
    }
    removeOldPhotos(dir, examNumber, ext);
    return StoreResult::Ok;
}

constexpr const char* kSetPhotoPathSQL = "UPDATE siswa SET photo_path = $1, updated_at = NOW() WHERE id = $2";
const std::string kLockSiswaSQL =
    "SELECT 1 FROM siswa WHERE id = $1 AND " + groupInScopeCondition("group_id", 2) + " FOR UPDATE";

std::string photoURL(const std::string& examNumber, const std::string& ext) {
    return "/storage/foto/" + examNumber + ext;
}

enum class ReplaceResult { Ok, NoStudent, CannotCreate, CannotWrite, DbFailed };

// Stores the photo and points the student row at it. The row stays locked
// from the file's replacement to its update, so uploads for one student at
// the same moment take turns: one file remains and the row names it. A
// student outside the caller's scope (`scope`, operatorGroupsParam) is none.
ReplaceResult replacePhoto(db::Pool& pool, const std::string& rowID, const db::Param& scope,
                           const std::string& examNumber, const std::string& ext, std::string_view data) {
    try {
        db::Tx tx(pool);
        if (tx.query(kLockSiswaSQL, rowID, scope).empty()) return ReplaceResult::NoStudent;
        switch (storePhoto(examNumber, ext, data)) {
            case StoreResult::Ok: break;
            case StoreResult::CannotCreate: return ReplaceResult::CannotCreate;
            case StoreResult::CannotWrite: return ReplaceResult::CannotWrite;
        }
        tx.query(kSetPhotoPathSQL, photoURL(examNumber, ext), rowID);
        tx.commit();
    } catch (const db::Error& e) {
        config::logLine(std::string("photo path update: ") + e.what());
        return ReplaceResult::DbFailed;
    }
    return ReplaceResult::Ok;
}

}  // namespace

// POST /siswa/:id/photo: form file "photo".
namespace {
const std::string kSiswaExamNumberSQL =
    "SELECT siswa_id FROM siswa WHERE id = $1 AND " + groupInScopeCondition("group_id", 2);
}  // namespace

void uploadSiswaPhoto(web::Context& c) {
    if (!checkPagePrivilege(c, kPesertaPage)) return;
    const std::string id = c.param("id");
    if (id.empty()) {
        c.error(400, "ID siswa diperlukan");
        return;
    }
    std::optional<std::string> examNumber;
    try {
        auto r = c.db->query(kSiswaExamNumberSQL, id, operatorGroupsParam(c));
        if (!r.empty()) examNumber = r[0][0].str();
    } catch (const db::Error&) {
    }
    if (!examNumber) {
        c.error(404, "Siswa tidak ditemukan");
        return;
    }
    const web::UploadedFile* file = c.formFile("photo");
    if (!file) {
        c.error(400, "File foto tidak ditemukan");
        return;
    }
    const std::string ext = util::lowerUnicode(rawExtension(file->fileName));
    if (!isPhotoExtension(ext)) {
        c.error(400, "Format foto harus JPG, PNG, atau WEBP");
        return;
    }
    if (!createPhotoDir()) {
        c.error(500, "Gagal membuat direktori upload");
        return;
    }
    // The file lies directly in the photo directory: no folder in the name.
    if (examNumber->find('/') != std::string::npos || !util::zip::pathInside(photoDir(), *examNumber + ext)) {
        c.error(400, "Nomor peserta tidak dapat dipakai sebagai nama file foto");
        return;
    }
    switch (replacePhoto(*c.db, id, operatorGroupsParam(c), *examNumber, ext, file->bytes())) {
        case ReplaceResult::Ok: break;
        case ReplaceResult::NoStudent: c.error(404, "Siswa tidak ditemukan"); return;
        case ReplaceResult::CannotCreate:
        case ReplaceResult::CannotWrite: c.error(500, "Gagal menyimpan foto"); return;
        case ReplaceResult::DbFailed: c.error(500, "Gagal update path foto di database"); return;
    }
    c.json(200, web::Json{{"message", "Foto berhasil diupload"}, {"photo_path", photoURL(*examNumber, ext)}});
}

// POST /siswa/bulk-photo: form file "file", a ZIP of <exam number>.<ext> pictures.
namespace {
const std::string kSiswaByExamNumberSQL =
    "SELECT id FROM siswa WHERE siswa_id = $1 AND " + groupInScopeCondition("group_id", 2);

// The request's own directory under the system's temporary directory,
// removed with everything in it when the request ends.
struct TempDir {
    std::string path;
    TempDir() {
        const char* env = std::getenv("TMPDIR");
        std::string base = (env && *env) ? env : "/tmp";
        std::string pattern = base + "/kelvara_photo_uploadXXXXXX";
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~TempDir() {
        if (path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

bool copyUpload(const web::UploadedFile& file, const std::string& target) {
    std::error_code ec;
    if (!file.inMemory()) return std::filesystem::copy_file(file.path(), target, ec) && !ec;
    FILE* f = std::fopen(target.c_str(), "wbe");
    if (!f) return false;
    const std::string data = file.bytes();
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool passedOver(const util::zip::Entry& e) {
    return e.isDir || e.name.starts_with(".") || e.name.starts_with("__");
}
}  // namespace

void bulkUploadPhoto(web::Context& c) {
    if (!checkPagePrivilege(c, kPesertaPage)) return;
    const web::UploadedFile* file = c.formFile("file");
    if (!file) {
        c.error(400, "File ZIP tidak ditemukan");
        return;
    }
    if (util::lowerUnicode(rawExtension(file->fileName)) != ".zip") {
        c.error(400, "File harus berformat ZIP");
        return;
    }
    TempDir tmp;
    // A name of our own: the client's name never becomes a path.
    const std::string zipPath = tmp.path + "/upload.zip";
    if (tmp.path.empty() || !copyUpload(*file, zipPath)) {
        config::logLine("bulkUploadPhoto: cannot store the upload");
        c.error(500, "Gagal menyimpan file ZIP sementara");
        return;
    }
    std::unique_ptr<util::zip::Reader> zip;
    if (util::zip::Reader::openFile(zipPath, kBulkLimits, zip) != util::zip::Status::Ok) {
        c.error(400, "Gagal membuka file ZIP");
        return;
    }
    createPhotoDir();  // a failure shows in each entry's save

    const db::Param scope = operatorGroupsParam(c);
    int success = 0, failed = 0, skipped = 0;
    web::Json errors = web::Json::array();
    auto fail = [&](const std::string& examNumber, const char* what) {
        errors.push_back(examNumber + ": " + what);
        ++failed;
    };
    const auto& entries = zip->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (passedOver(entry)) continue;
        const std::string segment(util::zip::baseName(entry.name));
        const std::string rawExt = rawExtension(segment);
        const std::string ext = util::lowerUnicode(rawExt);
        if (!isPhotoExtension(ext)) {
            ++skipped;
            continue;
        }
        const std::string examNumber = segment.substr(0, segment.size() - rawExt.size());
        if (examNumber.empty()) {
            ++skipped;
            continue;
        }
        std::optional<int> siswaRow;
        try {
            auto r = c.db->query(kSiswaByExamNumberSQL, examNumber, scope);
            if (!r.empty()) siswaRow = r[0][0].asInt();
        } catch (const db::Error&) {
        }
        if (!siswaRow) {
            fail(examNumber, "siswa tidak ditemukan");
            continue;
        }
        std::string data;
        switch (zip->read(i, data)) {
            case util::zip::Status::Ok: break;
            case util::zip::Status::TooLarge: fail(examNumber, "file terlalu besar"); continue;
            case util::zip::Status::ReadFailed: fail(examNumber, "gagal copy file"); continue;
            default: fail(examNumber, "gagal buka file"); continue;
        }
        switch (replacePhoto(*c.db, std::to_string(*siswaRow), scope, examNumber, ext, data)) {
            case ReplaceResult::Ok: ++success; break;
            case ReplaceResult::NoStudent: fail(examNumber, "siswa tidak ditemukan"); break;
            case ReplaceResult::CannotCreate: fail(examNumber, "gagal simpan file"); break;
            case ReplaceResult::CannotWrite: fail(examNumber, "gagal copy file"); break;
            case ReplaceResult::DbFailed: fail(examNumber, "gagal update database"); break;
        }
    }
    zip.reset();
    c.json(200, web::Json{{"message", "Selesai: " + std::to_string(success) + " berhasil, " + std::to_string(failed) +
                                          " gagal, " + std::to_string(skipped) + " dilewati"},
                          {"success", success},
                          {"failed", failed},
                          {"skipped", skipped},
                          {"errors", errors.empty() ? web::Json(nullptr) : std::move(errors)}});
}
