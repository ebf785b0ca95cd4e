// Backup by sections (".kva" document, ".kvapack" with the media tree) and
// restore of either form. Both stream through temporary files, so neither
// holds a whole backup in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>

#include "backup/backup_document.h"
#include "backup/foreign_keys.h"
#include "config/console.h"
#include "config/paths.h"
#include "config/timezone.h"
#include "db/ident.h"
#include "db/tx.h"
#include "exam/soal_cache.h"
#include "handlers/admin/privilege.h"
#include "handlers/request_tx.h"
#include "handlers/routes.h"
#include "middleware/auth.h"
#include "util/file_io.h"
#include "util/password.h"
#include "util/zip.h"
#include "web/bind.h"
#include "web/http.h"

void createBackup(web::Context& c);
void restoreBackup(web::Context& c);

// Both routes sit behind AdminAuth; the finer page privilege is checked by each handler as its
// first step. Only restore is given kUploadBodyLimit, because it takes an uploaded backup while
// backup takes a small JSON body.
void RegisterBackupRoutes(web::App& app) {
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.post("/backup", createBackup);
    g.post("/restore", restoreBackup, web::kUploadBodyLimit);
}

namespace {

constexpr const char* kBackupPage = "/admin/config/backup";

// Looks in the current schema only, so a table of the same name elsewhere adds no columns. COLLATE
// "C" sorts by bytes, which gives the same column order whatever the database's locale.
constexpr const char* kColumnsSQL =
    "SELECT column_name, data_type FROM information_schema.columns "
    "WHERE table_schema = current_schema() AND table_name = $1 ORDER BY column_name COLLATE \"C\"";

struct Column {
    std::string name, type;
};

std::vector<Column> tableColumns(db::Tx& tx, const std::string& table) {
    std::vector<Column> out;
    for (const auto& r : tx.query(kColumnsSQL, table)) out.push_back({r[0].str(), r[1].str()});
    return out;
}

using db::quoteIdent;

std::string tempDir() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env && *env ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// A new empty file in the temporary folder, removed with the request.
std::optional<std::string> requestTempFile(web::Context& c, const char* suffix) {
    // mkstemps needs the six X directly before the suffix, and overwrites them in place, so path
    // holds the real name afterwards.
    std::string path = tempDir() + "/kelvara-backup-XXXXXX" + suffix;
    const int fd = ::mkstemps(path.data(), static_cast<int>(std::strlen(suffix)));
    if (fd < 0) return std::nullopt;
    ::close(fd);
    // Registered at once, so that later returns of the handler, failures included, need no
    // clean-up of their own; the file has to last until the response has gone out.
    c.deleteAfterResponse(path);
    return path;
}

// A private folder removed with everything in it when this goes.
struct WorkDir {
    std::string path;
    WorkDir() {
        std::string p = tempDir() + "/kelvara-restore-XXXXXX";
        if (::mkdtemp(p.data())) path = p;
    }
    ~WorkDir() {
        if (path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

// POST /backup: the chosen sections as a download.
namespace {

constexpr const char* kBackupFailed = "Gagal membuat backup";
constexpr int kFetchRows = 1000;

struct BackupRequest {
    std::vector<std::string> sections;
    bool includeMedia = false;
};

// An absent or null field keeps its default; a field of the wrong type spoils the whole request.
// {"sections":null} therefore yields an empty list, which createBackup refuses with its own
// message, while {"sections":["a",1]} yields nullopt.
std::optional<BackupRequest> parseBackupRequest(const web::Json& body) {
    if (!body.is_object()) return std::nullopt;
    BackupRequest r;
    if (auto it = body.find("sections"); it != body.end() && !it->is_null()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& s : *it) {
            if (!s.is_string()) return std::nullopt;
            r.sections.push_back(s.get<std::string>());
        }
    }
    if (auto it = body.find("include_media"); it != body.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::nullopt;
        r.includeMedia = it->get<bool>();
    }
    return r;
}

// One table as a JSON list, read by a cursor a batch at a time. Throws
// db::Error when a read fails, std::runtime_error for a value with no JSON form.
void writeTable(db::Tx& tx, const std::string& table, backup::GzipWriter& out) {
    std::vector<Column> columns;
    for (auto& col : tableColumns(tx, table))
        if (backup::columnWritten(table, col.name)) columns.push_back(std::move(col));
    std::vector<std::string> keys;
    std::string select = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) select += ", ";
        select += quoteIdent(columns[i].name);
        keys.push_back(backup::jsonString(columns[i].name) + ":");
    }
    // A table with no column to write still needs a valid select; each of its rows then becomes
    // {}.
    if (columns.empty()) select += "1";
    // The cursor lives only inside the caller's transaction, and its name is fixed, so the CLOSE
    // at the end is what lets the next table declare it again.
    tx.query("DECLARE backup_rows NO SCROLL CURSOR FOR " + select + " FROM " + quoteIdent(table));
    out.write("[");
    bool first = true;
    std::string row;
    for (;;) {
        auto batch = tx.query(fmt::format("FETCH {} FROM backup_rows", kFetchRows));
        for (const auto& r : batch) {
            row.assign(first ? "{" : ",{");
            first = false;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (i) row.push_back(',');
                row += keys[i];
                const auto f = r[static_cast<int>(i)];
                if (f.isNull()) {
                    row += "null";
                    continue;
                }
                auto v = backup::valueJson(columns[i].type, f.view());
                if (!v) throw std::runtime_error(table + "." + columns[i].name + ": value has no JSON form");
                row += *v;
            }
            row.push_back('}');
            out.write(row);
        }
        // A short batch marks the end: 2500 rows come as 1000, 1000 and 500, while 2000 rows need
        // a third, empty fetch.
        if (batch.size() < kFetchRows) break;
    }
    out.write("]");
    tx.query("CLOSE backup_rows");
}

// Regular files below dir in the lexical order of a depth-first walk; links
// and other special files are left out. False when a folder or a file
// cannot be read.
bool addMediaTree(util::zip::Writer& zip, const std::string& dir, const std::string& entryPrefix) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) {
        config::logLine("Backup: folder tidak terbaca: " + dir + ": " + ec.message());
        return false;
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string path = dir + "/" + name;
        // Looks at the link itself and not at its target, so a link to a folder is not entered and
        // cannot make the walk loop or leave the tree.
        const auto st = fs::symlink_status(path, ec);
        if (ec) return false;
        if (fs::is_directory(st)) {
            if (!addMediaTree(zip, path, entryPrefix + name + "/")) return false;
        } else if (fs::is_regular_file(st)) {
            if (!zip.addFile(entryPrefix + name, path)) {
                config::logLine("Backup: file media tidak terbaca: " + path);
                return false;
            }
        }
    }
    return true;
}

std::string downloadName(const char* extension) {
    // Cut to whole seconds, because %S prints the fraction of a finer time and would put it in the
    // file name.
    const auto now = std::chrono::floor<std::chrono::seconds>(config::nowLocal().t);
    return "backup-" + date::format("%Y-%m-%d-%H%M%S", now) + extension;
}

}  // namespace

// Writes the whole document to a temporary file before any of the reply, so a failure in the last
// table can still be answered with a 500 instead of a broken download. With media, that file
// becomes the first entry of a second temporary file, the zip.
void createBackup(web::Context& c) {
    if (!checkPagePrivilege(c, kBackupPage)) return;
    auto body = c.jsonBody();
    std::optional<BackupRequest> req;
    if (body) req = parseBackupRequest(*body);
    if (!req) {
        c.error(400, "Invalid request body");
        return;
    }
    if (req->sections.empty()) {
        c.error(400, "Pilih minimal satu section untuk backup");
        return;
    }
    // Keys of data in byte order; a section named twice reads the same snapshot.
    std::set<std::string> tables;
    for (const auto& s : req->sections)
        for (const auto& t : backup::sectionTables(s)) tables.insert(t);

    auto kva = requestTempFile(c, ".kva");
    if (!kva) {
        c.error(500, kBackupFailed);
        return;
    }
    try {
        backup::GzipWriter gz(*kva);
        if (!gz.ok()) throw std::runtime_error("cannot open " + *kva);
        // The outer JSON is put together by hand so that tables can be streamed into it; the
        // braces opened here are closed by the "}}" after the last table.
        gz.write("{\"version\":\"1.0\",\"created_at\":" +
                 backup::jsonString(config::rfc3339FromClock(std::chrono::system_clock::now())) + ",\"data\":{");
        // One snapshot for every table, so the rows fit together.
        db::Tx tx(*c.db);
        // PostgreSQL accepts an isolation level only before the transaction's first query, so this
        // has to come ahead of writeTable.
        tx.query("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
        bool first = true;
        for (const auto& t : tables) {
            gz.write((first ? "" : ",") + backup::jsonString(t) + ":");
            first = false;
            writeTable(tx, t, gz);
        }
        gz.write("}}");
        // A write error may show only when the file is closed; without this check a cut-off
        // document could be sent as a good one.
        if (!gz.close()) throw std::runtime_error("cannot write " + *kva);
    } catch (const std::exception& e) {
        config::logLine(std::string("Gagal membuat backup: ") + e.what());
        c.error(500, kBackupFailed);
        return;
    }

    if (!req->includeMedia) {
        c.setHeader("Content-Disposition", web::contentDisposition(downloadName(".kva")));
        c.sendFile(*kva, "application/gzip");
        return;
    }
    auto pack = requestTempFile(c, ".kvapack");
    if (!pack) {
        c.error(500, kBackupFailed);
        return;
    }
    util::zip::Writer zip(*pack);
    // The name backup.kva is the one unpackArchive looks for, and the storage/ prefix of the media
    // below is the one it strips.
    if (!zip.addFile("backup.kva", *kva)) {
        c.error(500, "Gagal membuat entri backup.kva di zip");
        return;
    }
    std::error_code ec;
    const std::string uploads = config::UploadsPath();
    // A missing uploads folder is no failure: the pack then holds only backup.kva.
    if (std::filesystem::exists(std::filesystem::symlink_status(uploads, ec)) &&
        !addMediaTree(zip, uploads, "storage/uploads/")) {
        c.error(500, kBackupFailed);
        return;
    }
    if (!zip.finish()) {
        c.error(500, kBackupFailed);
        return;
    }
    c.setHeader("Content-Disposition", web::contentDisposition(downloadName(".kvapack")));
    c.sendFile(*pack, "application/zip");
}

// POST /restore: a backup of either form put back in one transaction.
namespace {

constexpr const char* kTooLarge = "Isi file backup melebihi batas ukuran yang diizinkan";
constexpr const char* kCommitFailed = "Gagal menyelesaikan proses restore (Commit Failed)";

// An archive entry decompressing past this many bytes, and past kMaxRatio
// times its stored size, is refused as a decompression bomb: media are
// already compressed and backup.kva is gzip.
constexpr std::uint64_t kRatioFloor = 64ull << 20;
// An entry has to pass both bounds to be refused: one stored in 1 MiB is stopped past 200 MiB,
// while one stored in 1 KiB may still grow to 64 MiB, far beyond 200 times its size.
constexpr std::uint64_t kMaxRatio = 200;
constexpr util::zip::Limits kArchiveLimits{200000, 8ull << 30, 64ull << 30};

constexpr int kBatchRows = 500;
// PostgreSQL takes at most 65535 parameters in one statement. Up to 120 columns the row limit is
// reached first (500 × 120 = 60000); with 150 columns a batch ends at 400 rows.
constexpr std::size_t kMaxParams = 60000;

// Folds the ASCII capitals of s only, so suffix must be given in lower case: "A.KVAPACK" ends with
// ".kvapack", but a suffix in capitals would not match.
bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char a = s[s.size() - suffix.size() + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != suffix[i]) return false;
    }
    return true;
}

// Media of an archive, written under temporary names beside their places and
// moved there only once the database restore has committed; removed otherwise.
class StagedMedia {
public:
    // Covers the ways out of a restore that do not reach commit, such as an early error reply or a
    // rollback. After commit the list is empty and nothing is unlinked.
    ~StagedMedia() {
        for (const auto& f : files_) ::unlink(f.temp.c_str());
    }
    // Opens (creating where missing) every folder of rel below root without
    // following a link, and a new temporary file in the last one. -1 on failure.
    int create(const std::string& root, const std::string& rel, std::string& finalPath) {
        // rel must have passed pathInside: the split does not look at "..", and O_NOFOLLOW would
        // not stop it. "uploads/a/b.jpg" gives two folders and the file name b.jpg.
        std::vector<std::string> parts;
        for (std::size_t start = 0;;) {
            const auto slash = rel.find('/', start);
            parts.push_back(rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        ::mkdir(root.c_str(), 0755);
        int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return -1;
        std::string path = root;
        // Goes down folder by folder on open descriptors. mkdirat may fail because the folder
        // exists; the openat after it decides, and it fails on a link or a plain file.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            ::mkdirat(dir, parts[i].c_str(), 0755);
            const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(dir);
            if (next < 0) return -1;
            dir = next;
            path += "/" + parts[i];
        }
        // The temporary file lies in the folder of its target, so the later rename stays within
        // one directory and replaces the target in one step.
        const std::string temp = fmt::format(".restore-{}.tmp", util::newUUID());
        const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        ::close(dir);
        if (fd < 0) return -1;
        finalPath = path + "/" + parts.back();
        // Listed before a byte is written, so a half-written file is removed too. Two entries for
        // the same place get separate temporary files, and the later one wins at commit. The
        // caller owns the returned descriptor and has to close it.
        files_.push_back({path + "/" + temp, finalPath});
        return fd;
    }
    // The entry was not written after all.
    void dropLast() {
        ::unlink(files_.back().temp.c_str());
        files_.pop_back();
    }
    // Renames replace what is there, a link included, without following it.
    void commit() {
        // Runs after the database commit, which cannot be undone, so a failed move is logged and
        // the others go on.
        for (const auto& f : files_)
            if (::rename(f.temp.c_str(), f.final.c_str()) != 0)
                config::logLine("Restore: media tidak dapat dipindahkan: " + f.final);
        files_.clear();
    }
    std::size_t size() const { return files_.size(); }

private:
    struct File {
        std::string temp, final;
    };
    std::vector<File> files_;
};

enum class EntryRead { Ok, TooLarge, Failed };

// One archive entry into fd, refusing a decompression bomb.
EntryRead copyEntry(util::zip::Reader& zip, std::size_t i, int fd) {
    const auto& e = zip.entries()[i];
    std::uint64_t got = 0;
    bool bomb = false;
    const auto st = zip.readTo(i, [&](std::string_view piece) {
        got += piece.size();
        if (got > kRatioFloor && got > kMaxRatio * std::max<std::uint64_t>(e.compressedSize, 1)) {
            bomb = true;
            return false;
        }
        return util::writeAll(fd, piece);
    });
    // A bomb and a failed write both stop the reader by returning false; the flag tells them
    // apart.
    if (bomb || st == util::zip::Status::TooLarge) return EntryRead::TooLarge;
    return st == util::zip::Status::Ok ? EntryRead::Ok : EntryRead::Failed;
}

struct Unpacked {
    int status = 0;  // 0, or the failure reply
    std::string error;
    std::string document;  // path of backup.kva, "" when none
};

// Trouble with backup.kva ends the restore, while a media file that cannot be read or written is
// logged and left out; an oversized entry of either kind ends it. On a failure reply the files
// already staged stay with media, whose destructor removes them.
Unpacked unpackArchive(const std::string& upload, const std::string& work, StagedMedia& media) {
    std::unique_ptr<util::zip::Reader> zip;
    switch (util::zip::Reader::openFile(upload, kArchiveLimits, zip)) {
        case util::zip::Status::Ok: break;
        case util::zip::Status::TooManyEntries: return {400, kTooLarge, ""};
        default: return {400, "File .kvapack tidak valid", ""};
    }
    const std::string storage = config::StoragePath();
    const std::string docPath = work + "/backup.kva";
    bool haveDoc = false;
    const auto& entries = zip->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (e.name == "backup.kva") {
            // A later entry of the same name replaces an earlier one.
            const int fd = ::open(docPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) return {500, "Gagal membaca file", ""};
            const EntryRead r = copyEntry(*zip, i, fd);
            ::close(fd);
            if (r == EntryRead::TooLarge) return {400, kTooLarge, ""};
            if (r != EntryRead::Ok) return {500, "Gagal membaca backup.kva dari kvapack", ""};
            std::error_code ec;
            // An empty backup.kva counts as none, even after a filled one. On error file_size
            // returns the largest number its type holds, so the size test alone would pass; ec
            // settles it.
            haveDoc = std::filesystem::file_size(docPath, ec) > 0 && !ec;
            continue;
        }
        // Folders are made only when a file in them is staged, so empty ones are not restored, and
        // links are not recreated. The prefix is eight characters long: "storage/uploads/a.jpg"
        // leaves "uploads/a.jpg" as rel.
        if (!e.name.starts_with("storage/") || e.isDir || e.isSymlink) continue;
        // Names with "..", "." or empty parts, or absolute ones, never leave storage.
        const std::string rel = e.name.substr(8);
        if (!util::zip::pathInside(storage, rel)) {
            config::logLine("Restore: entri dilewati: " + e.name);
            continue;
        }
        std::string finalPath;
        const int fd = media.create(storage, rel, finalPath);
        if (fd < 0) {
            config::logLine("Restore: media tidak dapat ditulis: " + e.name);
            continue;
        }
        const EntryRead r = copyEntry(*zip, i, fd);
        const bool closed = ::close(fd) == 0;
        if (r == EntryRead::TooLarge) return {400, kTooLarge, ""};
        if (r != EntryRead::Ok || !closed) {
            config::logLine("Restore: media tidak terbaca: " + e.name);
            media.dropLast();
        }
    }
    if (!haveDoc) return {400, "backup.kva tidak ditemukan di dalam file kvapack", ""};
    return {0, "", docPath};
}

// Device sessions are in no section and are emptied as a restore of students empties them.
constexpr const char* kEmptiedTable = "vostrel_sessions";

// The prefix takes 13 of the 63 bytes PostgreSQL keeps of a name by default, so table names of up
// to 50 bytes get distinct copies.
std::string keptName(const std::string& table) { return quoteIdent("restore_kept_" + table); }

// A row dropped by ON CONFLICT counts in both numbers, a row whose insert fails only in skipped.
// Ten rows with two duplicates give restored 10 and skipped 2, whether they went in as a batch or
// one by one.
struct TableCount {
    long long restored = 0, skipped = 0;
};

// Inserts rows with one column list, all in one statement inside a
// savepoint; when that fails, one statement and savepoint per row.
void insertBatch(db::Tx& tx, const std::string& table, const std::vector<std::string>& cols,
                 const std::vector<std::vector<db::Param>>& rows, TableCount& count) {
    if (rows.empty()) return;
    std::string head = "INSERT INTO " + quoteIdent(table) + " (";
    for (std::size_t i = 0; i < cols.size(); ++i) head += (i ? ", " : "") + quoteIdent(cols[i]);
    head += ") VALUES ";
    // Numbers run on across rows: two rows of three columns give ($1,$2,$3),($4,$5,$6), the order
    // in which params is filled below. ON CONFLICT DO NOTHING lets a duplicate key pass without
    // failing the statement.
    auto valuesFor = [&](std::size_t n) {
        std::string sql = head;
        std::size_t p = 1;
        for (std::size_t r = 0; r < n; ++r) {
            sql += r ? ",(" : "(";
            for (std::size_t i = 0; i < cols.size(); ++i) sql += fmt::format("{}${}", i ? "," : "", p++);
            sql += ")";
        }
        return sql + " ON CONFLICT DO NOTHING";
    };
    bool batchOk = false;
    long long inserted = 0;
    if (rows.size() > 1) {
        std::vector<db::Param> params;
        params.reserve(rows.size() * cols.size());
        for (const auto& r : rows) params.insert(params.end(), r.begin(), r.end());
        // batchOk is set only after exec has returned, so it stays false when the statement fails.
        // The savepoint is needed because PostgreSQL refuses further statements in a transaction
        // after an error.
        tx.tolerate([&] {
            inserted = tx.exec(valuesFor(rows.size()), params).affected();
            batchOk = true;
        });
    }
    if (batchOk) {
        count.restored += static_cast<long long>(rows.size());
        count.skipped += static_cast<long long>(rows.size()) - inserted;
        return;
    }
    const std::string one = valuesFor(1);
    for (const auto& r : rows) {
        bool ok = false;
        long long n = 0;
        tx.tolerate([&] {
            n = tx.exec(one, r).affected();
            ok = true;
        });
        if (ok) {
            ++count.restored;
            if (n == 0) ++count.skipped;
        } else {
            ++count.skipped;
        }
    }
}

// The document's rows of one table, in list order.
TableCount insertTable(db::Tx& tx, const std::string& table, const backup::TableRows& rows, bool hasUsers,
                       int caller) {
    TableCount count;
    count.skipped = rows.elements - rows.rows;  // elements that are no object
    std::set<std::string> catalog;
    for (const auto& col : tableColumns(tx, table)) catalog.insert(col.name);
    std::ifstream in(rows.file, std::ios::binary);
    std::vector<std::string> cols;
    std::vector<std::vector<db::Param>> batch;
    auto flush = [&] {
        insertBatch(tx, table, cols, batch, count);
        batch.clear();
    };
    const std::string callerText = std::to_string(caller);
    std::string line;
    while (std::getline(in, line)) {
        auto row = web::Json::parse(line, nullptr, false);
        if (!row.is_object()) {
            ++count.skipped;
            continue;
        }
        // A backup without users: the caller owns what the missing users did.
        if (!hasUsers) {
            if (table == "bank_soal_collaborators") {
                ++count.skipped;
                continue;
            }
            // owner_id is set even where the row lacks it; created_by of soal is changed only
            // where it holds a value, so null stays null. The id goes in as text because the
            // values are read with get<std::string> below, which throws on a number.
            if (table == "bank_soal") row["owner_id"] = callerText;
            if (table == "soal") {
                auto it = row.find("created_by");
                if (it != row.end() && !it->is_null()) *it = callerText;
            }
        }
        std::vector<std::string> rowCols;
        std::vector<db::Param> params;
        for (const auto& [k, v] : row.items()) {
            if (!catalog.count(k)) continue;
            rowCols.push_back(k);
            params.push_back(v.is_null() ? db::Param() : db::Param(v.get<std::string>()));
        }
        if (rowCols.empty()) {
            ++count.skipped;
            continue;
        }
        // The flush must come before cols changes, since insertBatch uses cols for the rows
        // already gathered. The last test may read cols, because by then it is known to equal
        // rowCols.
        if (rowCols != cols || batch.size() >= kBatchRows || (batch.size() + 1) * cols.size() > kMaxParams) {
            flush();
            cols = rowCols;
        }
        batch.push_back(std::move(params));
    }
    flush();
    return count;
}

}  // namespace

// Reads and checks the upload before it opens the transaction, and moves media into place only
// after the commit, so a failure before that leaves the tables and the existing media files as
// they were. The question cache and the sequences follow last, as they depend on the committed
// rows.
void restoreBackup(web::Context& c) {
    if (!checkPagePrivilege(c, kBackupPage)) return;
    const web::UploadedFile* file = nullptr;
    try {
        file = c.formFile("file");
    } catch (const web::HttpError&) {
    }
    if (!file) {
        c.error(400, "File tidak ditemukan");
        return;
    }
    std::string upload;
    try {
        upload = file->path();
    } catch (const std::exception& e) {
        config::logLine(std::string("Restore: upload tidak dapat dibuka: ") + e.what());
        c.error(500, "Gagal membuka file");
        return;
    }
    WorkDir work;
    if (work.path.empty()) {
        c.error(500, "Gagal membaca file");
        return;
    }
    StagedMedia media;
    std::string document = upload;
    if (endsWithNoCase(file->fileName, ".kvapack")) {
        Unpacked u = unpackArchive(upload, work.path, media);
        if (u.status) {
            c.error(u.status, u.error);
            return;
        }
        document = u.document;
    }

    const auto& order = backup::restoreOrder();
    const std::set<std::string> wanted(order.begin(), order.end());
    const backup::ReadResult doc = backup::readDocument(document, wanted, work.path);
    switch (doc.status) {
        case backup::ReadStatus::Ok: break;
        case backup::ReadStatus::NotGzip: c.error(400, "File tidak valid atau bukan format .kva / .kvapack"); return;
        case backup::ReadStatus::BadDocument: c.error(400, "Gagal membaca isi backup"); return;
        case backup::ReadStatus::TooLarge: c.error(400, kTooLarge); return;
        case backup::ReadStatus::WriteFailed: c.error(500, "Gagal membaca file"); return;
    }
    // Follows restoreOrder, so that a table is filled after those it refers to. A table whose list
    // in the document is empty is not restored, and so is not truncated for its own sake.
    std::vector<std::string> restoring;
    for (const auto& t : order)
        if (auto it = doc.tables.find(t); it != doc.tables.end() && it->second.elements > 0) restoring.push_back(t);

    auto tx = beginTx(c);
    if (!tx) {
        c.error(500, "Gagal memulai transaksi");
        return;
    }
    web::Json restored = web::Json::object();
    web::Json skipped = web::Json::object();
    std::vector<std::string> kept;
    std::vector<std::string> orphaned;
    try {
        // Every table the truncation reaches: the restored ones and those referring to them.
        std::multimap<std::string, std::string> referrers;
        for (const auto& k : backup::readForeignKeys(*tx)) referrers.emplace(k.parent, k.child);
        std::set<std::string> reached(restoring.begin(), restoring.end());
        // Follows the references outwards: with b referring to a and c to b, restoring a reaches
        // a, b and c. A table is queued only when newly inserted in reached, so circular
        // references end.
        for (std::vector<std::string> todo(restoring.begin(), restoring.end()); !todo.empty();) {
            const std::string t = todo.back();
            todo.pop_back();
            for (auto [it, end] = referrers.equal_range(t); it != end; ++it)
                if (reached.insert(it->second).second) todo.push_back(it->second);
        }
        // Kept tables are written back in restore order (each after what it
        // refers to); any outside that order last.
        for (const auto& t : order)
            if (reached.count(t) && !std::count(restoring.begin(), restoring.end(), t)) kept.push_back(t);
        // kEmptiedTable is left out of the copies, so when it is reached the cascade empties it
        // and nothing is written back.
        for (const auto& t : reached)
            if (t != kEmptiedTable && !std::count(order.begin(), order.end(), t)) kept.push_back(t);

        if (!restoring.empty()) {
            std::string list;
            for (const auto& t : reached) list += (list.empty() ? "" : ", ") + quoteIdent(t);
            // Nobody writes to a kept table between its copy and the truncation.
            tx->query("LOCK TABLE " + list + " IN ACCESS EXCLUSIVE MODE");
            // The TRUNCATE ... CASCADE below empties these tables too, so their rows are copied
            // first. ON COMMIT DROP removes the copies with the transaction.
            for (const auto& t : kept)
                tx->query("CREATE TEMPORARY TABLE " + keptName(t) + " ON COMMIT DROP AS SELECT * FROM " + quoteIdent(t));
            std::string truncate;
            for (const auto& t : restoring) truncate += (truncate.empty() ? "" : ", ") + quoteIdent(t);
            tx->query("TRUNCATE TABLE " + truncate + " RESTART IDENTITY CASCADE");
        }
        for (const auto& t : restoring) {
            const TableCount n = insertTable(*tx, t, doc.tables.at(t), doc.hasUsers, callerID(c));
            restored[t] = n.restored;
            skipped[t] = n.skipped;
        }
        // A kept row that refers to a row the backup lacks breaks its foreign key here. Only that
        // table's insert is undone and the loop goes on, so the reply can name each section in the
        // way and not just the first.
        for (const auto& t : kept) {
            bool ok = false;
            tx->tolerate([&] {
                tx->query("INSERT INTO " + quoteIdent(t) + " SELECT * FROM " + keptName(t));
                ok = true;
            });
            if (!ok) orphaned.push_back(t);
        }
    } catch (const db::Error& e) {
        config::logLine(std::string("Restore gagal: ") + e.what());
        c.error(500, kCommitFailed);
        return;
    }
    if (!orphaned.empty()) {
        // The transaction is rolled back when tx goes; the staged media with it.
        std::vector<std::string> names;
        for (const auto& t : orphaned) {
            std::string s(backup::sectionOf(t));
            if (s.empty()) s = t;
            if (std::find(names.begin(), names.end(), s) == names.end()) names.push_back(s);
        }
        std::string list;
        for (const auto& s : names) list += (list.empty() ? "" : ", ") + s;
        c.error(409, "Restore dibatalkan: data lain masih merujuk ke data yang dipulihkan. Sertakan juga bagian: " + list);
        return;
    }
    try {
        // Deferred constraints are checked only at commit, so it can fail even after each insert
        // has succeeded.
        tx->commit();
    } catch (const db::Error& e) {
        config::logLine(std::string("Restore: commit gagal: ") + e.what());
        c.error(500, kCommitFailed);
        return;
    }
    tx.reset();
    media.commit();
    // Delivery and the score engine must read the restored questions alike.
    soalCache().clear();

    // RESTART IDENTITY set the counters back, and rows inserted with their own ids do not advance
    // them, so a new row could meet a used id. With a highest id of 41, setval makes the next one
    // 42; an empty table gives 1, so the next is 2. Kept tables are added because the cascade
    // truncated them too.
    std::vector<std::string> sequences = backup::sequenceResetTables();
    for (const auto& t : kept)
        if (std::find(sequences.begin(), sequences.end(), t) == sequences.end()) sequences.push_back(t);
    // The restore is already committed, so a table whose query fails, for instance for want of an
    // id column, is passed over without touching the others or the reply.
    for (const auto& t : sequences) {
        try {
            c.db->query("SELECT setval(s, COALESCE((SELECT MAX(id) FROM " + quoteIdent(t) + "), 1), true) FROM "
                        "(SELECT pg_get_serial_sequence($1, 'id') AS s) q WHERE s IS NOT NULL",
                        quoteIdent(t));
        } catch (const db::Error&) {
        }
    }
    c.json(200, web::Json{{"message", "Restore berhasil"}, {"restored", restored}, {"skipped", skipped}});
}
