/*
 * Reads archives through libzip and writes them through minizip. Both ways of opening an archive
 * list its entries and check the entry cap before a Reader is handed out, so indexes in entries_
 * match libzip's. Extraction runs through readTo, which holds the bytes really unpacked against a
 * per-entry cap and a total shared by all reads of one Reader. The writer opens, fills and closes
 * one entry at a time, in a string or straight in a file; a failed step marks the whole archive
 * failed, and finish then gives nullopt.
 */
#include "util/zip.h"

#include <zip.h>

#include <minizip/zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <limits>

namespace util::zip {

// ---- reading ----

struct Reader::Impl {
    std::string bytes;  // the buffer libzip reads from, when opened from memory
    zip_t* archive = nullptr;
    Limits limits;
    // Unpacked bytes over all reads, failed ones included; it is not reset, so reading one entry
    // twice counts twice.
    std::uint64_t totalRead = 0;
    // The body runs before the members are destroyed, so libzip lets go of the archive while bytes
    // still exists.
    ~Impl() {
        if (archive) zip_discard(archive);
    }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::~Reader() = default;

namespace {

// Fills the entry list; TooManyEntries over the cap.
Status listEntries(zip_t* za, const Limits& limits, std::vector<Entry>& out) {
    const zip_int64_t n = zip_get_num_entries(za, 0);
    if (n < 0) return Status::NotZip;
    // Checked before reserve, so a huge declared count cannot cause a huge allocation.
    if (static_cast<std::uint64_t>(n) > limits.maxEntries) return Status::TooManyEntries;
    out.reserve(static_cast<std::size_t>(n));
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // ZIP_FL_ENC_RAW keeps the name bytes as stored, with no conversion to UTF-8.
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return Status::NotZip;
        Entry e;
        e.name = st.name;
        e.isDir = !e.name.empty() && e.name.back() == '/';
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        e.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // Unix archivers keep the file mode in the upper 16 bits: attributes 0xA1FF0000 shift down
        // to 0120777, whose type bits 0120000 mean a symbolic link, while a plain file's 0100644
        // gives 0100000.
        if (zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX)
            e.isSymlink = ((attributes >> 16) & 0170000) == 0120000;
        out.push_back(std::move(e));
    }
    return Status::Ok;
}

}  // namespace

Status Reader::open(std::string bytes, const Limits& limits, std::unique_ptr<Reader>& out) {
    out.reset();
    // libzip reads zero bytes as an empty archive; a real one has its end record.
    if (bytes.empty()) return Status::NotZip;
    auto impl = std::make_unique<Impl>();
    // Moved before the source is made: libzip borrows this buffer (the 0 passed below means it
    // does not free it), and Impl sits on the heap, so the address holds when the pointer moves
    // into the Reader.
    impl->bytes = std::move(bytes);
    impl->limits = limits;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &err);
    if (!src) {
        zip_error_fini(&err);
        return Status::NotZip;
    }
    impl->archive = zip_open_from_source(src, ZIP_RDONLY, &err);
    zip_error_fini(&err);
    if (!impl->archive) {
        // libzip takes over the source only when opening succeeds, so here it still has to be
        // freed.
        zip_source_free(src);
        return Status::NotZip;
    }
    std::vector<Entry> entries;
    if (Status s = listEntries(impl->archive, limits, entries); s != Status::Ok) return s;
    out.reset(new Reader(std::move(impl)));
    out->entries_ = std::move(entries);
    return Status::Ok;
}

Status Reader::openFile(const std::string& path, const Limits& limits, std::unique_ptr<Reader>& out) {
    out.reset();
    std::error_code ec;
    // ec is tested as well because on an error file_size gives the largest value, not 0.
    if (std::filesystem::file_size(path, ec) == 0 || ec) return Status::NotZip;
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    int code = 0;
    impl->archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!impl->archive) return Status::NotZip;
    std::vector<Entry> entries;
    if (Status s = listEntries(impl->archive, limits, entries); s != Status::Ok) return s;
    out.reset(new Reader(std::move(impl)));
    out->entries_ = std::move(entries);
    return Status::Ok;
}

Status Reader::read(std::size_t index, std::string& out) {
    out.clear();
    Status s = readTo(index, [&out](std::string_view piece) {
        out.append(piece);
        return true;
    });
    if (s != Status::Ok) out.clear();
    return s;
}

// Unpacks one entry in pieces of at most 64 KiB, so memory use does not grow with its size. The
// sink may have received pieces before a failure is known, so the caller must discard them unless
// Ok comes back.
Status Reader::readTo(std::size_t index, const std::function<bool(std::string_view)>& sink) {
    if (index >= entries_.size()) return Status::OpenFailed;
    const Limits& lim = impl_->limits;
    // The piece that breaks the limit is counted too, so totalRead can pass maxTotalBytes; without
    // this test the unsigned subtraction would wrap to a huge allowance.
    const std::uint64_t remaining = lim.maxTotalBytes > impl_->totalRead ? lim.maxTotalBytes - impl_->totalRead : 0;
    // With 10 MB per entry, 25 MB in total and 20 MB read so far, 5 MB are allowed.
    const std::uint64_t allowed = std::min(lim.maxEntryBytes, remaining);
    // Refuses by the declared size before unpacking anything; the check in the loop catches
    // entries that declare too little.
    if (entries_[index].size > allowed) return Status::TooLarge;

    zip_file_t* f = zip_fopen_index(impl_->archive, index, 0);
    if (!f) return Status::OpenFailed;
    Status result = Status::Ok;
    std::uint64_t got = 0;
    char buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            result = Status::ReadFailed;
            break;
        }
        if (n == 0) break;
        impl_->totalRead += static_cast<std::uint64_t>(n);
        got += static_cast<std::uint64_t>(n);
        if (got > allowed) {
            result = Status::TooLarge;
            break;
        }
        if (!sink(std::string_view(buf, static_cast<std::size_t>(n)))) {
            result = Status::SinkFailed;
            break;
        }
    }
    if (zip_fclose(f) != 0 && result == Status::Ok) result = Status::ReadFailed;
    return result;
}

namespace {

bool sameName(std::string_view a, std::string_view b, bool ignoreCase) {
    if (a.size() != b.size()) return false;
    if (!ignoreCase) return a == b;
    auto fold = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

}  // namespace

// Walks the list in archive order: among duplicate names the first wins, and later ones are
// reached by index only.
std::optional<std::size_t> Reader::find(std::string_view name, bool ignoreCase) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (sameName(entries_[i].name, name, ignoreCase)) return i;
    return std::nullopt;
}

// ---- writing ----

namespace {

// minizip's file functions over a growing string.
struct MemoryFile {
    std::string data;
    std::uint64_t pos = 0;
};

voidpf memOpen(voidpf opaque, const void*, int) { return opaque; }

uLong memRead(voidpf, voidpf stream, void* buf, uLong size) {
    auto* m = static_cast<MemoryFile*>(stream);
    if (m->pos >= m->data.size()) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(size, m->data.size() - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, n);
    m->pos += n;
    return static_cast<uLong>(n);
}

uLong memWrite(voidpf, voidpf stream, const void* buf, uLong size) {
    auto* m = static_cast<MemoryFile*>(stream);
    // minizip goes back to fill in an entry's checksum and sizes, so a write may overwrite: in 100
    // bytes, 12 written at 14 leave the length at 100, while 12 at 100 make it 112.
    if (m->pos + size > m->data.size()) m->data.resize(m->pos + size);
    std::memcpy(m->data.data() + m->pos, buf, size);
    m->pos += size;
    return size;
}

ZPOS64_T memTell(voidpf, voidpf stream) { return static_cast<MemoryFile*>(stream)->pos; }

long memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* m = static_cast<MemoryFile*>(stream);
    std::uint64_t base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
        case ZLIB_FILEFUNC_SEEK_CUR: base = m->pos; break;
        case ZLIB_FILEFUNC_SEEK_END: base = m->data.size(); break;
        default: return -1;
    }
    const std::uint64_t target = base + offset;
    if (target > m->data.size()) return -1;
    m->pos = target;
    return 0;
}

int memClose(voidpf, voidpf) { return 0; }
int memError(voidpf, voidpf) { return 0; }

bool hasNonAscii(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
}

constexpr uLong kUtf8NameFlag = 1u << 11;
// A size of this value or more does not fit the plain 32-bit fields, where all ones points to the
// Zip64 data.
constexpr std::uint64_t kZip64Threshold = 0xffffffffULL;

}  // namespace

struct Writer::Impl {
    MemoryFile file;
    zipFile zf = nullptr;
    bool failed = false;
    bool toFile = false;
    // Closing writes the archive's directory into file, so it must happen before the members are
    // destroyed. After finish zf is null and nothing is closed twice.
    ~Impl() {
        if (zf) zipClose(zf, nullptr);
    }
    bool open(std::string_view name, std::uint64_t size);
    bool write(std::string_view data);
    bool close();
};

bool Writer::Impl::open(std::string_view name, std::uint64_t size) {
    if (failed || !zf) return false;
    const std::string entryName(name);
    // No zip_fileinfo: the entry carries a zero date and time.
    if (zipOpenNewFileInZip4_64(zf, entryName.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                hasNonAscii(name) ? kUtf8NameFlag : 0, size >= kZip64Threshold ? 1 : 0) != ZIP_OK) {
        failed = true;
        return false;
    }
    return true;
}

bool Writer::Impl::write(std::string_view data) {
    constexpr std::size_t kChunk = 1u << 30;
    // minizip takes the length as unsigned, so large data goes in parts: 2.5 GiB becomes 1, 1 and
    // 0.5 GiB. Empty data skips the loop and succeeds.
    for (std::size_t off = 0; off < data.size(); off += kChunk) {
        const std::size_t n = std::min(kChunk, data.size() - off);
        if (zipWriteInFileInZip(zf, data.data() + off, static_cast<unsigned>(n)) != ZIP_OK) {
            failed = true;
            return false;
        }
    }
    return true;
}

bool Writer::Impl::close() {
    if (zipCloseFileInZip(zf) != ZIP_OK) failed = true;
    return !failed;
}

Writer::Writer() : impl_(std::make_unique<Impl>()) {
    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = memOpen;
    funcs.zread_file = memRead;
    funcs.zwrite_file = memWrite;
    funcs.ztell64_file = memTell;
    funcs.zseek64_file = memSeek;
    funcs.zclose_file = memClose;
    funcs.zerror_file = memError;
    funcs.opaque = &impl_->file;
    impl_->zf = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &funcs);
    if (!impl_->zf) impl_->failed = true;
}

Writer::~Writer() = default;

Writer::Writer(const std::string& path) : impl_(std::make_unique<Impl>()) {
    impl_->toFile = true;
    impl_->zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!impl_->zf) impl_->failed = true;
}

bool Writer::add(std::string_view name, std::string_view data) {
    if (!impl_->open(name, data.size())) return false;
    const bool wrote = impl_->write(data);
    // close comes first so that the entry is ended even when writing failed.
    return impl_->close() && wrote;
}

bool Writer::addFile(std::string_view name, const std::string& path) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    // Failing to size or open the input leaves the archive usable; later failures mark it failed.
    if (ec) return false;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    // Zip64 is decided by the size seen now.
    if (!impl_->open(name, size)) {
        std::fclose(in);
        return false;
    }
    bool ok = true;
    char buf[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, in);
        if (n > 0 && !impl_->write(std::string_view(buf, n))) ok = false;
        // A short read means end or error, told apart by ferror below. A file of 131072 bytes
        // gives two full reads and then an empty one that ends the loop.
        if (!ok || n < sizeof buf) break;
    }
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    if (!ok) impl_->failed = true;
    return impl_->close() && ok;
}

std::optional<std::string> Writer::finish() {
    if (!impl_->zf) return std::nullopt;
    const int rc = zipClose(impl_->zf, nullptr);
    // Cleared at once so the destructor does not close again; a later add or finish then fails.
    impl_->zf = nullptr;
    if (rc != ZIP_OK || impl_->failed) return std::nullopt;
    // For a file the empty string only says success; the archive is already at its path.
    if (impl_->toFile) return std::string();
    return std::move(impl_->file.data);
}

// ---- names ----

std::string_view baseName(std::string_view entryName) {
    const auto slash = entryName.rfind('/');
    return slash == std::string_view::npos ? entryName : entryName.substr(slash + 1);
}

// Checks the name element by element between slashes: "a/b.png" in "/srv" gives "/srv/a/b.png",
// while "a/../b", "a//b" and "a/" give nullopt, the last two for an empty element.
std::optional<std::string> pathInside(const std::string& folder, std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        const auto slash = name.find('/', start);
        const std::string_view element = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
        if (element.empty() || element == "." || element == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::string out = folder;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string_view statusText(Status s) {
    // There is no default case, so the compiler can warn when a Status lacks its text.
    switch (s) {
    case Status::Ok: return "ok";
    case Status::NotZip: return "not a readable zip archive";
    case Status::TooManyEntries: return "too many entries";
    case Status::TooLarge: return "entry too large";
    case Status::OpenFailed: return "entry cannot be opened";
    case Status::ReadFailed: return "entry data damaged";
    case Status::SinkFailed: return "entry data not taken";
    }
    return "zip error";
}

}  // namespace util::zip
