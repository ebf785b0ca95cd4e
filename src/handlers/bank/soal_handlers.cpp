// Questions of a bank: list, detail, create, update, delete, duplicate and the
// bulk delete, duplicate and copy of the bank's question list. Every write
// passes the bank page's check first; create, update and duplicate then
// follow the bank's write rule (checkBankWrite), the bulk copy the same rule
// on its source and on each target, and delete, bulk delete and bulk
// duplicate their own stricter rules.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/console.h"
#include "db/pool.h"
#include "exam/soal_cache.h"
#include "handlers/admin/privilege.h"
#include "handlers/audit_log.h"
#include "handlers/bank/bank_access.h"
#include "handlers/request_tx.h"
#include "handlers/routes.h"
#include "handlers/schedule/exam_access.h"
#include "media/media_files.h"
#include "middleware/auth.h"
#include "models/id_list.h"
#include "models/soal.h"
#include "util/media_refs.h"
#include "web/bind.h"
#include "web/http.h"

// Serves the admin API for the questions in the soal table, from single edits to copies across
// banks. A write handler settles permission first, then reads and checks its body if it takes one,
// runs its SQL through c.db, writes an audit entry and answers with JSON. The copying handlers
// share one path: a SELECT in the field order of soalRow, soalRowFrom to read the row, and
// insertSoalCopy to store it as a new active question. When a permission check fails and has
// already answered, the handler returns at once, so the request gets one response.
void getSoalList(web::Context& c);
void getSoalDetail(web::Context& c);
void createSoal(web::Context& c);
void updateSoal(web::Context& c);
void deleteSoal(web::Context& c);
void duplicateSoal(web::Context& c);
void bulkDeleteSoal(web::Context& c);
void bulkDuplicateSoal(web::Context& c);
void bulkCopySoal(web::Context& c);

void RegisterSoalRoutes(web::App& app) {
    // AdminAuth sits on the group, so it covers the nine routes below; a route registered on app
    // directly would not pass through it.
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.get("/banksoal/:id/soal", getSoalList);
    g.get("/soal/:id", getSoalDetail);
    g.post("/banksoal/:id/soal", createSoal);
    g.put("/soal/:id", updateSoal);
    g.del("/soal/:id", deleteSoal);
    g.post("/soal/:id/duplicate", duplicateSoal);
    // In the bulk routes :id is a bank, while in /soal/:id it is a question. Delete and duplicate
    // in bulk sit under /bank, the bulk copy under /banksoal.
    g.del("/bank/:id/soal/bulk", bulkDeleteSoal);
    g.post("/bank/:id/soal/bulk-duplicate", bulkDuplicateSoal);
    g.post("/banksoal/:id/soal/bulk-copy", bulkCopySoal);
}

namespace {

constexpr const char* kBankPage = "/admin/banksoal";

// Folds an absent body and a BindError from the field conversion into one nullopt, so create and
// update answer both with the same 400. Content rules come later, in checkNewSoal and
// checkSoalUpdate.
std::optional<models::SoalRequest> readSoalRequest(web::Context& c) {
    auto body = c.jsonBody();
    if (!body) return std::nullopt;
    try {
        return models::soalRequestFromJson(*body);
    } catch (const web::BindError&) {
        return std::nullopt;
    }
}

// One question as copied: every column the copy repeats, as stored.
struct soalRow {
    // This field and pertanyaan are plain strings because soalRowFrom refuses a row where either
    // is NULL. The optional fields keep a NULL apart from an empty text.
    std::string tipeSoal;
    // Held as the text the database sent, so a value such as 2.50 reaches the copy without a trip
    // through floating point.
    std::optional<std::string> bobot;  // NUMERIC text
    std::string pertanyaan;
    std::optional<std::string> opsi;  // JSON text
    std::optional<std::string> kunciJawaban;
    std::optional<std::string> pembahasan;
    std::optional<std::string> tingkatKesulitan;
    bool parsial = false;
};

constexpr const char* kSoalRowColumns =
    "tipe_soal, bobot, pertanyaan, opsi::text, kunci_jawaban::text, pembahasan, tingkat_kesulitan, parsial";

// Reads by position, so a SELECT whose rows come here must start with tipe_soal, bobot,
// pertanyaan, opsi, kunci_jawaban, pembahasan, tingkat_kesulitan, parsial in that order. Further
// columns may follow, as bank_id does at index 8 in kSoalCopySourceSQL.
std::optional<soalRow> soalRowFrom(const db::Row& r) {
    // A NULL in a required column gives nullopt instead of an exception, and the caller decides
    // what that means: duplicateSoal answers 404, the bulk handlers skip the row.
    if (r[0].isNull() || r[2].isNull()) return std::nullopt;
    return soalRow{r[0].str(),    r[1].optStr(), r[2].str(), r[3].optStr(), r[4].optStr(),
                   r[5].optStr(), r[6].optStr(), r[7].asBool()};
}

// The ::jsonb casts undo the ::text casts of the reading queries. is_active is a literal true, so
// the copy of an inactive question starts active, and $10 makes the caller its author instead of
// the original one.
constexpr const char* kInsertSoalCopySQL =
    "INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, pembahasan, tingkat_kesulitan, "
    "parsial, is_active, created_by, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, $5::jsonb, $6::jsonb, $7, $8, $9, true, $10, NOW(), NOW()) RETURNING id";

// Inserts an active copy made by the caller; throws db::Error.
int insertSoalCopy(db::Pool& pool, const std::string& bankID, const soalRow& s, int caller) {
    // bankID is passed apart from the row because it need not be the bank the row came from:
    // bulkCopySoal passes the target's id here.
    auto r = pool.query(kInsertSoalCopySQL, bankID, s.tipeSoal, s.bobot, s.pertanyaan, s.opsi, s.kunciJawaban,
                        s.pembahasan, s.tingkatKesulitan, s.parsial, caller);
    // A single-row INSERT that did not throw returns exactly one id, so the first cell can be read
    // without a check for an empty result.
    return r[0][0].asInt();
}

// The bulk body's question ids and, as sent, its soal_ids value.
struct BulkSoalBody {
    std::vector<int> soalIDs;
    // Kept beside the parsed ids for the audit entry, which thus shows what the caller sent,
    // including ids that matched no question of the bank.
    web::Json soalIDsSent;
    std::vector<int> targetBankIDs;
    web::Json targetBankIDsSent;
};

std::optional<BulkSoalBody> readBulkBody(web::Context& c) {
    auto body = c.jsonBody();
    // Anything but a JSON object, such as a bare array of ids, is refused here, before the lookups
    // by key below.
    if (!body || !body->is_object()) return std::nullopt;
    try {
        BulkSoalBody b;
        b.soalIDs = models::idListFromJson(*body, "soal_ids");
        // Read for the three bulk routes alike, though only bulkCopySoal uses the targets and
        // tests that there are some. A BindError from either list rejects the whole body.
        b.targetBankIDs = models::idListFromJson(*body, "target_bank_ids");
        b.soalIDsSent = body->value("soal_ids", web::Json());
        b.targetBankIDsSent = body->value("target_bank_ids", web::Json());
        return b;
    } catch (const web::BindError&) {
        return std::nullopt;
    }
}


// The opening of the owner-only bulk routes: page check, bank owner (or
// admin), a readable body naming at least one question. Answers a failure
// itself and returns nullopt.
std::optional<BulkSoalBody> openOwnerBulk(web::Context& c, const char* notOwnerMessage) {
    if (!checkPagePrivilege(c, kBankPage)) return std::nullopt;
    // The admin test comes first, so an admin costs no ownership query. Both permission checks run
    // before the body is read, so a caller who is not the owner gets 403 even with a malformed
    // body.
    if (!isAdminCaller(c) && !isBankOwner(*c.db, c.param("id"), callerID(c))) {
        c.error(403, notOwnerMessage);
        return std::nullopt;
    }
    auto body = readBulkBody(c);
    if (!body) {
        c.error(400, "Invalid request body");
        return std::nullopt;
    }
    if (body->soalIDs.empty()) {
        c.error(400, "soal_ids tidak boleh kosong");
        return std::nullopt;
    }
    return body;
}

}  // namespace

// GET /banksoal/:id/soal: every question of the bank, active or not, by id.
namespace {
// The casts to text are aliased back to the plain column names. COALESCE reports a question
// without a stored author as created_by 0.
constexpr const char* kSoalListSQL =
    "SELECT id, bank_id, tipe_soal, bobot, pertanyaan, opsi::text AS opsi, kunci_jawaban::text AS kunci_jawaban, "
    "pembahasan, tingkat_kesulitan, is_active, parsial, COALESCE(created_by, 0) AS created_by "
    "FROM soal WHERE bank_id = $1 ORDER BY id";
}  // namespace

void getSoalList(web::Context& c) {
    db::Result rows;
    try {
        rows = c.db->query(kSoalListSQL, c.param("id"));
    } catch (const db::Error& e) {
        config::logLine(std::string("getSoalList: ") + e.what());
        c.error(500, "Gagal mengambil data soal");
        return;
    }
    // Starts as an array so that a bank without questions answers with an empty list instead of
    // null.
    web::Json data = web::Json::array();
    for (const auto& row : rows) {
        auto s = models::soalFromRow(row);
        // One unreadable row is logged and left out instead of failing the request, so the list
        // can be shorter than the bank's row count.
        if (!s) {
            config::logLine("getSoalList scan error: unreadable row");
            continue;
        }
        data.push_back(models::toJson(*s));
    }
    c.json(200, web::Json{{"data", std::move(data)}});
}

// GET /soal/:id: one question; created_by is not read.
namespace {
constexpr const char* kSoalDetailSQL =
    "SELECT id, bank_id, tipe_soal, bobot, pertanyaan, opsi::text AS opsi, kunci_jawaban::text AS kunci_jawaban, "
    "pembahasan, tingkat_kesulitan, is_active, parsial FROM soal WHERE id = $1";
}  // namespace

void getSoalDetail(web::Context& c) {
    // Stays empty when the query fails, when no row matches and when the row cannot be read; the
    // three cases end in the same 404.
    std::optional<models::Soal> soal;
    try {
        auto r = c.db->query(kSoalDetailSQL, c.param("id"));
        if (!r.empty()) soal = models::soalFromRow(r[0]);
    } catch (const db::Error&) {
    }
    if (!soal) {
        c.error(404, "Soal tidak ditemukan");
        return;
    }
    c.json(200, web::Json{{"data", models::toJson(*soal)}});
}

// POST /banksoal/:id/soal: a new active question in the bank of the route.
namespace {
constexpr const char* kInsertSoalSQL =
    "INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, pembahasan, tingkat_kesulitan, "
    "parsial, is_active, created_by, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, $5::jsonb, $6::jsonb, $7, $8, $9, true, $10, NOW(), NOW()) RETURNING id";
}  // namespace

// Checks run from cheap refusal to write: page, bank, body shape, question content, then the
// INSERT. The new question belongs to the bank of the route and to the caller as author.
void createSoal(web::Context& c) {
    if (!checkPagePrivilege(c, kBankPage)) return;
    if (!checkBankWrite(c, c.param("id"))) return;
    auto req = readSoalRequest(c);
    if (!req) {
        c.error(400, "Invalid request body");
        return;
    }
    // The returned text is the message for the client; an empty optional means the question is
    // accepted.
    if (auto msg = models::checkNewSoal(*req)) {
        c.error(400, *msg);
        return;
    }
    const std::string bankID = c.param("id");
    int newID = 0;
    try {
        auto r = c.db->query(kInsertSoalSQL, bankID, req->tipeSoal, req->bobot, req->pertanyaan, req->opsi,
                             req->kunciJawaban, req->pembahasan, req->tingkatKesulitan, req->parsial, callerID(c));
        newID = r[0][0].asInt();
    } catch (const db::Error& e) {
        c.error(500, std::string("Gagal membuat soal: ") + e.what());
        return;
    }
    insertAuditLog(*c.db, callerID(c), "create_soal", "soal", newID,
                   web::Json{{"bank_id", bankID}, {"tipe_soal", req->tipeSoal}}, c.clientIP());
    // Comes after the INSERT on purpose: invalidated earlier, the bank's entry could be filled
    // again by a concurrent reader without the new question. An id of 0 names no bank to
    // invalidate.
    if (int bank = c.paramInt("id"); bank != 0) InvalidateSoalCache(bank);
    c.json(201, web::Json{{"message", "Soal berhasil dibuat"}, {"id", newID}});
}

// PUT /soal/:id: replaces the question's content; bank, state and author stay.
namespace {
// RETURNING bank_id does two jobs: an empty result tells updateSoal that the question does not
// exist, and a row names the bank whose cache must go, which the route does not carry.
constexpr const char* kUpdateSoalSQL =
    "UPDATE soal SET tipe_soal = $1, bobot = $2, pertanyaan = $3, opsi = $4::jsonb, kunci_jawaban = $5::jsonb, "
    "pembahasan = $6, tingkat_kesulitan = $7, parsial = $8, updated_at = NOW() WHERE id = $9 RETURNING bank_id";
}  // namespace

void updateSoal(web::Context& c) {
    if (!checkPagePrivilege(c, kBankPage)) return;
    // The route gives only a question id, so the write rule is applied to the bank that question
    // belongs to.
    if (!checkSoalBankWrite(c, c.param("id"))) return;
    auto req = readSoalRequest(c);
    if (!req) {
        c.error(400, "Invalid request body");
        return;
    }
    if (auto msg = models::checkSoalUpdate(*req)) {
        c.error(400, *msg);
        return;
    }
    db::Result r;
    try {
        r = c.db->query(kUpdateSoalSQL, req->tipeSoal, req->bobot, req->pertanyaan, req->opsi, req->kunciJawaban,
                        req->pembahasan, req->tingkatKesulitan, req->parsial, c.param("id"));
    } catch (const db::Error& e) {
        config::logLine(std::string("updateSoal: ") + e.what());
        c.error(500, "Gagal update soal");
        return;
    }
    // An UPDATE that matches nothing is no database error, so a question that vanished after the
    // permission check has to be caught here, before the audit entry and r[0] below.
    if (r.empty()) {
        c.error(404, "Soal tidak ditemukan");
        return;
    }
    insertAuditLog(*c.db, callerID(c), "update_soal", "soal", c.paramInt("id"),
                   web::Json{{"tipe_soal", req->tipeSoal}}, c.clientIP());
    if (int bank = r[0][0].asInt(); bank > 0) InvalidateSoalCache(bank);
    c.json(200, web::Json{{"message", "Soal berhasil diupdate"}});
}

// DELETE /soal/:id: admin, the bank's owner or the question's author; then
// the media files no other question refers to.
namespace {
// $2 is compared with both the bank's owner and the question's author, so either match is enough.
// An unknown question id yields false, not an empty result.
constexpr const char* kMayDeleteSoalSQL =
    "SELECT EXISTS(SELECT 1 FROM soal s JOIN bank_soal b ON s.bank_id = b.id "
    "WHERE s.id = $1 AND (b.owner_id = $2 OR s.created_by = $2))";
constexpr const char* kSoalMediaSQL = "SELECT pertanyaan, opsi::text, pembahasan, bank_id FROM soal WHERE id = $1";
constexpr const char* kDeleteSoalSQL = "DELETE FROM soal WHERE id = $1";
}  // namespace

void deleteSoal(web::Context& c) {
    if (!checkPagePrivilege(c, kBankPage)) return;
    const std::string id = c.param("id");
    if (!isAdminCaller(c)) {
        // Starts false, so a failed query denies the delete. For a non-admin an unknown question
        // also ends in 403 here, while an admin gets as far as the 404 below.
        bool allowed = false;
        try {
            auto r = c.db->query(kMayDeleteSoalSQL, id, callerID(c));
            allowed = !r.empty() && r[0][0].asBool();
        } catch (const db::Error&) {
        }
        if (!allowed) {
            c.error(403, "Anda tidak memiliki akses untuk menghapus soal ini");
            return;
        }
    }
    // The media URLs and the bank id have to be collected before the DELETE, because the row that
    // holds them is gone afterwards.
    std::vector<std::string> urls;
    int bankID = 0;
    try {
        auto r = c.db->query(kSoalMediaSQL, id);
        // Thrown to share the catch below, so a missing question and a failed read give the same
        // 404.
        if (r.empty()) throw db::Error("no question");
        urls = util::soalMediaURLs(r[0][0].view(), r[0][2].optStr(), r[0][1].optStr());
        bankID = r[0][3].asInt();
    } catch (const db::Error&) {
        c.error(404, "Soal tidak ditemukan");
        return;
    }
    try {
        // Zero rows means the question was removed by someone else between the read above and this
        // statement; nothing is audited and no file is touched.
        if (c.db->query(kDeleteSoalSQL, id).affected() == 0) {
            c.error(404, "Soal tidak ditemukan");
            return;
        }
    } catch (const db::Error& e) {
        // The database itself refuses to drop a question that other rows still point to. That is a
        // conflict the caller can understand, so it gets 409 and its own message instead of the
        // logged 500.
        if (e.foreignKeyViolation()) {
            c.error(409, "Soal tidak dapat dihapus karena sudah ada data jawaban ujian yang menggunakan soal ini");
            return;
        }
        config::logLine(std::string("deleteSoal: ") + e.what());
        c.error(500, "Gagal menghapus soal");
        return;
    }
    insertAuditLog(*c.db, callerID(c), "delete_soal", "soal", c.paramInt("id"), web::Json::object(), c.clientIP());
    // Files are handled only once the row is deleted. A DELETE refused by a foreign key has
    // returned by now, so the question that stays also keeps its media.
    for (const auto& u : urls) deleteImageFile(*c.db, u);
    InvalidateSoalCache(bankID);
    c.json(200, web::Json{{"message", "Soal berhasil dihapus"}});
}

// POST /soal/:id/duplicate: an active copy in the same bank.
namespace {
constexpr const char* kSoalCopySourceSQL =
    "SELECT tipe_soal, bobot, pertanyaan, opsi::text, kunci_jawaban::text, pembahasan, tingkat_kesulitan, parsial, "
    "bank_id FROM soal WHERE id = $1";
}  // namespace

void duplicateSoal(web::Context& c) {
    if (!checkPagePrivilege(c, kBankPage)) return;
    if (!checkSoalBankWrite(c, c.param("id"))) return;
    std::optional<soalRow> src;
    std::string bankID;
    try {
        auto r = c.db->query(kSoalCopySourceSQL, c.param("id"));
        if (!r.empty()) {
            src = soalRowFrom(r[0]);
            // The copy goes into the bank read from the source row, since the route names no bank.
            bankID = r[0][8].str();
        }
    } catch (const db::Error&) {
    }
    // Covers a failed query and an unreadable source row as well as a missing one.
    if (!src) {
        c.error(404, "Soal tidak ditemukan");
        return;
    }
    int newID = 0;
    try {
        newID = insertSoalCopy(*c.db, bankID, *src, callerID(c));
    } catch (const db::Error& e) {
        config::logLine(std::string("duplicateSoal: ") + e.what());
        c.error(500, "Gagal menduplikasi soal");
        return;
    }
    insertAuditLog(*c.db, callerID(c), "duplicate_soal", "soal", newID, web::Json{{"original_id", c.paramInt("id")}},
                   c.clientIP());
    c.json(201, web::Json{{"message", "Soal berhasil diduplikasi"}, {"id", newID}});
}

// DELETE /bank/:id/soal/bulk: the listed questions of the bank in one
// statement (owner or admin); ids of other banks are ignored.
namespace {
constexpr const char* kBulkSoalMediaSQL =
    "SELECT id, pertanyaan, opsi::text, pembahasan FROM soal WHERE id = ANY($1::int[]) AND bank_id = $2";
// The bank condition matters for permission: openOwnerBulk has checked only the bank of the route,
// so ids of other banks must not match.
constexpr const char* kBulkDeleteSoalSQL = "DELETE FROM soal WHERE id = ANY($1::int[]) AND bank_id = $2";
}  // namespace

void bulkDeleteSoal(web::Context& c) {
    auto body = openOwnerBulk(c, "Hanya pembuat bank soal yang bisa menghapus soal secara massal");
    if (!body) return;
    const std::string bankID = c.param("id");
    // One array feeds both the media query and the DELETE, so both work on the same list of ids.
    const auto ids = db::intArray(body->soalIDs);
    std::vector<std::string> urls;
    try {
        for (const auto& row : c.db->query(kBulkSoalMediaSQL, ids, bankID)) {
            if (row[1].isNull()) {
                config::logLine("Error scanning row on bulkDeleteSoal: unreadable row");
                continue;
            }
            for (auto& u : util::soalMediaURLs(row[1].view(), row[3].optStr(), row[2].optStr()))
                urls.push_back(std::move(u));
        }
    } catch (const db::Error& e) {
        config::logLine(std::string("bulkDeleteSoal: ") + e.what());
        c.error(500, "Gagal mengambil data soal");
        return;
    }
    long long deleted = 0;
    try {
        // As a single statement this is all or nothing: if one of ten questions is still
        // referenced by an answer, the foreign key error undoes the other nine too and the caller
        // gets 409.
        deleted = c.db->query(kBulkDeleteSoalSQL, ids, bankID).affected();
    } catch (const db::Error& e) {
        if (e.foreignKeyViolation()) {
            c.error(409,
                    "Beberapa soal tidak dapat dihapus karena sudah ada data jawaban ujian yang menggunakan soal tersebut");
            return;
        }
        config::logLine(std::string("bulkDeleteSoal: ") + e.what());
        c.error(500, "Gagal menghapus soal");
        return;
    }
    // The list is logged as sent and the count as deleted, so they may differ. With five ids of
    // which two belong to another bank, soal_ids holds five entries and count is 3.
    insertAuditLog(*c.db, callerID(c), "bulk_delete_soal", "bank_soal", c.paramInt("id"),
                   web::Json{{"soal_ids", body->soalIDsSent}, {"count", deleted}}, c.clientIP());
    InvalidateSoalCache(c.paramInt("id"));
    // Runs last, since a failed DELETE has returned above and must leave the files of the
    // surviving questions alone.
    for (const auto& u : urls) deleteImageFile(*c.db, u);
    c.json(200, web::Json{{"message", fmt::format("{} soal berhasil dihapus", deleted)}, {"deleted", deleted}});
}

// POST /bank/:id/soal/bulk-duplicate: active copies of the listed questions in
// the same bank (owner or admin).
namespace {
// ORDER BY id makes the copies go in following the order of the originals, whatever order the
// caller listed the ids in.
constexpr const char* kBulkSoalRowsSQL =
    "SELECT tipe_soal, bobot, pertanyaan, opsi::text, kunci_jawaban::text, pembahasan, tingkat_kesulitan, parsial "
    "FROM soal WHERE id = ANY($1::int[]) AND bank_id = $2 ORDER BY id";
}  // namespace

void bulkDuplicateSoal(web::Context& c) {
    auto body = openOwnerBulk(c, "Hanya pembuat bank soal yang bisa menduplikasi soal secara massal");
    if (!body) return;
    const std::string bankID = c.param("id");
    db::Result rows;
    try {
        rows = c.db->query(kBulkSoalRowsSQL, db::intArray(body->soalIDs), bankID);
    } catch (const db::Error& e) {
        config::logLine(std::string("bulkDuplicateSoal: ") + e.what());
        c.error(500, "Gagal mengambil data soal");
        return;
    }
    std::vector<int> newIDs;
    // Each copy is its own INSERT, and a failure skips just that question. With four rows read and
    // one INSERT failing, newIDs holds three ids and the answer reports 3 duplicated.
    for (const auto& row : rows) {
        auto src = soalRowFrom(row);
        if (!src) continue;
        try {
            newIDs.push_back(insertSoalCopy(*c.db, bankID, *src, callerID(c)));
        } catch (const db::Error&) {
        }
    }
    if (newIDs.empty()) {
        c.error(500, "Gagal menduplikasi soal");
        return;
    }
    insertAuditLog(*c.db, callerID(c), "bulk_duplicate_soal", "bank_soal", c.paramInt("id"),
                   web::Json{{"count", newIDs.size()}, {"new_ids", newIDs}}, c.clientIP());
    // One call after the loop is enough, as the copies all land in the bank of the route.
    InvalidateSoalCache(c.paramInt("id"));
    c.json(200, web::Json{{"message", fmt::format("{} soal berhasil diduplikasi", newIDs.size())},
                          {"duplicated", newIDs.size()},
                          {"new_ids", newIDs}});
}

// POST /banksoal/:id/soal/bulk-copy: copies of the listed questions of the
// source bank into every target bank the caller may write.
namespace {
constexpr const char* kTargetTitleSQL = "SELECT title FROM bank_soal WHERE id = $1";
// The title with the write rule of mayWriteBank for a non-admin, in one read.
const std::string kTargetTitleReachSQL =
    "SELECT b.title, " + ownOrSharedBankCondition("b", 2) + " FROM bank_soal b WHERE b.id = $1";

struct targetBankInfo {
    int id = 0;
    std::string title;
};

// Returns the bank with its title if the caller may write it. An unknown bank, a refused one and a
// failed query all give nullopt, so bulkCopySoal just drops that target and goes on with the rest.
std::optional<targetBankInfo> acceptTarget(web::Context& c, int bankID) {
    try {
        if (isAdminCaller(c)) {
            auto r = c.db->query(kTargetTitleSQL, bankID);
            if (r.empty()) return std::nullopt;
            return targetBankInfo{bankID, r[0][0].str()};
        }
        // The 2 given to ownOrSharedBankCondition is the placeholder number, so callerID must stay
        // the second argument. Column 1 of the row is the outcome of that condition.
        auto r = c.db->query(kTargetTitleReachSQL, bankID, callerID(c));
        if (r.empty() || !r[0][1].asBool()) return std::nullopt;
        return targetBankInfo{bankID, r[0][0].str()};
    } catch (const db::Error&) {
        return std::nullopt;
    }
}
}  // namespace

void bulkCopySoal(web::Context& c) {
    if (!checkPagePrivilege(c, kBankPage)) return;
    auto body = readBulkBody(c);
    if (!body) {
        c.error(400, "Invalid request body");
        return;
    }
    if (body->soalIDs.empty()) {
        c.error(400, "soal_ids tidak boleh kosong");
        return;
    }
    if (body->targetBankIDs.empty()) {
        c.error(400, "target_bank_ids tidak boleh kosong");
        return;
    }
    const std::string sourceID = c.param("id");
    // mayWriteBank only reports, unlike checkBankWrite, so the handler answers itself and can say
    // that the source bank is the problem.
    if (!mayWriteBank(c, sourceID)) {
        c.error(403, "Anda tidak memiliki akses ke bank soal sumber");
        return;
    }
    // Read once and held in memory, then reused for each target bank instead of querying the
    // source again.
    std::vector<soalRow> rows;
    try {
        for (const auto& row : c.db->query(kBulkSoalRowsSQL, db::intArray(body->soalIDs), sourceID)) {
            auto src = soalRowFrom(row);
            if (!src) {
                config::logLine("bulkCopySoal scan error: unreadable row");
                continue;
            }
            rows.push_back(std::move(*src));
        }
    } catch (const db::Error& e) {
        config::logLine(std::string("bulkCopySoal: ") + e.what());
        c.error(500, "Gagal mengambil data soal");
        return;
    }
    if (rows.empty()) {
        c.error(400, "Tidak ada soal yang ditemukan di bank sumber");
        return;
    }
    std::vector<targetBankInfo> targets;
    for (int id : body->targetBankIDs)
        if (auto t = acceptTarget(c, id)) targets.push_back(std::move(*t));
    // Refused targets are dropped without a message as long as one is left: with targets 4, 5 and
    // 6 and no right to 5, the copy goes on into 4 and 6. The 403 comes only when none remains.
    if (targets.empty()) {
        c.error(403, "Tidak ada bank soal tujuan yang valid atau Anda tidak memiliki akses");
        return;
    }
    long long copied = 0;
    std::vector<std::string> banks;
    for (const auto& t : targets) {
        long long here = 0;
        // A failed INSERT is logged and the loop moves on, so earlier copies stay and later ones
        // are still tried.
        for (const auto& row : rows) {
            try {
                insertSoalCopy(*c.db, std::to_string(t.id), row, callerID(c));
                ++here;
            } catch (const db::Error& e) {
                config::logLine(fmt::format("bulkCopySoal insert error for bank {}: {}", t.id, e.what()));
            }
        }
        // A bank is named in the answer only if at least one question arrived there.
        if (here > 0) banks.push_back(t.title);
        copied += here;
    }
    if (copied == 0) {
        c.error(500, "Gagal menyalin soal ke bank tujuan");
        return;
    }
    insertAuditLog(*c.db, callerID(c), "bulk_copy_soal", "bank_soal", c.paramInt("id"),
                   web::Json{{"soal_ids", body->soalIDsSent},
                             {"target_bank_ids", body->targetBankIDsSent},
                             {"copied", copied}},
                   c.clientIP());
    // The message counts source questions and banks, while copied counts inserted rows. Three
    // questions copied into two banks read as 3 soal and 2 bank soal, with copied at 6.
    c.json(200, web::Json{{"message", fmt::format("{} soal berhasil disalin ke {} bank soal", rows.size(), banks.size())},
                          {"copied", copied},
                          {"banks", banks}});
}
