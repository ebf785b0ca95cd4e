/*
 * Makes handlers that answer requests from a directory on disk or from a table of embedded files.
 * The disk handler checks the path, opens it part by part and puts the file's path in the
 * response. The embedded handlers use an index built once per table, whose entries work out their
 * tag, compressed bodies and place in the executable on first use. Those places go into one
 * process-wide map read by imageSpanFor, so a body has a span there only after its entry was
 * served uncompressed. webAppFallback answers every request, so it must come last.
 */
#include "web/static.h"

#include <fcntl.h>
#include <link.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "web/compress.h"
#include "web/internal.h"

namespace web {

namespace {

bool isGetOrHead(const Context& c) { return c.req.method == "GET" || c.req.method == "HEAD"; }

// Path under a prefix at a segment boundary; gives the rest ("" or "/...").
std::optional<std::string_view> underPrefix(std::string_view path, std::string_view prefix) {
    while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
    if (!path.starts_with(prefix)) return std::nullopt;
    auto rest = path.substr(prefix.size());
    // With prefix "/storage", the path "/storage/a.png" leaves "/a.png", while "/storage2/a"
    // leaves "2/a" and is turned away here.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    return rest;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string httpDate(time_t t) {
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

std::optional<time_t> parseHttpDate(const std::string& s) {
    std::tm tm{};
    const char* end = ::strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // The whole text must match: strptime stops at the first unread character, so trailing text
    // shows as a non-NUL there.
    if (!end || *end != '\0') return std::nullopt;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    return ::timegm(&tm);
}

// Opens rel below rootFd without following any symbolic link.
int openBeneath(int rootFd, const std::string& rel) {
    // A duplicate, so the loop can close each directory it leaves while the caller still owns
    // rootFd.
    int dirFd = ::dup(rootFd);
    if (dirFd < 0) return -1;
    std::string_view rest = rel;
    for (;;) {
        auto slash = rest.find('/');
        std::string part(rest.substr(0, slash));
        if (slash == std::string_view::npos) {
            // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the caller
            // checks the file type afterwards.
            int fd = ::openat(dirFd, part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            ::close(dirFd);
            return fd;
        }
        // O_NOFOLLOW guards only the last component of a path, so each directory is opened on its
        // own: "a/b/c.txt" opens a, then b within it, then c.txt.
        int next = ::openat(dirFd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dirFd);
        if (next < 0) return -1;
        dirFd = next;
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace

// The raw path is searched for escapes because an encoded slash looks like a real one once
// decoded. The result is then rebuilt from the decoded segments, so it has no leading, doubled or
// trailing slash: "//a///b/" gives "a/b".
std::optional<std::string> safeRelativePath(std::string_view rawPath, std::string_view rest) {
    std::string raw = lower(rawPath);
    for (std::string_view bad : {"%2e%2e", "%2e.", ".%2e", "%2f", "%5c", "%00"})
        if (raw.find(bad) != std::string::npos) return std::nullopt;
    if (rawPath.find('\\') != std::string_view::npos) return std::nullopt;
    std::string out;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto seg = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (seg.empty()) continue;
        // Whole segments are compared, so a name such as "..a" is still accepted.
        if (seg == "." || seg == "..") return std::nullopt;
        for (char ch : seg)
            if (ch == '\0' || ch == '\\') return std::nullopt;
        if (!out.empty()) out.push_back('/');
        out.append(seg);
    }
    return out;
}

Handler serveDirectory(std::string prefix, std::string dir) {
    return [prefix = std::move(prefix), dir = std::move(dir)](Context& c) {
        if (!isGetOrHead(c)) return c.next();
        auto rest = underPrefix(c.req.path, prefix);
        if (!rest) return c.next();
        auto rel = safeRelativePath(c.req.rawPath, *rest);
        if (!rel) return c.text(404, reasonPhrase(404));
        if (rel->empty()) return c.next();

        char rootBuf[PATH_MAX];
        // Resolved on every request, so a directory that appears later is found. Links in dir
        // itself are followed here; only the part below it refuses them.
        if (!::realpath(dir.c_str(), rootBuf)) return c.next();
        std::string root(rootBuf);
        int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (rootFd < 0) return c.next();
        int fd = openBeneath(rootFd, *rel);
        ::close(rootFd);
        if (fd < 0) return c.next();
        struct stat st {};
        // Asking the open descriptor ties the type and the time to the very object that was
        // opened. Directories, devices and FIFOs fail the test.
        bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
        if (!regular) return c.next();

        auto& h = c.res.headers;
        h.set("X-Content-Type-Options", "nosniff");
        // A browser that opens the file as a page gives it an origin of its own and runs no
        // scripts in it.
        h.set("Content-Security-Policy", "sandbox");
        h.set("Last-Modified", httpDate(st.st_mtime));
        std::string ims = c.req.header("If-Modified-Since");
        if (!ims.empty()) {
            auto t = parseHttpDate(ims);
            // Both sides count whole seconds, so an equal time means unchanged. A date that does
            // not parse is ignored and the file is sent in full.
            if (t && st.st_mtime <= *t) {
                c.res.status = 304;
                c.res.clearBody();
                return;
            }
        }
        c.res.status = 200;
        h.set("Content-Type", mimeType(*rel));
        c.res.clearBody();
        c.res.file = root + "/" + *rel;
    };
}

// ------------------------------------------------------------------ embedded

namespace {

// The program's own file, open for as long as it runs (a self-update
// renames a new file into its place; this one stays as it was).
int executableFd() {
    // Opened once, on the first call. A failure leaves -1 for the rest of the run, and imageSpanOf
    // then finds nothing.
    static const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    return fd;
}

// Where bytes of this program's memory lie in its executable file: the
// offset within a read-only segment loaded from the file, when they lie in
// one and the file holds the same bytes there; nullopt otherwise.
std::optional<ImageSpan> imageSpanOf(std::string_view bytes) {
    if (bytes.empty() || executableFd() < 0) return std::nullopt;
    struct Find {
        std::uintptr_t from, to;
        std::optional<std::int64_t> offset;
    } find{reinterpret_cast<std::uintptr_t>(bytes.data()), reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size(), {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* arg) {
            auto& f = *static_cast<Find*>(arg);
            // The first object is the program itself.
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                // A writable segment may have changed since it was loaded, so its bytes need not
                // match the file.
                if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W)) continue;
                const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                // The bound is p_filesz, since memory beyond it is zero-filled and has no place in
                // the file. Bytes 0x10 into a segment with p_offset 0x1000 lie at file offset
                // 0x1010.
                if (f.from >= start && f.to <= start + ph.p_filesz)
                    f.offset = static_cast<std::int64_t>(ph.p_offset + (f.from - start));
            }
            // A non-zero result ends the walk after this first object.
            return 1;
        },
        &find);
    if (!find.offset) return std::nullopt;
    // The file is read once to see that it holds these very bytes.
    std::string onDisk(bytes.size(), '\0');
    std::size_t got = 0;
    while (got < onDisk.size()) {
        // pread takes its own offset and leaves the shared descriptor's position alone, so threads
        // can read through it at once.
        ssize_t n = ::pread(executableFd(), onDisk.data() + got, onDisk.size() - got, *find.offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    if (onDisk != bytes) return std::nullopt;
    return ImageSpan{executableFd(), *find.offset};
}

// The embedded files found in the image, by the address of their bytes.
struct ImageSpans {
    std::shared_mutex m;
    // Keyed by address, not content: a lookup succeeds only with a view that starts where the
    // embedded bytes start.
    std::unordered_map<const char*, ImageSpan> of;
};
ImageSpans& imageSpans() {
    // Not deleted, so it stays usable while other static objects are destroyed at exit.
    static auto* spans = new ImageSpans();
    return *spans;
}

void noteImageSpan(std::string_view bytes, const ImageSpan& span) {
    auto& spans = imageSpans();
    std::unique_lock lock(spans.m);
    spans.of.emplace(bytes.data(), span);
}

// The once_flag members let many requests share an entry while each derived value is computed
// once. They also make the type impossible to move, which is why the index holds entries by
// pointer.
struct EmbeddedEntry {
    const EmbeddedFile* file = nullptr;
    std::string path;  // without leading slash
    std::string mime;
    bool compressible = false;

    std::once_flag etagOnce, imageOnce;
    std::string etag;
    std::optional<ImageSpan> image;
    std::once_flag brOnce, gzipOnce, deflateOnce;
    std::string br, gzip, deflate;

    const std::string& getEtag() {
        std::call_once(etagOnce, [this] {
            std::uint64_t h = 1469598103934665603ull;
            for (unsigned char ch : file->bytes()) h = (h ^ ch) * 1099511628211ull;
            // The tag is weak because the same one goes out with plain and compressed bodies. It
            // joins size and hash in hex, so a file of 255 bytes starts with W/"ff-.
            etag = fmt::format("W/\"{:x}-{:x}\"", file->size, h);
        });
        return etag;
    }

    const std::optional<ImageSpan>& imageSpan() {
        std::call_once(imageOnce, [this] {
            image = imageSpanOf(file->bytes());
            if (image) noteImageSpan(file->bytes(), *image);
        });
        return image;
    }

    // enc must be "br", "gzip" or "deflate", since any other name would land in the deflate slot.
    // If compressing throws, call_once leaves its flag unset and the next request tries again.
    const std::string& compressed(const std::string& enc) {
        auto make = [&](std::once_flag& once, std::string& slot) -> const std::string& {
            std::call_once(once, [&] { slot = compressBytes(file->bytes(), enc); });
            return slot;
        };
        if (enc == "br") return make(brOnce, br);
        if (enc == "gzip") return make(gzipOnce, gzip);
        return make(deflateOnce, deflate);
    }
};

struct EmbeddedIndex {
    std::unordered_map<std::string, std::unique_ptr<EmbeddedEntry>> files;
    std::unordered_set<std::string> dirs;

    EmbeddedEntry* find(const std::string& p) const {
        auto it = files.find(p);
        return it == files.end() ? nullptr : it->second.get();
    }
};

// One index per table, shared by every handler made from it.
std::shared_ptr<EmbeddedIndex> indexFor(const EmbeddedFile* table) {
    static std::mutex m;
    static std::unordered_map<const EmbeddedFile*, std::shared_ptr<EmbeddedIndex>> cache;
    // Held while the index is built, so two handlers made at once from one table do not both build
    // it.
    std::lock_guard lock(m);
    auto& slot = cache[table];
    if (slot) return slot;
    slot = std::make_shared<EmbeddedIndex>();
    // The table ends at the entry whose path is null; a null table gives an empty index.
    for (const EmbeddedFile* f = table; f && f->path; ++f) {
        auto e = std::make_unique<EmbeddedEntry>();
        // Points into the table, which must live as long as the cached index, that is, until the
        // program ends.
        e->file = f;
        e->path = f->path;
        e->mime = mimeType(e->path);
        e->compressible = isCompressible(e->mime) && f->size >= kCompressMinBytes;
        // Records every parent directory: "assets/js/app.js" adds "assets" and "assets/js".
        for (auto slash = e->path.find('/'); slash != std::string::npos; slash = e->path.find('/', slash + 1))
            slot->dirs.insert(e->path.substr(0, slash));
        slot->files.emplace(e->path, std::move(e));
    }
    return slot;
}

void serveEntry(Context& c, EmbeddedEntry& e, bool conditional) {
    auto& h = c.res.headers;
    h.set("Content-Type", e.mime);
    // Caches may keep these for a year without asking, so a changed file under assets/ needs a new
    // name. index.html is checked again on each use and can name the new files.
    if (e.path.starts_with("assets/")) h.set("Cache-Control", "public, max-age=31536000, immutable");
    else if (e.path == "index.html" || e.path.ends_with("/index.html")) h.set("Cache-Control", "no-cache");
    if (conditional) {
        const std::string& etag = e.getEtag();
        h.set("ETag", etag);
        std::string inm = c.req.header("If-None-Match");
        // A search within the header copes with a list of tags. Dropping the leading W/ also
        // matches a tag sent back in strong form, and the quotes keep part of a tag from matching.
        if (!inm.empty() && (inm == "*" || inm.find(etag) != std::string::npos ||
                             inm.find(etag.substr(2)) != std::string::npos)) {
            c.res.status = 304;
            c.res.clearBody();
            return;
        }
    }
    c.res.status = 200;
    c.res.clearBody();
    if (e.compressible) {
        // Set before a coding is chosen, so the uncompressed reply also tells caches that it
        // depends on this header.
        addVary(h, "Accept-Encoding");
        std::string enc = c.req.method == "HEAD" ? "" : chooseEncoding(c.req.header("Accept-Encoding"));
        if (!enc.empty()) {
            c.res.staticBody = e.compressed(enc);
            h.set("Content-Encoding", enc);
            return;
        }
    }
    c.res.staticBody = e.file->bytes();
    e.imageSpan();  // found once, for the server to send from
}

}  // namespace

std::optional<ImageSpan> imageSpanFor(std::string_view body) {
    auto& spans = imageSpans();
    std::shared_lock lock(spans.m);
    auto it = spans.of.find(body.data());
    if (it == spans.of.end()) return std::nullopt;
    return it->second;
}

Handler serveEmbedded(const EmbeddedFile* table) {
    auto index = indexFor(table);
    return [index](Context& c) {
        if (!isGetOrHead(c)) return c.next();
        std::string_view p = c.req.path;
        while (!p.empty() && p.front() == '/') p.remove_prefix(1);
        while (!p.empty() && p.back() == '/') p.remove_suffix(1);
        std::string key(p);
        EmbeddedEntry* e = key.empty() ? index->find("index.html") : index->find(key);
        // A file of that name wins over a directory. A directory without index.html leaves e null,
        // and the request passes on.
        if (!e && index->dirs.count(key)) e = index->find(key + "/index.html");
        if (!e) return c.next();
        serveEntry(c, *e, true);
    };
}

Handler webAppFallback(const EmbeddedFile* table) {
    auto index = indexFor(table);
    return [index](Context& c) {
        const std::string& p = c.req.path;
        EmbeddedEntry* e = index->find("index.html");
        // A plain text prefix, so "/apidocs" gets 404 as well, not the page.
        if (p.starts_with("/api") || p.starts_with("/storage")) {
            // A path no API route or stored file answers: status alone.
            c.res.clearBody();
            return c.status(404);
        }
        if (!e) return c.text(404, reasonPhrase(404));
        // Only GET and HEAD may be answered with 304; other methods get the page in full.
        serveEntry(c, *e, isGetOrHead(c));
    };
}

}  // namespace web
