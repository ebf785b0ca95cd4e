// Levels, groups, subjects, programmes and rooms.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kt.h"

namespace {

using kt::Json;

// Exercises the admin endpoints for levels, groups, subjects, programmes and rooms, and checks the
// results through the lists or directly in the database. The insert helpers write rows past the
// API, so a test can set up references and states without relying on the endpoint it examines. The
// kinds() table holds what differs between the five resources, and the shared tests loop over it,
// while special rules have tests of their own. All tests use one database, so they generate random
// codes, pick their own ids out of the lists, and delete orphaned groups that would disturb the
// order seen by others.
std::string uniq(const std::string& prefix) { return prefix + "-" + kt::randomHex(4); }

// Creates a new account on each call, with a random address so that repeated roles do not collide.
// The token is obtained with the same password that was just stored.
kt::HttpClient staffClient(const std::string& role) {
    std::string email = uniq(role) + "@test.local";
    kt::createStaff(kt::suite().pool(), "Staf " + role, email, "rahasia-123", role);
    auto c = kt::suite().server->client();
    c.setToken(kt::tokenFor(*kt::suite().server, email, "rahasia-123"));
    return c;
}

// The name is the same for all rows made here, so tests on ordering or lookup have to tell levels
// apart by code or id.
int insertLevel(const std::string& code = uniq("L")) {
    return kt::suite()
        .pool()
        .query("INSERT INTO levels (code, nama, created_at) VALUES ($1, 'Level', NOW()) RETURNING id", code)[0][0]
        .asInt();
}

// The level has to exist, since the insert is subject to the reference check.
// GroupListCarriesItsLevelAndPutsOrphansLast has to switch that check off to get round it.
int insertGroup(int level, const std::string& code = uniq("G")) {
    return kt::suite()
        .pool()
        .query("INSERT INTO groups (level_id, code, nama, created_at) VALUES ($1, $2, 'Kelas', NOW()) RETURNING id",
               level, code)[0][0]
        .asInt();
}

int insertProgram() {
    return kt::suite()
        .pool()
        .query("INSERT INTO programs (code, nama) VALUES ($1, 'Program') RETURNING id", uniq("P"))[0][0]
        .asInt();
}

// Room codes are unique, so a fixed code can be passed once; the random default suits tests that
// do not care about it.
int insertRuang(const std::string& code = uniq("R")) {
    return kt::suite()
        .pool()
        .query("INSERT INTO ruang (code, nama, created_at) VALUES ($1, 'Ruang', NOW()) RETURNING id", code)[0][0]
        .asInt();
}

int insertMapel() {
    return kt::suite()
        .pool()
        .query("INSERT INTO mapel (code, nama, created_at) VALUES ($1, 'Mapel', NOW()) RETURNING id", uniq("M"))[0][0]
        .asInt();
}

// A student pointing at the given master-data row (column = level_id, ...).
int insertSiswaWith(const std::string& column, int id) {
    // A column name cannot be a bound parameter, so it is joined into the statement. Callers pass
    // fixed names from this file, while the values stay bound.
    std::string sql = "INSERT INTO siswa (siswa_id, nama, password_plain, status, created_at, updated_at, " + column +
                      ") VALUES ($1, 'Siswa', 'pw', 'active', NOW(), NOW(), $2) RETURNING id";
    return kt::suite().pool().query(sql, uniq("S"), id)[0][0].asInt();
}

// Without a subject, mapel_id is written as NULL, which gives a bank that holds no reference of
// its own.
int insertBank(std::optional<int> mapel) {
    auto& pool = kt::suite().pool();
    // A bank needs an owner, and any user will do. At least one user must exist, because the first
    // row is read unchecked.
    int owner = pool.query("SELECT id FROM users ORDER BY id LIMIT 1")[0][0].asInt();
    return pool
        .query("INSERT INTO bank_soal (code, title, owner_id, mapel_id, is_active, created_at, updated_at) "
               "VALUES ($1, 'Bank', $2, $3, true, NOW(), NOW()) RETURNING id",
               uniq("B"), owner, mapel)[0][0]
        .asInt();
}

// Bank and subject are separate arguments, so an exam can refer to a subject that its bank does
// not. The other columns get fixed fillers; start and end are the same moment.
int insertUjian(int bank, int mapel, bool active) {
    auto& pool = kt::suite().pool();
    int owner = pool.query("SELECT id FROM users ORDER BY id LIMIT 1")[0][0].asInt();
    return pool
        .query("INSERT INTO ujian (title, bank_id, mapel_id, start_time, end_time, durasi, sesi, peserta_type, "
               "use_token, min_durasi, is_randomized, randomize_opsi, allow_unanswered, show_score, "
               "show_explanation, is_active, created_by, created_at, updated_at) VALUES ('Ujian', $1, $2, NOW(), "
               "NOW(), 60, '', 'umum', false, 0, false, false, false, false, false, $3, $4, NOW(), NOW()) "
               "RETURNING id",
               bank, mapel, active, owner)[0][0]
        .asInt();
}

// Goes through the API, so it shows what a client would see, including rows left by other tests. A
// wrong status is recorded, but the body is still read.
Json listOf(kt::HttpClient& c, const std::string& kind) {
    auto r = c.get("/api/admin/" + kind);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["data"];
}

// Returns a copy, so the result stays usable after the list is gone. Callers assert on it before
// dereferencing when the record might be missing.
std::optional<Json> findByID(const Json& list, int id) {
    for (const auto& e : list)
        if (e["id"] == id) return e;
    return std::nullopt;
}

// The message is compared only when the status matches, so an unexpected answer is reported once
// with its body instead of also being parsed as an error object.
void expectError(const kt::HttpResponse& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.body;
    if (r.status == status) {
        EXPECT_EQ(r.json()["error"], message) << r.body;
    }
}

// Keeps the order in which the object yields its keys, so comparisons check the order of the
// fields as well as their presence.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
}

// --- the family, one row per kind ------------------------------------------

struct Kind {
    // The URL segment below /api/admin/, which is also the label in failure traces.
    std::string path;
    // A function and not a value, because a second create with the same code can be refused. For
    // groups each call also inserts a new level to refer to.
    std::function<Json()> createBody;  // a valid create body with fresh codes
    std::vector<std::string> keys;     // JSON keys of a listed record, in order
    std::string created, updated, deleted;
    std::string listColumn;  // student column counted before a delete, "" for subjects
    // The error text of the 409 answer given while other rows still refer to the record.
    std::string referenced;
};

// The keys are those expected for a record made from the createBody beside them. Subjects
// therefore list kategori but not program_id, which the body does not send and the list leaves out
// when unset. Programmes have no created_at. Level and group share one confirmation text.
std::vector<Kind> kinds() {
    return {
        {"level", [] { return Json{{"code", uniq("L")}, {"nama", "Kelas X"}}; },
         {"id", "code", "nama", "created_at"}, "Level berhasil ditambahkan", "Level berhasil diupdate",
         "Level berhasil dihapus", "level_id", "Masih ada siswa yang tergabung di kelompok ini. Yakin mau dihapus??"},
        {"group", [] { return Json{{"level_id", insertLevel()}, {"code", uniq("G")}, {"nama", "X IPA 1"}}; },
         {"id", "level_id", "code", "nama", "created_at", "level_nama", "level_code"}, "Group berhasil ditambahkan",
         "Group berhasil diupdate", "Group berhasil dihapus", "group_id",
         "Masih ada siswa yang tergabung di kelompok ini. Yakin mau dihapus??"},
        {"mapel", [] { return Json{{"code", uniq("M")}, {"nama", "Matematika"}, {"kategori", "Wajib"}}; },
         {"id", "code", "nama", "kategori", "created_at"}, "Mata pelajaran berhasil ditambahkan",
         "Mata pelajaran berhasil diupdate", "Mata pelajaran berhasil dihapus", "",
         "Masih ada Bank Soal atau Jadwal Ujian yang menggunakan mata pelajaran ini. Yakin mau dihapus??"},
        {"program", [] { return Json{{"code", uniq("P")}, {"nama", "IPA"}}; }, {"id", "code", "nama"},
         "Program berhasil ditambahkan", "Program berhasil diupdate", "Program berhasil dihapus", "program_id",
         "Masih ada siswa yang tergabung di program ini. Yakin mau dihapus??"},
        {"ruang", [] { return Json{{"code", uniq("R")}, {"nama", "Lab 1"}}; }, {"id", "code", "nama", "created_at"},
         "Ruang berhasil ditambahkan", "Ruang berhasil diupdate", "Ruang berhasil dihapus", "ruang_id",
         "Masih ada siswa yang tergabung di ruangan ini. Yakin mau dihapus??"},
    };
}

TEST(MasterData, CreateListUpdateDelete) {
    auto admin = kt::suite().admin();
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.path);
        // Kept in a variable because every call of createBody makes new codes, and the listed
        // record is compared with what was sent.
        Json body = k.createBody();
        auto created = admin.post("/api/admin/" + k.path, body);
        ASSERT_EQ(created.status, 201) << created.body;
        EXPECT_EQ(created.json()["message"], k.created);
        int id = created.json()["id"].get<int>();

        auto listed = findByID(listOf(admin, k.path), id);
        // Must stop the test here, since the optional is dereferenced next.
        ASSERT_TRUE(listed);
        EXPECT_EQ(keysOf(*listed), k.keys);
        EXPECT_EQ((*listed)["code"], body["code"]);
        EXPECT_EQ((*listed)["nama"], body["nama"]);

        // Starts from the full body because an update writes absent fields as empty. For a group
        // this keeps a valid level_id.
        Json changed = body;
        changed["code"] = uniq("U");
        changed["nama"] = "Diubah";
        auto updated = admin.put("/api/admin/" + k.path + "/" + std::to_string(id), changed);
        EXPECT_EQ(updated.status, 200) << updated.body;
        EXPECT_EQ(updated.json()["message"], k.updated);
        listed = findByID(listOf(admin, k.path), id);
        ASSERT_TRUE(listed);
        EXPECT_EQ((*listed)["code"], changed["code"]);
        EXPECT_EQ((*listed)["nama"], "Diubah");

        auto deleted = admin.del("/api/admin/" + k.path + "/" + std::to_string(id));
        EXPECT_EQ(deleted.status, 200) << deleted.body;
        EXPECT_EQ(deleted.json()["message"], k.deleted);
        // The success message alone would prove little, as some kinds answer the same for an id
        // that does not exist.
        EXPECT_FALSE(findByID(listOf(admin, k.path), id));
    }
}

TEST(MasterData, CreatedAtIsRfc3339WithZone) {
    auto admin = kt::suite().admin();
    int id = admin.post("/api/admin/level", Json{{"code", uniq("L")}, {"nama", "Waktu"}}).json()["id"].get<int>();
    auto listed = findByID(listOf(admin, "level"), id);
    ASSERT_TRUE(listed);
    std::string t = (*listed)["created_at"].get<std::string>();
    // The date takes ten characters, as in "2024-01-02", so index 10 is the separator.
    EXPECT_EQ(t.substr(10, 1), "T") << t;
    // The last six characters are the offset. A time given in UTC with a "Z" would fail here.
    EXPECT_EQ(t.substr(t.size() - 6), "+07:00") << t;
}

TEST(MasterData, UnreadableBodiesAnswerInvalidJSON) {
    auto admin = kt::suite().admin();
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.path);
        // An existing record, so that the PUT requests cannot fail because of an unknown id.
        int id = admin.post("/api/admin/" + k.path, k.createBody()).json()["id"].get<int>();
        std::string one = "/api/admin/" + k.path + "/" + std::to_string(id);
        // A cut-off text, an array, a number as code and a boolean as nama. The last three are
        // well-formed JSON, so "Invalid JSON" also stands for a wrong shape or field type. The
        // single-field bodies show that types are judged before missing fields are reported.
        for (const std::string& raw : {std::string("{\"code\": "), std::string("[1, 2]"), std::string("{\"code\": 5}"),
                                       std::string("{\"nama\": true}")}) {
            expectError(admin.postRaw("/api/admin/" + k.path, raw, "application/json"), 400, "Invalid JSON");
            expectError(admin.request("PUT", one, raw, {{"Content-Type", "application/json"}}), 400, "Invalid JSON");
        }
    }
    // Kind-specific field types.
    expectError(admin.post("/api/admin/group", Json{{"level_id", "1"}, {"code", "x"}, {"nama", "y"}}), 400,
                "Invalid JSON");
    // Program ids must be numbers and kategori must be text. The other fields may be absent here,
    // since subjects require none.
    expectError(admin.post("/api/admin/mapel", Json{{"program_id", "x"}}), 400, "Invalid JSON");
    expectError(admin.post("/api/admin/mapel", Json{{"kategori", 3}}), 400, "Invalid JSON");
}

TEST(MasterData, LevelBodyIsALevelRecord) {
    auto admin = kt::suite().admin();
    auto withID = admin.post("/api/admin/level", Json{{"id", 999999}, {"code", uniq("L")}, {"nama", "N"}});
    ASSERT_EQ(withID.status, 201);
    // The record sent has the same fields as a listed one, but the id is assigned by the database.
    EXPECT_NE(withID.json()["id"], 999999) << "a sent id is ignored";

    auto goodTime = admin.post("/api/admin/level",
                               Json{{"code", uniq("L")}, {"nama", "N"}, {"created_at", "2024-01-02T03:04:05.5+07:00"}});
    EXPECT_EQ(goodTime.status, 201);
    // No date at all, month 13, a space instead of "T" without a zone, and a number. Code and name
    // are valid throughout, so the time alone causes the refusal.
    for (const Json& bad : {Json("kemarin"), Json("2024-13-02T03:04:05Z"), Json("2024-01-02 03:04:05"), Json(12)}) {
        expectError(admin.post("/api/admin/level", Json{{"code", uniq("L")}, {"nama", "N"}, {"created_at", bad}}), 400,
                    "Invalid JSON");
    }
}

TEST(MasterData, RequiredFieldsOnCreate) {
    auto admin = kt::suite().admin();
    struct Case {
        std::string path;
        Json body;
        std::string message;
    };
    // A real level, so in the group cases that use it the missing code or name is the one thing
    // wrong.
    int level = insertLevel();
    // Absent and empty texts are treated alike, and so are an absent level_id and 0. The message
    // names all required fields, not just the missing one.
    std::vector<Case> cases = {
        {"level", Json::object(), "Code dan Nama wajib diisi"},
        {"level", Json{{"code", "X"}}, "Code dan Nama wajib diisi"},
        {"level", Json{{"code", ""}, {"nama", "X"}}, "Code dan Nama wajib diisi"},
        {"group", Json{{"code", uniq("G")}, {"nama", "X"}}, "Level ID, Code, dan Nama wajib diisi"},
        {"group", Json{{"level_id", 0}, {"code", uniq("G")}, {"nama", "X"}}, "Level ID, Code, dan Nama wajib diisi"},
        {"group", Json{{"level_id", level}, {"nama", "X"}}, "Level ID, Code, dan Nama wajib diisi"},
        {"group", Json{{"level_id", level}, {"code", uniq("G")}}, "Level ID, Code, dan Nama wajib diisi"},
    };
    for (const auto& tc : cases) expectError(admin.post("/api/admin/" + tc.path, tc.body), 400, tc.message);

    // Updates check nothing: absent fields are written empty.
    int id = insertLevel();
    // Contrasts with the create above: the same empty object that was refused with 400 is accepted
    // for an existing level.
    auto r = admin.put("/api/admin/level/" + std::to_string(id), Json::object());
    EXPECT_EQ(r.status, 200);
    // Read from the table, which shows that the empty texts were really stored.
    auto row = kt::suite().pool().query("SELECT code, nama FROM levels WHERE id = $1", id);
    EXPECT_EQ(row[0][0].str(), "");
    EXPECT_EQ(row[0][1].str(), "");

    // Other kinds require nothing.
    for (const char* kind : {"mapel", "program", "ruang"}) {
        // An empty code counts as a value for the unique room code, so a room left by an earlier
        // create of this sort would make this one fail. Subjects and programmes need no such
        // clearing.
        if (std::string(kind) == "ruang") kt::suite().pool().query("DELETE FROM ruang WHERE code = ''");
        auto created = admin.post(std::string("/api/admin/") + kind, Json::object());
        EXPECT_EQ(created.status, 201) << kind << " " << created.body;
    }
}

TEST(MasterData, DuplicateCodes) {
    auto admin = kt::suite().admin();
    int level = insertLevel();
    std::string taken = uniq("G");
    insertGroup(level, taken);
    // A second group with its own code, whose update then tries to take over the first one's.
    int other = insertGroup(level);
    // For groups, create and update both recognise the duplicate and answer 400 with the same
    // text.
    expectError(admin.post("/api/admin/group", Json{{"level_id", level}, {"code", taken}, {"nama", "Dup"}}), 400,
                "Code group sudah ada");
    expectError(admin.put("/api/admin/group/" + std::to_string(other),
                          Json{{"level_id", level}, {"code", taken}, {"nama", "Dup"}}),
                400, "Code group sudah ada");

    // Rooms differ from groups: a duplicate gets its own message on create, but on update it ends
    // in the general failure with status 500.
    std::string room = uniq("R");
    insertRuang(room);
    int otherRoom = insertRuang();
    expectError(admin.post("/api/admin/ruang", Json{{"code", room}, {"nama", "Dup"}}), 400, "Kode ruangan sudah ada");
    expectError(admin.put("/api/admin/ruang/" + std::to_string(otherRoom), Json{{"code", room}, {"nama", "Dup"}}), 500,
                "Gagal update ruang");
    // A code of 51 characters fails in the write without being a duplicate. Create must therefore
    // tell the two failures apart and not report each one as an existing code.
    expectError(admin.post("/api/admin/ruang", Json{{"code", std::string(51, 'x')}, {"nama", "Panjang"}}), 500,
                "Gagal membuat ruang");
}

TEST(MasterData, PathIDs) {
    auto admin = kt::suite().admin();
    struct Case {
        std::string method, path;
        int status;
        std::string key, text;
    };
    // Two behaviours are recorded. Levels and groups do not look the record up: "abc" fails with
    // 500, and an unknown number succeeds with 200 although no row is changed. Subjects,
    // programmes and rooms answer 404 in both situations.
    std::vector<Case> cases = {
        {"DELETE", "/api/admin/level/abc", 500, "error", "Gagal menghapus level"},
        {"PUT", "/api/admin/level/abc", 500, "error", "Gagal mengupdate level"},
        {"DELETE", "/api/admin/group/abc", 500, "error", "Gagal menghapus group"},
        {"PUT", "/api/admin/group/abc", 500, "error", "Gagal mengupdate group"},
        {"PUT", "/api/admin/level/999999", 200, "message", "Level berhasil diupdate"},
        {"DELETE", "/api/admin/level/999999", 200, "message", "Level berhasil dihapus"},
        {"PUT", "/api/admin/group/999999", 200, "message", "Group berhasil diupdate"},
        {"DELETE", "/api/admin/group/999999", 200, "message", "Group berhasil dihapus"},
        {"DELETE", "/api/admin/mapel/abc", 404, "error", "Mata pelajaran tidak ditemukan"},
        {"PUT", "/api/admin/mapel/abc", 404, "error", "Mata pelajaran tidak ditemukan"},
        {"DELETE", "/api/admin/mapel/999999", 404, "error", "Mata pelajaran tidak ditemukan"},
        {"PUT", "/api/admin/program/abc", 404, "error", "Program tidak ditemukan"},
        {"DELETE", "/api/admin/program/999999", 404, "error", "Program tidak ditemukan"},
        {"PUT", "/api/admin/ruang/999999", 404, "error", "Ruang tidak ditemukan"},
        {"DELETE", "/api/admin/ruang/abc", 404, "error", "Ruang tidak ditemukan"},
    };
    for (const auto& tc : cases) {
        // A group body needs an existing level, or the PUT could fail for a reason other than its
        // path. The body is built for DELETE cases too, where it is not sent.
        Json body = tc.path.find("group") != std::string::npos
                        ? Json{{"level_id", insertLevel()}, {"code", uniq("G")}, {"nama", "X"}}
                        : Json{{"code", uniq("C")}, {"nama", "X"}};
        auto r = admin.request(tc.method, tc.path, tc.method == "PUT" ? body.dump() : "",
                               {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, tc.status) << tc.method << " " << tc.path << " " << r.body;
        EXPECT_EQ(r.json()[tc.key], tc.text) << tc.method << " " << tc.path;
    }
}

// --- deletes of referenced rows --------------------------------------------

TEST(MasterData, ReferencedRowsNeedConfirmation) {
    auto admin = kt::suite().admin();
    auto& pool = kt::suite().pool();
    for (const Kind& k : kinds()) {
        // Subjects are not referenced by students. Their banks and exams are covered in the next
        // test.
        if (k.listColumn.empty()) continue;
        SCOPED_TRACE(k.path);
        int id = admin.post("/api/admin/" + k.path, k.createBody()).json()["id"].get<int>();
        // The ids are kept so that the final count looks at these three students and no others.
        std::vector<int> students;
        for (int i = 0; i < 3; ++i) students.push_back(insertSiswaWith(k.listColumn, id));
        std::string one = "/api/admin/" + k.path + "/" + std::to_string(id);

        // Only the exact text "true" confirms. Different case, "1" and "yes" are treated like no
        // parameter at all.
        for (const char* query : {"", "?force=TRUE", "?force=1", "?force=yes"}) {
            auto r = admin.del(one + query);
            EXPECT_EQ(r.status, 409) << query;
            EXPECT_EQ(r.json(), (Json{{"error", k.referenced}, {"needs_confirmation", true}})) << query;
        }
        EXPECT_TRUE(findByID(listOf(admin, k.path), id)) << "the row stays";

        auto forced = admin.del(one + "?force=true");
        EXPECT_EQ(forced.status, 200) << forced.body;
        EXPECT_EQ(forced.json()["message"], k.deleted);
        EXPECT_FALSE(findByID(listOf(admin, k.path), id));
        // Counts rows that still exist and whose reference is now NULL. A deleted student, or one
        // still holding the old id, would bring the count below 3.
        auto left = pool.query("SELECT COUNT(*) FROM siswa WHERE id = ANY($1::int[]) AND " + k.listColumn +
                                   " IS NULL",
                               db::intArray(students));
        EXPECT_EQ(left[0][0].asInt(), 3) << "the students stay, without the reference";
    }
}

TEST(MasterData, SubjectReferencesAreBanksAndExamsOfAnyState) {
    auto admin = kt::suite().admin();
    auto& pool = kt::suite().pool();
    const std::string msg =
        "Masih ada Bank Soal atau Jadwal Ujian yang menggunakan mata pelajaran ini. Yakin mau dihapus??";

    // The first subject is referenced by a bank and by no exam.
    int byBank = insertMapel();
    int bank = insertBank(byBank);
    auto r = admin.del("/api/admin/mapel/" + std::to_string(byBank));
    EXPECT_EQ(r.json(), (Json{{"error", msg}, {"needs_confirmation", true}}));

    int byExam = insertMapel();
    // The bank is made without a subject, so the exam is the single reference. It is inactive, to
    // show that the count does not filter by state.
    insertUjian(insertBank(std::nullopt), byExam, false);
    r = admin.del("/api/admin/mapel/" + std::to_string(byExam));
    EXPECT_EQ(r.status, 409) << "an inactive exam still counts";

    r = admin.del("/api/admin/mapel/" + std::to_string(byBank) + "?force=true");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["message"], "Mata pelajaran berhasil dihapus");
    // The bank outlives its subject and loses the reference, as students do for the other kinds.
    EXPECT_TRUE(pool.query("SELECT mapel_id FROM bank_soal WHERE id = $1", bank)[0][0].isNull());

    // With no bank or exam pointing at it, a subject goes at the first request, without force.
    int unused = insertMapel();
    EXPECT_EQ(admin.del("/api/admin/mapel/" + std::to_string(unused)).status, 200);
}

TEST(MasterData, LevelCountsStudentsNotGroups) {
    auto admin = kt::suite().admin();
    int level = insertLevel();
    // The level has a group but no student, which separates the two possible reasons for asking.
    int group = insertGroup(level);
    auto r = admin.del("/api/admin/level/" + std::to_string(level));
    // The handler asks for no confirmation, and the schema lets the level go.
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), Json({{"message", "Level berhasil dihapus"}}));
    EXPECT_TRUE(kt::suite().pool().query("SELECT 1 FROM levels WHERE id = $1", level).empty());
    auto g = kt::suite().pool().query("SELECT level_id FROM groups WHERE id = $1", group);
    ASSERT_EQ(g.size(), 1) << "the group stays";
    // Unlike a student's reference, which is cleared, the group's level_id keeps pointing at a row
    // that no longer exists.
    EXPECT_EQ(g[0][0].asInt(), level) << "and keeps its level id";
    kt::suite().pool().query("DELETE FROM groups WHERE id = $1", group);  // other tests list groups
}

TEST(MasterData, ForcedLevelDeleteWithGroupsListsThemWithoutALevel) {
    auto admin = kt::suite().admin();
    auto& pool = kt::suite().pool();
    std::string mark = kt::randomHex(3);
    // One level survives and one is deleted, each with a group, so the list can be checked for
    // both situations at once.
    int kept = insertLevel("A" + mark), retired = insertLevel("B" + mark);
    int stays = insertGroup(kept, "A" + mark), orphan = insertGroup(retired, "B" + mark);
    int student = insertSiswaWith("level_id", retired);
    // The student belongs to the retired level and to its group, so the delete can be seen to
    // clear one reference and leave the other.
    pool.query("UPDATE siswa SET group_id = $2 WHERE id = $1", student, orphan);

    // The student's own level_id brings about the question. The previous test shows that the group
    // alone would not.
    auto asked = admin.del("/api/admin/level/" + std::to_string(retired));
    EXPECT_EQ(asked.status, 409) << "its student is counted";
    auto forced = admin.del("/api/admin/level/" + std::to_string(retired) + "?force=true");
    EXPECT_EQ(forced.status, 200) << forced.body;
    EXPECT_EQ(forced.json()["message"], "Level berhasil dihapus");

    auto row = pool.query("SELECT level_id, group_id FROM siswa WHERE id = $1", student);
    EXPECT_TRUE(row[0][0].isNull()) << "the student has no level";
    EXPECT_EQ(row[0][1].asInt(), orphan) << "and keeps the group";

    Json groups = listOf(admin, "group");
    // Collects the two ids in list order, ignoring groups made by other tests.
    std::vector<int> ours;
    for (const auto& g : groups)
        if (g["id"] == stays || g["id"] == orphan) ours.push_back(g["id"].get<int>());
    EXPECT_EQ(ours, (std::vector<int>{stays, orphan})) << "after the groups with a level";
    auto o = findByID(groups, orphan);
    ASSERT_TRUE(o);
    // The dangling id is still reported as stored, while name and code become empty texts and not
    // null, so a client finds the same fields as for other groups.
    EXPECT_EQ((*o)["level_id"], retired);
    EXPECT_EQ((*o)["level_nama"], "");
    EXPECT_EQ((*o)["level_code"], "");
    pool.query("DELETE FROM groups WHERE id = $1", orphan);  // other tests list groups
}

// --- lists -----------------------------------------------------------------

TEST(MasterData, EmptyTablesListAsEmptyArrays) {
    auto& pool = kt::suite().pool();
    // Students are detached and operator_groups emptied before the rows they point to are deleted.
    // Groups go before levels for the same reason. This wipes the tables for the whole suite, so
    // tests must not expect rows made by another one.
    pool.query("UPDATE siswa SET level_id = NULL, group_id = NULL, program_id = NULL, ruang_id = NULL");
    pool.query("DELETE FROM operator_groups");
    pool.query("DELETE FROM groups");
    pool.query("DELETE FROM levels");
    pool.query("DELETE FROM mapel");
    pool.query("DELETE FROM programs");
    pool.query("DELETE FROM ruang");
    auto admin = kt::suite().admin();
    for (const char* kind : {"level", "group", "mapel", "program", "ruang"}) {
        auto r = admin.get(std::string("/api/admin/") + kind);
        EXPECT_EQ(r.status, 200);
        // The list has to be an empty array; null or a missing "data" would fail the comparison.
        EXPECT_EQ(r.json(), Json::parse(R"({"data": []})")) << kind;
    }
}

TEST(MasterData, ListOrders) {
    auto admin = kt::suite().admin();
    std::string mark = kt::randomHex(3);
    // Levels by code.
    int lb = insertLevel("B" + mark), la = insertLevel("A" + mark);
    Json levels = listOf(admin, "level");
    // Other tests may have levels in between, so just the relative order of these two is compared.
    // B was inserted first, so an order by id would give the opposite result.
    std::vector<int> ours;
    for (const auto& l : levels)
        if (l["id"] == la || l["id"] == lb) ours.push_back(l["id"].get<int>());
    EXPECT_EQ(ours, (std::vector<int>{la, lb}));

    // Programmes and rooms by id, newest first.
    int p1 = insertProgram(), p2 = insertProgram();
    Json programs = listOf(admin, "program");
    // Stops before indexing if the list is too short.
    ASSERT_GE(programs.size(), 2u);
    // Absolute positions work here because the two newest rows come first, whatever older rows
    // exist.
    EXPECT_EQ(programs[0]["id"], p2);
    EXPECT_EQ(programs[1]["id"], p1);
    int r1 = insertRuang(), r2 = insertRuang();
    Json rooms = listOf(admin, "ruang");
    EXPECT_EQ(rooms[0]["id"], r2);
    EXPECT_EQ(rooms[1]["id"], r1);
}

TEST(MasterData, GroupListCarriesItsLevelAndPutsOrphansLast) {
    auto admin = kt::suite().admin();
    auto& pool = kt::suite().pool();
    std::string mark = kt::randomHex(3);
    // The level with the later code is inserted first, and both have the same name, so neither the
    // id nor the name can produce the expected order.
    int l2 = insertLevel("Z" + mark), l1 = insertLevel("Y" + mark);
    // Level Y holds g1 ("B") and g0 ("A2"), level Z holds g2 ("A"). Sorted by level code and then
    // by group code this gives g0, g1, g2, which is the reverse of the order of insertion.
    int g2 = insertGroup(l2, "A" + mark), g1 = insertGroup(l1, "B" + mark), g0 = insertGroup(l1, "A2" + mark);
    // A group whose level row is gone (written past the reference check).
    int orphan;
    {
        db::Tx tx(pool);
        // In PostgreSQL this role skips ordinary triggers, foreign key checks among them, which
        // lets a level id without a row be stored. LOCAL ends the setting with the transaction, so
        // a pooled connection does not carry it on.
        tx.query("SET LOCAL session_replication_role = replica");
        // The code starts with "0", which would come first if codes alone decided, so its last
        // place shows that the missing level matters.
        orphan = tx.query("INSERT INTO groups (level_id, code, nama, created_at) VALUES (987654, $1, 'Yatim', NOW()) "
                          "RETURNING id",
                          "0" + mark)[0][0]
                     .asInt();
        // The list request is served outside this transaction and would not see the row before the
        // commit.
        tx.commit();
    }
    Json groups = listOf(admin, "group");
    std::vector<int> ours;
    for (const auto& g : groups) {
        int id = g["id"].get<int>();
        if (id == g0 || id == g1 || id == g2 || id == orphan) ours.push_back(id);
    }
    EXPECT_EQ(ours, (std::vector<int>{g0, g1, g2, orphan}));
    // Looks at the very end of the whole list. This holds while other tests delete their orphans,
    // and it is why this one is deleted below.
    EXPECT_EQ(groups.back()["id"], orphan) << "groups without a level come last";
    auto o = findByID(groups, orphan);
    EXPECT_EQ((*o)["level_id"], 987654);
    EXPECT_EQ((*o)["level_nama"], "");
    EXPECT_EQ((*o)["level_code"], "");
    auto withLevel = findByID(groups, g2);
    EXPECT_EQ((*withLevel)["level_nama"], "Level");
    EXPECT_EQ((*withLevel)["level_code"], "Z" + mark);
    pool.query("DELETE FROM groups WHERE id = $1", orphan);
}

TEST(MasterData, SubjectOptionalFields) {
    auto admin = kt::suite().admin();
    int program = insertProgram();
    // Not even a code or name is sent, so both are stored as empty texts and the two optional
    // fields stay unset.
    auto bare = admin.post("/api/admin/mapel", Json::object());
    ASSERT_EQ(bare.status, 201);
    int bareID = bare.json()["id"].get<int>();
    auto full = admin.post("/api/admin/mapel",
                           Json{{"code", uniq("M")}, {"nama", "Fisika"}, {"kategori", ""}, {"program_id", program}});
    // Sends kategori as an empty text on purpose, to tell "given but empty" from "not given".
    ASSERT_EQ(full.status, 201);
    int fullID = full.json()["id"].get<int>();

    Json list = listOf(admin, "mapel");
    // Unset optional fields are left out of the record altogether and do not appear as null.
    EXPECT_EQ(keysOf(*findByID(list, bareID)), (std::vector<std::string>{"id", "code", "nama", "created_at"}));
    EXPECT_EQ((*findByID(list, bareID))["code"], "");
    Json f = *findByID(list, fullID);
    // Also fixes their place between nama and created_at.
    EXPECT_EQ(keysOf(f), (std::vector<std::string>{"id", "code", "nama", "kategori", "program_id", "created_at"}));
    EXPECT_EQ(f["kategori"], "") << "an empty text is not null";
    EXPECT_EQ(f["program_id"], program);

    // An update without kategori and program_id clears both.
    auto r = admin.put("/api/admin/mapel/" + std::to_string(fullID), Json{{"code", "F"}, {"nama", "Fisika"}});
    EXPECT_EQ(r.status, 200);
    // The keys disappear again, so an update replaces the whole record and does not merge. A
    // client must resend values it wants to keep.
    EXPECT_EQ(keysOf(*findByID(listOf(admin, "mapel"), fullID)),
              (std::vector<std::string>{"id", "code", "nama", "created_at"}));

    // No programme has this id. The failed reference is answered with the general failure text and
    // 500, on create and on update alike.
    expectError(admin.post("/api/admin/mapel", Json{{"program_id", 987654}}), 500, "Gagal membuat mata pelajaran");
    expectError(admin.put("/api/admin/mapel/" + std::to_string(fullID), Json{{"program_id", 987654}}), 500,
                "Gagal update mata pelajaran");
}

TEST(MasterData, ListSkipsRowsThatAreNotRecords) {
    auto admin = kt::suite().admin();
    // Written directly, because a NULL created_at is what makes the row unreadable as a record.
    int id = kt::suite()
                 .pool()
                 .query("INSERT INTO ruang (code, nama, created_at) VALUES ($1, 'Tanpa waktu', NULL) RETURNING id",
                        uniq("R"))[0][0]
                 .asInt();
    // A complete room beside it, to show that one such row is skipped without costing the rest of
    // the list.
    int good = insertRuang();
    Json rooms = listOf(admin, "ruang");
    EXPECT_FALSE(findByID(rooms, id));
    EXPECT_TRUE(findByID(rooms, good));
}

// --- page check --------------------------------------------------------------

TEST(MasterData, TeachersReadButDoNotWrite) {
    auto guru = staffClient("guru");
    auto& pool = kt::suite().pool();
    // Inserted directly, since the teacher's client is not allowed to create them. Every kind
    // needs a real id for the refused PUT and DELETE.
    std::vector<std::pair<std::string, int>> rows = {
        {"level", insertLevel()}, {"group", insertGroup(insertLevel())}, {"mapel", insertMapel()},
        {"program", insertProgram()}, {"ruang", insertRuang()}};
    for (const auto& [kind, id] : rows) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(guru.get("/api/admin/" + kind).status, 200);
        std::string one = "/api/admin/" + kind + "/" + std::to_string(id);
        // Refused before the body is read: a malformed body still gets 403.
        expectError(guru.postRaw("/api/admin/" + kind, "{bad", "application/json"), 403, "Akses ditolak");
        // The level_id is there for the group endpoint.
        expectError(guru.post("/api/admin/" + kind, Json{{"code", "GURU"}, {"nama", "Guru"}, {"level_id", 1}}), 403,
                    "Akses ditolak");
        expectError(guru.put(one, Json{{"code", "GURU"}, {"nama", "Guru"}}), 403, "Akses ditolak");
        // Even a confirmed delete is refused, so the 403 cannot be mistaken for the question about
        // references.
        expectError(guru.del(one + "?force=true"), 403, "Akses ditolak");
    }
    // Table names in the order of rows above, since both are read with the same index. They differ
    // from the URL segments for levels, groups and programmes.
    std::string table[] = {"levels", "groups", "mapel", "programs", "ruang"};
    for (size_t i = 0; i < rows.size(); ++i) {
        auto r = pool.query("SELECT code FROM " + table[i] + " WHERE id = $1", rows[i].second);
        // One row found means the delete did not happen, and the code below shows that the update
        // did not either.
        ASSERT_EQ(r.size(), 1) << table[i];
        EXPECT_NE(r[0][0].str(), "GURU");
    }
    // Searches by the code sent in the refused creates, which would have made a new row and not
    // touched the inserted one.
    EXPECT_EQ(pool.query("SELECT COUNT(*) FROM levels WHERE code = 'GURU'")[0][0].asInt(), 0);
}

TEST(MasterData, OperatorsWriteByDefault) {
    // No page privilege is set up here, so the result rests on the rights the operator role has
    // from the start, in contrast to the teacher above.
    auto op = staffClient("operator");
    for (const Kind& k : kinds()) {
        auto r = op.post("/api/admin/" + k.path, k.createBody());
        EXPECT_EQ(r.status, 201) << k.path << " " << r.body;
    }
}

}  // namespace
