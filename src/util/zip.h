// ZIP archives from outside and of our own: a capped reader (libzip) and a
// writer (minizip, which unlike libzip writes repeated names) into memory or
// into a file.
//
// Entry names from an archive are text, never paths: join them to a folder
// only through pathInside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util::zip {

// Caps a reader applies; sizes are decompressed bytes.
struct Limits {
    std::size_t maxEntries = 0;
    std::uint64_t maxEntryBytes = 0;  // one entry
    std::uint64_t maxTotalBytes = 0;  // everything read from one archive
};

enum class Status {
    Ok,
    NotZip,          // the bytes are not a readable archive
    TooManyEntries,  // more entries than the cap
    TooLarge,        // an entry passes the entry cap or what remains of the total
    OpenFailed,      // an entry cannot be opened (unsupported method, encrypted)
    ReadFailed,      // its data is damaged
    SinkFailed,      // the receiver of the data refused it (a full disk, say)
};

// A short English description of a status, for error texts.
std::string_view statusText(Status s);

struct Entry {
    std::string name;        // as stored, bytes unchanged
    bool isDir = false;      // the name ends with "/"
    std::uint64_t size = 0;  // declared decompressed size
    std::uint64_t compressedSize = 0;
    bool isSymlink = false;  // made on Unix from a symbolic link
};

class Reader {
public:
    // An archive held in memory, or a file on disk. On failure out is left empty.
    static Status open(std::string bytes, const Limits& limits, std::unique_ptr<Reader>& out);
    static Status openFile(const std::string& path, const Limits& limits, std::unique_ptr<Reader>& out);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // In central-directory order.
    const std::vector<Entry>& entries() const { return entries_; }
    // The first entry called name; with ignoreCase, ASCII letters match either
    // case, as the part names of Office packages do. nullopt when none.
    std::optional<std::size_t> find(std::string_view name, bool ignoreCase = false) const;
    // The whole decompressed content of entry i. The declared size is checked
    // first and the bytes are counted as they come, so a header that lies
    // cannot pass the caps.
    Status read(std::size_t index, std::string& out);
    // The same, handed to sink piece by piece as it is inflated, so an entry
    // never has to fit in memory; sink returns false to stop.
    Status readTo(std::size_t index, const std::function<bool(std::string_view)>& sink);

private:
    struct Impl;
    explicit Reader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::vector<Entry> entries_;
};

// Builds an archive: every entry deflated, no directory entries, no time
// stamps, names written as given (repeats allowed).
class Writer {
public:
    // In memory.
    Writer();
    // Into the file at path (created or truncated), so that an archive larger
    // than memory can be written.
    explicit Writer(const std::string& path);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool add(std::string_view name, std::string_view data);
    // An entry holding the content of the file at path, read piece by piece.
    bool addFile(std::string_view name, const std::string& path);
    // Closes the archive and hands out its bytes (an empty text when writing
    // into a file); nullopt when writing failed.
    std::optional<std::string> finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The part of an entry name after its last "/".
std::string_view baseName(std::string_view entryName);

// folder + "/" + name when name is a relative path whose every element is an
// ordinary name (not empty, ".", ".." or holding NUL), so that the result lies
// inside folder; nullopt otherwise.
std::optional<std::string> pathInside(const std::string& folder, std::string_view name);

}  // namespace util::zip
