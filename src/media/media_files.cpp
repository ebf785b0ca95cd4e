/*
 * Removes the stored file of a media URL once no question mentions it, and undoes the files of an
 * import that was not kept. A deletion goes from the URL to a database lookup of its /storage/
 * part, then to checks of the bank and file elements, and last to the disk. A failed lookup or an
 * odd path ends with the file kept.
 */
#include "media/media_files.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "config/paths.h"
#include "db/pool.h"

namespace {
// The reference goes into the pattern as it is: a "_" or "%" in it can only
// find more uses, never fewer, so a file is at worst kept.
constexpr const char* kMediaReferencedSQL =
    "SELECT EXISTS(SELECT 1 FROM soal WHERE pertanyaan LIKE $1 OR opsi::text LIKE $1 OR pembahasan LIKE $1)";

// The search resumes behind the inserted text, so a replacement that contains from is not replaced
// again. from must not be empty, or the loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}
}  // namespace

const std::map<std::string, std::string>& allowedExtensions() {
    static const std::map<std::string, std::string> m = {
        {".jpg", "image"}, {".jpeg", "image"}, {".png", "image"}, {".gif", "image"}, {".webp", "image"},
        {".svg", "image"}, {".bmp", "image"},  {".mp3", "audio"}, {".wav", "audio"}, {".ogg", "audio"},
        {".m4a", "audio"}, {".aac", "audio"},  {".flac", "audio"}, {".mp4", "video"}, {".webm", "video"},
        {".avi", "video"}, {".mov", "video"},  {".mkv", "video"},
    };
    return m;
}

bool isDecimalDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

bool isPlainFileName(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
           s.find('\0') == std::string::npos;
}

bool isMediaReferenced(db::Pool& pool, const std::string& ref) {
    try {
        auto r = pool.query(kMediaReferencedSQL, "%" + ref + "%");
        return r.empty() || r[0][0].asBool();
    } catch (const db::Error&) {
        return true;
    }
}

// For a URL ending in "/storage/12/a%20b.png" the lookup uses that text as written, while the disk
// path is built from "12" and "a b.png".
void deleteImageFile(db::Pool& pool, const std::string& url) {
    const auto at = url.find("/storage/");
    if (at == std::string::npos) return;
    const std::string ref = url.substr(at);
    const std::string rest = replaceAll(url.substr(at + 9), "%20", " ");
    if (isMediaReferenced(pool, ref)) return;
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return;
    const std::string bank = rest.substr(0, slash), file = rest.substr(slash + 1);
    // A further slash stays in file and is refused here, so the joined path names an entry
    // directly in the bank's directory.
    if (!isDecimalDigits(bank) || !isPlainFileName(file)) return;
    std::error_code ec;
    std::filesystem::remove(config::UploadsPath({bank, file}), ec);
}

WrittenMedia::~WrittenMedia() {
    if (kept) return;
    // Files go first because rmdir removes only an empty directory.
    for (const auto& f : files) ::unlink(f.c_str());
    if (createdDir) ::rmdir(dir.c_str());
}
