// Question banks: list, detail, create, update, delete, toggle and audit log.
// Duplication and the archive export and import live in banksoal_backup.cpp.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/console.h"
#include "db/tx.h"
#include "handlers/admin/privilege.h"
#include "handlers/audit_log.h"
#include "handlers/bank/bank_access.h"
#include "handlers/request_tx.h"
#include "handlers/routes.h"
#include "handlers/schedule/exam_access.h"
#include "media/media_files.h"
#include "middleware/auth.h"
#include "models/bank_soal.h"
#include "models/id_list.h"
#include "util/media_refs.h"
#include "web/bind.h"
#include "web/http.h"

// Answers admin requests on question banks under /api/admin/banksoal: reading, writing and
// deleting banks, and reading their audit lines. A writing handler checks page privilege first,
// then, for an existing bank, ownership unless the caller is an admin, before it changes rows.
// Create, update and delete run their statements in one transaction and report success after the
// commit. Create and update share the body reader, the code check and the collaborator insert,
// while both deletes hand different SQL to one routine. Values travel as numbered parameters, so
// statement text and argument order must change together.
void getBankSoalList(web::Context& c);
void getBankSoalDetail(web::Context& c);
void createBankSoal(web::Context& c);
void updateBankSoal(web::Context& c);
void deleteBankSoal(web::Context& c);
void bulkDeleteBankSoal(web::Context& c);
void toggleBankSoalStatus(web::Context& c);
void getBankSoalLogs(web::Context& c);

// The archive routes are added to the same group, so they get the same prefix and the same
// AdminAuth step as the routes above them.
void RegisterBankSoalRoutes(web::App& app) {
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.get("/banksoal", getBankSoalList);
    g.get("/banksoal/:id", getBankSoalDetail);
    g.post("/banksoal", createBankSoal);
    g.put("/banksoal/:id", updateBankSoal);
    g.del("/banksoal/:id", deleteBankSoal);
    g.post("/banksoal/bulk-delete", bulkDeleteBankSoal);
    g.patch("/banksoal/:id/toggle", toggleBankSoalStatus);
    g.get("/banksoal/:id/logs", getBankSoalLogs);
    RegisterBankArchiveRoutes(g);
}

namespace {

constexpr const char* kBankPage = "/admin/banksoal";

// Media URLs of the questions a statement selects (pertanyaan, opsi text,
// pembahasan), in row order.
std::vector<std::string> gatherMediaURLs(const db::Result& rows) {
    std::vector<std::string> urls;
    for (const auto& row : rows) {
        // The columns are read by position: 0 is pertanyaan, 1 is opsi as text, 2 is pembahasan.
        // The call wants pembahasan before opsi, hence index 2 ahead of 1. A media statement that
        // selects in another order would be scanned wrongly without an error.
        for (auto& u : util::soalMediaURLs(row[0].view(), row[2].optStr(), row[1].optStr())) urls.push_back(std::move(u));
    }
    return urls;
}

}  // namespace

// GET /banksoal: the banks the caller may see, newest first.
namespace {
// WHERE 1=1 lets the handler append each filter as " AND ..." without knowing whether it is the
// first. The counts are subqueries rather than joins, so they cannot multiply the bank rows.
// jumlah_dikerjakan counts distinct students: one who answered 20 questions of the bank adds 1,
// not 20.
constexpr const char* kBankListSQL =
    "SELECT bs.id, bs.code, bs.title, bs.owner_id, bs.mapel_id, m.nama AS mapel_nama, bs.is_active, "
    "bs.soal_pg, bs.soal_pgk, bs.soal_essay, bs.soal_isian, bs.soal_benar, bs.soal_matriks, bs.soal_menjodohkan, "
    "bs.created_at, bs.updated_at, "
    "COALESCE((SELECT COUNT(*) FROM soal WHERE bank_id = bs.id), 0) AS total_soal, "
    "COALESCE((SELECT COUNT(DISTINCT ju.siswa_id) FROM jawaban_ujian ju JOIN soal s ON ju.soal_id = s.id "
    "WHERE s.bank_id = bs.id), 0) AS jumlah_dikerjakan "
    "FROM bank_soal bs LEFT JOIN mapel m ON bs.mapel_id = m.id WHERE 1=1";
}  // namespace

void getBankSoalList(web::Context& c) {
    std::string sql = kBankListSQL;
    std::vector<db::Param> args;
    if (!isAdminCaller(c)) {
        // Push the value first, then use args.size() as its placeholder number; the filters below
        // follow the same order. A non-admin sending mapel_id and search gets $1 for the caller,
        // $2 for the mapel and $3 for the search, while an admin gets $1 and $2 for the last two.
        args.push_back(db::toParam(callerID(c)));
        sql += " AND " + ownOrSharedBankCondition("bs", static_cast<int>(args.size()));
    }
    if (auto mapel = c.req.query("mapel_id"); !mapel.empty()) {
        args.push_back(mapel);
        sql += fmt::format(" AND bs.mapel_id = ${}", args.size());
    }
    // Any other status value, including a missing one, adds no condition, so active and inactive
    // banks are both listed.
    if (auto status = c.req.query("status"); status == "active") {
        sql += " AND bs.is_active = true";
    } else if (status == "inactive") {
        sql += " AND bs.is_active = false";
    }
    if (auto search = c.req.query("search"); !search.empty()) {
        args.push_back("%" + search + "%");
        // Both ILIKE tests reuse the one argument through {0}; if it is the third, the text reads
        // $3 twice. ILIKE ignores case, and the percent signs around the term match it anywhere in
        // the code or title.
        sql += fmt::format(" AND (bs.code ILIKE ${0} OR bs.title ILIKE ${0})", args.size());
    }
    sql += " ORDER BY bs.created_at DESC";

    db::Result rows;
    try {
        rows = c.db->exec(sql, args);
    } catch (const db::Error& e) {
        config::logLine(std::string("getBankSoalList: ") + e.what());
        c.error(500, "Gagal mengambil data bank soal");
        return;
    }
    web::Json data = web::Json::array();
    // A row that does not convert to a bank is left out of the answer instead of failing the whole
    // list.
    for (const auto& row : rows)
        if (auto b = models::bankSoalFromRow(row)) data.push_back(models::toJson(*b));
    // With no banks to show, data is sent as JSON null, not as an empty array; a client has to
    // accept both shapes.
    if (data.empty()) data = nullptr;
    c.json(200, web::Json{{"data", std::move(data)}});
}

// GET /banksoal/:id: one bank with owner name and collaborators; no access check.
namespace {
// The LEFT JOINs keep the bank in the result when its subject or owner row is missing; the joined
// name is then NULL.
constexpr const char* kBankDetailSQL =
    "SELECT bs.id, bs.code, bs.title, bs.owner_id, u.nama AS owner_nama, bs.mapel_id, m.nama AS mapel_nama, "
    "bs.is_active, bs.soal_pg, bs.soal_pgk, bs.soal_essay, bs.soal_isian, bs.soal_benar, bs.soal_matriks, "
    "bs.soal_menjodohkan, bs.created_at, bs.updated_at, "
    "COALESCE((SELECT COUNT(*) FROM soal WHERE bank_id = bs.id), 0) AS total_soal "
    "FROM bank_soal bs LEFT JOIN mapel m ON bs.mapel_id = m.id LEFT JOIN users u ON bs.owner_id = u.id "
    "WHERE bs.id = $1";
constexpr const char* kBankCollaboratorsSQL =
    "SELECT u.id, u.nama, u.email FROM bank_soal_collaborators bsc JOIN users u ON bsc.user_id = u.id "
    "WHERE bsc.bank_soal_id = $1";
}  // namespace

// The bank is required but its collaborators are not: a failed bank query ends in the same 404 as
// an unknown id, because the catch leaves the optional empty, while a failed collaborator query
// still gives a 200.
void getBankSoalDetail(web::Context& c) {
    const std::string id = c.param("id");
    std::optional<models::BankSoal> bank;
    try {
        auto r = c.db->query(kBankDetailSQL, id);
        if (!r.empty()) bank = models::bankSoalFromRow(r[0]);
    } catch (const db::Error&) {
    }
    if (!bank) {
        c.error(404, "Bank soal tidak ditemukan");
        return;
    }
    // Creates the list before the query, so it is present even when the bank has no collaborators.
    bank->collaborators.emplace();
    try {
        for (const auto& row : c.db->query(kBankCollaboratorsSQL, id))
            bank->collaborators->push_back(models::CollabUser{row["id"].asInt(), row["nama"].str(), row["email"].str()});
    } catch (const db::Error&) {
        // Drops what was read before the failure, so the answer holds either the whole list or an
        // empty one, not a part of it.
        bank->collaborators->clear();
    }
    c.json(200, web::Json{{"data", models::toJson(*bank)}});
}

// POST /banksoal: a new active bank owned by the caller, with collaborators.
namespace {
constexpr const char* kCodeTakenSQL = "SELECT EXISTS(SELECT 1 FROM bank_soal WHERE code = $1)";
// $1 to $4 are code, title, owner and subject, and $5 to $11 are the seven quotas in column order.
// Active is a literal true, so the request has no say in it. RETURNING id supplies the key for the
// collaborator rows and the audit line.
constexpr const char* kInsertBankSQL =
    "INSERT INTO bank_soal (code, title, owner_id, mapel_id, is_active, soal_pg, soal_pgk, soal_essay, soal_isian, "
    "soal_benar, soal_matriks, soal_menjodohkan, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, true, $5, $6, $7, $8, $9, $10, $11, NOW(), NOW()) RETURNING id";
// ON CONFLICT DO NOTHING turns a row that breaks a unique rule into a no-op, so a repeated user
// does not raise an error that would spoil the transaction.
constexpr const char* kInsertCollaboratorSQL =
    "INSERT INTO bank_soal_collaborators (bank_soal_id, user_id) VALUES ($1, $2) ON CONFLICT DO NOTHING";

// A failed check counts as not taken; the insert or update then meets the
// database's own rule.
bool codeTaken(db::Pool& pool, const char* sql, const std::string& code, const std::string& exceptID = "") {
    try {
        // An empty exceptID picks the one-parameter call, so the statement must fit: kCodeTakenSQL
        // uses only $1, kCodeTakenByOtherSQL also needs $2. Passing the bank's own id lets an
        // update keep its present code without being told it is taken.
        auto r = exceptID.empty() ? pool.query(sql, code) : pool.query(sql, code, exceptID);
        return !r.empty() && r[0][0].asBool();
    } catch (const db::Error&) {
        return false;
    }
}

// A missing body and one with the wrong shape both come back as nullopt; the caller sends the 400.
std::optional<models::BankSoalRequest> readBankSoalRequest(web::Context& c) {
    auto body = c.jsonBody();
    if (!body) return std::nullopt;
    try {
        return models::bankSoalRequestFromJson(*body);
    } catch (const web::BindError&) {
        return std::nullopt;
    }
}

// Inserts the collaborator rows; false when one failed.
bool insertCollaborators(db::Tx& tx, const std::string& bankID, const std::vector<int>& userIDs) {
    try {
        // The first failing insert ends the loop. PostgreSQL refuses further work in a transaction
        // after an error, so on false the caller must answer and return without going on to the
        // commit.
        for (int uid : userIDs) tx.query(kInsertCollaboratorSQL, bankID, uid);
        return true;
    } catch (const db::Error& e) {
        config::logLine(std::string("bank collaborators: ") + e.what());
        return false;
    }
}
}  // namespace

void createBankSoal(web::Context& c) {
    if (!checkPagePrivilege(c, kBankPage)) return;
    auto req = readBankSoalRequest(c);
    if (!req) {
        c.error(400, "Invalid request body");
        return;
    }
    if (req->code.empty() || req->title.empty()) {
        c.error(400, "Code dan Title wajib diisi");
        return;
    }
    if (codeTaken(*c.db, kCodeTakenSQL, req->code)) {
        c.error(400, "Code bank soal sudah digunakan");
        return;
    }
    auto tx = beginTx(c);
    if (!tx) {
        c.error(500, "Gagal memulai transaksi");
        return;
    }
    int newID = 0;
    try {
        const auto& q = req->quota;
        // The owner is taken from the session's caller, not from the body. The argument order has
        // to match $1 to $11 of the statement.
        auto r = tx->query(kInsertBankSQL, req->code, req->title, callerID(c), req->mapelID, q.pg, q.pgk, q.essay,
                           q.isian, q.benar, q.matriks, q.menjodohkan);
        newID = r[0][0].asInt();
    } catch (const db::Error& e) {
        config::logLine(std::string("createBankSoal: ") + e.what());
        c.error(500, "Gagal membuat bank soal");
        return;
    }
    // The helper takes the bank id as text because update passes it straight from the path. A
    // failure here returns before the commit, so the new bank is not kept without its
    // collaborators.
    if (!insertCollaborators(*tx, std::to_string(newID), req->collaboratorIDs)) {
        c.error(500, "Gagal menyimpan kolaborator");
        return;
    }
    try {
        tx->commit();
    } catch (const db::Error& e) {
        config::logLine(std::string("createBankSoal commit: ") + e.what());
        c.error(500, "Gagal membuat bank soal");
        return;
    }
    // Written through the pool after the commit, so a create that failed leaves no audit line. The
    // type "bank_soal" is the value the log query filters on.
    insertAuditLog(*c.db, callerID(c), "create_bank_soal", "bank_soal", newID,
                   web::Json{{"code", req->code}, {"title", req->title}}, c.clientIP());
    c.json(201, web::Json{{"message", "Bank soal berhasil dibuat"}, {"id", newID}});
}

// PUT /banksoal/:id: details, quotas and the whole collaborator list (owner or admin).
namespace {
constexpr const char* kCodeTakenByOtherSQL = "SELECT EXISTS(SELECT 1 FROM bank_soal WHERE code = $1 AND id != $2)";
// owner_id and is_active are not in the SET list: an update cannot hand the bank to someone else,
// and switching it on or off has its own route.
constexpr const char* kUpdateBankSQL =
    "UPDATE bank_soal SET code = $1, title = $2, mapel_id = $3, soal_pg = $4, soal_pgk = $5, soal_essay = $6, "
    "soal_isian = $7, soal_benar = $8, soal_matriks = $9, soal_menjodohkan = $10, updated_at = NOW() WHERE id = $11";
constexpr const char* kClearCollaboratorsSQL = "DELETE FROM bank_soal_collaborators WHERE bank_soal_id = $1";
}  // namespace

// The admin test comes first, so the ownership lookup runs only for other callers. It also comes
// before the body is read, so a caller without rights gets the 403 whatever was sent.
void updateBankSoal(web::Context& c) {
    if (!checkPagePrivilege(c, kBankPage)) return;
    const std::string id = c.param("id");
    if (!isAdminCaller(c) && !isBankOwner(*c.db, id, callerID(c))) {
        c.error(403, "Hanya pembuat bank soal yang bisa mengubah detail informasi");
        return;
    }
    auto req = readBankSoalRequest(c);
    if (!req) {
        c.error(400, "Invalid request body");
        return;
    }
    if (codeTaken(*c.db, kCodeTakenByOtherSQL, req->code, id)) {
        c.error(400, "Code bank soal sudah digunakan");
        return;
    }
    auto tx = beginTx(c);
    if (!tx) {
        c.error(500, "Gagal memulai transaksi");
        return;
    }
    try {
        const auto& q = req->quota;
        auto r = tx->query(kUpdateBankSQL, req->code, req->title, req->mapelID, q.pg, q.pgk, q.essay, q.isian, q.benar,
                           q.matriks, q.menjodohkan, id);
        // No row matched the id. An admin skips the ownership lookup, so an unknown id can get
        // this far; stopping here keeps the collaborator statements from running for a bank that
        // does not exist.
        if (r.affected() == 0) {
            c.error(500, "Gagal update bank soal");
            return;
        }
    } catch (const db::Error& e) {
        config::logLine(std::string("updateBankSoal: ") + e.what());
        c.error(500, "Gagal update bank soal");
        return;
    }
    try {
        // The list is replaced, not merged: with users 3 and 5 stored and 5 and 8 sent, 5 and 8
        // remain, and an empty list removes everyone. Clearing and inserting share the
        // transaction, so a failed insert leaves the old list in force.
        tx->query(kClearCollaboratorsSQL, id);
    } catch (const db::Error& e) {
        config::logLine(std::string("updateBankSoal collaborators: ") + e.what());
        c.error(500, "Gagal menyimpan kolaborator");
        return;
    }
    if (!insertCollaborators(*tx, id, req->collaboratorIDs)) {
        c.error(500, "Gagal menyimpan kolaborator");
        return;
    }
    try {
        tx->commit();
    } catch (const db::Error& e) {
        config::logLine(std::string("updateBankSoal commit: ") + e.what());
        c.error(500, "Gagal update bank soal");
        return;
    }
    insertAuditLog(*c.db, callerID(c), "update_bank_soal", "bank_soal", c.paramInt("id"),
                   web::Json{{"code", req->code}, {"title", req->title}}, c.clientIP());
    c.json(200, web::Json{{"message", "Bank soal berhasil diupdate"}});
}

// Bank deletes: the banks and their questions in one transaction, then the
// media files no remaining question refers to.
namespace {
// The four statements take the same single $1, either one id or an int array, which is what lets
// both deletes share deleteBanks. inUse must return one boolean, and media must select the three
// columns gatherMediaURLs reads, in its order.
struct BankDeleteSQL {
    const char* inUse;
    const char* media;
    const char* deleteSoal;
    const char* deleteBanks;
    const char* inUseMessage;
    const char* notFoundMessage;
};

// Both counts come from affected rows. The single delete reports the questions, the bulk delete
// the banks.
struct BankDeleteOutcome {
    long long soalDeleted = 0;
    long long banksDeleted = 0;
};

// Runs the delete with `arg` as $1 of every statement; answers a failure
// itself and returns nullopt. Media files go only after the commit.
std::optional<BankDeleteOutcome> deleteBanks(web::Context& c, const BankDeleteSQL& q, const db::Param& arg) {
    auto tx = beginTx(c);
    if (!tx) {
        c.error(500, "Gagal memulai transaksi");
        return std::nullopt;
    }
    BankDeleteOutcome out;
    std::vector<std::string> urls;
    try {
        // Checked before anything is removed: one exam on one of the selected banks refuses the
        // whole request with a 409.
        if (tx->query(q.inUse, arg)[0][0].asBool()) {
            c.error(409, q.inUseMessage);
            return std::nullopt;
        }
        // The URLs exist only in the question text, so they have to be collected before the next
        // statement deletes those rows.
        urls = gatherMediaURLs(tx->query(q.media, arg));
        // Questions go before banks because they point at their bank through bank_id.
        out.soalDeleted = tx->query(q.deleteSoal, arg).affected();
    } catch (const db::Error& e) {
        config::logLine(std::string("Gagal menghapus soal: ") + e.what());
        c.error(500, "Gagal menghapus soal");
        return std::nullopt;
    }
    try {
        out.banksDeleted = tx->query(q.deleteBanks, arg).affected();
        // Nothing matched, so this returns ahead of the commit. A partial match is a success: ids
        // 4, 5 and 99 with no bank 99 give a count of 2.
        if (out.banksDeleted == 0) {
            c.error(404, q.notFoundMessage);
            return std::nullopt;
        }
        tx->commit();
    } catch (const db::Error& e) {
        config::logLine(std::string("Gagal menghapus bank soal: ") + e.what());
        // An exam created on the bank after the check still holds it.
        if (e.foreignKeyViolation()) {
            c.error(409, q.inUseMessage);
            return std::nullopt;
        }
        c.error(500, "Gagal menghapus bank soal");
        return std::nullopt;
    }
    // A removed file cannot be brought back by a rollback, so this loop waits until the rows are
    // gone for good. The earlier returns leave the files alone.
    for (const auto& u : urls) deleteImageFile(*c.db, u);
    return out;
}
}  // namespace

// DELETE /banksoal/:id (owner or admin).
namespace {
// The fields are filled by position and all are plain strings, so swapping two entries would still
// compile. The order is inUse, media, deleteSoal, deleteBanks, then the in-use and not-found
// messages.
constexpr BankDeleteSQL kDeleteBankSQL{
    "SELECT EXISTS(SELECT 1 FROM ujian WHERE bank_id = $1)",
    "SELECT pertanyaan, opsi::text, pembahasan FROM soal WHERE bank_id = $1",
    "DELETE FROM soal WHERE bank_id = $1",
    "DELETE FROM bank_soal WHERE id = $1",
    "Bank soal tidak bisa dihapus karena sedang digunakan dalam jadwal ujian",
    "Bank soal tidak ditemukan",
};
}  // namespace

void deleteBankSoal(web::Context& c) {
    if (!checkPagePrivilege(c, kBankPage)) return;
    const std::string id = c.param("id");
    if (!isAdminCaller(c) && !isBankOwner(*c.db, id, callerID(c))) {
        config::logLine("Gagal menghapus, anda bukan admin/owner");
        c.error(403, "Hanya owner yang bisa menghapus bank soal");
        return;
    }
    auto out = deleteBanks(c, kDeleteBankSQL, id);
    // An empty result means deleteBanks has already sent the error; a second answer must not
    // follow.
    if (!out) return;
    c.json(200, web::Json{{"message", "Bank soal berhasil dihapus"}, {"deleted_soal", out->soalDeleted}});
}

// POST /banksoal/bulk-delete: every listed bank or none.
namespace {
// Ids without a bank return no row, so they are not refused by the ownership loop; deleteBanks
// gives the 404 if none of the ids match.
constexpr const char* kBulkBankOwnersSQL = "SELECT owner_id FROM bank_soal WHERE id = ANY($1::int[])";
constexpr BankDeleteSQL kBulkDeleteBankSQL{
    "SELECT EXISTS(SELECT 1 FROM ujian WHERE bank_id = ANY($1::int[]))",
    "SELECT pertanyaan, opsi::text, pembahasan FROM soal WHERE bank_id = ANY($1::int[])",
    "DELETE FROM soal WHERE bank_id = ANY($1::int[])",
    "DELETE FROM bank_soal WHERE id = ANY($1::int[])",
    "Beberapa bank soal tidak bisa dihapus karena sedang digunakan dalam jadwal ujian",
    "Bank soal tidak ditemukan atau gagal dihapus",
};
}  // namespace

void bulkDeleteBankSoal(web::Context& c) {
    if (!checkPagePrivilege(c, kBankPage)) return;
    std::vector<int> ids;
    try {
        auto body = c.jsonBody();
        // Throwing here sends a missing or non-object body down the same 400 path as a bad ids
        // field.
        if (!body || !body->is_object()) throw web::BindError("body");
        ids = models::idListFromJson(*body, "ids");
    } catch (const web::BindError&) {
        c.error(400, "Invalid request body");
        return;
    }
    // An empty array matches no row, so without this check the request would run the delete
    // statements only to end in a 404.
    if (ids.empty()) {
        c.error(400, "IDs tidak boleh kosong");
        return;
    }
    // The whole list travels as one array parameter, used by the ownership query and by each
    // delete statement.
    const auto idArray = db::intArray(ids);
    if (!isAdminCaller(c)) {
        try {
            for (const auto& row : c.db->query(kBulkBankOwnersSQL, idArray)) {
                // A bank without an owner counts as not the caller's, and the null test must come
                // before the value is read. One such bank refuses the whole list: with 4 owned and
                // 9 not, neither is deleted.
                if (row[0].isNull() || row[0].asInt() != callerID(c)) {
                    c.error(403, "Anda hanya dapat menghapus bank soal milik Anda sendiri");
                    return;
                }
            }
        } catch (const db::Error&) {
            c.error(500, "Database error");
            return;
        }
    }
    auto out = deleteBanks(c, kBulkDeleteBankSQL, idArray);
    if (!out) return;
    c.json(200, web::Json{{"message", "Bank soal berhasil dihapus"}, {"deleted_count", out->banksDeleted}});
}

// PATCH /banksoal/:id/toggle: flips is_active (owner or admin).
namespace {
constexpr const char* kBankActiveSQL = "SELECT is_active FROM bank_soal WHERE id = $1";
constexpr const char* kSetBankActiveSQL = "UPDATE bank_soal SET is_active = $1, updated_at = NOW() WHERE id = $2";
}  // namespace

// Reads the current state, writes its opposite and reports the new one. The request carries no
// target value, so sending it twice brings the bank back to where it began.
void toggleBankSoalStatus(web::Context& c) {
    if (!checkPagePrivilege(c, kBankPage)) return;
    const std::string id = c.param("id");
    if (!isAdminCaller(c) && !isBankOwner(*c.db, id, callerID(c))) {
        c.error(403, "Hanya pembuat bank soal yang bisa mengubah status");
        return;
    }
    bool active = false;
    try {
        auto r = c.db->query(kBankActiveSQL, id);
        // Thrown so that an unknown bank shares the catch below; a failed read gives the same 404.
        if (r.empty()) throw db::Error("no bank");
        active = r[0][0].asBool();
    } catch (const db::Error&) {
        c.error(404, "Bank soal tidak ditemukan");
        return;
    }
    try {
        c.db->query(kSetBankActiveSQL, !active, id);
    } catch (const db::Error& e) {
        config::logLine(std::string("toggleBankSoalStatus: ") + e.what());
        c.error(500, "Gagal mengubah status");
        return;
    }
    // active still holds the state before the change, so true gives "dinonaktifkan" together with
    // is_active false.
    c.json(200, web::Json{{"message", std::string("Bank soal berhasil ") + (active ? "dinonaktifkan" : "diaktifkan")},
                          {"is_active", !active}});
}

// GET /banksoal/:id/logs: the 100 newest audit lines of the bank and its questions.
namespace {
// $1 is the bank id in both branches. Question lines are found through the questions now in the
// bank, so the lines of a deleted question drop out. The LEFT JOIN keeps lines whose user no
// longer exists, with a NULL name and role.
constexpr const char* kBankLogsSQL =
    "SELECT al.id, al.action, al.resource_type, al.resource_id, al.details::text AS details, al.created_at, "
    "u.nama AS user_nama, u.role AS user_role FROM audit_logs al LEFT JOIN users u ON al.user_id = u.id "
    "WHERE (al.resource_type = 'bank_soal' AND al.resource_id = $1) "
    "OR (al.resource_type = 'soal' AND al.resource_id IN (SELECT id FROM soal WHERE bank_id = $1)) "
    "ORDER BY al.created_at DESC LIMIT 100";
}  // namespace

// Collaborators may read the log as well as the owner and admins, a wider rule than the
// owner-or-admin one for changing the bank.
void getBankSoalLogs(web::Context& c) {
    const std::string id = c.param("id");
    if (!isAdminCaller(c) && !isBankOwnerOrCollaborator(*c.db, id, callerID(c))) {
        c.error(403, "Akses ditolak");
        return;
    }
    db::Result rows;
    try {
        rows = c.db->query(kBankLogsSQL, id);
    } catch (const db::Error& e) {
        config::logLine(std::string("getBankSoalLogs: ") + e.what());
        c.error(500, "Gagal mengambil log");
        return;
    }
    // An empty log stays an empty array here, unlike the bank list, which sends null.
    web::Json data = web::Json::array();
    for (const auto& row : rows) data.push_back(models::toJson(models::logEntryFromRow(row)));
    c.json(200, web::Json{{"data", std::move(data)}});
}
