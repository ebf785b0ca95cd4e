// Whole-bank duplication and the bank archive: a ZIP holding "manifest.json"
// (the bank and every question) and one "media/<name>" entry per media file
// the questions refer to.
#include "handlers/bank/banksoal_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include "config/console.h"
#include "config/env.h"
#include "config/paths.h"
#include "config/timezone.h"
#include "db/tx.h"
#include "handlers/admin/privilege.h"
#include "handlers/audit_log.h"
#include "handlers/bank/bank_access.h"
#include "handlers/request_tx.h"
#include "handlers/routes.h"
#include "handlers/schedule/exam_access.h"
#include "media/media_files.h"
#include "models/bank_soal.h"
#include "models/soal.h"
#include "util/file_io.h"
#include "util/media_refs.h"
#include "util/zip.h"
#include "web/bind.h"
#include "web/http.h"

void duplicateBankSoal(web::Context& c);
void exportBankSoal(web::Context& c);
void importBankSoal(web::Context& c);

void RegisterBankArchiveRoutes(web::Group& g) {
    g.post("/banksoal/:id/duplicate", duplicateBankSoal);
    g.get("/banksoal/:id/export", exportBankSoal);
    g.post("/banksoal/import", importBankSoal, web::kUploadBodyLimit);
}

namespace {

constexpr const char* kBankPage = "/admin/banksoal";

constexpr const char* kBankRowSQL =
    "SELECT id, code, title, owner_id, mapel_id, is_active, soal_pg, soal_pgk, soal_essay, soal_isian, soal_benar, "
    "soal_matriks, soal_menjodohkan FROM bank_soal WHERE id = $1";
constexpr const char* kCodeTakenSQL = "SELECT EXISTS(SELECT 1 FROM bank_soal WHERE code = $1)";

// A failed check ends the search with the current candidate.
bool codeTaken(db::Tx& tx, const std::string& code) {
    try {
        auto r = tx.query(kCodeTakenSQL, code);
        return !r.empty() && r[0][0].asBool();
    } catch (const db::Error&) {
        return false;
    }
}

}  // namespace

// POST /banksoal/:id/duplicate: an inactive copy with every question, owned by the caller.
namespace {
// The copy starts inactive whatever the source was; the quota columns follow the argument order
// used in duplicateBankSoal.
constexpr const char* kInsertCopySQL =
    "INSERT INTO bank_soal (code, title, owner_id, mapel_id, is_active, soal_pg, soal_pgk, soal_essay, soal_isian, "
    "soal_benar, soal_matriks, soal_menjodohkan, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, false, $5, $6, $7, $8, $9, $10, $11, NOW(), NOW()) RETURNING id";
// The database copies the rows itself, in id order. A NULL parsial becomes false, each question
// keeps its own active flag, and the caller becomes its creator. The texts are copied unchanged,
// so media URLs in them go on pointing to the same files as in the source.
constexpr const char* kCopySoalSQL =
    "INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, pembahasan, tingkat_kesulitan, "
    "parsial, is_active, created_by, created_at, updated_at) "
    "SELECT $1, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, pembahasan, tingkat_kesulitan, "
    "COALESCE(parsial, false), is_active, $2, NOW(), NOW() FROM soal WHERE bank_id = $3 ORDER BY id ASC";
constexpr const char* kCountSoalSQL = "SELECT COUNT(*) FROM soal WHERE bank_id = $1";
}  // namespace

void duplicateBankSoal(web::Context& c) {
    if (!checkPagePrivilege(c, kBankPage)) return;
    const std::string id = c.param("id");
    // Stricter than the write check: a collaborator may edit the bank but not duplicate it.
    if (!isAdminCaller(c) && !isBankOwner(*c.db, id, callerID(c))) {
        c.error(403, "Hanya pembuat bank soal yang bisa menduplikasi seluruh bank soal");
        return;
    }
    // Stays empty for a missing bank and for a failed lookup, so both end in 404.
    std::optional<models::BankSoal> source;
    try {
        auto r = c.db->query(kBankRowSQL, id);
        if (!r.empty()) source = models::bankColumnsFromRow(r[0]);
    } catch (const db::Error&) {
    }
    if (!source) {
        c.error(404, "Bank soal tidak ditemukan");
        return;
    }
    // The bank and its questions in one transaction: a failed copy leaves no bank.
    auto tx = beginTx(c);
    if (!tx) {
        c.error(500, "Gagal menduplikasi bank soal: gagal memulai transaksi");
        return;
    }
    std::string code = source->code + "_v2";
    std::string title = source->title + " (Copy)";
    // The number in the code runs one ahead of the one in the title. For code MTK the first try is
    // MTK_v2 with "(Copy)"; if taken, k = 2 gives MTK_v3 with "(Copy 2)", then k = 3 gives MTK_v4
    // with "(Copy 3)".
    for (int k = 2; codeTaken(*tx, code); ++k) {
        code = fmt::format("{}_v{}", source->code, k + 1);
        title = fmt::format("{} (Copy {})", source->title, k);
    }
    int newID = 0;
    try {
        const auto& q = source->quota;
        newID = tx->query(kInsertCopySQL, code, title, callerID(c), source->mapelID, q.pg, q.pgk, q.essay, q.isian,
                          q.benar, q.matriks, q.menjodohkan)[0][0]
                    .asInt();
    } catch (const db::Error& e) {
        c.error(500, std::string("Gagal menduplikasi bank soal: ") + e.what());
        return;
    }
    long long soalCount = 0;
    try {
        // Uses the id from the loaded row, not the path text. The count runs in the same
        // transaction, so it sees the rows just copied although they are not committed yet.
        tx->query(kCopySoalSQL, newID, callerID(c), source->id);
        soalCount = tx->query(kCountSoalSQL, newID)[0][0].asInt64();
    } catch (const db::Error& e) {
        c.error(500, std::string("Gagal menyalin soal: ") + e.what());
        return;
    }
    try {
        tx->commit();
    } catch (const db::Error& e) {
        c.error(500, std::string("Gagal menduplikasi bank soal: ") + e.what());
        return;
    }
    c.json(201, web::Json{{"message", "Bank soal berhasil diduplikasi"},
                          {"new_id", newID},
                          {"new_code", code},
                          {"new_title", title},
                          {"soal_count", soalCount}});
}

// GET /banksoal/:id/export: the bank archive (owner or admin).
namespace {
// The id order becomes the order of soal_list in the manifest, and import inserts in that order
// again.
std::string soalListSQL() { return std::string("SELECT ") + models::kSoalColumns + " FROM soal WHERE bank_id = $1 ORDER BY id ASC"; }

// Manifest text: two-space indentation, <, > and & as Unicode escapes (they
// only ever stand inside strings).
std::string manifestText(const web::Json& manifest) {
    // With the replace handler, invalid UTF-8 in a question turns into the replacement character
    // instead of throwing and ending the export.
    const std::string plain = manifest.dump(2, ' ', false, web::Json::error_handler_t::replace);
    std::string out;
    out.reserve(plain.size());
    // Going byte by byte is correct for UTF-8, because these three ASCII bytes do not occur inside
    // a longer sequence. A JSON reader turns the escapes back, so "a<b" survives export and
    // import.
    for (char ch : plain) {
        switch (ch) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out.push_back(ch);
        }
    }
    return out;
}

// Distinct media URLs of the questions, in order of first use.
std::vector<std::string> manifestMediaURLs(const std::vector<models::Soal>& list) {
    // The vector keeps the order and the set tells duplicates. The URL is copied into the set
    // first, then moved into the vector.
    std::vector<std::string> urls;
    std::set<std::string> seen;
    for (const auto& s : list) {
        std::optional<std::string> opsiText;
        // Options are searched as serialized text, which finds URLs at any nesting depth; the
        // serializer leaves slashes unescaped, so URLs stay readable there.
        if (s.opsi) opsiText = s.opsi->dump(-1, ' ', false, web::Json::error_handler_t::replace);
        for (auto& u : util::soalMediaURLs(s.pertanyaan, s.pembahasan, opsiText))
            if (seen.insert(u).second) urls.push_back(std::move(u));
    }
    return urls;
}

// The file of a /storage URL under the uploads directory; nullopt for other
// URLs and for paths that leave the directory once "." and ".." are resolved
// (by text: 12/../12/a.png and 12//a.png are the file 12/a.png).
std::optional<std::string> mediaFileOf(const std::string& url) {
    constexpr std::string_view kPrefix = "/storage/";
    if (!url.starts_with(kPrefix)) return std::nullopt;
    std::string rest = url.substr(kPrefix.size());
    // Drops the 8 characters of "uploads/", so /storage/uploads/12/a.png and /storage/12/a.png
    // name the same file.
    if (rest.starts_with("uploads/")) rest.erase(0, 8);
    // System calls end a path at a NUL byte, so the path checked here would differ from the file
    // opened.
    if (rest.find('\0') != std::string::npos) return std::nullopt;
    // The root is normalized like the file path below and loses its trailing slashes; otherwise
    // the prefix test would compare two spellings of one directory.
    std::string root = std::filesystem::path(config::UploadsPath()).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string file = std::filesystem::path(root + "/" + rest).lexically_normal().string();
    // The slash after the root matters: with root /srv/up, a path resolving to /srv/up2/a.png must
    // not count as inside, and 12/../../x resolves to /srv/x and is refused. The size test refuses
    // the root itself.
    if (!file.starts_with(root + "/") || file.size() == root.size() + 1) return std::nullopt;
    return file;
}

std::optional<std::string> readMediaFile(const std::string& path) {
    std::error_code ec;
    // Directories and other special files are refused. With the error code argument, a failed
    // lookup gives false instead of an exception.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    // Tests the file stream, not the string stream: copying an empty file sets the fail bit on the
    // latter, yet an empty file is a valid result.
    if (in.bad()) return std::nullopt;
    return std::move(ss).str();
}

std::string archiveName(const std::string& code) {
    // Cut to whole seconds because %S would otherwise print the fraction too. The stamp is 14
    // digits of local time after the bank code.
    const auto now = std::chrono::floor<std::chrono::seconds>(config::nowLocal().t);
    return code + "-" + date::format("%Y%m%d%H%M%S", now) + ".zip";
}
}  // namespace

void exportBankSoal(web::Context& c) {
    const std::string id = c.param("id");
    std::optional<models::BankSoal> bank;
    try {
        auto r = c.db->query(kBankRowSQL, id);
        if (!r.empty()) bank = models::bankColumnsFromRow(r[0]);
    } catch (const db::Error&) {
    }
    if (!bank) {
        c.error(404, "Bank soal tidak ditemukan");
        return;
    }
    // The row has to be loaded first, since the owner comes from it. A missing bank therefore
    // gives 404 before the 403 is considered. Collaborators are refused here.
    if (!isAdminCaller(c) && bank->ownerID != callerID(c)) {
        c.error(403, "Hanya owner/admin yang dapat melakukan export");
        return;
    }
    std::vector<models::Soal> soalList;
    try {
        for (const auto& row : c.db->query(soalListSQL(), id)) {
            if (auto s = models::soalFromRow(row)) {
                soalList.push_back(std::move(*s));
            } else {
                // A row that cannot be turned into a question is logged and left out; the export
                // goes on with the others.
                config::logLine("Soal Dilewati: id " + row["id"].str());
            }
        }
    } catch (const db::Error& e) {
        config::logLine(std::string("Gagal mengambil data soal: ") + e.what());
        c.error(500, "Gagal mengambil data soal");
        return;
    }

    web::Json list = web::Json::array();
    for (const auto& s : soalList) list.push_back(models::toJson(s));
    web::Json manifest;
    manifest["bank_soal"] = models::toJson(*bank);
    manifest["soal_list"] = std::move(list);
    manifest["version"] = "1.0";

    util::zip::Writer zip;
    // The manifest keeps the questions' original media URLs; import rewrites them to the new
    // bank's files.
    if (!zip.add("manifest.json", manifestText(manifest))) {
        c.error(500, "Gagal membuat manifest dalam zip");
        return;
    }
    // Missing or unreadable files make a smaller archive, not an error.
    for (const auto& url : manifestMediaURLs(soalList)) {
        auto path = mediaFileOf(url);
        if (!path) continue;
        auto data = readMediaFile(*path);
        if (!data) continue;
        // The entry is named by the bare file name, so /storage/12/a.png becomes media/a.png. That
        // name is the key by which import finds the references to rewrite.
        zip.add("media/" + std::string(util::zip::baseName(*path)), *data);
    }
    auto bytes = zip.finish();
    if (!bytes) {
        c.error(500, "Gagal membuat file zip");
        return;
    }
    // contentDisposition drops quotes and control characters of the code.
    c.attachment(archiveName(bank->code), "application/zip", std::move(*bytes));
}

// POST /banksoal/import: a new inactive bank from an archive, owned by the caller.
namespace {
constexpr const char* kMapelExistsSQL = "SELECT EXISTS(SELECT 1 FROM mapel WHERE id = $1)";
constexpr const char* kInsertRestoredBankSQL =
    "INSERT INTO bank_soal (code, title, owner_id, mapel_id, is_active, soal_pg, soal_pgk, soal_essay, soal_isian, "
    "soal_benar, soal_matriks, soal_menjodohkan, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, false, $5, $6, $7, $8, $9, $10, $11, NOW(), NOW()) RETURNING id";
constexpr const char* kInsertRestoredSoalSQL =
    "INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, pembahasan, tingkat_kesulitan, "
    "parsial, is_active, created_by, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, true, $10, NOW(), NOW())";

// A hostile archive cannot make the server write more than
// BANK_IMPORT_MAX_BYTES (default 1 GiB) in all; no entry passes 512 MiB.
util::zip::Limits importLimits() {
    // Read once, at the first import, so a later change of the setting needs a restart. Accepted
    // values run from 1 byte to 2^50 bytes.
    static const std::uint64_t total =
        static_cast<std::uint64_t>(config::envInt("BANK_IMPORT_MAX_BYTES", 1LL << 30, 1, 1LL << 50));
    // The cap for one entry cannot exceed the total: a total of 100 MiB lowers it to 100 MiB,
    // while the default total leaves it at 512 MiB.
    return util::zip::Limits{20000, std::min<std::uint64_t>(512ull << 20, total), total};
}
constexpr const char* kTooLargeMessage = "Isi file zip melebihi batas ukuran yang diizinkan";

// A manifest question holds the fields of a question request; the manifest
// reader below takes a null opsi or key as absent.
using ManifestSoal = models::SoalRequest;

// Holds what import uses from the manifest. The old ids, owner and active flags are not taken
// over.
struct Manifest {
    std::string code;
    std::string title;
    std::optional<long long> mapelID;
    models::BankQuota quota;
    std::vector<ManifestSoal> soalList;
};

// A question's options and key sit two levels deeper in the manifest
// (soal_list, then the question) than in the request body that stored them.
constexpr int kMaxManifestDepth = web::kMaxJsonDepth + 2;

// What import takes from manifest.json; nullopt when a key has the wrong type
// or the text nests deeper than kMaxManifestDepth.
std::optional<Manifest> parseManifest(const std::string& text) {
    auto parsed = web::parseJson(text, kMaxManifestDepth);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const web::Json& j = *parsed;
    try {
        Manifest m;
        // An absent or null bank_soal is accepted and leaves code and title empty; import would
        // then start from the code "_restore".
        if (auto it = j.find("bank_soal"); it != j.end() && !it->is_null()) {
            const web::Json& b = *it;
            if (!b.is_object()) return std::nullopt;
            m.code = web::getString(b, "code");
            m.title = web::getString(b, "title");
            m.mapelID = web::optInt(b, "mapel_id");
            auto quota = [&](const char* key) { return web::optInt(b, key).value_or(0); };
            // Values go in by position, so this order has to match the members of BankQuota. An
            // absent quota counts as 0.
            m.quota = {quota("soal_pg"),    quota("soal_pgk"),     quota("soal_essay"),      quota("soal_isian"),
                       quota("soal_benar"), quota("soal_matriks"), quota("soal_menjodohkan")};
        }
        if (auto it = j.find("soal_list"); it != j.end() && !it->is_null()) {
            if (!it->is_array()) return std::nullopt;
            for (const auto& s : *it) {
                // One malformed question rejects the whole manifest, so a bank is not restored
                // from a list that was only half understood.
                if (!s.is_object()) return std::nullopt;
                ManifestSoal q;
                q.tipeSoal = web::getString(s, "tipe_soal");
                q.bobot = models::parseBobot(s);
                q.pertanyaan = web::getString(s, "pertanyaan");
                // A null is left out so that the column later becomes SQL NULL and not the JSON
                // value null.
                if (auto o = s.find("opsi"); o != s.end() && !o->is_null()) q.opsi = *o;
                if (auto k = s.find("kunci_jawaban"); k != s.end() && !k->is_null()) q.kunciJawaban = *k;
                q.pembahasan = web::optString(s, "pembahasan");
                q.tingkatKesulitan = web::optString(s, "tingkat_kesulitan");
                q.parsial = web::getBool(s, "parsial");
                m.soalList.push_back(std::move(q));
            }
        }
        return m;
    } catch (const web::BindError&) {
        return std::nullopt;
    }
}

// Inflates one archive entry into a new file; a failure leaves no file and
// sets status (the archive's) or err (the disk's).
bool writeMediaEntry(util::zip::Reader& zip, std::size_t index, const std::string& path, util::zip::Status& status,
                     std::string& err) {
    // O_EXCL makes the open fail if the name already exists. An existing file is thus not
    // overwritten, and the unlink below can remove only a file created by this call.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = std::generic_category().message(errno);
        return false;
    }
    // The entry arrives in pieces and goes straight to the file, so its size does not count
    // against memory. Returning false reports a failed write to the reader, and err keeps the
    // system's reason.
    status = zip.readTo(index, [&](std::string_view piece) {
        if (util::writeAll(fd, piece)) return true;
        err = std::generic_category().message(errno);
        return false;
    });
    // Some file systems report a write error only at close, so a failed close counts as a failed
    // write. If reading had already failed, that first status is kept. The close itself runs in
    // either case.
    if (::close(fd) != 0 && status == util::zip::Status::Ok) {
        err = std::generic_category().message(errno);
        status = util::zip::Status::SinkFailed;
    }
    if (status == util::zip::Status::Ok) return true;
    ::unlink(path.c_str());
    return false;
}

std::string rewriteText(const std::string& replacement) {
    // RE2 rewrite strings give "\" a meaning of its own.
    std::string out;
    for (char ch : replacement) {
        // New URLs contain the archived name, which may hold a backslash. Undoubled, "\1" in
        // "a\1.png" would be read as a reference to a capture group.
        if (ch == '\\') out.push_back('\\');
        out.push_back(ch);
    }
    return out;
}

std::optional<std::string> textOf(const std::optional<web::Json>& j) {
    // Absent stays absent, which the insert stores as NULL.
    if (!j) return std::nullopt;
    return j->dump(-1, ' ', false, web::Json::error_handler_t::replace);
}
}  // namespace

// Every reference to an archived file, in any bank directory or none, becomes
// the file's new URL: the first branch catches /storage/<anything>/<name>,
// the second /storage/<name>.
std::string replaceMediaURLs(const std::string& text, const std::map<std::string, std::string>& urlMap) {
    std::string out = text;
    // Each name makes one pass over the result of the pass before. With a.png mapped to
    // /storage/9/5_a.png, both /storage/3/a.png and /storage/a.png become that URL. The new URL is
    // not matched again for a.png, because the pattern wants a slash right before the name.
    for (const auto& [name, newURL] : urlMap) {
        // Makes the name literal, so the dot in a.png does not match any other character.
        const std::string quoted = RE2::QuoteMeta(name);
        RE2 re("/storage/[^\\s\"']+/" + quoted + "|/storage/" + quoted);
        // A name whose pattern does not compile is passed over, and its references stay as they
        // were.
        if (!re.ok()) continue;
        RE2::GlobalReplace(&out, re, rewriteText(newURL));
    }
    return out;
}

void importBankSoal(web::Context& c) {
    if (!checkPagePrivilege(c, kBankPage)) return;
    const web::UploadedFile* file = c.formFile("file");
    if (!file) {
        config::logLine("Gagal menerima file zip: no file part");
        c.error(400, "File backup (ZIP) tidak ditemukan");
        return;
    }
    // Read from the spooled upload; media entries are inflated straight to
    // their files below, so an import never holds the archive's content.
    std::string archivePath;
    try {
        archivePath = file->path();
    } catch (const std::exception& e) {
        config::logLine(std::string("Gagal membaca isi zip: ") + e.what());
        c.error(500, "Gagal membaca isi zip");
        return;
    }
    std::unique_ptr<util::zip::Reader> zip;
    // The limits go in at opening, so they also govern each later read from this archive.
    switch (util::zip::Reader::openFile(archivePath, importLimits(), zip)) {
        case util::zip::Status::Ok: break;
        case util::zip::Status::TooManyEntries:
            config::logLine("Gagal membaca zip: too many entries");
            c.error(400, "File zip berisi terlalu banyak entri");
            return;
        default:
            config::logLine("Gagal membaca zip: not a ZIP archive");
            c.error(400, "Format file tidak valid. Pastikan Anda mengupload file .zip backup Bank Soal");
            return;
    }

    std::optional<Manifest> manifest;
    std::map<std::string, std::size_t> media;  // archive name → entry; a later entry replaces an earlier one
    const auto& entries = zip->entries();
    // Entries may come in any order, so this pass reads just the manifest and notes where the
    // media lie. Media are written later, when the manifest is known to parse and the new bank's
    // id, which names their directory, exists.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        if (name.starts_with("media/") && !entries[i].isDir) {
            // Keyed by the bare name: media/x/a.png and media/a.png share the key a.png.
            media[std::string(util::zip::baseName(name))] = i;
            continue;
        }
        if (name != "manifest.json") continue;
        std::string data;
        const auto status = zip->read(i, data);
        // Going over the size cap is answered as a bad request; other read failures of the
        // manifest give 500.
        if (status == util::zip::Status::TooLarge) {
            config::logLine("Gagal membaca zip: entry over the size cap");
            c.error(400, kTooLargeMessage);
            return;
        }
        if (status != util::zip::Status::Ok) {
            config::logLine("Gagal membaca manifest.json dari zip");
            c.error(500, "Gagal membaca manifest.json dari zip");
            return;
        }
        manifest = parseManifest(data);
        if (!manifest) {
            config::logLine("Format manifest.json tidak valid");
            c.error(400, "Format manifest.json tidak valid");
            return;
        }
    }
    if (!manifest) {
        config::logLine("File zip tidak valid: manifest.json tidak ditemukan");
        c.error(400, "File zip tidak valid: manifest.json tidak ditemukan");
        return;
    }

    // Opened only after the archive and its manifest have been checked, so a bad upload starts no
    // transaction.
    auto tx = beginTx(c);
    if (!tx) {
        c.error(500, "Gagal memulai transaksi database");
        return;
    }
    const std::string baseCode = manifest->code + "_restore";
    const std::string baseTitle = manifest->title + " (Restored)";
    std::string code = baseCode, title = baseTitle;
    // Unlike in duplication, code and title share one number: for MTK the tries are MTK_restore,
    // then MTK_restore_2 with a title ending in "(Restored) 2".
    for (int k = 2; codeTaken(*tx, code); ++k) {
        code = fmt::format("{}_{}", baseCode, k);
        title = fmt::format("{} {}", baseTitle, k);
    }
    // A subject that does not exist here, as after a move between installations, leaves the bank
    // without one instead of failing the insert.
    std::optional<long long> mapelID;
    if (manifest->mapelID) {
        // On the pool: a failed check (an id out of range) must not abort the transaction.
        try {
            auto r = c.db->query(kMapelExistsSQL, *manifest->mapelID);
            if (!r.empty() && r[0][0].asBool()) mapelID = manifest->mapelID;
        } catch (const db::Error&) {
        }
    }
    int newID = 0;
    try {
        const auto& q = manifest->quota;
        newID = tx->query(kInsertRestoredBankSQL, code, title, callerID(c), mapelID, q.pg, q.pgk, q.essay, q.isian,
                          q.benar, q.matriks, q.menjodohkan)[0][0]
                    .asInt();
    } catch (const db::Error& e) {
        config::logLine(std::string("Gagal menyimpan data restorasi bank soal: ") + e.what());
        c.error(500, "Gagal menyimpan data restorasi bank soal");
        return;
    }

    // Records the directory and files this import creates, along with whether they are to be kept;
    // kept is set once the commit has succeeded.
    WrittenMedia written;
    written.dir = config::UploadsPath({std::to_string(newID)});
    config::logLine("Buat folder permanen untuk bank soal baru: " + written.dir);
    std::error_code ec;
    // True only if the directory was newly made. An error is not thrown; it shows up below when
    // the media files cannot be opened.
    written.createdDir = std::filesystem::create_directories(written.dir, ec);
    std::map<std::string, std::string> urlMap;
    for (const auto& [archived, index] : media) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        // The nanosecond prefix tells stored files apart, and the archived name stays readable
        // behind it, as in 5_a.png.
        const std::string newName = fmt::format("{}_{}", ns, archived);
        auto path = util::zip::pathInside(written.dir, newName);
        std::string err = "not a file name";
        util::zip::Status status = util::zip::Status::Ok;
        // A null path means the name does not resolve to a file in the bank's directory; err still
        // holds its initial text for the log in that case.
        if (!path || !writeMediaEntry(*zip, index, *path, status, err)) {
            // Exceeding the size cap ends the import. Any other failure skips this one file: it
            // gets no entry in urlMap, so the questions keep their old URL for it.
            if (status == util::zip::Status::TooLarge) {
                config::logLine("Gagal membaca zip: entry over the size cap");
                c.error(400, kTooLargeMessage);
                return;
            }
            // Ok here means the path or the open failed, and SinkFailed means the write did, so
            // both are logged with err. Other statuses come from the archive.
            if (status != util::zip::Status::Ok && status != util::zip::Status::SinkFailed) {
                config::logLine("Gagal membuka file media dari zip: " + archived);
            } else {
                config::logLine("Gagal menyimpan media: " + newName + ": " + err);
            }
            continue;
        }
        written.files.push_back(*path);
        const std::string url = fmt::format("/storage/{}/{}", newID, newName);
        urlMap[archived] = url;
        config::logLine("Media disimpan: " + archived + " -> " + url);
    }
    // The media are written, so the archive is closed before the question inserts.
    zip.reset();

    int inserted = 0;
    for (const auto& s : manifest->soalList) {
        // A question without a type or a text is passed over and not counted in the reply.
        if (s.tipeSoal.empty() || s.pertanyaan.empty()) continue;
        const std::string pertanyaan = replaceMediaURLs(s.pertanyaan, urlMap);
        std::optional<std::string> pembahasan;
        if (s.pembahasan) pembahasan = replaceMediaURLs(*s.pembahasan, urlMap);
        std::optional<std::string> opsi = textOf(s.opsi);
        // Options are rewritten in their serialized form, which reaches URLs at any depth. The key
        // is stored without rewriting.
        if (opsi) opsi = replaceMediaURLs(*opsi, urlMap);
        try {
            tx->query(kInsertRestoredSoalSQL, newID, s.tipeSoal, s.bobot, pertanyaan, opsi, textOf(s.kunciJawaban),
                      pembahasan, s.tingkatKesulitan, s.parsial, callerID(c));
        } catch (const db::Error& e) {
            // One failed insert gives up the whole import: returning without a commit leaves
            // neither the bank nor its questions.
            config::logLine(std::string("Gagal menyimpan data restorasi bank soal: ") + e.what());
            c.error(500, "Gagal mere-store salah satu soal karena format tidak valid");
            return;
        }
        ++inserted;
    }
    try {
        tx->commit();
    } catch (const db::Error& e) {
        config::logLine(std::string("Gagal menyimpan data restorasi bank soal: ") + e.what());
        c.error(500, "Gagal menyimpan data restorasi bank soal");
        return;
    }
    // Must come after the commit: the returns above leave it false, marking the files as belonging
    // to an import that did not finish.
    written.kept = true;
    // Runs on the pool after the commit, so a failed audit write cannot undo the restored bank.
    insertAuditLog(*c.db, callerID(c), "import_bank_soal", "bank_soal", newID,
                   web::Json{{"code", code}, {"soal", inserted}, {"title", title}}, c.clientIP());
    c.json(200, web::Json{{"message", fmt::format("Restore Bank Soal berhasil ({} soal direstore)", inserted)},
                          {"new_id", newID},
                          {"new_code", code},
                          {"new_title", title},
                          {"soal_count", inserted}});
}
