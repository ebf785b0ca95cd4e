// Media files of question banks under storage/uploads/<bank id>/, and their
// removal once no question refers to them any more.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace db {
class Pool;
}

// Accepted upload extension (lower case, with the dot) → "image", "audio" or "video".
const std::map<std::string, std::string>& allowedExtensions();

// Whether any question's text, options or explanation holds the reference
// (a "/storage/<bank>/<file>" path). A failed check counts as referenced.
bool isMediaReferenced(db::Pool& pool, const std::string& ref);

// Removes the file of a media URL unless a question still refers to it. URLs
// outside /storage/<digits>/<plain file name> are left alone; failures are
// ignored. Called after question rows were deleted.
void deleteImageFile(db::Pool& pool, const std::string& url);

// True for a non-empty text of ASCII digits only.
bool isDecimalDigits(const std::string& s);
// A single path element that names a file: not empty, ".", "..", and
// without "/" or NUL.
bool isPlainFileName(const std::string& s);

// Media files written by one import into dir; removed again (with dir, when
// the import created it) unless the import sets kept after its commit.
struct WrittenMedia {
    std::string dir;
    bool createdDir = false;
    std::vector<std::string> files;
    bool kept = false;
    WrittenMedia() = default;
    WrittenMedia(const WrittenMedia&) = delete;
    WrittenMedia& operator=(const WrittenMedia&) = delete;
    ~WrittenMedia();
};
