// Student administration: records, status, login resets, bulk operations and
// the active-student list. An operator with assigned groups reads and writes
// only the students of those groups (handlers/operator_scope.h): a single
// write outside them answers as the detail does, a bulk one leaves them out.
#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/console.h"
#include "config/timezone.h"
#include "db/tx.h"
#include "db/where.h"
#include "handlers/admin/privilege.h"
#include "handlers/operator_scope.h"
#include "handlers/request_tx.h"
#include "handlers/routes.h"
#include "middleware/activity_tracker.h"
#include "middleware/auth.h"
#include "models/siswa.h"
#include "web/bind.h"
#include "web/http.h"

void getSiswaAktif(web::Context& c);
void getSiswaList(web::Context& c);
void getSiswaById(web::Context& c);
void createSiswa(web::Context& c);
void updateSiswa(web::Context& c);
void deleteSiswa(web::Context& c);
void toggleStatusSiswa(web::Context& c);
void bulkDeleteSiswa(web::Context& c);
void bulkBlockSiswa(web::Context& c);
void bulkUnblockSiswa(web::Context& c);
void resetLoginSiswa(web::Context& c);
void bulkResetLoginSiswa(web::Context& c);

// AdminAuth covers the whole group. The write handlers also call checkPagePrivilege as their first
// step, so a new write route needs that call in its own handler.
void RegisterAdminSiswaRoutes(web::App& app) {
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.get("/siswa/aktif", getSiswaAktif);
    g.get("/siswa", getSiswaList);
    g.get("/siswa/:id", getSiswaById);
    RegisterSiswaLedgerRoutes(g);
    g.post("/siswa", createSiswa);
    g.put("/siswa/:id", updateSiswa);
    g.del("/siswa/:id", deleteSiswa);
    g.patch("/siswa/:id/toggle-status", toggleStatusSiswa);
    g.post("/siswa/bulk-delete", bulkDeleteSiswa);
    g.post("/siswa/bulk-block", bulkBlockSiswa);
    g.post("/siswa/bulk-unblock", bulkUnblockSiswa);
    g.patch("/siswa/:id/reset-login", resetLoginSiswa);
    g.post("/siswa/bulk-reset-login", bulkResetLoginSiswa);
}

namespace {

// Both names must equal keys of the privilege map letter for letter; a name the map lacks would
// refuse everyone but admins.
constexpr const char* kSiswaPage = "/admin/peserta";
constexpr const char* kResetLoginPage = "/admin/ujian/reset-login";
constexpr const char* kSesiFormatError = "Format Sesi tidak valid. Gunakan format Sesi 1 hingga Sesi 10";

// The path id as a whole number; nullopt after answering 400 "Invalid ID".
// A number beyond the id range names no student and reads as 0.
std::optional<int> pathID(web::Context& c) {
    auto id = web::parseInteger(c.param("id"));
    if (!id) {
        c.error(400, "Invalid ID");
        return std::nullopt;
    }
    // Checked before the cast because a wider number could wrap onto a real id: 4294967297 would
    // become 1. The 0 lets the caller go on to its usual answer for a student that is not there.
    if (*id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(*id);
}

}  // namespace

// The left join keeps students without a group, whose group name then reads "-".
constexpr const char* kSiswaAktifSQL =
    "SELECT s.id, s.siswa_id, s.nama, s.group_id, s.level_id, s.program_id, COALESCE(g.nama, '-') AS group_nama "
    "FROM siswa s LEFT JOIN groups g ON g.id = s.group_id WHERE s.id = ANY($1::int[])";
// The extra condition also drops students without a group, since a NULL group_id matches no array
// element.
constexpr const char* kSiswaAktifInGroupsSQL =
    "SELECT s.id, s.siswa_id, s.nama, s.group_id, s.level_id, s.program_id, COALESCE(g.nama, '-') AS group_nama "
    "FROM siswa s LEFT JOIN groups g ON g.id = s.group_id WHERE s.id = ANY($1::int[]) AND s.group_id = ANY($2::int[])";

// Starts from the activity tracker's snapshot for the requested window and looks up names and
// groups in the database. Ids without a matching row, or outside an operator's groups, drop out
// there.
void getSiswaAktif(web::Context& c) {
    auto snapshot = middleware::GetActiveSiswa(middleware::activityWindowMinutes(c.req.query("minutes")));
    if (snapshot.empty()) {
        c.json(200, web::Json{{"data", web::Json::array()}, {"stats", web::Json{{"total", 0}}}});
        return;
    }
    std::vector<int> ids;
    for (const auto& [id, d] : snapshot) ids.push_back(id);
    db::Result r;
    try {
        // A null pointer means the caller has no group limit, which is why it selects between two
        // statements instead of passing an empty list: an empty list would match nobody.
        const auto* groups = operatorGroups(c);
        r = groups ? c.db->query(kSiswaAktifInGroupsSQL, db::intArray(ids), db::intArray(*groups))
                   : c.db->query(kSiswaAktifSQL, db::intArray(ids));
    } catch (const db::Error&) {
        c.error(500, "Error fetching data");
        return;
    }
    web::Json data = web::Json::array();
    // The three named activities start at 0 so that they appear in the reply even when nobody is
    // doing them.
    web::Json stats{{"exam", 0}, {"view_result", 0}, {"online", 0}, {"total", r.size()}};
    for (const auto& row : r) {
        auto it = snapshot.find(row["id"].asInt());
        if (it == snapshot.end()) continue;
        const auto& activity = it->second;
        web::Json j;
        j["id"] = row["id"].asInt();
        j["siswa_id"] = row["siswa_id"].str();
        j["nama"] = row["nama"].str();
        // Keeps a missing id as JSON null, so that a client can tell it from a real number; the
        // same goes for level and program.
        j["group_id"] = row["group_id"].isNull() ? web::Json() : web::Json(row["group_id"].asInt());
        j["level_id"] = row["level_id"].isNull() ? web::Json() : web::Json(row["level_id"].asInt());
        j["program_id"] = row["program_id"].isNull() ? web::Json() : web::Json(row["program_id"].asInt());
        j["group_nama"] = row["group_nama"].str();
        j["last_activity"] = config::rfc3339FromClock(activity.LastActivity);
        j["current_activity"] = activity.CurrentActivity;
        j["browser_info"] = activity.BrowserInfo;
        data.push_back(std::move(j));
        // An activity not preset above gets a null entry from the index operator, which is no
        // number, so its first student sets it to 1 and the second to 2.
        auto& count = stats[activity.CurrentActivity];
        count = count.is_number() ? count.get<long long>() + 1 : 1;
    }
    c.json(200, web::Json{{"data", std::move(data)}, {"stats", std::move(stats)}});
}

// Every column of the record but the block data, with the room's name.
constexpr const char* kSiswaSelectSQL =
    "SELECT s.id, s.siswa_id, s.nama, s.password_plain, s.level_id, s.group_id, s.program_id, s.ruang_id, "
    "r.nama AS ruang_nama, s.agama, s.status, s.photo_path, s.created_at, s.updated_at, s.sesi, s.last_activity, "
    "s.current_activity FROM siswa s LEFT JOIN ruang r ON r.id = s.ruang_id";
constexpr const char* kSiswaListOrderSQL =
    " ORDER BY s.level_id ASC NULLS LAST, s.group_id ASC NULLS LAST, s.nama ASC";

// Both query filters and the operator's groups are joined as conditions, so an operator asking for
// a group_id outside the assigned ones gets an empty list, not an error.
void getSiswaList(web::Context& c) {
    db::Where where;
    // Filter values go to the database as text; one that is not a number fails there.
    if (std::string level = c.req.query("level_id"); !level.empty()) where.add("s.level_id = " + where.bind(level));
    if (std::string group = c.req.query("group_id"); !group.empty()) where.add("s.group_id = " + where.bind(group));
    if (const auto* groups = operatorGroups(c))
        where.add("s.group_id = ANY(" + where.bind(db::intArray(*groups)) + "::int[])");

    // The WHERE text has to stand between the select and the ordering, and the parameters must
    // come from the same Where object so that values and placeholders match.
    const std::string sql = kSiswaSelectSQL + where.sql() + kSiswaListOrderSQL;

    db::Result r;
    try {
        r = c.db->exec(sql, where.params());
    } catch (const db::Error& e) {
        c.error(500, std::string("Gagal mengambil data siswa: ") + e.what());
        return;
    }
    web::Json data = web::Json::array();
    for (const auto& row : r) {
        // One row that cannot be read fails the whole request; the list is never sent with a
        // student silently missing.
        auto s = models::siswaFromRow(row);
        if (!s) {
            c.error(500, "Error saat scan data");
            return;
        }
        data.push_back(models::toJson(*s));
    }
    c.json(200, web::Json{{"data", std::move(data)}});
}

// The operator's groups are part of the query, so a student outside them gives no row and gets the
// same 404 as an id that does not exist. The record also stays unset when the row cannot be
// converted or the query throws.
void getSiswaById(web::Context& c) {
    auto id = pathID(c);
    if (!id) return;
    std::string sql = std::string(kSiswaSelectSQL) + " WHERE s.id = $1";
    std::vector<db::Param> params{db::toParam(*id)};
    if (const auto* groups = operatorGroups(c)) {
        sql += " AND s.group_id = ANY($2::int[])";
        params.push_back(db::intArray(*groups));
    }
    std::optional<models::Siswa> s;
    try {
        auto r = c.db->exec(sql, params);
        if (!r.empty()) s = models::siswaFromRow(r[0]);
    } catch (const db::Error&) {
    }
    if (!s) {
        c.error(404, "Siswa tidak ditemukan");
        return;
    }
    c.json(200, web::Json{{"data", models::toJson(*s)}});
}

namespace {

// The fields of a create body; ids and agama absent or null stay unset.
struct CreateSiswaRequest {
    std::string siswaID;
    std::string nama;
    std::string passwordPlain;
    // Optional, so that an id left out stays distinct from 0 and a student can be created without
    // a level, group, program or room.
    std::optional<long long> levelID, groupID, programID, ruangID;
    std::optional<std::string> agama;
    std::string sesi;
};

// The body of an update: every field counts, an absent one as 0 or "".
struct UpdateSiswaRequest {
    std::string nama;
    std::string passwordPlain;
    // The 0 for an absent id is what lets updateSiswa refuse a missing level, group or program
    // with one test for values up to 0.
    long long levelID = 0, groupID = 0, programID = 0, ruangID = 0;
    std::string agama;
    std::string sesi;
};

// A null body reads as an empty object; anything but an object throws.
web::Json bodyObject(const web::Context& c) {
    // All failures leave as BindError, the one type that the create, update and bulk readers turn
    // into a 400.
    auto body = c.jsonBody();
    if (!body) throw web::BindError("body is not valid JSON");
    if (body->is_null()) return web::Json::object();
    if (!body->is_object()) throw web::BindError("body is not an object");
    return *body;
}

// The first field that fails to bind ends the read, so the caller gets either a complete request
// or nullopt with the 400 already sent. After nullopt it must return without answering again.
std::optional<CreateSiswaRequest> readCreateRequest(web::Context& c) {
    try {
        const web::Json b = bodyObject(c);
        CreateSiswaRequest r;
        r.siswaID = web::getString(b, "siswa_id");
        r.nama = web::getString(b, "nama");
        r.passwordPlain = web::getString(b, "password_plain");
        r.levelID = web::optInt(b, "level_id");
        r.groupID = web::optInt(b, "group_id");
        r.programID = web::optInt(b, "program_id");
        r.ruangID = web::optInt(b, "ruang_id");
        r.agama = web::optString(b, "agama");
        r.sesi = web::getString(b, "sesi");
        return r;
    } catch (const web::BindError&) {
        c.error(400, "Invalid JSON");
        return std::nullopt;
    }
}

std::optional<UpdateSiswaRequest> readUpdateRequest(web::Context& c) {
    try {
        const web::Json b = bodyObject(c);
        web::optString(b, "siswa_id");  // the exam number never changes
        UpdateSiswaRequest r;
        r.nama = web::getString(b, "nama");
        r.passwordPlain = web::getString(b, "password_plain");
        r.levelID = web::optInt(b, "level_id").value_or(0);
        r.groupID = web::optInt(b, "group_id").value_or(0);
        r.programID = web::optInt(b, "program_id").value_or(0);
        r.ruangID = web::optInt(b, "ruang_id").value_or(0);
        r.agama = web::getString(b, "agama");
        r.sesi = web::getString(b, "sesi");
        return r;
    } catch (const web::BindError&) {
        c.error(400, "Invalid JSON");
        return std::nullopt;
    }
}

}  // namespace

// EXISTS yields exactly one row whatever the table holds, so createSiswa may read its first cell
// without testing for an empty result.
constexpr const char* kSiswaExistsSQL = "SELECT EXISTS (SELECT 1 FROM siswa WHERE siswa_id = $1)";
constexpr const char* kInsertSiswaSQL =
    "INSERT INTO siswa (siswa_id, nama, password_plain, level_id, group_id, program_id, ruang_id, agama, sesi, "
    "status, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, 'active', NOW(), NOW()) "
    "RETURNING id";

// Only the exam number, name and password are required here; updateSiswa asks for level, group and
// program as well. Each check answers and returns, so nothing is inserted unless all of them pass.
void createSiswa(web::Context& c) {
    if (!checkPagePrivilege(c, kSiswaPage)) return;
    auto req = readCreateRequest(c);
    if (!req) return;
    if (req->siswaID.empty() || req->nama.empty() || req->passwordPlain.empty()) {
        c.error(400, "Siswa ID, nama, dan password wajib diisi");
        return;
    }
    // Stands before the duplicate lookup, so an operator refused for the group gets the same
    // answer whether or not the exam number is taken.
    if (!groupInScope(c, req->groupID)) {
        refuseSiswaOutOfScope(c);
        return;
    }
    try {
        if (c.db->query(kSiswaExistsSQL, req->siswaID)[0][0].asBool()) {
            c.error(409, "Siswa ID sudah terdaftar");
            return;
        }
    } catch (const db::Error&) {
        c.error(500, "Error validasi duplikat");
        return;
    }
    // The default is filled in before validation, so an empty session passes as "Sesi 1" while any
    // other text has to satisfy isValidSesi.
    if (req->sesi.empty()) req->sesi = "Sesi 1";
    if (!models::isValidSesi(req->sesi)) {
        c.error(400, kSesiFormatError);
        return;
    }
    int id = 0;
    try {
        id = c.db->query(kInsertSiswaSQL, req->siswaID, req->nama, req->passwordPlain, req->levelID, req->groupID,
                         req->programID, req->ruangID, req->agama, req->sesi)[0][0]
                 .asInt();
    } catch (const db::Error& e) {
        // The lookup above and this insert are separate statements, so another request can take
        // the same number in between. The unique constraint then decides, and the client still
        // gets a 409 rather than a 500.
        if (e.uniqueViolation()) {
            c.error(409, "Siswa ID sudah ada (unique constraint)");
            return;
        }
        c.error(500, std::string("Gagal menyimpan data: ") + e.what());
        return;
    }
    c.json(201, web::Json{{"message", "Siswa berhasil ditambahkan"}, {"id", id}});
}

// The scope holds for the group before ($9) in the statement itself.
const std::string kUpdateSiswaSQL =
    "UPDATE siswa SET nama = $2, level_id = $3, group_id = $4, program_id = $5, ruang_id = $6, agama = $7, "
    "sesi = $8, updated_at = NOW() WHERE id = $1 AND " + groupInScopeCondition("group_id", 9);
// The password is $10, after the scope parameter, so that $1 to $9 mean the same in both
// statements. A new column has to keep this numbering in step with both query calls in
// updateSiswa.
const std::string kUpdateSiswaWithPasswordSQL =
    "UPDATE siswa SET nama = $2, level_id = $3, group_id = $4, program_id = $5, ruang_id = $6, agama = $7, "
    "sesi = $8, password_plain = $10, updated_at = NOW() WHERE id = $1 AND " + groupInScopeCondition("group_id", 9);

// Replaces the whole editable record rather than patching it, so a client has to send every field.
// The scope is tested twice: groupInScope judges the new group, and the WHERE clause judges the
// group the student is in now. Without both, an operator could move students out of the assigned
// groups or pull others in.
void updateSiswa(web::Context& c) {
    if (!checkPagePrivilege(c, kSiswaPage)) return;
    auto id = pathID(c);
    if (!id) return;
    auto req = readUpdateRequest(c);
    if (!req) return;
    if (req->nama.empty() || req->levelID <= 0 || req->groupID <= 0 || req->programID <= 0) {
        c.error(400, "Nama, Level, Group, dan Program wajib diisi");
        return;
    }
    // A request without a session does not keep the old one; it puts the student back into "Sesi
    // 1".
    if (req->sesi.empty()) req->sesi = "Sesi 1";
    if (!models::isValidSesi(req->sesi)) {
        c.error(400, kSesiFormatError);
        return;
    }
    // The group after the update lies in the scope too.
    if (!groupInScope(c, req->groupID)) {
        refuseSiswaOutOfScope(c);
        return;
    }
    // No room given (or 0) is a student without a room.
    const db::Param ruang = req->ruangID == 0 ? db::Param() : db::toParam(req->ruangID);
    db::Result r;
    try {
        // An empty password means "leave it": the first statement does not touch the column. In
        // the second the password comes last, after the operator's groups, to match $10.
        r = req->passwordPlain.empty()
                ? c.db->query(kUpdateSiswaSQL, *id, req->nama, req->levelID, req->groupID, req->programID, ruang,
                              req->agama, req->sesi, operatorGroupsParam(c))
                : c.db->query(kUpdateSiswaWithPasswordSQL, *id, req->nama, req->levelID, req->groupID,
                              req->programID, ruang, req->agama, req->sesi, operatorGroupsParam(c),
                              req->passwordPlain);
    } catch (const db::Error& e) {
        c.error(500, std::string("Gagal update siswa: ") + e.what());
        return;
    }
    if (r.affected() == 0) {  // no such student, or one outside the scope
        refuseSiswaOutOfScope(c);
        return;
    }
    c.json(200, web::Json{{"message", "Siswa berhasil diupdate"}});
}

// This string and the others like it are built during static initialization, before main runs, so
// groupInScopeCondition must not depend on a global of another file that may not be initialized
// yet.
const std::string kLockSiswaInScopeSQL =
    "SELECT 1 FROM siswa WHERE id = $1 AND " + groupInScopeCondition("group_id", 2) + " FOR UPDATE";
constexpr const char* kDeleteJawabanOfSiswaSQL = "DELETE FROM jawaban_ujian WHERE siswa_id = $1";
constexpr const char* kDeletePesertaOfSiswaSQL = "DELETE FROM peserta_ujian WHERE siswa_id = $1";
constexpr const char* kDeleteSiswaSQL = "DELETE FROM siswa WHERE id = $1";

// Clears the student's answers and exam attempts first, then the student. Every return before the
// commit leaves the transaction unfinished, which is what keeps those rows when the student cannot
// be deleted.
void deleteSiswa(web::Context& c) {
    if (!checkPagePrivilege(c, kSiswaPage)) return;
    auto id = pathID(c);
    if (!id) return;
    // One transaction: a refused student delete keeps the answers and attempts.
    try {
        db::Tx tx(*c.db);
        // Nothing of a student outside the scope is touched.
        if (operatorGroups(c) && tx.query(kLockSiswaInScopeSQL, *id, operatorGroupsParam(c)).empty()) {
            refuseSiswaOutOfScope(c);
            return;
        }
        // A failure here leaves rows that the student delete below reports.
        tx.tolerate([&] { tx.query(kDeleteJawabanOfSiswaSQL, *id); });
        // Tolerated separately, so that a failure with the answers does not skip the attempts. A
        // plain catch would not do: after a failed statement PostgreSQL refuses further ones in
        // that transaction until a rollback.
        tx.tolerate([&] { tx.query(kDeletePesertaOfSiswaSQL, *id); });
        // On false the reply has already been sent, so the handler only returns, and leaves
        // without committing.
        if (!deleteRow(c, tx, kDeleteSiswaSQL, *id,
                       {"Siswa tidak dapat dihapus karena sudah memiliki data ujian/nilai", "Siswa tidak ditemukan",
                        "Gagal menghapus siswa", "deleteSiswa"}))
            return;
        tx.commit();
    } catch (const db::Error& e) {
        config::logLine(std::string("deleteSiswa: ") + e.what());
        c.error(500, "Gagal menghapus siswa");
        return;
    }
    c.json(200, web::Json{{"message", "Siswa berhasil dihapus"}});
}

// Read under a row lock: two toggles of one student at the same time flip it
// twice instead of both writing what one earlier read gave.
const std::string kSiswaStatusSQL =
    "SELECT status FROM siswa WHERE id = $1 AND " + groupInScopeCondition("group_id", 2) + " FOR UPDATE";
constexpr const char* kSetSiswaStatusSQL =
    "UPDATE siswa SET status = $2, blocked_at = $3, updated_at = NOW() WHERE id = $1";

// Reads the status under a lock, works out the opposite and writes it in the same transaction. The
// lock lasts until the commit, so a second toggle waits and then sees the new status.
void toggleStatusSiswa(web::Context& c) {
    if (!checkPagePrivilege(c, kSiswaPage)) return;
    // The id text goes to the database as it is; a non-number fails like a missing row.
    const std::string id = c.param("id");
    // Optional so that it can be opened inside the first try block and still be alive in the
    // second. Failures while reading are answered 404, failures while writing 500.
    std::optional<db::Tx> tx;
    std::string status;
    try {
        tx.emplace(*c.db);
        auto r = tx->query(kSiswaStatusSQL, id, operatorGroupsParam(c));
        // Thrown only to reach the handler below, so that a missing row and a failed query share
        // one 404.
        if (r.empty()) throw db::Error("no row");  // or a student outside the scope
        status = r[0][0].str();
    } catch (const db::Error&) {
        c.error(404, "Siswa tidak ditemukan");
        return;
    }
    // Only "blocked" leads back to "active"; every other status becomes "blocked".
    const bool unblock = status == "blocked";
    const std::string newStatus = unblock ? "active" : "blocked";
    // Unblocking clears blocked_at with NULL. Blocking stamps it from the application's local
    // clock, while updated_at in the same statement comes from the database.
    const db::Param blockedAt = unblock ? db::Param() : db::Param(config::formatDbTimestamp(config::nowLocal()));
    try {
        tx->query(kSetSiswaStatusSQL, id, newStatus, blockedAt);
        tx->commit();
    } catch (const db::Error&) {
        c.error(500, "Gagal mengubah status siswa");
        return;
    }
    c.json(200, web::Json{{"message", "Status siswa berhasil diubah"}, {"new_status", newStatus}});
}

namespace {

// The ids of a bulk body; nullopt after answering its 400.
std::optional<std::vector<int>> readBulkIDs(web::Context& c) {
    std::vector<int> ids;
    try {
        const web::Json b = bodyObject(c);
        ids = web::getIntList(b, "ids");
        // The list reader narrows to int; a wider value would name another student.
        constexpr double kLow = std::numeric_limits<int>::min(), kHigh = std::numeric_limits<int>::max();
        // One id out of range refuses the whole request. Narrowed, 4294967303 would become 7. A
        // double holds both limits exactly, so 2147483647 passes and 2147483648 does not. The
        // guard matters because at() throws on a missing key, with a type the handler below does
        // not catch.
        if (!ids.empty())
            for (const auto& e : b.at("ids"))
                if (e.get<double>() < kLow || e.get<double>() > kHigh) throw web::BindError("ids: out of range");
    } catch (const web::BindError&) {
        c.error(400, "Invalid request body");
        return std::nullopt;
    }
    if (ids.empty()) {
        c.error(400, "IDs tidak boleh kosong");
        return std::nullopt;
    }
    return ids;
}

// The two numbers may differ, because requested_ids is the length of the list as sent. For ids 5,
// 5 and 9 where 9 does not exist, the count is 1 and requested_ids is 3.
web::Json bulkReply(const char* message, const char* countKey, long long count, const std::vector<int>& ids) {
    return web::Json{{"message", message}, {countKey, count}, {"requested_ids", ids.size()}};
}

}  // namespace

// The listed students inside the scope, locked until the deletes are done.
const std::string kLockSiswaListInScopeSQL =
    "SELECT id FROM siswa WHERE id = ANY($1::int[]) AND " + groupInScopeCondition("group_id", 2) + " FOR UPDATE";
constexpr const char* kDeleteJawabanOfSiswaListSQL = "DELETE FROM jawaban_ujian WHERE siswa_id = ANY($1::int[])";
constexpr const char* kDeletePesertaOfSiswaListSQL = "DELETE FROM peserta_ujian WHERE siswa_id = ANY($1::int[])";
constexpr const char* kDeleteSiswaListSQL = "DELETE FROM siswa WHERE id = ANY($1::int[])";

// Works like deleteSiswa on a list, all or nothing for the students in scope. Those outside an
// operator's groups are left out without an error and show only as a lower deleted_count.
void bulkDeleteSiswa(web::Context& c) {
    if (!checkPagePrivilege(c, kSiswaPage)) return;
    auto ids = readBulkIDs(c);
    if (!ids) return;
    db::Param idList = db::intArray(*ids);
    long long deleted = 0;
    // One transaction: when one student is still referenced nothing is removed.
    try {
        db::Tx tx(*c.db);
        // Replaces the list with the ids that were found and locked, so the three deletes below
        // need no scope condition of their own. With none in scope the list is empty, nothing
        // matches and the reply is a 200 with count 0.
        if (operatorGroups(c)) {
            std::vector<int> inScope;
            for (const auto& row : tx.query(kLockSiswaListInScopeSQL, idList, operatorGroupsParam(c)))
                inScope.push_back(row[0].asInt());
            idList = db::intArray(inScope);
        }
        // A failure here leaves rows that the student delete below reports.
        tx.tolerate([&] { tx.query(kDeleteJawabanOfSiswaListSQL, idList); });
        tx.tolerate([&] { tx.query(kDeletePesertaOfSiswaListSQL, idList); });
        // The inner try singles out a student still referenced by other rows, which is a 409.
        // Other errors are thrown on to the outer handler for the 500. Both ways skip the commit,
        // so the answers and attempts stay too.
        try {
            deleted = tx.query(kDeleteSiswaListSQL, idList).affected();
        } catch (const db::Error& e) {
            if (e.foreignKeyViolation()) {
                c.error(409, "Beberapa siswa tidak dapat dihapus karena sudah memiliki data ujian/nilai");
                return;
            }
            throw;
        }
        tx.commit();
    } catch (const db::Error& e) {
        c.error(500, std::string("Gagal menghapus siswa: ") + e.what());
        return;
    }
    // Passes the ids as requested, not the narrowed list, so the client can see that some were
    // left out.
    c.json(200, bulkReply("Siswa berhasil dihapus", "deleted_count", deleted, *ids));
}

const std::string kBulkBlockSiswaSQL =
    "UPDATE siswa SET status = 'blocked', updated_at = NOW() WHERE id = ANY($1::int[]) AND " +
    groupInScopeCondition("group_id", 2);

// A single UPDATE takes effect for all matching students or for none, so no explicit transaction
// is needed. Unknown ids and students outside the scope match no row. One who is already blocked
// still counts, since the condition does not look at the status.
void bulkBlockSiswa(web::Context& c) {
    if (!checkPagePrivilege(c, kSiswaPage)) return;
    auto ids = readBulkIDs(c);
    if (!ids) return;
    long long blocked = 0;
    try {
        blocked = c.db->query(kBulkBlockSiswaSQL, db::intArray(*ids), operatorGroupsParam(c)).affected();
    } catch (const db::Error& e) {
        c.error(500, std::string("Gagal memblokir siswa: ") + e.what());
        return;
    }
    c.json(200, bulkReply("Siswa berhasil diblokir", "blocked_count", blocked, *ids));
}

const std::string kBulkUnblockSiswaSQL =
    "UPDATE siswa SET status = 'active', updated_at = NOW() WHERE id = ANY($1::int[]) AND " +
    groupInScopeCondition("group_id", 2);

// Mirrors bulkBlockSiswa: matching students become "active" whatever their status was, and those
// already active are counted as well.
void bulkUnblockSiswa(web::Context& c) {
    if (!checkPagePrivilege(c, kSiswaPage)) return;
    auto ids = readBulkIDs(c);
    if (!ids) return;
    long long unblocked = 0;
    try {
        unblocked = c.db->query(kBulkUnblockSiswaSQL, db::intArray(*ids), operatorGroupsParam(c)).affected();
    } catch (const db::Error& e) {
        c.error(500, std::string("Gagal meng-unblokir siswa: ") + e.what());
        return;
    }
    c.json(200, bulkReply("Siswa berhasil di-unblokir", "unblocked_count", unblocked, *ids));
}

const std::string kResetLoginSiswaSQL =
    "UPDATE siswa SET last_activity = NULL, current_activity = NULL, updated_at = NOW() WHERE id = $1 AND " +
    groupInScopeCondition("group_id", 2);

// Clears the activity in two places, the student's row and the tracker. It checks its own page, so
// a role can be allowed to reset logins without being allowed to edit students.
void resetLoginSiswa(web::Context& c) {
    if (!checkPagePrivilege(c, kResetLoginPage)) return;
    auto id = pathID(c);
    if (!id) return;
    {
        // Lives until the closing brace, so that no activity sync falls between the UPDATE and the
        // clearing of the tracker; one that did could put the old activity back into the row.
        auto hold = middleware::holdActivitySync();
        long long reset = 0;
        try {
            reset = c.db->query(kResetLoginSiswaSQL, *id, operatorGroupsParam(c)).affected();
        } catch (const db::Error&) {
            // Returns before the tracker is touched, so after a failed update neither place has
            // been reset.
            c.error(500, "Gagal mereset login siswa");
            return;
        }
        // Without a limit an id of no student is answered as reset, as before.
        if (reset == 0 && operatorGroups(c)) {
            refuseSiswaOutOfScope(c);
            return;
        }
        middleware::ClearSiswaActivity(*id);
    }
    c.json(200, web::Json{{"message", "Login siswa berhasil direset"}});
}

// RETURNING gives the ids that were really updated, which bulkResetLoginSiswa needs to pick the
// tracker entries a limited caller may clear.
const std::string kBulkResetLoginSiswaSQL =
    "UPDATE siswa SET last_activity = NULL, current_activity = NULL, updated_at = NOW() WHERE id = ANY($1::int[]) "
    "AND " + groupInScopeCondition("group_id", 2) + " RETURNING id";

void bulkResetLoginSiswa(web::Context& c) {
    if (!checkPagePrivilege(c, kResetLoginPage)) return;
    auto ids = readBulkIDs(c);
    if (!ids) return;
    long long reset = 0;
    {
        // Covers the whole loop below as well as the query, for the same reason as in
        // resetLoginSiswa. The reply is sent after the block, once the hold is released.
        auto hold = middleware::holdActivitySync();
        std::unordered_set<int> done;
        try {
            for (const auto& row : c.db->query(kBulkResetLoginSiswaSQL, db::intArray(*ids), operatorGroupsParam(c)))
                done.insert(row[0].asInt());
        } catch (const db::Error& e) {
            c.error(500, std::string("Gagal mereset login siswa: ") + e.what());
            return;
        }
        // Counts updated rows, not cleared tracker entries. For a caller without a group limit, an
        // id with no student is still cleared below but is not part of this number.
        reset = static_cast<long long>(done.size());
        // In body order; a limited caller clears only the students it reset.
        for (int id : *ids)
            if (!operatorGroups(c) || done.count(id)) middleware::ClearSiswaActivity(id);
    }
    c.json(200, bulkReply("Login siswa berhasil direset", "reset_count", reset, *ids));
}
