// Student administration: records, status switches, bulk operations, login
// resets and the active-student list.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "delivery_fixtures.h"
#include "kt.h"

namespace {

using kt::Json;

// Fixtures and checks written in SQL go through the suite's pool, beside the HTTP requests, so a
// test can hold a reply against what the table really contains.
db::Pool& pool() { return kt::suite().pool(); }
// The helpers here delete nothing they insert, so codes, exam numbers and emails get a random
// suffix to keep rows of different tests from colliding.
std::string uniq(const std::string& prefix) { return prefix + "-" + kt::randomHex(4); }

// The body is parsed only once the status matches. A reply with an unexpected status need not be
// JSON, and a parse error would then hide the status mismatch and the body printed with it.
void expectError(const kt::HttpResponse& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.body;
    if (r.status == status) {
        EXPECT_EQ(r.json()["error"], message) << r.body;
    }
}

// Makes a new account per call, links it to the given groups and returns a client already carrying
// its token. With an empty list no operator_groups row is written, which for an operator means no
// restriction at all, as the operator list test shows.
kt::HttpClient staff(const std::string& role, const std::vector<int>& groups = {}) {
    std::string email = uniq(role) + "@test.local";
    int id = kt::createStaff(pool(), "Staf " + role, email, "rahasia-123", role);
    for (int g : groups) pool().query("INSERT INTO operator_groups (user_id, group_id) VALUES ($1, $2)", id, g);
    auto c = kt::suite().server->client();
    c.setToken(kt::tokenFor(*kt::suite().server, email, "rahasia-123"));
    return c;
}

// A given id is written as it stands, which the ordering test needs to get ids with different
// digit counts. Without one the database assigns the id.
int level(std::optional<int> id = std::nullopt) {
    if (id)
        return pool()
            .query("INSERT INTO levels (id, code, nama) VALUES ($1, $2, 'Level') RETURNING id", *id, uniq("L"))[0][0]
            .asInt();
    return pool().query("INSERT INTO levels (code, nama) VALUES ($1, 'Level') RETURNING id", uniq("L"))[0][0].asInt();
}

int group(int levelID) {
    return pool()
        .query("INSERT INTO groups (level_id, code, nama) VALUES ($1, $2, 'Kelas') RETURNING id", levelID,
               uniq("G"))[0][0]
        .asInt();
}

int program() {
    return pool().query("INSERT INTO programs (code, nama) VALUES ($1, 'IPA') RETURNING id", uniq("P"))[0][0].asInt();
}

int ruang(const std::string& nama) {
    return pool()
        .query("INSERT INTO ruang (code, nama) VALUES ($1, $2) RETURNING id", uniq("R"), nama)[0][0]
        .asInt();
}

// A student row written by SQL with the given level and group.
int siswaIn(std::optional<int> levelID, std::optional<int> groupID, const std::string& nama = "Siswa") {
    // An empty optional stands for a student without a level or group. The password is the fixed
    // text 'pw' and the status active; the id returned is the row id, not the exam number held in
    // the siswa_id column.
    return pool()
        .query("INSERT INTO siswa (siswa_id, nama, password_plain, level_id, group_id, status) "
               "VALUES ($1, $2, 'pw', $3, $4, 'active') RETURNING id",
               uniq("NIS"), nama, levelID, groupID)[0][0]
        .asInt();
}

bool exists(int siswaID) { return !pool().query("SELECT 1 FROM siswa WHERE id = $1", siswaID).empty(); }

// The table name is spliced into the text because an SQL parameter cannot stand for an identifier;
// callers pass literals. In the attempt and answer tables siswa_id holds the student's row id,
// whereas in siswa itself the column of that name is the exam number, so this helper does not fit
// that table.
long long countOf(const std::string& table, int siswaID) {
    return pool().query("SELECT COUNT(*) FROM " + table + " WHERE siswa_id = $1", siswaID)[0][0].asInt64();
}

// Keeps the order of the reply, which the ordering test relies on.
std::vector<int> idsOf(const Json& data) {
    std::vector<int> out;
    for (const auto& s : data) out.push_back(s["id"].get<int>());
    return out;
}

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// A student with one attempt and one answer on a fresh exam.
struct WithExamData {
    int siswa;
    int ujian;
};
// Builds from the bottom up: a question needs its bank, an exam its bank, and the attempt and
// answer need both exam and student. The delete tests count on exactly one attempt row and one
// answer row per student made here.
WithExamData studentWithExamData() {
    int s = dfx::siswa().id;
    int b = dfx::bank();
    int q = dfx::soal(b);
    int u = dfx::ujian(b);
    dfx::peserta(u, s, "completed");
    dfx::answer(u, s, q, "a");
    return {s, u};
}

// A table outside the schema whose row keeps a student referenced, so the
// student delete is refused by the database.
void holdReference(int siswaID) {
    // The foreign key has no ON DELETE clause, so PostgreSQL refuses to delete a student listed
    // here. IF NOT EXISTS lets several tests call this helper; the row stays behind, so the
    // student cannot be deleted for the rest of the run either.
    pool().query("CREATE TABLE IF NOT EXISTS siswa_reference_probe (siswa_id INTEGER REFERENCES siswa (id))");
    pool().query("INSERT INTO siswa_reference_probe (siswa_id) VALUES ($1)", siswaID);
}

// Makes the removal of the student's answers fail (a trigger refuses it), so
// the answers keep the student referenced.
void refuseAnswerDelete(int siswaID) {
    // This table lists the students whose answers are protected. The trigger looks them up on each
    // delete, so it can stay installed while answers of other students are still removed normally.
    pool().query("CREATE TABLE IF NOT EXISTS jawaban_delete_refused (siswa_id INTEGER PRIMARY KEY)");
    // RETURN OLD matters: a BEFORE DELETE row trigger that returns null makes PostgreSQL skip the
    // row silently, and deletes for unlisted students would then do nothing. OR REPLACE allows the
    // helper to run again for the next case.
    pool().query(
        "CREATE OR REPLACE FUNCTION refuse_jawaban_delete() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF EXISTS (SELECT 1 FROM jawaban_delete_refused WHERE siswa_id = OLD.siswa_id) THEN "
        "RAISE EXCEPTION 'answer delete refused'; END IF; RETURN OLD; END $$");
    // The function has to exist before the trigger can name it. FOR EACH ROW is what gives the
    // function an OLD row to read the student from.
    pool().query(
        "CREATE OR REPLACE TRIGGER refuse_jawaban_delete BEFORE DELETE ON jawaban_ujian "
        "FOR EACH ROW EXECUTE FUNCTION refuse_jawaban_delete()");
    // Protection starts with this row. The column is a primary key, so a second call for the same
    // student would fail; callers pass a newly made one.
    pool().query("INSERT INTO jawaban_delete_refused (siswa_id) VALUES ($1)", siswaID);
}

// --- create and detail -----------------------------------------------------

TEST(Siswa, CreateWithOnlyRequiredFieldsLeavesOptionalsOut) {
    auto admin = kt::suite().admin();
    std::string nis = uniq("NIS");
    auto r = admin.post("/api/admin/siswa", Json{{"siswa_id", nis}, {"nama", "Ani"}, {"password_plain", "rahasia"}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json()["message"], "Siswa berhasil ditambahkan");
    int id = r.json()["id"].get<int>();

    auto d = admin.get("/api/admin/siswa/" + std::to_string(id));
    ASSERT_EQ(d.status, 200) << d.body;
    Json s = d.json()["data"];
    // Comparing the collected keys checks two things at once: optional fields that were not sent
    // are missing rather than null, and the members come in this order. The expected list is not
    // alphabetical, so the Json type has to keep the order of the reply.
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "siswa_id", "nama", "password_plain", "status", "created_at",
                                              "updated_at", "sesi"}));
    EXPECT_EQ(s["siswa_id"], nis);
    EXPECT_EQ(s["password_plain"], "rahasia");
    EXPECT_EQ(s["status"], "active");
    // The request named no slot, so this value is the default given on create.
    EXPECT_EQ(s["sesi"], "Sesi 1");
    // A 'T' between date and time tells the ISO form from PostgreSQL's own text form, which puts a
    // blank there.
    EXPECT_NE(s["created_at"].get<std::string>().find('T'), std::string::npos);
}

TEST(Siswa, CreateWithEveryFieldShowsThemAndTheRoomName) {
    auto admin = kt::suite().admin();
    int l = level(), g = group(l), p = program(), room = ruang("Lab Komputer");
    std::string nis = "  " + uniq("N") + " ";  // blanks are kept
    // Besides the real fields the body carries a status and a key the route does not know. Neither
    // may cause a refusal, and the status must have no effect on the stored row.
    auto r = admin.post("/api/admin/siswa", Json{{"siswa_id", nis}, {"nama", "Budi"}, {"password_plain", "pw"},
                                                 {"level_id", l}, {"group_id", g}, {"program_id", p},
                                                 {"ruang_id", room}, {"agama", ""}, {"sesi", "Sesi 10"},
                                                 {"status", "blocked"}, {"unknown", 1}});
    ASSERT_EQ(r.status, 201) << r.body;
    Json s = admin.get("/api/admin/siswa/" + std::to_string(r.json()["id"].get<int>())).json()["data"];
    EXPECT_EQ(s["siswa_id"], nis);
    EXPECT_EQ(s["level_id"], l);
    EXPECT_EQ(s["group_id"], g);
    EXPECT_EQ(s["program_id"], p);
    EXPECT_EQ(s["ruang_id"], room);
    // The request gave just the room's id; the name has to be looked up from the row that ruang()
    // inserted.
    EXPECT_EQ(s["ruang_nama"], "Lab Komputer");
    EXPECT_EQ(s["agama"], "") << "an empty optional text is written, not left out";
    EXPECT_EQ(s["sesi"], "Sesi 10");
    EXPECT_EQ(s["status"], "active") << "a new student always starts active";
}

TEST(Siswa, CreateRefusals) {
    auto admin = kt::suite().admin();
    std::string taken = dfx::siswa().nis;
    // Starts from a body that would be accepted, with a new exam number, and lays the extra
    // members over it, replacing those of the same name. A case therefore shows just the field it
    // breaks. The result is text because the requests below send raw bodies.
    auto body = [](Json extra) {
        Json b{{"siswa_id", uniq("NIS")}, {"nama", "Nama"}, {"password_plain", "pw"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) b[it.key()] = it.value();
        return b.dump();
    };
    struct Case {
        std::string name, body;
        int status;
        std::string message;
    };
    const std::string kRequired = "Siswa ID, nama, dan password wajib diisi";
    const std::string kSesi = "Format Sesi tidak valid. Gunakan format Sesi 1 hingga Sesi 10";
    // Where a body has two faults, the expected message fixes the order of the checks: a taken
    // number together with the slot "sesi 1" must give 409, not the slot's 400. A body of null
    // passes as JSON and then fails for its missing fields, while a list is turned away as invalid
    // JSON.
    std::vector<Case> cases = {
        {"not json", "{nama", 400, "Invalid JSON"},
        {"a list", "[1]", 400, "Invalid JSON"},
        {"level as text", body({{"level_id", "1"}}), 400, "Invalid JSON"},
        {"empty nama", body({{"nama", ""}}), 400, kRequired},
        {"no password", Json{{"siswa_id", uniq("NIS")}, {"nama", "N"}}.dump(), 400, kRequired},
        {"null body", "null", 400, kRequired},
        {"taken number with bad slot", body({{"siswa_id", taken}, {"sesi", "sesi 1"}}), 409,
         "Siswa ID sudah terdaftar"},
        {"lower-case s", body({{"sesi", "sesi 1"}}), 400, kSesi},
        {"leading zero", body({{"sesi", "Sesi 01"}}), 400, kSesi},
        {"above ten", body({{"sesi", "Sesi 11"}}), 400, kSesi},
        {"zero", body({{"sesi", "Sesi 0"}}), 400, kSesi},
        {"two blanks", body({{"sesi", "Sesi  1"}}), 400, kSesi},
        {"trailing blank", body({{"sesi", "Sesi 1 "}}), 400, kSesi},
        {"word only", body({{"sesi", "Sesi"}}), 400, kSesi},
    };
    // Counted after the student holding the taken number was made, so an equal count after the
    // loop means that none of the refused requests left a row behind. The count covers the whole
    // table, so no fixture may be added between the two queries.
    long long before = pool().query("SELECT COUNT(*) FROM siswa")[0][0].asInt64();
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Sent through request() with a raw string, since some of these bodies are not JSON at
        // all. The content type then has to be given by hand.
        expectError(admin.request("POST", "/api/admin/siswa", tc.body, {{"Content-Type", "application/json"}}),
                    tc.status, tc.message);
    }
    EXPECT_EQ(pool().query("SELECT COUNT(*) FROM siswa")[0][0].asInt64(), before);

    // A level that does not exist is refused by the database.
    auto r = admin.post("/api/admin/siswa", Json::parse(body({{"level_id", 987654321}})));
    EXPECT_EQ(r.status, 500);
    // rfind with position 0 tests for a prefix: it returns 0 only if the message starts with the
    // text. What follows the prefix is left out of the comparison, as it depends on the database's
    // own wording.
    EXPECT_EQ(r.json()["error"].get<std::string>().rfind("Gagal menyimpan data: ", 0), 0u) << r.body;
}

TEST(Siswa, DetailRefusals) {
    auto admin = kt::suite().admin();
    expectError(admin.get("/api/admin/siswa/abc"), 400, "Invalid ID");
    expectError(admin.get("/api/admin/siswa/987654321"), 404, "Siswa tidak ditemukan");
    // 99999999999 is a number but exceeds the 32-bit maximum of 2147483647. It must be answered
    // like an id nobody has, not like the malformed "abc" above.
    expectError(admin.get("/api/admin/siswa/99999999999"), 404, "Siswa tidak ditemukan");
}

TEST(Siswa, NoReplyCarriesTheSessionToken) {
    auto admin = kt::suite().admin();
    int id = dfx::siswa().id;
    // A recognisable value in the row lets the test search the replies for the token itself as
    // well as for the column name, so a token sent under another key would be found too.
    pool().query("UPDATE siswa SET session_token = 'token-never-shown' WHERE id = $1", id);
    const std::vector<std::string> paths{"/api/admin/siswa", "/api/admin/siswa/" + std::to_string(id)};
    for (const auto& path : paths) {
        auto r = admin.get(path);
        // Fatal on purpose: an error reply contains no token either, and the two searches below
        // would pass without having looked at a student.
        ASSERT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body.find("token-never-shown"), std::string::npos) << path;
        EXPECT_EQ(r.body.find("session_token"), std::string::npos) << path;
    }
}

// --- list ------------------------------------------------------------------

TEST(Siswa, ListFiltersByLevelAndGroup) {
    auto admin = kt::suite().admin();
    int l = level(), g1 = group(l), g2 = group(l);
    // Students a and b share a level but not a group, so the level filter alone must return both
    // and the two filters together just a. The third sits in a level of its own and must stay out.
    int a = siswaIn(l, g1), b = siswaIn(l, g2), other = siswaIn(level(), std::nullopt);

    auto both = admin.get("/api/admin/siswa?level_id=" + std::to_string(l) + "&group_id=" + std::to_string(g1));
    ASSERT_EQ(both.status, 200) << both.body;
    EXPECT_EQ(idsOf(both.json()["data"]), std::vector<int>{a});

    auto byLevel = idsOf(admin.get("/api/admin/siswa?level_id=" + std::to_string(l)).json()["data"]);
    // Compared as a set because this test is about which rows pass the filter; their order is
    // covered by the ordering test.
    EXPECT_EQ(std::set<int>(byLevel.begin(), byLevel.end()), (std::set<int>{a, b}));
    EXPECT_FALSE(contains(byLevel, other));

    auto none = admin.get("/api/admin/siswa?group_id=987654321");
    ASSERT_EQ(none.status, 200);
    // A filter nobody matches gives an empty array with status 200, not null and not an error.
    EXPECT_EQ(none.json()["data"], Json::array());

    auto bad = admin.get("/api/admin/siswa?level_id=satu");
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(bad.json()["error"].get<std::string>().rfind("Gagal mengambil data siswa: ", 0), 0u) << bad.body;
}

TEST(Siswa, ListOrdersByStoredLevelAndGroupWithMissingOnesLast) {
    // Ids 99999 and 100000 sort the other way round as text.
    int low = level(99999), high = level(100000);
    int gHigh = group(high);
    // The names run against the expected order: "Zzz" belongs to the student who must come first
    // and "Aaa" to the two who must come last. A list sorted by name alone would fail. The
    // expected order is lowOne, highA, highZ, highNoGroup, noLevel.
    int noLevel = siswaIn(std::nullopt, std::nullopt, "Aaa");
    int highNoGroup = siswaIn(high, std::nullopt, "Aaa");
    int highZ = siswaIn(high, gHigh, "Zed");
    int highA = siswaIn(high, gHigh, "Abe");
    int lowOne = siswaIn(low, std::nullopt, "Zzz");

    auto ids = idsOf(kt::suite().admin().get("/api/admin/siswa").json()["data"]);
    // Position in the reply, counted from 0. Other tests' students may stand in between, so the
    // checks compare positions with each other and not with fixed numbers.
    auto pos = [&](int id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    EXPECT_LT(pos(lowOne), pos(highA));
    EXPECT_LT(pos(highA), pos(highZ)) << "by name within a group";
    EXPECT_LT(pos(highZ), pos(highNoGroup)) << "no group after a group";
    EXPECT_LT(pos(highNoGroup), pos(noLevel)) << "no level after every level";

    // Every student with a level comes before every one without.
    Json data = kt::suite().admin().get("/api/admin/siswa").json()["data"];
    // One pass over the whole list: once a row without level_id has been seen, a later row that
    // has one is out of order. The reply omits the key for a student without a level, hence the
    // test with contains.
    bool seenMissing = false;
    for (const auto& s : data) {
        if (!s.contains("level_id")) seenMissing = true;
        else EXPECT_FALSE(seenMissing) << s.dump();
    }
}

TEST(Siswa, OperatorWithGroupsSeesOnlyTheirStudents) {
    int l = level(), mine = group(l), theirs = group(l);
    // The three students share one level, so a difference in what the operator sees can come only
    // from the group.
    int inMine = siswaIn(l, mine), inTheirs = siswaIn(l, theirs), noGroup = siswaIn(l, std::nullopt);

    auto op = staff("operator", {mine});
    auto listed = idsOf(op.get("/api/admin/siswa").json()["data"]);
    EXPECT_TRUE(contains(listed, inMine));
    EXPECT_FALSE(contains(listed, inTheirs));
    EXPECT_FALSE(contains(listed, noGroup)) << "a student without a group is outside every operator's groups";
    EXPECT_EQ(op.get("/api/admin/siswa/" + std::to_string(inMine)).status, 200);
    // A student outside the operator's groups gets the same 404 and message as an id that does not
    // exist, so the reply does not tell the two apart.
    expectError(op.get("/api/admin/siswa/" + std::to_string(inTheirs)), 404, "Siswa tidak ditemukan");
    expectError(op.get("/api/admin/siswa/" + std::to_string(noGroup)), 404, "Siswa tidak ditemukan");
    // Group filters narrow further, never widen.
    EXPECT_EQ(idsOf(op.get("/api/admin/siswa?group_id=" + std::to_string(theirs)).json()["data"]), std::vector<int>{});

    // The same role without any operator_groups row is unrestricted and sees all three students,
    // including the one without a group.
    auto free = staff("operator");
    auto all = idsOf(free.get("/api/admin/siswa").json()["data"]);
    EXPECT_TRUE(contains(all, inMine) && contains(all, inTheirs) && contains(all, noGroup));
    EXPECT_EQ(free.get("/api/admin/siswa/" + std::to_string(inTheirs)).status, 200);
}

// --- page check ------------------------------------------------------------

TEST(Siswa, GuruReadsButEveryWriteIsRefused) {
    auto guru = staff("guru");
    int id = dfx::siswa().id;
    std::string sid = std::to_string(id);
    EXPECT_EQ(guru.get("/api/admin/siswa").status, 200);
    EXPECT_EQ(guru.get("/api/admin/siswa/" + sid).status, 200);

    struct Case {
        std::string method, path;
        Json body;
    };
    Json ids{{"ids", {id}}};
    // The bodies carry the fields their routes ask for, so a refusal cannot be blamed on a missing
    // one. The ids of 1 in the PUT need not exist, as the role has to be refused before they
    // matter.
    std::vector<Case> cases = {
        {"POST", "/api/admin/siswa", Json{{"siswa_id", uniq("NIS")}, {"nama", "N"}, {"password_plain", "p"}}},
        {"PUT", "/api/admin/siswa/" + sid, Json{{"nama", "Baru"}, {"level_id", 1}, {"group_id", 1}, {"program_id", 1}}},
        {"DELETE", "/api/admin/siswa/" + sid, Json()},
        {"PATCH", "/api/admin/siswa/" + sid + "/toggle-status", Json::object()},
        {"POST", "/api/admin/siswa/bulk-delete", ids},
        {"POST", "/api/admin/siswa/bulk-block", ids},
        {"POST", "/api/admin/siswa/bulk-unblock", ids},
        {"PATCH", "/api/admin/siswa/" + sid + "/reset-login", Json::object()},
        {"POST", "/api/admin/siswa/bulk-reset-login", ids},
    };
    // Fills the activity columns first. On a student who was never active they would already be
    // null, and a login reset that slipped through would leave the row looking unchanged.
    pool().query("UPDATE siswa SET last_activity = NOW(), current_activity = 'online' WHERE id = $1", id);
    // The whole row as one text, so a change to whichever column shows up in the comparison after
    // the loop.
    std::string before = pool().query("SELECT row_to_json(s)::text FROM siswa s WHERE id = $1", id)[0][0].str();
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.method + " " + tc.path);
        // A null Json in the table stands for a request without a body, as the DELETE has; dumping
        // it would send the word "null" instead.
        std::string body = tc.body.is_null() ? "" : tc.body.dump();
        expectError(guru.request(tc.method, tc.path, body, {{"Content-Type", "application/json"}}), 403,
                    "Akses ditolak");
    }
    EXPECT_EQ(pool().query("SELECT row_to_json(s)::text FROM siswa s WHERE id = $1", id)[0][0].str(), before);

    // The default map lets operators write.
    auto op = staff("operator");
    // The same student and routes succeed for an operator, which shows that the 403 replies above
    // depend on the role and not on the requests.
    EXPECT_EQ(op.patch("/api/admin/siswa/" + sid + "/toggle-status").status, 200);
    EXPECT_EQ(op.patch("/api/admin/siswa/" + sid + "/reset-login").status, 200);
}

// --- update ----------------------------------------------------------------

TEST(Siswa, UpdateWritesTheFormFields) {
    auto admin = kt::suite().admin();
    int l = level(), g = group(l), p = program(), room = ruang("Ruang A");
    // The stored values differ from the defaults (slot, status, password, reason), so a field the
    // update resets by mistake can be told from one it left alone.
    auto st = dfx::siswa({.sesi = "Sesi 2", .status = "blocked", .password = "lama", .blockedReason = "curang"});
    std::string path = "/api/admin/siswa/" + std::to_string(st.id);
    // The exam number "GANTI" is sent although an update must ignore it; the check below expects
    // the old number.
    Json body{{"siswa_id", "GANTI"}, {"nama", "Nama Baru"}, {"level_id", l},   {"group_id", g},
              {"program_id", p},     {"ruang_id", room},    {"agama", "Hindu"}, {"sesi", "Sesi 3"}};

    auto r = admin.put(path, body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Siswa berhasil diupdate");
    Json s = admin.get(path).json()["data"];
    EXPECT_EQ(s["siswa_id"], st.nis) << "the exam number never changes";
    EXPECT_EQ(s["nama"], "Nama Baru");
    EXPECT_EQ(s["password_plain"], "lama") << "an absent password keeps the stored one";
    EXPECT_EQ(s["ruang_id"], room);
    EXPECT_EQ(s["agama"], "Hindu");
    EXPECT_EQ(s["sesi"], "Sesi 3");
    EXPECT_EQ(s["status"], "blocked") << "the status is not a form field";
    EXPECT_EQ(pool().query("SELECT blocked_reason FROM siswa WHERE id = $1", st.id)[0][0].str(), "curang");

    // An empty password counts as absent and keeps "lama"; only a text with content replaces it.
    // Forms can therefore send the field blank without wiping the password.
    body["password_plain"] = "";
    ASSERT_EQ(admin.put(path, body).status, 200);
    EXPECT_EQ(admin.get(path).json()["data"]["password_plain"], "lama");
    body["password_plain"] = "baru";
    ASSERT_EQ(admin.put(path, body).status, 200);
    EXPECT_EQ(admin.get(path).json()["data"]["password_plain"], "baru");

    // Without a room, or with room 0, the student has none; an absent agama is the empty text.
    for (Json room0 : {Json(), Json(0)}) {
        // Taken from the full body and stripped of agama and sesi in both rounds. Leaving these
        // out does not keep the stored values: agama becomes empty and sesi goes back to "Sesi 1".
        // The update writes the whole form, and the password is the exception that survives when
        // omitted.
        Json b = body;
        b.erase("agama");
        b.erase("sesi");
        // The null in the loop list marks the round in which the key is left out altogether; it is
        // not sent as a JSON null.
        if (room0.is_null()) b.erase("ruang_id");
        else b["ruang_id"] = room0;
        auto u = admin.put(path, b);
        ASSERT_EQ(u.status, 200) << u.body;
        Json after = admin.get(path).json()["data"];
        EXPECT_FALSE(after.contains("ruang_id")) << after.dump();
        EXPECT_FALSE(after.contains("ruang_nama"));
        EXPECT_EQ(after["agama"], "");
        EXPECT_EQ(after["sesi"], "Sesi 1");
    }
}

TEST(Siswa, UpdateRefusals) {
    auto admin = kt::suite().admin();
    int l = level(), g = group(l), p = program();
    int id = dfx::siswa().id;
    std::string path = "/api/admin/siswa/" + std::to_string(id);
    // Holds the four required fields with ids that exist, then lays the extra members over them.
    // Called with {} it adds nothing, because iterating over a null Json yields no members, and
    // the body stays valid for the cases that test the path.
    auto body = [&](Json extra) {
        Json b{{"nama", "Nama"}, {"level_id", l}, {"group_id", g}, {"program_id", p}};
        for (auto it = extra.begin(); it != extra.end(); ++it) b[it.key()] = it.value();
        return b.dump();
    };
    const std::string kRequired = "Nama, Level, Group, dan Program wajib diisi";
    const std::string kSesi = "Format Sesi tidak valid. Gunakan format Sesi 1 hingga Sesi 10";
    struct Case {
        std::string name, path, body;
        int status;
        std::string message;
    };
    // The first rows that break two things fix the order of the checks: level 0 with "Sesi 99"
    // must complain about the required fields, not the slot. Zero and negative ids count as
    // missing. The unknown-student cases send a valid body, so the 404 can only come from the id.
    std::vector<Case> cases = {
        {"id not a number", "/api/admin/siswa/abc", body({}), 400, "Invalid ID"},
        {"not json", path, "{", 400, "Invalid JSON"},
        {"group as text", path, body({{"group_id", "2"}}), 400, "Invalid JSON"},
        {"level 0 with bad slot", path, body({{"level_id", 0}, {"sesi", "Sesi 99"}}), 400, kRequired},
        {"no program", path, Json{{"nama", "N"}, {"level_id", l}, {"group_id", g}}.dump(), 400, kRequired},
        {"negative group", path, body({{"group_id", -1}}), 400, kRequired},
        {"empty nama", path, body({{"nama", ""}}), 400, kRequired},
        {"bad slot", path, body({{"sesi", "sesi 2"}}), 400, kSesi},
        {"no such student", "/api/admin/siswa/987654321", body({}), 404, "Siswa tidak ditemukan"},
        {"id beyond range", "/api/admin/siswa/99999999999", body({}), 404, "Siswa tidak ditemukan"},
    };
    std::string before = pool().query("SELECT row_to_json(s)::text FROM siswa s WHERE id = $1", id)[0][0].str();
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        expectError(admin.request("PUT", tc.path, tc.body, {{"Content-Type", "application/json"}}), tc.status,
                    tc.message);
    }
    EXPECT_EQ(pool().query("SELECT row_to_json(s)::text FROM siswa s WHERE id = $1", id)[0][0].str(), before);

    // 987654321 is positive and so passes the required-field check; it is the database that
    // refuses it, as no such level exists. Only the start of the message is compared, since the
    // rest is the database's text.
    auto unknownLevel = admin.put(path, Json::parse(body({{"level_id", 987654321}})));
    EXPECT_EQ(unknownLevel.status, 500);
    EXPECT_EQ(unknownLevel.json()["error"].get<std::string>().rfind("Gagal update siswa: ", 0), 0u);
}

// --- delete ----------------------------------------------------------------

TEST(Siswa, DeleteRemovesAnswersAttemptsAndTheStudent) {
    auto admin = kt::suite().admin();
    auto d = studentWithExamData();
    auto r = admin.del("/api/admin/siswa/" + std::to_string(d.siswa));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Siswa berhasil dihapus");
    EXPECT_FALSE(exists(d.siswa));
    EXPECT_EQ(countOf("jawaban_ujian", d.siswa), 0);
    EXPECT_EQ(countOf("peserta_ujian", d.siswa), 0);

    // The second delete of the same student finds nothing and gives 404, so the call is not
    // silently repeatable.
    expectError(admin.del("/api/admin/siswa/" + std::to_string(d.siswa)), 404, "Siswa tidak ditemukan");
    expectError(admin.del("/api/admin/siswa/abc"), 400, "Invalid ID");
}

TEST(Siswa, RefusedDeleteLeavesEveryRowInPlace) {
    auto admin = kt::suite().admin();
    auto d = studentWithExamData();
    // The reference points at the student row itself and does not protect the answers or the
    // attempt. The counts of 1 below thus show that the delete is all or nothing: nothing that
    // could have been removed is gone once the student has to stay.
    holdReference(d.siswa);
    expectError(admin.del("/api/admin/siswa/" + std::to_string(d.siswa)), 409,
                "Siswa tidak dapat dihapus karena sudah memiliki data ujian/nilai");
    EXPECT_TRUE(exists(d.siswa));
    EXPECT_EQ(countOf("jawaban_ujian", d.siswa), 1);
    EXPECT_EQ(countOf("peserta_ujian", d.siswa), 1);
}

// --- status toggle ---------------------------------------------------------

TEST(Siswa, ToggleBlocksAnyStatusButBlockedAndUnblocksBlocked) {
    auto admin = kt::suite().admin();
    auto st = dfx::siswa({.status = "active", .blockedReason = "dulu"});
    std::string path = "/api/admin/siswa/" + std::to_string(st.id) + "/toggle-status";
    // Runs the query again on each call, so the checks see the row as it stands after the latest
    // toggle.
    auto row = [&] {
        return pool().query("SELECT status, blocked_at, blocked_reason FROM siswa WHERE id = $1", st.id);
    };

    auto r = admin.patch(path);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"message", "Status siswa berhasil diubah"}, {"new_status", "blocked"}}));
    EXPECT_EQ(row()[0]["status"].str(), "blocked");
    EXPECT_FALSE(row()[0]["blocked_at"].isNull());
    // The block time is the application zone's wall clock (the column has no zone).
    EXPECT_TRUE(pool()
                    .query("SELECT blocked_at BETWEEN (NOW() AT TIME ZONE 'Asia/Jakarta') - INTERVAL '10 minutes' "
                           "AND (NOW() AT TIME ZONE 'Asia/Jakarta') + INTERVAL '10 minutes' FROM siswa WHERE id = $1",
                           st.id)[0][0]
                    .asBool())
        << row()[0]["blocked_at"].str();

    // The second toggle takes the student from blocked back to active and clears the block time
    // along with it.
    r = admin.patch(path);
    EXPECT_EQ(r.json()["new_status"], "active");
    EXPECT_EQ(row()[0]["status"].str(), "active");
    EXPECT_TRUE(row()[0]["blocked_at"].isNull());
    EXPECT_EQ(row()[0]["blocked_reason"].str(), "dulu") << "a reason from an earlier block stays";

    // "suspended" is neither active nor blocked. The toggle treats whatever is not "blocked" as
    // something to block, so it does not fall back to active here.
    auto odd = dfx::siswa({.status = "suspended"});
    EXPECT_EQ(admin.patch("/api/admin/siswa/" + std::to_string(odd.id) + "/toggle-status").json()["new_status"],
              "blocked");

    // A malformed id is answered 404 here, whereas the detail, delete and login reset routes
    // answer 400 "Invalid ID".
    expectError(admin.patch("/api/admin/siswa/abc/toggle-status"), 404, "Siswa tidak ditemukan");
    expectError(admin.patch("/api/admin/siswa/987654321/toggle-status"), 404, "Siswa tidak ditemukan");
}

TEST(Siswa, ToggleWaitingOnAnotherWriterFlipsTheStatusThatWriterLeft) {
    auto st = dfx::siswa({.status = "active"});
    const std::string path = "/api/admin/siswa/" + std::to_string(st.id) + "/toggle-status";
    auto admin = kt::suite().admin();

    // Another writer blocks the student and keeps its transaction open while
    // the toggle runs.
    std::optional<db::Tx> other;
    other.emplace(pool());
    // Takes the row lock that the toggle will have to wait for.
    other->query("SELECT 1 FROM siswa WHERE id = $1 FOR UPDATE", st.id);
    // Not committed yet, so a plain read elsewhere still sees "active". A toggle deciding on such
    // a read would write "blocked"; one that reads the row after getting the lock sees "blocked"
    // and writes "active", which is what the test expects.
    other->query("UPDATE siswa SET status = 'blocked' WHERE id = $1", st.id);

    kt::HttpResponse reply;
    // The request cannot finish before the commit below, so it needs its own thread. That thread
    // writes reply, which may be read only after the join.
    std::thread toggler([&] { reply = admin.patch(path); });
    bool waited = false;
    // Polls until some session of this database waits on a lock with a query that mentions siswa;
    // 1200 rounds of 50 ms give it about a minute. The polling query mentions the word too, but it
    // is not waiting on a lock and does not match itself.
    for (int i = 0; i < 1200 && !waited; ++i) {
        waited = pool()
                     .query("SELECT EXISTS (SELECT 1 FROM pg_stat_activity WHERE datname = current_database() "
                            "AND wait_event_type = 'Lock' AND query LIKE '%siswa%')")[0][0]
                     .asBool();
        if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Has to come before the join: the toggle waits for this transaction, so joining first would
    // leave both sides waiting for each other.
    other->commit();
    other.reset();
    toggler.join();

    // Checked only now because a fatal failure returns from the test at once. Returning before the
    // join would destroy a running thread, which ends the whole process through std::terminate.
    ASSERT_TRUE(waited) << "the toggle never waited for the other writer";
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["new_status"], "active") << "the toggle flips the status the other writer committed";
    auto row = pool().query("SELECT status, blocked_at FROM siswa WHERE id = $1", st.id);
    EXPECT_EQ(row[0]["status"].str(), "active");
    EXPECT_TRUE(row[0]["blocked_at"].isNull());
}

// --- bulk operations -------------------------------------------------------

TEST(Siswa, BulkBodiesAreChecked) {
    auto admin = kt::suite().admin();
    struct Case {
        std::string body, message;
    };
    // Ids must be whole numbers that fit 32 bits. 4294967297 is 2^32 + 1 and would become 1 if cut
    // to 32 bits, so accepting it would act on a different student; likewise 1.5 must not be
    // rounded. A missing list and an empty one get the same message.
    std::vector<Case> cases = {
        {"not json", "Invalid request body"},
        {R"({"ids": "1"})", "Invalid request body"},
        {R"({"ids": ["a"]})", "Invalid request body"},
        {R"({"ids": [1.5]})", "Invalid request body"},
        {R"({"ids": [4294967297]})", "Invalid request body"},
        {R"({"ids": []})", "IDs tidak boleh kosong"},
        {R"({})", "IDs tidak boleh kosong"},
    };
    // The four operations run through the same seven bodies, 28 requests in total, so they have to
    // agree on how a list is checked.
    for (const char* op : {"bulk-delete", "bulk-block", "bulk-unblock", "bulk-reset-login"})
        for (const auto& tc : cases) {
            SCOPED_TRACE(std::string(op) + " " + tc.body);
            expectError(admin.request("POST", std::string("/api/admin/siswa/") + op, tc.body,
                                      {{"Content-Type", "application/json"}}),
                        400, tc.message);
        }
}

TEST(Siswa, BulkBlockAndUnblockCountTheStudentsChanged) {
    auto admin = kt::suite().admin();
    int a = dfx::siswa().id;
    int b = dfx::siswa({.status = "blocked", .blockedReason = "alasan"}).id;
    const int missing = 987654321;

    auto r = admin.post("/api/admin/siswa/bulk-block", Json{{"ids", {a, b, missing}}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The count is of rows matched: b was blocked already and still counts, the unknown id does
    // not, which gives 2 of 3. Unknown ids do not make the call fail.
    EXPECT_EQ(r.json(),
              (Json{{"message", "Siswa berhasil diblokir"}, {"blocked_count", 2}, {"requested_ids", 3}}));
    auto resA = pool().query("SELECT status, blocked_at, blocked_reason FROM siswa WHERE id = $1", a);
    auto rowA = resA[0];
    EXPECT_EQ(rowA["status"].str(), "blocked");
    EXPECT_TRUE(rowA["blocked_at"].isNull()) << "a bulk block writes no block time";
    EXPECT_TRUE(rowA["blocked_reason"].isNull());

    // Set by SQL because a bulk block writes no time itself. The value lets the test see that a
    // bulk unblock leaves it alone, unlike the single toggle, which clears it.
    pool().query("UPDATE siswa SET blocked_at = '2025-01-02 03:04:05' WHERE id = $1", b);
    r = admin.post("/api/admin/siswa/bulk-unblock", Json{{"ids", {b, b}}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The same id twice is one row changed but two ids requested: the first number counts
    // students, the second is the plain length of the list.
    EXPECT_EQ(r.json(),
              (Json{{"message", "Siswa berhasil di-unblokir"}, {"unblocked_count", 1}, {"requested_ids", 2}}));
    auto resB = pool().query("SELECT status, blocked_reason, blocked_at FROM siswa WHERE id = $1", b);
    auto rowB = resB[0];
    EXPECT_EQ(rowB["status"].str(), "active");
    EXPECT_EQ(rowB["blocked_reason"].str(), "alasan");
    EXPECT_EQ(rowB["blocked_at"].str(), "2025-01-02 03:04:05") << "a bulk unblock keeps the block time";
}

TEST(Siswa, BulkDeleteRemovesStudentsWithTheirExamData) {
    auto admin = kt::suite().admin();
    auto x = studentWithExamData(), y = studentWithExamData();
    // The unknown id is skipped and the two real students are still removed, giving 2 deleted of 3
    // requested.
    auto r = admin.post("/api/admin/siswa/bulk-delete", Json{{"ids", {x.siswa, y.siswa, 987654321}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"message", "Siswa berhasil dihapus"}, {"deleted_count", 2}, {"requested_ids", 3}}));
    for (int s : {x.siswa, y.siswa}) {
        EXPECT_FALSE(exists(s));
        EXPECT_EQ(countOf("jawaban_ujian", s), 0);
        EXPECT_EQ(countOf("peserta_ujian", s), 0);
    }
    // The exam no longer lists them.
    EXPECT_EQ(pool().query("SELECT COUNT(*) FROM peserta_ujian WHERE ujian_id = $1", x.ujian)[0][0].asInt64(), 0);
}

TEST(Siswa, RefusedBulkDeleteRemovesNothing) {
    auto admin = kt::suite().admin();
    // Nothing refers to the first student from outside the schema, so on its own it could be
    // deleted. It must survive because the other one in the same request cannot go.
    auto free = studentWithExamData(), held = studentWithExamData();
    holdReference(held.siswa);
    expectError(admin.post("/api/admin/siswa/bulk-delete", Json{{"ids", {free.siswa, held.siswa}}}), 409,
                "Beberapa siswa tidak dapat dihapus karena sudah memiliki data ujian/nilai");
    for (int s : {free.siswa, held.siswa}) {
        EXPECT_TRUE(exists(s));
        EXPECT_EQ(countOf("jawaban_ujian", s), 1);
        EXPECT_EQ(countOf("peserta_ujian", s), 1);
    }
}

TEST(Siswa, FailedAnswerDeleteStillEndsInTheReferenceRefusal) {
    auto admin = kt::suite().admin();
    struct Case {
        std::string name;
        bool bulk;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"single", false, "Siswa tidak dapat dihapus karena sudah memiliki data ujian/nilai"},
        {"bulk", true, "Beberapa siswa tidak dapat dihapus karena sudah memiliki data ujian/nilai"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new student per round, since the previous one is still in place and already listed as
        // protected.
        auto d = studentWithExamData();
        // The failure now happens at the answers, as an exception raised by a trigger and not as a
        // foreign key error on the student. The caller must still get the ordinary 409 and find
        // the rows untouched.
        refuseAnswerDelete(d.siswa);
        auto r = tc.bulk ? admin.post("/api/admin/siswa/bulk-delete", Json{{"ids", {d.siswa}}})
                         : admin.del("/api/admin/siswa/" + std::to_string(d.siswa));
        expectError(r, 409, tc.message);
        EXPECT_TRUE(exists(d.siswa));
        EXPECT_EQ(countOf("jawaban_ujian", d.siswa), 1);
        EXPECT_EQ(countOf("peserta_ujian", d.siswa), 1);
    }
}

// --- login resets and the active-student list ------------------------------

// The active-student rows of the last five minutes by student id.
std::map<int, Json> aktif(kt::HttpClient& c) {
    // The request is made with the caller's client, so the result is limited to what that account
    // may see; the operator check further down depends on this.
    auto r = c.get("/api/admin/siswa/aktif");
    // A non-fatal check, because the fatal ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(r.status, 200) << r.body;
    std::map<int, Json> out;
    // Held under a name so that the loop does not run over part of a temporary.
    const Json body = r.json();
    for (const auto& s : body["data"]) out[s["id"].get<int>()] = s;
    return out;
}

// A request of the student portal, which records activity.
void visit(int siswaID, const std::string& path, const std::string& ua = "Mozilla/5.0 (Windows NT 10.0) Chrome/120") {
    // Opens a session for the student and makes one request, whose reply is ignored. The path
    // decides the activity recorded: the dashboard gives "online" and the results page
    // "view_result". The default user agent is the one that must show up as "Windows - Chrome".
    auto c = dfx::sessionOf(siswaID);
    c.get(path, {{"User-Agent", ua}});
}

TEST(Siswa, ActiveListShowsCachedActivityWithStats) {
    auto admin = kt::suite().admin();
    int l = level(), g = group(l);
    int online = siswaIn(l, g, "Online");
    int noGroup = siswaIn(std::nullopt, std::nullopt, "Tanpa Kelas");
    visit(online, "/api/peserta/dashboard");
    visit(noGroup, "/api/peserta/hasil");

    auto r = admin.get("/api/admin/siswa/aktif");
    ASSERT_EQ(r.status, 200) << r.body;
    std::map<int, Json> rows;
    const Json body = r.json();
    for (const auto& s : body["data"]) rows[s["id"].get<int>()] = s;
    ASSERT_TRUE(rows.count(online) && rows.count(noGroup)) << r.body;
    Json s = rows[online];
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    // Fixes the order as well as the set of members. Here a missing value is sent as null (see
    // program_id), unlike in the student detail, which leaves the key out.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "siswa_id", "nama", "group_id", "level_id", "program_id",
                                              "group_nama", "last_activity", "current_activity", "browser_info"}));
    EXPECT_EQ(s["group_id"], g);
    EXPECT_TRUE(s["program_id"].is_null());
    EXPECT_EQ(s["group_nama"], "Kelas");
    EXPECT_EQ(s["current_activity"], "online");
    EXPECT_EQ(s["browser_info"], "Windows - Chrome");
    EXPECT_NE(s["last_activity"].get<std::string>().find('T'), std::string::npos);
    // A student without a group gets a dash as the group name, not null or an empty text.
    EXPECT_EQ(rows[noGroup]["group_nama"], "-");
    EXPECT_EQ(rows[noGroup]["current_activity"], "view_result");

    Json stats = body["stats"];
    // Students visited by other tests may still be in the window, so the totals are not fixed
    // numbers. The statistics are checked for agreement instead: the three activities add up to
    // the total, and the total equals the number of rows. As rows is keyed by id, a student listed
    // twice would break that.
    long long perActivity = 0;
    for (const char* k : {"exam", "view_result", "online"}) perActivity += stats[k].get<long long>();
    EXPECT_EQ(stats["total"].get<long long>(), static_cast<long long>(rows.size()));
    EXPECT_EQ(perActivity, stats["total"].get<long long>());

    // An operator sees only students of their groups.
    auto op = staff("operator", {g});
    auto seen = aktif(op);
    EXPECT_TRUE(seen.count(online));
    EXPECT_FALSE(seen.count(noGroup));

    // A window that ends in the future holds nobody.
    auto empty = admin.get("/api/admin/siswa/aktif?minutes=-5");
    ASSERT_EQ(empty.status, 200);
    // With nobody in the window the statistics hold the total alone, without the three activity
    // counts, so a reader of this reply cannot rely on those keys.
    EXPECT_EQ(empty.json(), (Json{{"data", Json::array()}, {"stats", Json{{"total", 0}}}}));
}

TEST(Siswa, LoginResetClearsRecordedActivityButKeepsTheSession) {
    auto admin = kt::suite().admin();
    int id = dfx::siswa().id;
    // This client is kept for the whole test: the request after the reset has to use the session
    // opened here, not a new login.
    auto student = dfx::sessionOf(id);
    ASSERT_EQ(student.get("/api/peserta/dashboard").status, 200);
    ASSERT_TRUE(aktif(admin).count(id));
    // Filled by SQL so that the nulls checked below must come from the reset and not from columns
    // that were never written.
    pool().query("UPDATE siswa SET last_activity = NOW(), current_activity = 'exam' WHERE id = $1", id);

    auto r = admin.patch("/api/admin/siswa/" + std::to_string(id) + "/reset-login");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Login siswa berhasil direset");
    EXPECT_FALSE(aktif(admin).count(id)) << "the cache entry is gone";
    auto res = pool().query("SELECT last_activity, current_activity, session_token FROM siswa WHERE id = $1", id);
    auto row = res[0];
    EXPECT_TRUE(row["last_activity"].isNull());
    EXPECT_TRUE(row["current_activity"].isNull());
    // The token survives, so a reset clears the activity record without logging the student out.
    EXPECT_FALSE(row["session_token"].isNull());

    // Still logged in: the next request records activity again.
    EXPECT_EQ(student.get("/api/peserta/dashboard").status, 200);
    EXPECT_TRUE(aktif(admin).count(id));

    expectError(admin.patch("/api/admin/siswa/abc/reset-login"), 400, "Invalid ID");
    // A well-formed id that nobody has still gives 200, as the reset does not report whether a
    // student was there. Compare the 404 of the toggle and the delete.
    EXPECT_EQ(admin.patch("/api/admin/siswa/987654321/reset-login").status, 200);
}

TEST(Siswa, BulkLoginResetClearsEveryListedStudent) {
    auto admin = kt::suite().admin();
    int a = dfx::siswa().id, b = dfx::siswa().id, untouched = dfx::siswa().id;
    for (int s : {a, b, untouched}) visit(s, "/api/peserta/dashboard");
    // Each count is 0 or 1, so a sum of 3 means that the three students are listed before the
    // reset.
    ASSERT_EQ(aktif(admin).count(a) + aktif(admin).count(b) + aktif(admin).count(untouched), 3u);
    for (int s : {a, b, untouched})
        pool().query("UPDATE siswa SET last_activity = NOW(), current_activity = 'exam' WHERE id = $1", s);

    auto r = admin.post("/api/admin/siswa/bulk-reset-login", Json{{"ids", {a, b, 987654321}}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Two students reset out of three ids requested: the unknown id is passed over without an
    // error.
    EXPECT_EQ(r.json(),
              (Json{{"message", "Login siswa berhasil direset"}, {"reset_count", 2}, {"requested_ids", 3}}));
    auto after = aktif(admin);
    EXPECT_FALSE(after.count(a));
    EXPECT_FALSE(after.count(b));
    EXPECT_TRUE(after.count(untouched));
    // The recorded activity columns go with the cache entries.
    for (int s : {a, b}) {
        SCOPED_TRACE(s);
        auto res = pool().query("SELECT last_activity, current_activity FROM siswa WHERE id = $1", s);
        EXPECT_TRUE(res[0]["last_activity"].isNull());
        EXPECT_TRUE(res[0]["current_activity"].isNull());
    }
    // The third student was not in the list, so both the cache entry checked above and this column
    // must remain.
    EXPECT_FALSE(pool().query("SELECT current_activity FROM siswa WHERE id = $1", untouched)[0][0].isNull());

    // Even when none of the ids exists the call succeeds and reports 0, in contrast to an empty
    // list, which is refused with 400.
    r = admin.post("/api/admin/siswa/bulk-reset-login", Json{{"ids", {987654321, 987654322}}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["reset_count"], 0);
}

}  // namespace
