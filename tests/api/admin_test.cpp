// Administration table: dashboard counts, activity counts, server
// information, teacher search, announcement and the update placeholders.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "kt.h"
#include "util/password.h"

namespace {

using kt::Json;

// Rows made here stay in the shared database, so codes and emails need a random suffix to avoid
// colliding with those of earlier calls.
std::string uniq(const std::string& prefix) { return prefix + "-" + kt::randomHex(4); }

// The id goes into SQL as owner, collaborator or group member, while the client carries the same
// user's token, so a test can arrange data for the very account it then queries as.
struct Staff {
    int id;
    kt::HttpClient client;
};

// The account must exist before tokenFor uses its email and password. The email is random, so two
// calls with one role give two distinct users; an empty nama becomes "Staf " plus the role, for
// example "Staf guru".
Staff staff(const std::string& role, const std::string& nama = "") {
    std::string email = uniq(role) + "@test.local";
    int id = kt::createStaff(kt::suite().pool(), nama.empty() ? "Staf " + role : nama, email, "rahasia-123", role);
    auto c = kt::suite().server->client();
    c.setToken(kt::tokenFor(*kt::suite().server, email, "rahasia-123"));
    return {id, c};
}

// Each call makes its own level too, and the level comes first because the group row refers to its
// id.
int insertGroup() {
    auto& pool = kt::suite().pool();
    int level = pool.query("INSERT INTO levels (code, nama, created_at) VALUES ($1, 'Level', NOW()) RETURNING id",
                           uniq("L"))[0][0]
                    .asInt();
    return pool
        .query("INSERT INTO groups (level_id, code, nama, created_at) VALUES ($1, $2, 'Kelas', NOW()) RETURNING id",
               level, uniq("G"))[0][0]
        .asInt();
}

// Without a group the student belongs to no operator's scope. The status matters to the dashboard:
// "blocked" still counts in totalSiswa but not in siswaAktif.
int insertSiswa(std::optional<int> group, const std::string& status = "active") {
    return kt::suite()
        .pool()
        .query("INSERT INTO siswa (siswa_id, nama, password_plain, group_id, status, created_at, updated_at) "
               "VALUES ($1, 'Siswa', 'pw', $2, $3, NOW(), NOW()) RETURNING id",
               uniq("S"), group, status)[0][0]
        .asInt();
}

// A client carrying a student session token.
kt::HttpClient siswaClient(int siswaID) {
    // Writing session_token straight into the row replaces a student login. A second call for the
    // same student overwrites it, so the token of the earlier client no longer matches the row.
    std::string token = util::newUUID();
    kt::suite().pool().query("UPDATE siswa SET session_token = $1 WHERE id = $2", token, siswaID);
    auto c = kt::suite().server->client();
    c.setToken(token);
    return c;
}

int insertBank(int owner, bool active) {
    return kt::suite()
        .pool()
        .query("INSERT INTO bank_soal (code, title, owner_id, is_active, created_at, updated_at) "
               "VALUES ($1, 'Bank', $2, $3, NOW(), NOW()) RETURNING id",
               uniq("B"), owner, active)[0][0]
        .asInt();
}

// The exam opens now and runs for a day, so in the dashboard tests what varies is the active flag
// and the creator, not the clock.
int insertUjian(int bank, int createdBy, bool active) {
    return kt::suite()
        .pool()
        .query("INSERT INTO ujian (title, bank_id, start_time, end_time, durasi, sesi, peserta_type, use_token, "
               "min_durasi, is_randomized, randomize_opsi, allow_unanswered, show_score, show_explanation, "
               "is_active, created_by, created_at, updated_at) VALUES ('Ujian', $1, NOW(), NOW() + interval '1 day', "
               "60, '', 'umum', false, 0, false, false, false, false, false, $2, $3, NOW(), NOW()) RETURNING id",
               bank, active, createdBy)[0][0]
        .asInt();
}

// Only "completed" adds to totalNilai in the tests below; "ongoing" is the counterexample.
void insertPeserta(int ujian, int siswa, const std::string& status) {
    kt::suite().pool().query(
        "INSERT INTO peserta_ujian (ujian_id, siswa_id, status, created_at) VALUES ($1, $2, $3, NOW())", ujian, siswa,
        status);
}

// The status check is an EXPECT because gtest's ASSERT macros need a function that returns void;
// on a failure the body is printed and the parse is still attempted.
Json stats(kt::HttpClient& c) {
    auto r = c.get("/api/admin/dashboard/stats");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["data"];
}

// Other tests leave rows in the same database, so an admin's absolute totals are unpredictable and
// only differences can be checked: 7 before and 9 after gives 2.
long long delta(const Json& after, const Json& before, const char* key) {
    return after[key].get<long long>() - before[key].get<long long>();
}

// --- route table -----------------------------------------------------------

TEST(AdminRoutes, NeedAStaffToken) {
    // No token is set, and the error text shows that the missing token, not a role, is the reason
    // for each refusal.
    auto c = kt::suite().server->client();
    for (const char* path : {"/api/admin/dashboard/stats", "/api/admin/level", "/api/admin/users",
                             "/api/admin/banksoal/search-guru"}) {
        auto r = c.get(path);
        EXPECT_EQ(r.status, 401) << path;
        EXPECT_EQ(r.json()["error"], "Token tidak ditemukan") << path;
    }
}

TEST(AdminRoutes, UpdateRoutesWithoutAnEndpoint) {
    auto admin = kt::suite().admin();
    // Both routes exist and answer with their own error texts rather than a 404: the check ends in
    // 500, and execute-update turns down even a body that has a download_url with 400.
    auto check = admin.get("/api/admin/system/check-update");
    EXPECT_EQ(check.status, 500);
    EXPECT_EQ(check.json()["error"], "Gagal terhubung ke pusat pembaruan");
    auto exec = admin.post("/api/admin/system/execute-update", Json{{"download_url", "https://example.invalid/k"}});
    EXPECT_EQ(exec.status, 400);
    EXPECT_EQ(exec.json()["error"], "Permintaan tidak valid");
}

// --- dashboard counts ------------------------------------------------------

TEST(DashboardStats, KeysInOrder) {
    auto admin = kt::suite().admin();
    Json data = stats(admin);
    std::vector<std::string> keys;
    // The expected list is not alphabetical, so this also relies on Json keeping keys in the order
    // they arrived; a type that sorts its keys would fail here.
    for (const auto& [k, v] : data.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"totalSiswa", "siswaAktif", "totalBankSoal", "ujianAktif", "totalNilai"}));
}

TEST(DashboardStats, AdminCountsEverything) {
    auto admin = kt::suite().admin();
    Staff owner = staff("guru");
    // The snapshot has to precede the inserts. They add two students (one blocked), two banks (one
    // inactive), three exams (one inactive) and two attempts (one ongoing), which gives the
    // differences 2, 1, 1, 2 and 1.
    Json before = stats(admin);

    int active = insertSiswa(std::nullopt);
    insertSiswa(std::nullopt, "blocked");
    int bank = insertBank(owner.id, true);
    insertBank(owner.id, false);
    int ujian = insertUjian(bank, owner.id, true);
    insertUjian(bank, owner.id, false);
    insertPeserta(ujian, active, "completed");
    insertPeserta(insertUjian(bank, owner.id, true), active, "ongoing");

    Json after = stats(admin);
    EXPECT_EQ(delta(after, before, "totalSiswa"), 2);
    EXPECT_EQ(delta(after, before, "siswaAktif"), 1) << "a blocked student is not active";
    EXPECT_EQ(delta(after, before, "totalBankSoal"), 1);
    EXPECT_EQ(delta(after, before, "ujianAktif"), 2);
    EXPECT_EQ(delta(after, before, "totalNilai"), 1);

    Staff plainOperator = staff("operator");
    // Whole objects are compared, so no student, bank, exam or attempt may be added between the
    // two reads; creating the operator changes none of the five counts.
    EXPECT_EQ(stats(plainOperator.client), after) << "an operator without groups sees what an admin sees";
}

TEST(DashboardStats, OperatorWithGroupsSeesItsStudentsAndAllBanksAndExams) {
    auto admin = kt::suite().admin();
    int group = insertGroup();
    Staff op = staff("operator");
    // The operator's token was issued before this row exists, so the narrower scope has to come
    // from the table and not from the token.
    kt::suite().pool().query("INSERT INTO operator_groups (user_id, group_id) VALUES ($1, $2)", op.id, group);
    Staff owner = staff("guru");

    int inside = insertSiswa(group);
    insertSiswa(group, "blocked");
    int outside = insertSiswa(insertGroup());
    int bank = insertBank(owner.id, true);
    int ujian = insertUjian(bank, owner.id, true);
    insertPeserta(ujian, inside, "completed");
    insertPeserta(ujian, outside, "completed");

    // Both reads happen with no writes in between, which keeps the bank and exam totals
    // comparable. The operator's group holds one active and one blocked student, hence 2 and 1;
    // the attempt by the outside student is left out although it is in the same exam, hence
    // totalNilai 1.
    Json all = stats(admin);
    Json mine = stats(op.client);
    EXPECT_EQ(mine["totalSiswa"], 2);
    EXPECT_EQ(mine["siswaAktif"], 1);
    EXPECT_EQ(mine["totalBankSoal"], all["totalBankSoal"]);
    EXPECT_EQ(mine["ujianAktif"], all["ujianAktif"]);
    EXPECT_EQ(mine["totalNilai"], 1);
}

TEST(DashboardStats, TeacherCountsOwnAndSharedBanksButOnlyOwnExams) {
    auto admin = kt::suite().admin();
    Staff guru = staff("guru");
    Staff other = staff("guru");
    // Of the four banks, the teacher's active one and the shared one count. The teacher's inactive
    // bank and the other teacher's unshared bank do not, which gives 2.
    int own = insertBank(guru.id, true);
    insertBank(guru.id, false);
    int shared = insertBank(other.id, true);
    kt::suite().pool().query("INSERT INTO bank_soal_collaborators (bank_soal_id, user_id) VALUES ($1, $2)", shared,
                             guru.id);
    insertBank(other.id, true);

    int ownExam = insertUjian(own, guru.id, true);
    insertUjian(own, guru.id, false);
    int coOwned = insertUjian(shared, other.id, true);
    // The jadwal_id column takes the exam's id. Sharing works differently here than for banks: a
    // collaborator's exam adds nothing to ujianAktif.
    kt::suite().pool().query("INSERT INTO jadwal_collaborators (jadwal_id, user_id) VALUES ($1, $2)", coOwned,
                             guru.id);
    int s1 = insertSiswa(std::nullopt);
    int s2 = insertSiswa(std::nullopt);
    // Three attempts give totalNilai 1: the second is still ongoing, and the third is completed
    // but belongs to an exam that the teacher only co-owns.
    insertPeserta(ownExam, s1, "completed");
    insertPeserta(ownExam, s2, "ongoing");
    insertPeserta(coOwned, s1, "completed");

    Json mine = stats(guru.client);
    Json all = stats(admin);
    EXPECT_EQ(mine["totalSiswa"], all["totalSiswa"]);
    EXPECT_EQ(mine["siswaAktif"], all["siswaAktif"]);
    EXPECT_EQ(mine["totalBankSoal"], 2);
    EXPECT_EQ(mine["ujianAktif"], 1) << "co-owned exams are not counted";
    EXPECT_EQ(mine["totalNilai"], 1);
}

// --- activity counts -------------------------------------------------------

TEST(DashboardActivities, AnEmptyWindowAnswersOnlyTheTotal) {
    auto admin = kt::suite().admin();
    int s = insertSiswa(std::nullopt);
    siswaClient(s).get("/api/peserta/pengumuman");  // someone is active right now
    // Zero and negative minutes are taken as given instead of falling back to a default. The
    // answer then lacks the exam, online and view_result keys, even though a student was active a
    // moment ago.
    for (const char* q : {"?minutes=0", "?minutes=-5"}) {
        auto r = admin.get(std::string("/api/admin/dashboard/activities") + q);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.json(), Json::parse(R"({"stats": {"total": 0}})")) << q;
    }
}

TEST(DashboardActivities, CountsTheCallersStudentsByActivity) {
    auto& pool = kt::suite().pool();
    int group = insertGroup();
    Staff op = staff("operator");
    pool.query("INSERT INTO operator_groups (user_id, group_id) VALUES ($1, $2)", op.id, group);

    int examing = insertSiswa(group), viewing = insertSiswa(group), online = insertSiswa(group);
    int gone = insertSiswa(group);
    int elsewhere = insertSiswa(insertGroup());
    // The requested path decides the category: an exam path counts as exam, hasil as view_result
    // and pengumuman as online. The responses are not checked, since these calls only serve to
    // register activity.
    siswaClient(examing).get("/api/peserta/ujian/12345");
    siswaClient(viewing).get("/api/peserta/hasil");
    siswaClient(online).get("/api/peserta/pengumuman");
    siswaClient(gone).get("/api/peserta/pengumuman");
    siswaClient(elsewhere).get("/api/peserta/ujian/12345");
    pool.query("DELETE FROM siswa WHERE id = $1", gone);  // still cached, no longer a row

    // Five students were active but three count: one has no row any more and one is in a group
    // that this operator does not have. The total is the sum 1 + 1 + 1.
    Json expected = Json::parse(R"({"stats": {"exam": 1, "online": 1, "total": 3, "view_result": 1}})");
    // A missing, unreadable or fractional value must give the same counts as 5, because all the
    // activity is moments old.
    for (const char* q : {"", "?minutes=abc", "?minutes=5", "?minutes=1.5"}) {
        auto r = op.client.get(std::string("/api/admin/dashboard/activities") + q);
        ASSERT_EQ(r.status, 200) << q;
        EXPECT_EQ(r.json(), expected) << q;
    }
    // This value does not fit in 32 bits; it must still act as a very wide window and not turn
    // into an empty one.
    auto wide = op.client.get("/api/admin/dashboard/activities?minutes=99999999999");
    EXPECT_EQ(wide.json(), expected);
}

TEST(DashboardActivities, OperatorWhoseGroupsAreIdleSeesZeroes) {
    Staff op = staff("operator");
    // The assigned group has no students at all, while a student of another group is active. All
    // four keys stay present with zeroes, unlike the answer for an empty window.
    kt::suite().pool().query("INSERT INTO operator_groups (user_id, group_id) VALUES ($1, $2)", op.id,
                             insertGroup());
    siswaClient(insertSiswa(insertGroup())).get("/api/peserta/pengumuman");
    auto r = op.client.get("/api/admin/dashboard/activities");
    EXPECT_EQ(r.json(), Json::parse(R"({"stats": {"exam": 0, "online": 0, "total": 0, "view_result": 0}})"));
}

// --- server information ----------------------------------------------------

TEST(ServerInfo, NamesTheVersionAndTheLocalClock) {
    auto guru = staff("guru").client;
    auto r = guru.get("/api/admin/dashboard/server-info");
    ASSERT_EQ(r.status, 200);
    Json j = r.json();
    EXPECT_EQ(j["version"], "1.2.3");
    EXPECT_EQ(j["build"], "18");
    EXPECT_FALSE(j["server"].get<std::string>().empty());
    // FullMatch has to cover the whole string, so trailing text such as a zone suffix would fail.
    // Only the shape is checked, not the time itself.
    EXPECT_TRUE(RE2::FullMatch(j["time"].get<std::string>(), R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))
        << j["time"];
}

// --- teacher search --------------------------------------------------------

TEST(SearchGuru, MatchesNameOrEmailOfTeachersOnly) {
    // The random mark limits the results to accounts made here, whatever teachers other tests have
    // left behind.
    std::string mark = kt::randomHex(5);
    auto& pool = kt::suite().pool();
    // Zeta is created first on purpose of the order check: the expected result goes by name
    // (Alpha, Mid, Zeta), not by id. "Mid Guru" carries the mark only in its email, and the admin
    // and operator match by name but have the wrong role.
    int zeta = kt::createStaff(pool, "Zeta " + mark, uniq("z") + "@test.local", "pw-123456", "guru");
    int alpha = kt::createStaff(pool, "Alpha " + mark, uniq("a") + "@test.local", "pw-123456", "guru");
    int byMail = kt::createStaff(pool, "Mid Guru", "mail-" + mark + "@test.local", "pw-123456", "guru");
    kt::createStaff(pool, "Admin " + mark, uniq("x") + "@test.local", "pw-123456", "admin");
    kt::createStaff(pool, "Operator " + mark, uniq("y") + "@test.local", "pw-123456", "operator");

    auto guru = staff("guru").client;
    std::string upper = mark;
    // The upper-case pass checks that matching ignores case; if the mark happens to hold digits
    // only, both passes send the same query.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    for (const std::string& q : {mark, upper}) {
        auto r = guru.get("/api/admin/banksoal/search-guru?q=" + q);
        ASSERT_EQ(r.status, 200) << r.body;
        std::vector<int> ids;
        Json data = r.json()["data"];
        for (const auto& e : data) {
            ids.push_back(e["id"].get<int>());
            // Exactly three fields per teacher are allowed, so a column added to the response
            // shows up here.
            EXPECT_EQ(e.size(), 3u);
        }
        EXPECT_EQ(ids, (std::vector<int>{alpha, byMail, zeta})) << q << " " << r.body;
    }
    auto none = guru.get("/api/admin/banksoal/search-guru?q=no-such-" + mark);
    EXPECT_EQ(none.json(), Json::parse(R"({"data": []})"));
}

TEST(SearchGuru, WithoutQueryListsTheFirstTenTeachersByName) {
    auto& pool = kt::suite().pool();
    // Eleven new teachers guarantee more than the limit of ten, even when this test runs alone.
    for (int i = 0; i < 11; ++i)
        kt::createStaff(pool, "Guru " + kt::randomHex(3), uniq("g") + "@test.local", "pw-123456", "guru");
    auto r = kt::suite().admin().get("/api/admin/banksoal/search-guru");
    ASSERT_EQ(r.status, 200);
    Json data = r.json()["data"];
    ASSERT_EQ(data.size(), 10u);
    // Teachers from other tests may sort ahead of the new ones, so the expected ids are read from
    // the table instead of being derived from the loop above.
    auto names = pool.query("SELECT id FROM users WHERE role = 'guru' ORDER BY nama ASC LIMIT 10");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(data[i]["id"].get<int>(), names[i][0].asInt());
}

TEST(SearchGuru, IsNotTakenForABankID) {
    // The query decodes to a single percent sign. Only the status and the array are checked, which
    // is enough to show that the path reached the search and not a route that takes a bank id.
    auto r = kt::suite().admin().get("/api/admin/banksoal/search-guru?q=%25");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.json()["data"].is_array());
}

// --- announcement ----------------------------------------------------------

TEST(Pengumuman, BroadcastIsReadByStudents) {
    Staff op = staff("operator");
    auto student = siswaClient(insertSiswa(std::nullopt));

    auto first = op.client.post("/api/admin/pengumuman", Json{{"pesan", "Waktu tinggal 5 menit"}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["message"], "Pengumuman berhasil disiarkan");
    Json a = first.json()["data"];
    EXPECT_EQ(a["pesan"], "Waktu tinggal 5 menit");
    EXPECT_GT(a["id"].get<long long>(), 0);

    auto seen = student.get("/api/peserta/pengumuman");
    ASSERT_EQ(seen.status, 200);
    // The student must receive exactly the object that the post returned, id included.
    EXPECT_EQ(seen.json(), (Json{{"data", a}}));

    // A new post replaces the old text rather than queueing behind it, and its id must be greater
    // than the previous one.
    auto second = kt::suite().admin().post("/api/admin/pengumuman", Json{{"pesan", "Segera kumpulkan"}});
    Json b = second.json()["data"];
    EXPECT_GT(b["id"].get<long long>(), a["id"].get<long long>());
    EXPECT_EQ(student.get("/api/peserta/pengumuman").json(), (Json{{"data", b}}));
}

TEST(Pengumuman, RefusedBodiesLeaveTheAnnouncement) {
    auto admin = kt::suite().admin();
    auto student = siswaClient(insertSiswa(std::nullopt));
    // The announcement is shared by the whole server, so a known one is posted first as the
    // baseline for the final comparison.
    Json current = admin.post("/api/admin/pengumuman", Json{{"pesan", "tetap"}}).json()["data"];

    // This body is cut off and cannot be built from a Json value, so it goes out raw. The later
    // one is valid JSON with a number where text is expected; both end in 400.
    auto bad = admin.postRaw("/api/admin/pengumuman", "{\"pesan\": ", "application/json");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["error"], "Invalid request");
    auto wrongType = admin.post("/api/admin/pengumuman", Json{{"pesan", 5}});
    EXPECT_EQ(wrongType.status, 400);

    // The teacher has a valid token but not the right to broadcast, hence 403 and not 401.
    auto guru = staff("guru").client;
    auto refused = guru.post("/api/admin/pengumuman", Json{{"pesan", "dari guru"}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["error"], "Akses ditolak");

    EXPECT_EQ(student.get("/api/peserta/pengumuman").json(), (Json{{"data", current}}));
}

TEST(Pengumuman, EmptyTextIsAccepted) {
    auto admin = kt::suite().admin();
    // A missing pesan is treated like an empty one. Either way a real announcement with empty text
    // is stored, so readers get an object and not null.
    for (const Json& body : {Json{{"pesan", ""}}, Json::object()}) {
        auto r = admin.post("/api/admin/pengumuman", body);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.json()["data"]["pesan"], "");
        auto student = siswaClient(insertSiswa(std::nullopt));
        EXPECT_EQ(student.get("/api/peserta/pengumuman").json()["data"]["pesan"], "");
    }
}

TEST(Pengumuman, ReaderNeedsAStudentSession) {
    auto anon = kt::suite().server->client();
    EXPECT_EQ(anon.get("/api/peserta/pengumuman").status, 401);
}

TEST(Pengumuman, AFreshProcessHasNone) {
    kt::suite().admin().post("/api/admin/pengumuman", Json{{"pesan", "sebelum restart"}});
    // The second server shares the database but not the memory of the first, so a null answer
    // shows that announcements are not kept in a table. The post above must come first, or there
    // would be nothing to lose.
    kt::TestServer fresh(kt::ServerOptions{}, &kt::suite().database);
    auto student = fresh.client();
    int s = insertSiswa(std::nullopt);
    // siswaClient always talks to the suite's server, so the token is set up by hand for a client
    // of the fresh one.
    std::string token = util::newUUID();
    kt::suite().pool().query("UPDATE siswa SET session_token = $1 WHERE id = $2", token, s);
    student.setToken(token);
    auto r = student.get("/api/peserta/pengumuman");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), Json::parse(R"({"data": null})"));
}

}  // namespace
