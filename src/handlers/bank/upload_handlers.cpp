// Media of the rich-text editor: upload into storage/uploads/<bank id>/ and
// removal of a file no question refers to any more. Both follow the bank's
// write rule for the bank they name; folder "0" belongs to no bank.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "config/console.h"
#include "config/paths.h"
#include "handlers/admin/privilege.h"
#include "handlers/bank/bank_access.h"
#include "handlers/routes.h"
#include "media/media_files.h"
#include "middleware/auth.h"
#include "util/file_io.h"
#include "util/image_resize.h"
#include "util/password.h"
#include "web/bind.h"
#include "web/http.h"

// Stores editor media on disk under one folder per bank and deletes single files again. An upload
// passes the permission checks, gets an allowed extension and a fresh name, is shrunk if it is a
// large image, and is answered with a /storage/ path. The delete handler takes such a path back,
// splits it into folder and file name, and checks write access, the file on disk and remaining
// references before it unlinks. No database row records an upload here, so the path inside a
// question's content is what ties a file to its use.
void uploadMedia(web::Context& c);
void deleteMedia(web::Context& c);

void RegisterUploadRoutes(web::App& app) {
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.post("/upload-media", uploadMedia, web::kUploadBodyLimit);
    g.del("/media", deleteMedia);
}

namespace {

constexpr const char* kBankPage = "/admin/banksoal";
// The folder the editor uploads into while its question has no bank yet.
constexpr const char* kNoBankFolder = "0";

// The bank's write rule for a bank folder; the folder of no bank is open to
// every caller who passed the page check.
bool checkFolderWrite(web::Context& c, const std::string& folder) {
    // Folder "0" is settled before checkBankWrite is asked. For other folders that check decides
    // and has answered the request itself when it returns false.
    return folder == kNoBankFolder || checkBankWrite(c, folder);
}

// Images above this size are decoded and re-encoded.
constexpr std::size_t kShrinkThreshold = 307200;
constexpr int kMaxImageWidth = 1024;

// Used when the extension of the file name is missing or not allowed: a file named foto sent as
// image/png becomes .png. An unknown type returns ext unchanged, and uploadMedia still looks the
// result up in the allowed list.
std::string extensionForContentType(const std::string& contentType, const std::string& ext) {
    if (contentType == "image/jpeg" || contentType == "image/jpg") return ".jpg";
    if (contentType == "image/png") return ".png";
    if (contentType == "image/gif") return ".gif";
    if (contentType == "image/webp") return ".webp";
    if (contentType == "image/bmp") return ".bmp";
    if (contentType == "audio/mpeg" || contentType == "audio/mp3") return ".mp3";
    if (contentType == "video/mp4") return ".mp4";
    return ext;
}

std::string errorText(int err) { return std::generic_category().message(err); }

// Writes the whole file (created or emptied), mode 0644. An error text on failure.
std::optional<std::string> writeWholeFile(const std::string& path, std::string_view data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errorText(errno);
    if (!util::writeAll(fd, data)) {
        // The text is taken before close, which may overwrite errno.
        std::string err = errorText(errno);
        ::close(fd);
        return err;
    }
    // Some write errors surface only at close, so its result counts as part of writing the file.
    if (::close(fd) != 0) return errorText(errno);
    return std::nullopt;
}

}  // namespace

// POST /upload-media: form field "bank_id" (or query) and file part "file".
void uploadMedia(web::Context& c) {
    if (!checkPagePrivilege(c, kBankPage)) return;
    std::string bankID = c.formValue("bank_id").value_or("");
    if (bankID.empty()) bankID = c.req.query("bank_id");
    // Digits only, which also rejects an empty id and keeps slashes and dots out of the folder
    // name built from it below.
    if (!isDecimalDigits(bankID)) {
        c.error(400, "bank_id wajib diisi");
        return;
    }
    if (!checkFolderWrite(c, bankID)) return;
    const web::UploadedFile* file = c.formFile("file");
    if (!file) {
        c.error(400, "File tidak ditemukan");
        return;
    }
    std::string ext = util::lowerExtension(file->fileName);
    const auto& allowed = allowedExtensions();
    if (ext.empty() || !allowed.count(ext)) ext = extensionForContentType(file->contentType, ext);
    auto kind = allowed.find(ext);
    if (kind == allowed.end()) {
        c.error(400, "Tipe file '" + ext +
                         "' tidak didukung. Gunakan image (jpg/png/gif/webp), audio (mp3/wav/ogg), atau video (mp4/webm).");
        return;
    }

    // A new UUID keeps two uploads of the same file name from overwriting each other. Of the
    // client's name at most the extension survives, and that one is in the allowed list by now.
    const std::string name = util::newUUID() + ext;
    const std::string dir = config::UploadsPath({bankID});
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        config::logLine("uploadMedia mkdir: " + ec.message());
        c.error(500, "Gagal membuat direktori upload");
        return;
    }
    // create_directories is subject to the umask, so the mode is set explicitly afterwards.
    std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);
    const std::string target = config::UploadsPath({bankID, name});

    std::string bytes;
    try {
        bytes = file->bytes();
    } catch (const std::exception& e) {
        config::logLine(std::string("uploadMedia read: ") + e.what());
        c.error(500, "Gagal membaca isi file");
        return;
    }

    // The test is on bytes, not on width, and it is strict: an image of exactly 307200 bytes (300
    // x 1024) is stored as sent, one of 307201 goes through shrinkImage.
    if (kind->second == "image" && bytes.size() > kShrinkThreshold) {
        auto shrunk = util::shrinkImage(bytes, ext == ".png", kMaxImageWidth);
        if (!shrunk.decoded) {
            // writeWholeFile returns an error text, so a true condition means failure; the partly
            // written file is then unlinked. An image that cannot be decoded is stored with its
            // original bytes instead of being refused.
            if (writeWholeFile(target, bytes)) {
                ::unlink(target.c_str());
                c.error(500, "Gagal menyimpan file gambar");
                return;
            }
        } else if (shrunk.data) {
            if (auto err = writeWholeFile(target, *shrunk.data)) {
                config::logLine("uploadMedia write: " + *err);
                ::unlink(target.c_str());
                c.error(500, "Gagal membuat file output");
                return;
            }
        } else if (writeWholeFile(target, bytes)) {
            ::unlink(target.c_str());
            c.error(500, "Gagal menyimpan file gambar terkompresi");
            return;
        }
    } else if (auto err = writeWholeFile(target, bytes)) {
        config::logLine("uploadMedia write: " + *err);
        ::unlink(target.c_str());
        c.error(500, "Gagal menyimpan file media");
        return;
    }
    // This is the form deleteMedia parses, so a change here has to be matched there.
    c.json(200, web::Json{{"location", "/storage/" + bankID + "/" + name}});
}

// DELETE /media {"url"}: removes /storage/<bank>/<file> unless a question uses it.
void deleteMedia(web::Context& c) {
    if (!checkPagePrivilege(c, kBankPage)) return;
    std::string url;
    try {
        auto body = c.jsonBody();
        // Thrown to share the 400 below with a url field that cannot be read.
        if (!body || !body->is_object()) throw web::BindError("body");
        url = web::getString(*body, "url");
    } catch (const web::BindError&) {
        c.error(400, "Format request tidak valid");
        return;
    }
    if (url.empty()) {
        c.error(400, "URL wajib diisi");
        return;
    }
    std::string path = url;
    // An absolute URL is cut down to the part from /storage/ on; a path that is already relative
    // stays as it is.
    if (path.rfind("http", 0) == 0) {
        if (auto at = path.find("/storage/"); at != std::string::npos) path = path.substr(at);
    }
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        auto slash = path.find('/', start);
        // Empty pieces are kept, so the leading slash counts: /storage/7/a.png gives "",
        // "storage", "7" and "a.png", which is why the check below looks at indexes 1 to 3.
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // Both pieces that go into the disk path are checked here, the folder as digits and the name
    // as a plain file name, before UploadsPath joins them.
    if (parts.size() < 4 || parts[1] != "storage" || !isDecimalDigits(parts[2]) || !isPlainFileName(parts[3])) {
        c.error(400, "Format URL tidak valid");
        return;
    }
    if (!checkFolderWrite(c, parts[2])) return;
    const std::string file = config::UploadsPath({parts[2], parts[3]});
    struct stat st {};
    // lstat does not follow a symbolic link, so a link or a directory counts as not found. The
    // answer is still 200, which lets a repeated delete of the same file succeed.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        c.json(200, web::Json{{"message", "File tidak ditemukan atau sudah dihapus"}});
        return;
    }
    // parts[1] is "storage" and more parts follow, so find cannot miss here. A file still in use
    // is kept and reported with 200, not as an error.
    if (isMediaReferenced(*c.db, path.substr(path.find("/storage/")))) {
        c.json(200, web::Json{{"message", "File tidak dihapus fisik karena masih digunakan oleh soal lain"}});
        return;
    }
    if (::unlink(file.c_str()) != 0) {
        c.error(500, "Gagal menghapus file: " + errorText(errno));
        return;
    }
    c.json(200, web::Json{{"message", "File berhasil dihapus"}});
}
