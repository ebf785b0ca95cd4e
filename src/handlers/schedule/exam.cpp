// Exam scheduling: exams with their targeting and co-owners, participants and
// the switches; the monitoring, marking and results tables take their places
// in this one.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/timezone.h"
#include "db/tx.h"
#include "handlers/admin/privilege.h"
#include "handlers/operator_scope.h"
#include "handlers/routes.h"
#include "handlers/schedule/exam_access.h"
#include "middleware/auth.h"
#include "models/peserta_ujian.h"
#include "models/ujian.h"
#include "util/exam_time.h"
#include "util/token_code.h"
#include "web/bind.h"
#include "web/http.h"

namespace {
// These handlers are declared ahead so that the route table can open the file. They are defined in
// the same unnamed namespace further down, which keeps them local to this file; a definition left
// outside that namespace would declare a different function.
void getJadwalList(web::Context& c);
void getJadwalById(web::Context& c);
void createJadwal(web::Context& c);
void updateJadwal(web::Context& c);
void deleteJadwal(web::Context& c);
void bulkDeleteJadwal(web::Context& c);
void getPesertaList(web::Context& c);
void assignPeserta(web::Context& c);
void removePeserta(web::Context& c);
void generateTokens(web::Context& c);
void publishJadwal(web::Context& c);
void startJadwal(web::Context& c);
void finishJadwal(web::Context& c);
void getJadwalCollaborators(web::Context& c);
void addJadwalCollaborator(web::Context& c);
void removeJadwalCollaborator(web::Context& c);
void toggleJadwalActive(web::Context& c);
void updateSesi(web::Context& c);
void getJadwalTokens(web::Context& c);
}  // namespace

// Literal paths stand before the ":id" routes they would otherwise meet.
void RegisterExamRoutes(web::App& app) {
    // The AdminAuth middleware belongs to the group, so it also covers the routes that the
    // monitor, marking, score and statistics tables add below, since they receive this same group.
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.get("/jadwal", getJadwalList);
    g.get("/jadwal/:id", getJadwalById);
    g.post("/jadwal", createJadwal);
    g.put("/jadwal/:id", updateJadwal);
    g.del("/jadwal/:id", deleteJadwal);
    g.post("/jadwal/bulk-delete", bulkDeleteJadwal);
    g.get("/jadwal/:id/peserta", getPesertaList);
    g.post("/jadwal/:id/peserta", assignPeserta);
    g.del("/jadwal/:id/peserta/:siswaId", removePeserta);
    g.post("/jadwal/:id/generate-tokens", generateTokens);
    g.patch("/jadwal/:id/publish", publishJadwal);
    g.patch("/jadwal/:id/start", startJadwal);
    g.patch("/jadwal/:id/finish", finishJadwal);
    // These four tables register at this point in the order, before the co-owner and switch
    // routes. As the first match answers, moving the calls changes which handler wins wherever two
    // patterns overlap.
    RegisterMonitorRoutes(g);
    RegisterKoreksiRoutes(g);
    RegisterNilaiRoutes(g);
    RegisterStatistikRoutes(g);
    g.get("/jadwal/:id/collaborators", getJadwalCollaborators);
    g.post("/jadwal/:id/collaborators", addJadwalCollaborator);
    g.del("/jadwal/:id/collaborators/:userId", removeJadwalCollaborator);
    g.patch("/jadwal/:id/toggle-active", toggleJadwalActive);
    g.patch("/jadwal/:id/sesi", updateSesi);
    g.get("/jadwal/:id/tokens", getJadwalTokens);
}

namespace {

// The page under which checkPagePrivilege judges the caller. The handlers here that change data
// test it before anything else; the reading ones do not, and narrow by exam reach or operator
// groups where they narrow at all.
constexpr const char* kJadwalPage = "/admin/jadwal";

// Decides where an exam's targeting is stored. For "umum" and "agama" it is rows in ujian_group,
// for "spesifik" it is rows in peserta_ujian; with another value, "" included, create and update
// write neither.
bool targetsGroups(const std::string& pesertaType) { return pesertaType == "umum" || pesertaType == "agama"; }

// Body of create and update. A missing key takes its empty value; a value of
// the wrong type makes the body unreadable.
struct JadwalRequest {
    std::string title;
    // Optional, so that an absent name is stored as NULL and not as an empty text; agama below
    // works the same way.
    std::optional<std::string> eventNama;
    int bankID = 0;
    std::string sesi;
    std::string pesertaType;
    std::optional<std::string> agama;
    // Read only when targetsGroups accepts pesertaType. siswaIDs is read only for "spesifik", so a
    // list that does not fit the type is ignored without an error.
    std::vector<int> groupIDs;
    std::vector<int> siswaIDs;
    // Kept as sent; checkWindow parses both times and supplies the text that is stored.
    std::string startTime;
    std::string endTime;
    int durasi = 0;
    int minDurasi = 0;
    bool isRandomized = false;
    bool randomizeOpsi = false;
    bool useToken = false;
    bool allowUnanswered = false;
    bool showScore = false;
    bool showExplanation = false;
    // Create applies this list at once. Update applies it only when the caller passes examIsOwn,
    // and otherwise leaves the stored co-owners as they are.
    std::vector<int> collaboratorIDs;
};

// Gives nullopt for a body that is absent, unparsable or not an object, and for a value of the
// wrong type; the callers turn each case into the same 400. One bad value rejects the whole body:
// a text in "durasi" does not save the exam with a duration of 0. Nothing here checks ranges or
// whether the title is empty.
std::optional<JadwalRequest> readJadwalRequest(const web::Context& c) {
    auto body = c.jsonBody();
    if (!body || !body->is_object()) return std::nullopt;
    const web::Json& b = *body;
    try {
        JadwalRequest r;
        r.title = web::getString(b, "title");
        r.eventNama = web::optString(b, "event_nama");
        r.bankID = web::getInt(b, "bank_id");
        r.sesi = web::getString(b, "sesi");
        r.pesertaType = web::getString(b, "peserta_type");
        r.agama = web::optString(b, "agama");
        r.groupIDs = web::getIntList(b, "group_ids");
        r.siswaIDs = web::getIntList(b, "siswa_ids");
        r.startTime = web::getString(b, "start_time");
        r.endTime = web::getString(b, "end_time");
        r.durasi = web::getInt(b, "durasi");
        r.minDurasi = web::getInt(b, "min_durasi");
        r.isRandomized = web::getBool(b, "is_randomized");
        r.randomizeOpsi = web::getBool(b, "randomize_opsi");
        r.useToken = web::getBool(b, "use_token");
        r.allowUnanswered = web::getBool(b, "allow_unanswered");
        r.showScore = web::getBool(b, "show_score");
        r.showExplanation = web::getBool(b, "show_explanation");
        r.collaboratorIDs = web::getIntList(b, "collaborator_ids");
        return r;
    } catch (const web::BindError&) {
        return std::nullopt;
    }
}

// Holds the times after parsing, in one fixed format, so the SQL does not depend on which accepted
// input format the client used.
struct ExamWindow {
    std::string start;  // database text of the wall clock
    std::string end;
};

// The time checks shared by create and update; answers the refusal itself.
std::optional<ExamWindow> checkWindow(web::Context& c, const JadwalRequest& r) {
    // The start is checked first, so a request with two unreadable times reports only start_time.
    auto start = util::parseWaktu(r.startTime);
    if (!start) {
        c.error(400, "Format start_time tidak valid");
        return std::nullopt;
    }
    auto end = util::parseWaktu(r.endTime);
    if (!end) {
        c.error(400, "Format end_time tidak valid");
        return std::nullopt;
    }
    // Both times are read as wall clock in the application's timezone before they are compared.
    // Only an end earlier than the start is refused; equal times pass.
    if (config::InterpretAsAppTimezone(*end) < config::InterpretAsAppTimezone(*start)) {
        c.error(400, "End time harus setelah start time");
        return std::nullopt;
    }
    // Formats the parsed values themselves, not the converted ones: the timezone reading above
    // serves the comparison only, and the columns keep the wall clock the user typed.
    return ExamWindow{config::formatDbTimestamp(*start), config::formatDbTimestamp(*end)};
}

constexpr const char* kBankMapelSQL = "SELECT mapel_id FROM bank_soal WHERE id = $1";

// The exam's subject follows its bank; NULL when the bank has none or is unknown.
std::optional<int> bankMapel(db::Pool& pool, int bankID) {
    // A failed lookup is treated like a bank without a subject, so it does not stop the save. On
    // update this means that mapel_id is overwritten with NULL in that case, because the statement
    // sets the column every time.
    try {
        auto r = pool.query(kBankMapelSQL, bankID);
        if (r.empty()) return std::nullopt;
        return r[0][0].optInt();
    } catch (const db::Error&) {
        return std::nullopt;
    }
}

// Returns a std::string so that a literal prefix can stand to the left of the plus sign; with the
// bare what() pointer the callers would be adding two pointers, which does not compile.
std::string dbText(const db::Error& e) { return e.what(); }

// Used on create. A group listed twice in the request adds one row and raises no error where the
// pair is unique.
constexpr const char* kInsertGroupSQL =
    "INSERT INTO ujian_group (ujian_id, group_id) VALUES ($1, $2) ON CONFLICT DO NOTHING";
// Used on update and, unlike the create statement, without a conflict clause: a pair that breaks a
// unique constraint raises an error, and insertEach then ends the update with a 500. The earlier
// rows are deleted first in the same transaction, so the exam's former groups do not collide with
// the new list.
constexpr const char* kReplaceGroupSQL = "INSERT INTO ujian_group (ujian_id, group_id) VALUES ($1, $2)";
// Shared by create, update and assignPeserta. On a conflict the existing row stays untouched, with
// its status and token, so naming a student again does not send a started participant back to
// 'not_started'.
constexpr const char* kInsertPesertaSQL =
    "INSERT INTO peserta_ujian (ujian_id, siswa_id, status, created_at) VALUES ($1, $2, 'not_started', NOW()) "
    "ON CONFLICT DO NOTHING";
// Co-owners that name no staff user are passed over.
constexpr const char* kInsertCollaboratorsSQL =
    "INSERT INTO jadwal_collaborators (jadwal_id, user_id) SELECT $1, u.id FROM users u "
    "WHERE u.id = ANY($2::int[]) ON CONFLICT DO NOTHING";
// First half of replacing the co-owners on update; kInsertCollaboratorsSQL then writes the new
// list.
constexpr const char* kDeleteCollaboratorsSQL = "DELETE FROM jadwal_collaborators WHERE jadwal_id = $1";

// Inserts one row per id; on the first failure answers 500 with the prefix
// and the database's text and returns false.
bool insertEach(web::Context& c, db::Tx& tx, const char* sql, int ujianID, const std::vector<int>& ids,
                const char* failure) {
    // An empty list runs no statement and returns true. After a failure the loop must stop and the
    // caller must return without committing, because PostgreSQL refuses further statements in a
    // transaction in which one has failed.
    for (int id : ids) {
        try {
            tx.query(sql, ujianID, id);
        } catch (const db::Error& e) {
            c.error(500, failure + dbText(e));
            return false;
        }
    }
    return true;
}

// ------------------------------------------------------------ list, detail

constexpr const char* kJadwalListSQL =
    "SELECT u.id, u.title, u.event_nama, u.bank_id, u.mapel_id, u.start_time, u.end_time, u.durasi, u.sesi, "
    "u.peserta_type, NULL::text AS agama, u.use_token, u.min_durasi, u.is_randomized, u.randomize_opsi, "
    "u.allow_unanswered, u.show_score, u.show_explanation, u.is_active, u.created_at, "
    "NULL::timestamp AS updated_at, u.created_by, u.status, bs.title AS bank_title, m.nama AS mapel_nama "
    "FROM ujian u LEFT JOIN bank_soal bs ON u.bank_id = bs.id LEFT JOIN mapel m ON u.mapel_id = m.id "
    "WHERE 1=1";

// Builds the query in steps. An administrator gets every exam, other callers only those that
// examReachCondition lets through, and the two query parameters narrow the result further. The
// base statement ends in WHERE 1=1, so each filter can simply append its own AND.
void getJadwalList(web::Context& c) {
    std::string sql = kJadwalListSQL;
    std::vector<db::Param> args;
    if (!isAdminCaller(c)) {
        // The value is pushed before its placeholder is written, so args.size() is already the
        // number it needs. For a non-admin who sends both filters, the user id is $1, sesi is $2
        // and is_active is $3; for an administrator who sends only is_active, that value is $1.
        // Pushing after the text would shift every number by one.
        args.push_back(db::toParam(c.userID.value_or(0)));
        sql += " AND " + examReachCondition("u", static_cast<int>(args.size()));
    }
    std::string sesi = c.req.query("sesi");
    if (!sesi.empty()) {
        args.push_back(sesi);
        sql += fmt::format(" AND u.sesi = ${}", args.size());
    }
    std::string active = c.req.query("is_active");
    if (!active.empty()) {
        // Any value other than the exact text "true" asks for inactive exams; only an absent or
        // empty parameter leaves the filter out.
        args.push_back(db::toParam(active == "true"));
        sql += fmt::format(" AND u.is_active = ${}", args.size());
    }
    // The id settles the order of exams that start at the same moment, so repeated calls list them
    // alike.
    sql += " ORDER BY u.start_time DESC, u.id DESC";

    db::Result r;
    try {
        r = c.db->exec(sql, args);
    } catch (const db::Error&) {
        c.error(500, "Gagal mengambil data jadwal");
        return;
    }
    web::Json data = web::Json::array();
    for (auto row : r) {
        web::Json j = models::toJson(models::ujianFromRow(row));
        // The bank and subject are left-joined, so an exam without them still appears, with JSON
        // null in place of the name. These two keys are added here because they come from the
        // joined tables and not from ujian.
        j["bank_title"] = row["bank_title"].isNull() ? web::Json() : web::Json(row["bank_title"].str());
        j["mapel_nama"] = row["mapel_nama"].isNull() ? web::Json() : web::Json(row["mapel_nama"].str());
        data.push_back(std::move(j));
    }
    c.json(200, {{"data", std::move(data)}});
}

constexpr const char* kJadwalDetailSQL =
    "SELECT u.id, u.title, u.event_nama, u.bank_id, u.mapel_id, u.start_time, u.end_time, u.durasi, u.sesi, "
    "u.peserta_type, u.agama, u.use_token, u.min_durasi, u.is_randomized, u.randomize_opsi, u.allow_unanswered, "
    "u.show_score, u.show_explanation, u.is_active, u.created_at, NULL::timestamp AS updated_at, u.created_by, "
    "u.status FROM ujian u WHERE u.id = $1";
constexpr const char* kJadwalGroupIDsSQL = "SELECT group_id FROM ujian_group WHERE ujian_id = $1";
constexpr const char* kJadwalSiswaIDsSQL = "SELECT siswa_id FROM peserta_ujian WHERE ujian_id = $1";

// Runs a statement that takes the exam id as $1 and returns one integer column, which is how the
// group and student lists share this code.
web::Json idList(db::Pool& pool, const char* sql, int ujianID) {
    web::Json ids = web::Json::array();
    try {
        for (auto row : pool.query(sql, ujianID)) ids.push_back(row[0].asInt());
    } catch (const db::Error&) {
        // An unreadable list answers empty.
    }
    return ids;
}

void getJadwalById(web::Context& c) {
    int id = c.paramInt("id");
    db::Result r;
    try {
        if (isAdminCaller(c)) {
            r = c.db->query(kJadwalDetailSQL, id);
        } else {
            // The condition's placeholder can be fixed at 2, since the exam id is always $1 here.
            // The text therefore never varies and is built once, on the first call by a non-admin.
            static const std::string sql = std::string(kJadwalDetailSQL) + " AND " + examReachCondition("u", 2);
            r = c.db->query(sql, id, c.userID.value_or(0));
        }
    } catch (const db::Error&) {
        // A database error is turned into an empty result, so it gets the same 404 as a missing
        // exam or one outside the caller's reach.
        r = db::Result();
    }
    if (r.empty()) {
        c.error(404, "Jadwal tidak ditemukan");
        return;
    }
    models::Ujian u = models::ujianFromRow(r[0]);
    web::Json reply{{"data", models::toJson(u)}};
    // The reply carries group_ids or siswa_ids to match how the exam is targeted, never both;
    // another peserta_type gets neither key. A client that edits the exam must send the list back,
    // because update replaces the stored targeting with what it receives.
    if (targetsGroups(u.pesertaType)) {
        reply["group_ids"] = idList(*c.db, kJadwalGroupIDsSQL, id);
    } else if (u.pesertaType == "spesifik") {
        reply["siswa_ids"] = idList(*c.db, kJadwalSiswaIDsSQL, id);
    }
    c.json(200, reply);
}

// ---------------------------------------------------------- create, update

constexpr const char* kInsertJadwalSQL =
    "INSERT INTO ujian (title, event_nama, bank_id, mapel_id, start_time, end_time, durasi, sesi, peserta_type, "
    "agama, use_token, min_durasi, is_randomized, randomize_opsi, allow_unanswered, show_score, show_explanation, "
    "is_active, created_by, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, false, $18, NOW(), NOW()) "
    "RETURNING id";

// The exam row, its targeting and its co-owners go in together: a failed
// group insert must not leave an exam without groups, which every student
// would see once it is switched on.
void createJadwal(web::Context& c) {
    // The body, the window and the subject are dealt with before the transaction opens, so a
    // refused request writes nothing. From there on, each error path returns before commit.
    if (!checkPagePrivilege(c, kJadwalPage)) return;
    auto req = readJadwalRequest(c);
    if (!req) {
        c.error(400, "Invalid JSON");
        return;
    }
    auto window = checkWindow(c, *req);
    if (!window) return;
    auto mapel = bankMapel(*c.db, req->bankID);

    db::Tx tx(*c.db);
    int id = 0;
    try {
        // The argument order must follow the column list exactly. is_active is a literal false in
        // the statement, so a new exam stays switched off until toggleJadwalActive turns it on,
        // and status is not set, which leaves it to the column's default.
        auto r = tx.query(kInsertJadwalSQL, req->title, req->eventNama, req->bankID, mapel, window->start,
                          window->end, req->durasi, req->sesi, req->pesertaType, req->agama, req->useToken,
                          req->minDurasi, req->isRandomized, req->randomizeOpsi, req->allowUnanswered,
                          req->showScore, req->showExplanation, c.userID.value_or(0));
        id = r[0][0].asInt();
    } catch (const db::Error& e) {
        c.error(500, "Gagal membuat jadwal: " + dbText(e));
        return;
    }
    // Only one kind of targeting is written. With "umum" and groups 3 and 5, two ujian_group rows
    // are added and siswa_ids is ignored; with "spesifik" and students 8 and 9, two participants
    // are added as 'not_started'.
    if (targetsGroups(req->pesertaType)) {
        if (!insertEach(c, tx, kInsertGroupSQL, id, req->groupIDs, "Gagal assign group: ")) return;
    } else if (req->pesertaType == "spesifik") {
        if (!insertEach(c, tx, kInsertPesertaSQL, id, req->siswaIDs, "Gagal assign siswa: ")) return;
    }
    try {
        // The co-owners are written last, once the id is known and the targeting is in. Nothing of
        // the exam is stored until the commit on the next line.
        tx.tolerate([&] { tx.query(kInsertCollaboratorsSQL, id, db::intArray(req->collaboratorIDs)); });
        tx.commit();
    } catch (const db::Error& e) {
        c.error(500, "Gagal membuat jadwal: " + dbText(e));
        return;
    }
    c.json(201, {{"message", "Jadwal berhasil ditambahkan"}, {"id", id}});
}

constexpr const char* kUpdateJadwalSQL =
    "UPDATE ujian SET title = $1, event_nama = $2, bank_id = $3, mapel_id = $4, start_time = $5, end_time = $6, "
    "durasi = $7, sesi = $8, peserta_type = $9, agama = $10, use_token = $11, min_durasi = $12, "
    "is_randomized = $13, randomize_opsi = $14, allow_unanswered = $15, show_score = $16, "
    "show_explanation = $17, updated_at = NOW() WHERE id = $18";
constexpr const char* kDeleteGroupsSQL = "DELETE FROM ujian_group WHERE ujian_id = $1";
// The comparison with ALL holds when siswa_id differs from every id in the list, so listed
// students are kept. The status test protects those who have already begun.
constexpr const char* kDeleteUnlistedPesertaSQL =
    "DELETE FROM peserta_ujian WHERE ujian_id = $1 AND status = 'not_started' AND siswa_id != ALL($2::int[])";
constexpr const char* kDeleteWaitingPesertaSQL =
    "DELETE FROM peserta_ujian WHERE ujian_id = $1 AND status = 'not_started'";

// One transaction: the groups are deleted and inserted again, and a bad group
// id must not leave the exam open to every student.
void updateJadwal(web::Context& c) {
    if (!checkPagePrivilege(c, kJadwalPage)) return;
    int id = c.paramInt("id");
    auto req = readJadwalRequest(c);
    if (!req) {
        c.error(400, "Invalid JSON");
        return;
    }
    auto window = checkWindow(c, *req);
    if (!window) return;
    // Co-owners can pass this test and edit the exam. An exam outside the caller's reach answers
    // 404, the same as one that does not exist.
    if (!examInReach(c, id)) {
        c.error(404, "Jadwal tidak ditemukan");
        return;
    }
    auto mapel = bankMapel(*c.db, req->bankID);
    // Ownership is settled before the transaction begins and kept for the co-owner step at the
    // end.
    bool own = examIsOwn(c, id);  // co-owners may not change the co-owner list

    db::Tx tx(*c.db);
    try {
        // is_active, status and created_by are not among the columns set here, so an edit neither
        // switches the exam on or off nor moves its status nor changes its creator.
        auto r = tx.query(kUpdateJadwalSQL, req->title, req->eventNama, req->bankID, mapel, window->start,
                          window->end, req->durasi, req->sesi, req->pesertaType, req->agama, req->useToken,
                          req->minDurasi, req->isRandomized, req->randomizeOpsi, req->allowUnanswered,
                          req->showScore, req->showExplanation, id);
        if (r.affected() == 0) {  // deleted since the reach test
            c.error(404, "Jadwal tidak ditemukan");
            return;
        }
    } catch (const db::Error& e) {
        c.error(500, "Gagal update jadwal: " + dbText(e));
        return;
    }
    try {
        // The old groups go whatever the new type is. An exam changed from "umum" to "spesifik"
        // must not keep group rows from its former targeting.
        tx.query(kDeleteGroupsSQL, id);
    } catch (const db::Error& e) {
        c.error(500, "Gagal hapus group lama: " + dbText(e));
        return;
    }
    if (targetsGroups(req->pesertaType)) {
        if (!insertEach(c, tx, kReplaceGroupSQL, id, req->groupIDs, "Gagal assign group: ")) return;
    } else if (req->pesertaType == "spesifik") {
        // New students are added before the unlisted ones are removed. Say students 1, 2 and 3 are
        // enrolled and 2 has started: sending 3 and 4 adds 4, leaves the existing row of 3 alone,
        // removes 1 and keeps 2. This branch runs only for "spesifik"; the other types leave
        // peserta_ujian as it is.
        if (!insertEach(c, tx, kInsertPesertaSQL, id, req->siswaIDs, "Gagal assign siswa: ")) return;
        // Students who have started keep their rows.
        try {
            if (req->siswaIDs.empty())
                tx.query(kDeleteWaitingPesertaSQL, id);
            else
                tx.query(kDeleteUnlistedPesertaSQL, id, db::intArray(req->siswaIDs));
        } catch (const db::Error& e) {
            c.error(500, "Gagal hapus siswa lama: " + dbText(e));
            return;
        }
    }
    try {
        // For a co-owner the submitted list is passed over silently and the rest of the edit is
        // still saved.
        if (own) {
            tx.tolerate([&] {
                tx.query(kDeleteCollaboratorsSQL, id);
                tx.query(kInsertCollaboratorsSQL, id, db::intArray(req->collaboratorIDs));
            });
        }
        tx.commit();
    } catch (const db::Error& e) {
        c.error(500, "Gagal update jadwal: " + dbText(e));
        return;
    }
    c.json(200, {{"message", "Jadwal berhasil diupdate"}});
}

// ---------------------------------------------------------------- deletes

constexpr const char* kDeleteJadwalSteps[] = {
    "DELETE FROM jawaban_ujian WHERE ujian_id = $1",
    "DELETE FROM peserta_ujian WHERE ujian_id = $1",
    "DELETE FROM ujian_group WHERE ujian_id = $1",
    "DELETE FROM jadwal_collaborators WHERE jadwal_id = $1",
};
// Runs after the steps above it, which clear the rows that refer to the exam.
constexpr const char* kDeleteJadwalSQL = "DELETE FROM ujian WHERE id = $1";

// All or nothing: answers, participants, groups, co-owners and the exam.
void deleteJadwal(web::Context& c) {
    if (!checkPagePrivilege(c, kJadwalPage)) return;
    int id = c.paramInt("id");
    // Reach is not enough to delete: a co-owner may edit the exam, but this test is on ownership.
    if (!examIsOwn(c, id)) {
        c.error(403, "Hanya owner yang bisa menghapus jadwal");
        return;
    }
    try {
        db::Tx tx(*c.db);
        // Each step takes the exam id as its only parameter. The rows that depend on the exam go
        // first, since a foreign key would otherwise block the final delete; a new table that
        // refers to ujian needs its own step here.
        for (const char* sql : kDeleteJadwalSteps) tx.query(sql, id);
        // Zero rows means the exam no longer exists. The return leaves the block before commit, so
        // the steps before it are not kept either.
        if (tx.query(kDeleteJadwalSQL, id).affected() == 0) {
            c.error(404, "Jadwal tidak ditemukan");
            return;
        }
        tx.commit();
    } catch (const db::Error& e) {
        // Reached when a row still refers to the exam, for example from a table that the steps do
        // not clear or from one inserted meanwhile. It gets a 409 of its own, as the cause is the
        // data and not a database fault.
        if (e.foreignKeyViolation()) {
            c.error(409,
                    "Jadwal/Ujian ini tidak dapat dihapus karena sudah ada data peserta ujian yang berjalan atau "
                    "nilai yang tersimpan");
            return;
        }
        c.error(500, "Gagal menghapus jadwal: " + dbText(e));
        return;
    }
    c.json(200, {{"message", "Jadwal berhasil dihapus"}});
}

constexpr const char* kBulkCreatorsSQL = "SELECT created_by FROM ujian WHERE id = ANY($1::int[])";
constexpr const char* kBulkDeleteSQL = "DELETE FROM ujian WHERE id = ANY($1::int[])";

// One statement: exams that still have participants or answers make the
// whole delete fail.
void bulkDeleteJadwal(web::Context& c) {
    // Unlike deleteJadwal, this path does not clear answers, participants, groups or co-owners
    // first. It suits exams that nothing refers to yet, and otherwise relies on the foreign keys
    // to refuse.
    if (!checkPagePrivilege(c, kJadwalPage)) return;
    auto body = c.jsonBody();
    std::vector<int> ids;
    try {
        // Throwing the binder's own error sends a missing or non-object body to the same 400 as an
        // "ids" value of the wrong type.
        if (!body || !body->is_object()) throw web::BindError("body");
        ids = web::getIntList(*body, "ids");
    } catch (const web::BindError&) {
        c.error(400, "Invalid request body");
        return;
    }
    if (ids.empty()) {
        c.error(400, "IDs tidak boleh kosong");
        return;
    }
    if (!isAdminCaller(c)) {
        try {
            // Only the creator counts here, so being a co-owner is not enough. One exam of
            // somebody else refuses the whole request: with ids 4 and 7, where 7 belongs to a
            // colleague, neither is deleted. Ids of no exam return no row and do not cause a
            // refusal.
            for (auto row : c.db->query(kBulkCreatorsSQL, db::intArray(ids))) {
                if (row[0].asInt() != c.userID.value_or(0)) {
                    c.error(403, "Hanya owner yang bisa menghapus jadwal");
                    return;
                }
            }
        } catch (const db::Error& e) {
            c.error(500, "Gagal menghapus ujian: " + dbText(e));
            return;
        }
    }
    long long deleted = 0;
    try {
        deleted = c.db->query(kBulkDeleteSQL, db::intArray(ids)).affected();
    } catch (const db::Error& e) {
        if (e.foreignKeyViolation()) {
            c.error(409, "Beberapa ujian tidak dapat dihapus karena sudah memiliki data peserta/jawaban");
            return;
        }
        c.error(500, "Gagal menghapus ujian: " + dbText(e));
        return;
    }
    // The two numbers can differ, because requested_ids counts the list as sent. For the list 4,
    // 4, 9 where 9 does not exist, deleted_count is 1 and requested_ids is 3.
    c.json(200, {{"message", "Jadwal berhasil dihapus"},
                 {"deleted_count", deleted},
                 {"requested_ids", static_cast<long long>(ids.size())}});
}

// ----------------------------------------------------------- participants

constexpr const char* kPesertaListSQL =
    "SELECT pu.id, pu.ujian_id, pu.siswa_id, pu.token, pu.status, s.siswa_id AS nis, s.nama "
    "FROM peserta_ujian pu JOIN siswa s ON pu.siswa_id = s.id WHERE pu.ujian_id = $1";

// An operator with assigned groups sees only students of those groups.
void getPesertaList(web::Context& c) {
    int id = c.paramInt("id");
    db::Result r;
    try {
        // The group filter goes into the SQL as $2, so students of other groups are not even
        // fetched. Without assigned groups the caller gets the full list of the exam.
        if (operatorGroups(c)) {
            static const std::string sql =
                std::string(kPesertaListSQL) + " AND s.group_id = ANY($2::int[]) ORDER BY s.nama";
            r = c.db->query(sql, id, operatorGroupsParam(c));
        } else {
            static const std::string sql = std::string(kPesertaListSQL) + " ORDER BY s.nama";
            r = c.db->query(sql, id);
        }
    } catch (const db::Error&) {
        c.error(500, "Gagal mengambil data peserta");
        return;
    }
    web::Json data = web::Json::array();
    for (auto row : r) {
        models::PesertaWithSiswa p;
        p.peserta.id = row["id"].asInt();
        p.peserta.ujianID = row["ujian_id"].asInt();
        p.peserta.siswaID = row["siswa_id"].asInt();
        // Stays empty until generateTokens has written a code for this participant.
        p.peserta.token = row["token"].optStr();
        p.peserta.status = row["status"].str();
        p.nis = row["nis"].str();
        p.nama = row["nama"].str();
        data.push_back(models::toJson(p));
    }
    c.json(200, {{"data", std::move(data)}});
}

constexpr const char* kActiveSiswaByGroupSQL =
    "SELECT id FROM siswa WHERE group_id = ANY($1::int[]) AND status = 'active'";
constexpr const char* kActiveSiswaByLevelSQL =
    "SELECT id FROM siswa WHERE level_id = ANY($1::int[]) AND status = 'active'";

// Blocked students are never taken by group or level; a list of students is
// taken as sent, and ids of no student fail their insert and are not counted.
void assignPeserta(web::Context& c) {
    if (!checkPagePrivilege(c, kJadwalPage)) return;
    int id = c.paramInt("id");
    auto body = c.jsonBody();
    std::string type;
    std::vector<int> ids;
    try {
        if (!body || !body->is_object()) throw web::BindError("body");
        type = web::getString(*body, "type");
        ids = web::getIntList(*body, "ids");
    } catch (const web::BindError&) {
        c.error(400, "Invalid JSON");
        return;
    }
    // Each type ends in one list of student ids, so the insert loop below is the same for all
    // three. An unknown type, or a group or level lookup that fails, leaves the list empty and
    // answers 200 with a count of 0.
    std::vector<int> siswa;
    if (type == "siswa") {
        siswa = ids;
    } else if (type == "group" || type == "level") {
        try {
            auto r = c.db->query(type == "group" ? kActiveSiswaByGroupSQL : kActiveSiswaByLevelSQL,
                                 db::intArray(ids));
            for (auto row : r) siswa.push_back(row[0].asInt());
        } catch (const db::Error&) {
            siswa.clear();
        }
    }
    int count = 0;
    for (int s : siswa) {
        try {
            // Each insert runs on its own and not in a shared transaction, so one failure does not
            // undo or block the others. The count goes up for each statement that succeeds, which
            // includes a student who was already enrolled and whose row the conflict clause left
            // alone.
            c.db->query(kInsertPesertaSQL, id, s);
            ++count;
        } catch (const db::Error&) {
            // Skipped, not counted.
        }
    }
    c.json(200, {{"message", fmt::format("{} peserta berhasil ditambahkan", count)}, {"count", count}});
}

constexpr const char* kRemovePesertaSQL = "DELETE FROM peserta_ujian WHERE ujian_id = $1 AND siswa_id = $2";

void removePeserta(web::Context& c) {
    if (!checkPagePrivilege(c, kJadwalPage)) return;
    long long removed = 0;
    try {
        // The student is matched by the internal id in siswa_id, not by the nis shown in lists.
        // The row is removed whatever its status.
        removed = c.db->query(kRemovePesertaSQL, c.paramInt("id"), c.paramInt("siswaId")).affected();
    } catch (const db::Error&) {
        c.error(500, "Gagal menghapus peserta");
        return;
    }
    if (removed == 0) {
        c.error(404, "Peserta tidak ditemukan");
        return;
    }
    c.json(200, {{"message", "Peserta berhasil dihapus"}});
}

constexpr const char* kAllPesertaSQL = "SELECT id FROM peserta_ujian WHERE ujian_id = $1";
// Covers both forms of a missing code, NULL and empty text.
constexpr const char* kPesertaWithoutTokenSQL =
    "SELECT id FROM peserta_ujian WHERE ujian_id = $1 AND (token IS NULL OR token = '')";
constexpr const char* kSetPesertaTokenSQL = "UPDATE peserta_ujian SET token = $1 WHERE id = $2";

// Printed codes for the participant cards; nothing checks them.
void generateTokens(web::Context& c) {
    if (!checkPagePrivilege(c, kJadwalPage)) return;
    int id = c.paramInt("id");
    // Only the exact value "true" replaces existing codes. By default just the participants
    // without one get a code, so cards that are already printed keep theirs when students are
    // added later.
    bool regenerate = c.req.query("regenerate") == "true";
    db::Result rows;
    try {
        rows = c.db->query(regenerate ? kAllPesertaSQL : kPesertaWithoutTokenSQL, id);
    } catch (const db::Error&) {
        c.error(500, "Gagal mengambil data peserta");
        return;
    }
    int count = 0;
    for (auto row : rows) {
        try {
            c.db->query(kSetPesertaTokenSQL, util::generateToken5Char(), row[0].asInt());
        } catch (const db::Error&) {
            // Counted all the same.
        }
        ++count;
    }
    c.json(200, {{"message", fmt::format("Token berhasil digenerate untuk {} peserta", count)}, {"count", count}});
}

// ------------------------------------------------------------ status steps

constexpr const char* kCountPesertaSQL = "SELECT COUNT(*) FROM peserta_ujian WHERE ujian_id = $1";
// The three status statements name the state they start from. On an exam that is already 'ongoing'
// this one matches no row and changes nothing, so a repeated or out-of-order request cannot move
// an exam backwards.
constexpr const char* kPublishSQL =
    "UPDATE ujian SET status = 'published', updated_at = NOW() WHERE id = $1 AND status = 'draft'";
constexpr const char* kStartSQL =
    "UPDATE ujian SET status = 'ongoing', updated_at = NOW() WHERE id = $1 AND status = 'published'";
constexpr const char* kFinishSQL =
    "UPDATE ujian SET status = 'finished', updated_at = NOW() WHERE id = $1 AND status = 'ongoing'";

// draft → published → ongoing → finished; each step's WHERE clause guards it.
bool moveStatus(web::Context& c, const char* sql, int id) {
    // True only if a row really changed. A missing exam, one in another state and a database error
    // all give false, and the callers answer each with the same 400.
    try {
        return c.db->query(sql, id).affected() > 0;
    } catch (const db::Error&) {
        return false;
    }
}

void publishJadwal(web::Context& c) {
    if (!checkPagePrivilege(c, kJadwalPage)) return;
    int id = c.paramInt("id");
    long long peserta = 0;
    try {
        // COUNT returns one row even for an exam that does not exist, so the first cell can be
        // read without a test for an empty result. Such an exam counts 0 and is refused below.
        peserta = c.db->query(kCountPesertaSQL, id)[0][0].asInt64();
    } catch (const db::Error&) {
        // A failed count is taken as no participants, so publishing is refused when the number is
        // not known.
        peserta = 0;
    }
    // The count looks at peserta_ujian alone. An exam targeted by groups needs participant rows
    // too, for example from assignPeserta, before it can be published.
    if (peserta == 0) {
        c.error(400, "Tidak bisa publish: belum ada peserta");
        return;
    }
    if (!moveStatus(c, kPublishSQL, id)) {
        c.error(400, "Gagal publish jadwal");
        return;
    }
    c.json(200, {{"message", "Jadwal berhasil dipublish"}});
}

void startJadwal(web::Context& c) {
    if (!checkPagePrivilege(c, kJadwalPage)) return;
    // Works only from 'published'. The clock plays no part: neither start_time nor is_active is
    // looked at.
    if (!moveStatus(c, kStartSQL, c.paramInt("id"))) {
        c.error(400, "Gagal memulai ujian");
        return;
    }
    c.json(200, {{"message", "Ujian berhasil dimulai"}});
}

void finishJadwal(web::Context& c) {
    if (!checkPagePrivilege(c, kJadwalPage)) return;
    // Works only from 'ongoing', and changes the exam row alone; the participants' own status
    // values are not touched.
    if (!moveStatus(c, kFinishSQL, c.paramInt("id"))) {
        c.error(400, "Gagal mengakhiri ujian");
        return;
    }
    c.json(200, {{"message", "Ujian berhasil diakhiri"}});
}

// --------------------------------------------------------------- co-owners

constexpr const char* kCollaboratorsSQL =
    "SELECT u.id, u.nama, u.email FROM jadwal_collaborators jc JOIN users u ON jc.user_id = u.id "
    "WHERE jc.jadwal_id = $1";

// Open to every staff member; the path value goes to the database as text.
void getJadwalCollaborators(web::Context& c) {
    db::Result r;
    try {
        r = c.db->query(kCollaboratorsSQL, c.param("id"));
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat kolaborator");
        return;
    }
    web::Json data = web::Json::array();
    // The columns are read by position, so the order in kCollaboratorsSQL must stay id, nama,
    // email.
    for (auto row : r) data.push_back({{"id", row[0].asInt()}, {"nama", row[1].str()}, {"email", row[2].str()}});
    c.json(200, {{"data", std::move(data)}});
}

constexpr const char* kAddCollaboratorSQL =
    "INSERT INTO jadwal_collaborators (jadwal_id, user_id) VALUES ($1, $2) ON CONFLICT DO NOTHING";

void addJadwalCollaborator(web::Context& c) {
    if (!checkPagePrivilege(c, kJadwalPage)) return;
    // A co-owner cannot bring in further co-owners. updateJadwal keeps the same rule by ignoring
    // the list a co-owner sends.
    if (!examIsOwn(c, c.paramInt("id"))) {
        c.error(403, "Hanya owner yang bisa menambah kolaborator");
        return;
    }
    auto body = c.jsonBody();
    int userID = 0;
    try {
        if (!body || !body->is_object()) throw web::BindError("body");
        userID = web::getInt(*body, "user_id");
    } catch (const web::BindError&) {
        c.error(400, "Invalid request");
        return;
    }
    try {
        // Adding a pair that exists already succeeds and answers 200. The user id is inserted as
        // given, whereas the list in create and update is first matched against the users table.
        c.db->query(kAddCollaboratorSQL, c.param("id"), userID);
    } catch (const db::Error&) {
        c.error(500, "Gagal menambah kolaborator");
        return;
    }
    c.json(200, {{"message", "Kolaborator berhasil ditambahkan"}});
}

constexpr const char* kRemoveCollaboratorSQL =
    "DELETE FROM jadwal_collaborators WHERE jadwal_id = $1 AND user_id = $2";

void removeJadwalCollaborator(web::Context& c) {
    if (!checkPagePrivilege(c, kJadwalPage)) return;
    if (!examIsOwn(c, c.paramInt("id"))) {
        c.error(403, "Hanya owner yang bisa menghapus kolaborator");
        return;
    }
    try {
        c.db->query(kRemoveCollaboratorSQL, c.param("id"), c.param("userId"));
    } catch (const db::Error&) {
        // Answered as done, like a pair that was not there.
    }
    c.json(200, {{"message", "Kolaborator berhasil dihapus"}});
}

// ---------------------------------------------------------------- switches

constexpr const char* kIsActiveSQL = "SELECT is_active FROM ujian WHERE id = $1";
constexpr const char* kSetActiveSQL = "UPDATE ujian SET is_active = $1, updated_at = NOW() WHERE id = $2";

// Flips is_active and leaves status alone: a published exam can be switched off and on again
// without going back through the status steps.
void toggleJadwalActive(web::Context& c) {
    if (!checkPagePrivilege(c, kJadwalPage)) return;
    int id = c.paramInt("id");
    // Three outcomes have to be told apart: on, off and no such exam. A plain bool would make a
    // missing exam look like one that is switched off. A failed read also ends as empty and gets
    // the 404.
    std::optional<bool> current;
    try {
        auto r = c.db->query(kIsActiveSQL, id);
        if (!r.empty()) current = r[0][0].asBool();
    } catch (const db::Error&) {
        current.reset();
    }
    if (!current) {
        c.error(404, "Jadwal tidak ditemukan");
        return;
    }
    // The new value is worked out here and not inside the SQL, because both the message and the
    // is_active field of the reply report it.
    bool next = !*current;
    try {
        c.db->query(kSetActiveSQL, next, id);
    } catch (const db::Error&) {
        c.error(500, "Gagal mengubah status");
        return;
    }
    c.json(200, {{"message", std::string("Jadwal berhasil ") + (next ? "diaktifkan" : "dinonaktifkan")},
                 {"is_active", next}});
}

constexpr const char* kSetSesiSQL = "UPDATE ujian SET sesi = $1, updated_at = NOW() WHERE id = $2";

// Any text is stored; "" means every session slot.
void updateSesi(web::Context& c) {
    if (!checkPagePrivilege(c, kJadwalPage)) return;
    auto body = c.jsonBody();
    std::string sesi;
    try {
        if (!body || !body->is_object()) throw web::BindError("body");
        // A body without the key gives "", so it has the same effect as choosing every slot.
        sesi = web::getString(*body, "sesi");
    } catch (const web::BindError&) {
        c.error(400, "Invalid JSON");
        return;
    }
    try {
        c.db->query(kSetSesiSQL, sesi, c.paramInt("id"));
    } catch (const db::Error&) {
        c.error(500, "Gagal update sesi");
        return;
    }
    c.json(200, {{"message", "Sesi berhasil diupdate"}});
}

// The exam's participants with their own codes (as generate-tokens writes
// them) for the printed token cards; the exam-token check reads the pool.
// Operators proctor exams they did not create, so they get the monitor's
// rule: any exam, the participants of their groups when they have groups. A
// guru keeps the exam's reach, since these are login tokens.
constexpr const char* kJadwalTokensSQL =
    "SELECT pu.id, s.siswa_id AS nis, s.nama, g.nama AS group_nama, pu.token "
    "FROM peserta_ujian pu JOIN siswa s ON pu.siswa_id = s.id LEFT JOIN groups g ON g.id = s.group_id "
    "WHERE pu.ujian_id = $1";

// Two filters apply in turn: the first decides whether the caller may see the exam, the second
// which of its participants. An operator with groups therefore gets any exam, but only the
// students of those groups.
void getJadwalTokens(web::Context& c) {
    int id = c.paramInt("id");
    const bool everyExam = isAdminCaller(c) || c.userRole == "operator";  // any exam that exists
    // This form of the reach test takes the flag from the caller, which lets operators through
    // here without widening their reach in the other handlers.
    if (!examInReach(*c.db, id, c.userID.value_or(0), everyExam)) {
        c.error(404, "Jadwal tidak ditemukan");
        return;
    }
    db::Result r;
    try {
        if (operatorGroups(c)) {
            static const std::string sql =
                std::string(kJadwalTokensSQL) + " AND s.group_id = ANY($2::int[]) ORDER BY s.nama, pu.id";
            r = c.db->query(sql, id, operatorGroupsParam(c));
        } else {
            // Ordered by name for the printed cards; the participant id keeps two students of the
            // same name in a steady order from one print to the next.
            static const std::string sql = std::string(kJadwalTokensSQL) + " ORDER BY s.nama, pu.id";
            r = c.db->query(sql, id);
        }
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat token");
        return;
    }
    web::Json data = web::Json::array();
    for (auto row : r) {
        // A student without a group stays in the list because groups is left-joined. The missing
        // group name and a code not yet generated are both sent as JSON null, so the client can
        // tell them from empty text.
        auto group = row["group_nama"].optStr();
        auto token = row["token"].optStr();
        data.push_back(web::Json{{"id", row["id"].asInt()},
                                 {"siswa_id", row["nis"].str()},
                                 {"nama", row["nama"].str()},
                                 {"group_nama", group ? web::Json(*group) : web::Json(nullptr)},
                                 {"token", token ? web::Json(*token) : web::Json(nullptr)}});
    }
    c.json(200, {{"data", std::move(data)}});
}

}  // namespace
