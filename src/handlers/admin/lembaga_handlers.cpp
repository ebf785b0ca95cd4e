// Institution profile: the public read for the login pages and the staff
// update with the logo, foundation logo and letterhead images, which live
// under storage/uploads/lembaga.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "config/console.h"
#include "config/paths.h"
#include "db/tx.h"
#include "handlers/admin/privilege.h"
#include "handlers/routes.h"
#include "media/media_files.h"
#include "middleware/auth.h"
#include "util/file_io.h"
#include "util/password.h"
#include "web/http.h"

void getLembaga(web::Context& c);
void updateLembaga(web::Context& c);

void RegisterLembagaRoutes(web::App& app) {
    app.get("/api/lembaga", getLembaga);
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.put("/lembaga", updateLembaga, web::kUploadBodyLimit);
}

namespace {

constexpr const char* kLembagaDir = "lembaga";
constexpr const char* kLembagaURLPrefix = "/storage/lembaga/";

struct Lembaga {
    std::string nama, alamat;
    std::string logoPath, logoYayasanPath, kopPath;
    std::string kopMode = "upload";
    std::optional<std::string> kopCustom;  // the builder definition's JSON text
};

web::Json toJson(const Lembaga& l) {
    return web::Json{{"nama", l.nama},
                     {"alamat", l.alamat},
                     {"logo_path", l.logoPath},
                     {"logo_yayasan_path", l.logoYayasanPath},
                     {"kop_path", l.kopPath},
                     {"kop_mode", l.kopMode},
                     {"kop_custom", l.kopCustom ? web::Json(*l.kopCustom) : web::Json(nullptr)}};
}

// One image of the profile: its form part, removal flag, file-name prefix,
// accepted extensions, column and messages.
struct ImageSlot {
    const char* part;
    const char* removeFlag;
    const char* prefix;
    std::vector<std::string> extensions;
    std::string Lembaga::*path;
    const char* refusal;
    const char* saveFailure;
};

const std::array<ImageSlot, 3>& imageSlots() {
    static const std::array<ImageSlot, 3> slots{{
        {"logo", "remove_logo", "logo_", {".jpg", ".jpeg", ".png", ".webp", ".svg"}, &Lembaga::logoPath,
         "Format logo harus JPG, PNG, WEBP, atau SVG", "Gagal menyimpan logo"},
        {"logo_yayasan", "remove_logo_yayasan", "logo_yayasan_", {".jpg", ".jpeg", ".png", ".webp", ".svg"},
         &Lembaga::logoYayasanPath, "Format logo yayasan harus JPG, PNG, WEBP, atau SVG", "Gagal menyimpan logo yayasan"},
        {"kop", "remove_kop", "kop_", {".jpg", ".jpeg", ".png", ".webp"}, &Lembaga::kopPath,
         "Format kop harus JPG, PNG, atau WEBP", "Gagal menyimpan kop"},
    }};
    return slots;
}

std::string errorText(int err) { return std::generic_category().message(err); }

bool copyInto(int fd, const web::UploadedFile& file) {
    if (file.inMemory()) {
        const std::string bytes = file.bytes();
        return util::writeAll(fd, bytes);
    }
    int in = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char buf[1 << 16];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!util::writeAll(fd, std::string_view(buf, static_cast<std::size_t>(n)))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    return ok;
}

// Writes the upload to a temporary name, flushes it to disk and only then
// gives it its final name, so a file under that name is always whole.
std::optional<std::string> saveUpload(const web::UploadedFile& file, const std::string& target) {
    const std::string temp = target + ".part";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errorText(errno);
    bool ok = copyInto(fd, file) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return errorText(err);
    }
    return std::nullopt;
}

// The file behind a stored URL path; only plain file names directly under
// storage/uploads/lembaga qualify, so a stored path cannot reach elsewhere.
std::optional<std::string> lembagaFileOf(const std::string& urlPath) {
    const std::string prefix = kLembagaURLPrefix;
    if (urlPath.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string name = urlPath.substr(prefix.size());
    if (!isPlainFileName(name)) return std::nullopt;
    return config::UploadsPath({kLembagaDir, name});
}

void removeStoredFile(const std::string& urlPath) {
    if (auto file = lembagaFileOf(urlPath)) ::unlink(file->c_str());  // a failure leaves an orphan only
}

}  // namespace

constexpr const char* kReadLembagaSQL =
    "SELECT COALESCE(nama, ''), COALESCE(alamat, ''), COALESCE(logo_path, ''), COALESCE(logo_yayasan_path, ''), "
    "COALESCE(kop_path, ''), COALESCE(kop_mode, 'upload'), kop_custom::text FROM lembaga WHERE id = 1";

void getLembaga(web::Context& c) {
    try {
        auto r = c.db->query(kReadLembagaSQL);
        if (!r.empty()) {
            Lembaga l;
            l.nama = r[0][0].str();
            l.alamat = r[0][1].str();
            l.logoPath = r[0][2].str();
            l.logoYayasanPath = r[0][3].str();
            l.kopPath = r[0][4].str();
            l.kopMode = r[0][5].str();
            l.kopCustom = r[0][6].optStr();
            c.json(200, toJson(l));
            return;
        }
        config::logLine("getLembaga error: no rows in result set");
    } catch (const db::Error& e) {
        config::logLine(std::string("getLembaga error: ") + e.what());
    }
    c.json(200, toJson(Lembaga{}));
}

// Read under a row lock, so that an update running at the same time cannot
// write back image paths this one has already replaced and removed.
constexpr const char* kLockImagePathsSQL =
    "SELECT COALESCE(logo_path, ''), COALESCE(logo_yayasan_path, ''), COALESCE(kop_path, '') "
    "FROM lembaga WHERE id = 1 FOR UPDATE";
constexpr const char* kStoreLembagaWithKopCustomSQL =
    "INSERT INTO lembaga (id, nama, alamat, logo_path, logo_yayasan_path, kop_path, kop_mode, kop_custom, updated_at) "
    "VALUES (1, $1, $2, $3, $4, $5, $6, $7::jsonb, NOW()) ON CONFLICT (id) DO UPDATE SET nama = $1, alamat = $2, "
    "logo_path = $3, logo_yayasan_path = $4, kop_path = $5, kop_mode = $6, kop_custom = $7::jsonb, updated_at = NOW()";
// Without a sent definition the stored one stays.
constexpr const char* kStoreLembagaSQL =
    "INSERT INTO lembaga (id, nama, alamat, logo_path, logo_yayasan_path, kop_path, kop_mode, updated_at) "
    "VALUES (1, $1, $2, $3, $4, $5, $6, NOW()) ON CONFLICT (id) DO UPDATE SET nama = $1, alamat = $2, "
    "logo_path = $3, logo_yayasan_path = $4, kop_path = $5, kop_mode = $6, updated_at = NOW()";

void updateLembaga(web::Context& c) {
    if (!checkPagePrivilege(c, "/admin/config/lembaga")) return;
    std::error_code ec;
    const std::string dir = config::UploadsPath({kLembagaDir});
    // An existing directory keeps its mode; only a new one is set to 0755.
    if (std::filesystem::create_directories(dir, ec) && !ec)
        std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);
    if (ec) {
        config::logLine("updateLembaga mkdir: " + ec.message());
        c.error(500, "Gagal membuat direktori upload");
        return;
    }

    Lembaga l;
    l.nama = c.formValue("nama").value_or("");
    l.alamat = c.formValue("alamat").value_or("");
    l.kopMode = c.formValue("kop_mode").value_or("");
    if (l.kopMode.empty()) l.kopMode = "upload";
    if (std::string kc = c.formValue("kop_custom").value_or(""); !kc.empty()) l.kopCustom = kc;

    // New images are written in full before the row names them; on any
    // failure the ones of this request are removed again, as nothing refers
    // to them.
    const auto& slots = imageSlots();
    std::array<std::optional<std::string>, 3> saved;  // new URL path per slot
    auto dropSaved = [&] {
        for (const auto& p : saved) {
            if (p) removeStoredFile(*p);
        }
    };
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const ImageSlot& slot = slots[i];
        const web::UploadedFile* file = c.formFile(slot.part);
        if (!file) continue;
        const std::string ext = util::lowerExtension(file->fileName);
        bool accepted = false;
        for (const auto& e : slot.extensions) accepted = accepted || e == ext;
        if (!accepted) {
            dropSaved();
            c.error(400, slot.refusal);
            return;
        }
        const std::string name = slot.prefix + util::newUUID() + ext;
        if (auto err = saveUpload(*file, config::UploadsPath({kLembagaDir, name}))) {
            config::logLine(std::string("updateLembaga save ") + slot.part + ": " + *err);
            dropSaved();
            c.error(500, slot.saveFailure);
            return;
        }
        saved[i] = kLembagaURLPrefix + name;
    }

    std::vector<std::string> oldFiles;  // removed once the row no longer names them
    try {
        db::Tx tx(*c.db);
        auto cur = tx.query(kLockImagePathsSQL);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            std::string& path = l.*(slots[i].path);
            path = cur.empty() ? "" : cur[0][static_cast<int>(i)].str();
            const bool remove = c.formValue(slots[i].removeFlag).value_or("") == "true";
            if (!remove && !saved[i]) continue;
            if (!path.empty()) oldFiles.push_back(path);
            path = saved[i].value_or("");
        }
        if (l.kopCustom) {
            tx.query(kStoreLembagaWithKopCustomSQL, l.nama, l.alamat, l.logoPath, l.logoYayasanPath, l.kopPath,
                     l.kopMode, *l.kopCustom);
        } else {
            tx.query(kStoreLembagaSQL, l.nama, l.alamat, l.logoPath, l.logoYayasanPath, l.kopPath, l.kopMode);
        }
        tx.commit();
    } catch (const db::Error& e) {
        config::logLine(std::string("updateLembaga error: ") + e.what());
        dropSaved();
        c.error(500, "Gagal menyimpan data lembaga");
        return;
    }

    for (const auto& old : oldFiles) {
        // The same file may still stand in another column of the new row.
        if (old == l.logoPath || old == l.logoYayasanPath || old == l.kopPath) continue;
        removeStoredFile(old);
    }
    web::Json out{{"message", "Data lembaga berhasil disimpan"}};
    out.update(toJson(l));
    c.json(200, out);
}
