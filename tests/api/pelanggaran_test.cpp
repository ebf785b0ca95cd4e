// Violation reports with the automatic block, the violation summary with its
// filters and staff reach, the workbook read back by an independent reader,
// the detail list, the reset, and manual block and unblock with their effect
// on login and on the session.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "delivery_fixtures.h"
#include "xlsx/xlsx.h"
#include "xlsx_inspect.h"

namespace {

using dfx::Json;

// Upserts the single settings row with id 1, so it can be called again within one test, as the
// table-driven autoblock cases do. SetUp deletes that row, so a test that skips this call runs
// with no settings at all.
void setAutoblock(bool enabled, int limit) {
    dfx::pool().query(
        "INSERT INTO keamanan (id, autoblock_enabled, max_violations) VALUES (1, $1, $2) "
        "ON CONFLICT (id) DO UPDATE SET autoblock_enabled = $1, max_violations = $2",
        enabled, limit);
}

// Holds the three columns that a block fills and an unblock clears. The reason is optional so that
// SQL NULL stays distinct from an empty string; the block time is reduced to set or not set
// because its exact value cannot be predicted.
struct SiswaRow {
    std::string status;
    std::optional<std::string> reason;
    bool blockedAtSet = false;
};

// Indexes the first row without checking for one, so the id must belong to an existing student.
SiswaRow siswaRow(int id) {
    auto r = dfx::pool().query("SELECT status, blocked_reason, blocked_at IS NOT NULL FROM siswa WHERE id = $1", id);
    return {r[0][0].str(), r[0][1].optStr(), r[0][2].asBool()};
}

// Reads the counter kept on the attempt, which is stored apart from the rows in violation_log.
// logRow adds log rows without moving this counter, and an attempt row for the pair must exist or
// the index has nothing to read.
int violationCount(int ujianID, int siswaID) {
    return dfx::pool()
        .query("SELECT violation_count FROM peserta_ujian WHERE ujian_id = $1 AND siswa_id = $2", ujianID,
               siswaID)[0][0]
        .asInt();
}

// Counts over all exams of the student, so a row written under the wrong exam would show here too.
int logRows(int siswaID) {
    return dfx::pool().query("SELECT COUNT(*) FROM violation_log WHERE siswa_id = $1", siswaID)[0][0].asInt();
}

// A log row written directly, `ago` before now.
void logRow(int ujianID, int siswaID, const std::string& type, const std::string& ago = "1 minute",
            const std::string& source = "browser", const std::string& detail = "") {
    // Bypasses the report endpoint: no attempt is needed, no counter rises and no autoblock can
    // fire. The age is passed as text and cast to an interval, then taken off the database clock,
    // so "5 minutes" gives an older row than "30 seconds" whatever order they are inserted in.
    dfx::pool().query(
        "INSERT INTO violation_log (ujian_id, siswa_id, type, detail, source, created_at) "
        "VALUES ($1, $2, $3, $4, $5, NOW() - $6::interval)",
        ujianID, siswaID, type, detail, source, ago);
}

// Returns the reply unasserted, because callers use it for accepted reports and for refusals
// alike. The student is identified only by the client's token; nothing in the body names one.
kt::HttpResponse report(kt::HttpClient& http, int ujianID, const std::string& type, const std::string& detail = "") {
    return http.post("/api/peserta/ujian/" + std::to_string(ujianID) + "/violation",
                     Json{{"violation_type", type}, {"detail", detail}});
}

// Uses a new client without a token, so the answer depends on the credentials and the account
// status and not on a session opened earlier.
kt::HttpResponse studentLogin(const dfx::Siswa& s) {
    return kt::suite().server->client().post("/api/auth/peserta/login",
                                             Json{{"siswa_id", s.nis}, {"password", "rahasia"}});
}

// A staff client of the given role, with its user id.
struct Staff {
    // Needed to make the account an exam's creator or collaborator directly in the database.
    int id = 0;
    kt::HttpClient http;
};
// The account must exist before tokenFor can log in with it, so the order matters. The unique
// address lets several tests create staff of the same role in one shared database.
Staff staff(const std::string& role) {
    const std::string email = dfx::uniq("staff") + "@test.local";
    int id = kt::createStaff(dfx::pool(), "Staf " + role, email, "Staf-pass-1", role);
    kt::HttpClient http = kt::suite().server->client();
    http.setToken(kt::tokenFor(*kt::suite().server, email, "Staf-pass-1"));
    return {id, http};
}

// The ids of the summary's lines.
std::set<int> lineIDs(const Json& data) {
    // Collecting into a set drops the order and folds duplicates, so tests that care about order
    // or the number of lines check those separately. A JSON null also yields an empty set here.
    std::set<int> out;
    for (const auto& l : data) out.insert(l["id"].get<int>());
    return out;
}

std::set<int> optionIDs(const Json& list) {
    std::set<int> out;
    for (const auto& o : list) out.insert(o["id"].get<int>());
    return out;
}

// Tests share one server and one database. Each starts with an empty violation log and no security
// settings, but students, groups, exams and attempts of earlier tests remain, so every test
// creates its own and exact totals are only asserted on data drawn from the log.
class PelanggaranTest : public ::testing::Test {
protected:
    // Emptying the log is what lets the summary tests expect exact line counts. Removing the
    // settings row undoes any setAutoblock call of an earlier test, so blocking is off again.
    // Counters on old attempts are left as they are.
    void SetUp() override {
        dfx::pool().query("DELETE FROM violation_log");
        dfx::pool().query("DELETE FROM keamanan");
    }
    // GoogleTest builds a new fixture object per test, so each test gets its own admin client.
    kt::HttpClient admin = kt::suite().admin();
};

// ------------------------------------------------------------ reports

TEST_F(PelanggaranTest, ReportCountsOnTheAttemptAndAnswersTheLimit) {
    int u = dfx::ujian(dfx::bank());
    auto s = dfx::siswa();
    // The attempt row has to exist before the first report; without it the endpoint answers 500,
    // as ReportRefusals shows.
    dfx::peserta(u, s.id, "ongoing");
    auto http = dfx::sessionOf(s.id);

    // Seven reports go two past the limit of 5, so reports 5, 6 and 7 each show that reaching the
    // limit has no effect while autoblock is not enabled.
    for (int i = 1; i <= 7; ++i) {
        auto r = report(http, u, "copy", "Ctrl+C");
        ASSERT_EQ(r.status, 200) << r.body;
        // No settings row: the limit reads 5 and nothing blocks, past the limit too.
        EXPECT_EQ(r.json(), (Json{{"violation_count", i}, {"max_violations", 5}, {"blocked", false}}));
    }
    EXPECT_EQ(violationCount(u, s.id), 7);
    EXPECT_EQ(siswaRow(s.id).status, "active");
    // LIMIT 1 without an ORDER BY is enough, since all seven rows carry the same type, detail and
    // source.
    auto row = dfx::pool().query(
        "SELECT type, detail, source, created_at IS NOT NULL FROM violation_log WHERE siswa_id = $1 LIMIT 1", s.id);
    EXPECT_EQ(row[0][0].str(), "copy");
    EXPECT_EQ(row[0][1].str(), "Ctrl+C");
    EXPECT_EQ(row[0][2].str(), "browser");
    EXPECT_TRUE(row[0][3].asBool());
}

TEST_F(PelanggaranTest, AutoblockAtTheLimit) {
    // One row per setting and limit. In the screen_shot row the reason ends in tab_switch, because
    // an unlisted type is replaced before it is stored and the reason names the replaced type. The
    // last row sends 6 reports against a limit of 2 with the switch off and expects no block.
    struct Case {
        bool enabled;
        int limit;
        int reports;
        int blocksAt;  // 0 = never
        std::string type;
        std::string reason;
    } cases[] = {
        {true, 5, 5, 5, "tab_switch", "Autoblock: Pelanggaran ujian 5/5 (terakhir: tab_switch)"},
        {true, 1, 1, 1, "long_press", "Autoblock: Pelanggaran ujian 1/1 (terakhir: long_press)"},
        {true, 3, 3, 3, "screen_shot", "Autoblock: Pelanggaran ujian 3/3 (terakhir: tab_switch)"},
        {false, 2, 6, 0, "copy", ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.limit) + (tc.enabled ? " on " : " off ") + tc.type);
        // Each case overwrites the settings and then uses a new exam and student, so its count
        // starts from 1 and no block carries over from the case before.
        setAutoblock(tc.enabled, tc.limit);
        int u = dfx::ujian(dfx::bank());
        auto s = dfx::siswa();
        dfx::peserta(u, s.id, "ongoing");
        // The session is opened before the reports because the end of the case checks what happens
        // to a session that was already running when the block fell.
        auto http = dfx::sessionOf(s.id);
        for (int i = 1; i <= tc.reports; ++i) {
            auto r = report(http, u, tc.type);
            ASSERT_EQ(r.status, 200) << r.body;
            // With blocksAt 3, reports 1 and 2 expect false and report 3 expects true. A blocksAt
            // of 0 makes the first operand false, so no report is expected to block.
            const bool blocks = tc.blocksAt != 0 && i >= tc.blocksAt;
            EXPECT_EQ(r.json(), (Json{{"violation_count", i}, {"max_violations", tc.limit}, {"blocked", blocks}}));
        }
        SiswaRow row = siswaRow(s.id);
        if (tc.blocksAt == 0) {
            EXPECT_EQ(row.status, "active");
            EXPECT_EQ(http.get("/api/peserta/dashboard").status, 200);
            continue;
        }
        EXPECT_EQ(row.status, "blocked");
        // Compares an optional with a string, so a NULL reason fails as well as a wrong text. The
        // text holds the count, the limit and the last stored type.
        EXPECT_EQ(row.reason, tc.reason);
        EXPECT_TRUE(row.blockedAtSet);
        // The session token stays, but the session check now refuses it.
        auto next = http.get("/api/peserta/dashboard");
        EXPECT_EQ(next.status, 403);
        EXPECT_EQ(next.json()["error"], "Account is blocked");
        // The attempt itself is left running.
        EXPECT_EQ(dfx::statusOf(u, s.id), "ongoing");
    }
}

TEST_F(PelanggaranTest, ReportTypeAndBodyForms) {
    struct Case {
        const char* name;
        std::string body;
        std::string type;
        std::string detail;
    } cases[] = {
        {"page type kept", R"({"violation_type":"context_menu","detail":"klik kanan"})", "context_menu", "klik kanan"},
        {"other type becomes tab_switch", R"({"violation_type":"developer_tools","detail":"F12"})", "tab_switch",
         "F12"},
        {"empty type", R"({"violation_type":"","detail":"d"})", "tab_switch", "d"},
        {"empty body", "", "tab_switch", ""},
        {"not JSON", "violation", "tab_switch", ""},
        {"JSON array", "[1,2]", "tab_switch", ""},
        {"wrong value types", R"({"violation_type":7,"detail":"x"})", "tab_switch", "x"},
    };
    // The exam can be shared because each case has its own student, and the log is looked up by
    // student.
    int u = dfx::ujian(dfx::bank());
    for (const auto& tc : cases) {
        auto s = dfx::siswa();
        dfx::peserta(u, s.id, "ongoing");
        auto http = dfx::sessionOf(s.id);
        // Sends the body as raw text, since report() can only build a well-formed object with both
        // fields. The table needs empty, non-JSON and wrongly typed bodies, and each is still
        // counted as a violation with status 200.
        auto r = http.request("POST", "/api/peserta/ujian/" + std::to_string(u) + "/violation", tc.body,
                              {{"Content-Type", "application/json"}});
        ASSERT_EQ(r.status, 200) << tc.name << ": " << r.body;
        auto row = dfx::pool().query("SELECT type, detail FROM violation_log WHERE siswa_id = $1", s.id);
        // Stops before row[0] is read if nothing was logged, and also proves that one request
        // writes exactly one row.
        ASSERT_EQ(row.size(), 1) << tc.name;
        EXPECT_EQ(row[0][0].str(), tc.type) << tc.name;
        EXPECT_EQ(row[0][1].str(), tc.detail) << tc.name;
    }
}

TEST_F(PelanggaranTest, ReportRefusals) {
    int u = dfx::ujian(dfx::bank());
    auto s = dfx::siswa();
    // The student has a valid session but no attempt at the exam, so the refusals below come from
    // the exam id or the absent attempt, not from the login.
    auto http = dfx::sessionOf(s.id);

    auto bad = http.post("/api/peserta/ujian/abc/violation", Json{{"violation_type", "copy"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["error"], "Invalid ujian ID");

    // No attempt row: 500, and the log row stays.
    auto none = report(http, u, "copy");
    EXPECT_EQ(none.status, 500);
    EXPECT_EQ(none.json()["error"], "Gagal mencatat pelanggaran");
    EXPECT_EQ(logRows(s.id), 1);

    // An exam that does not exist: no log row, and no attempt either.
    auto gone = report(http, 999999, "copy");
    EXPECT_EQ(gone.status, 500);
    EXPECT_EQ(logRows(s.id), 1);

    auto anon = kt::suite().server->client();
    EXPECT_EQ(report(anon, u, "copy").status, 401);
}

TEST_F(PelanggaranTest, FinishedAttemptIsCountedAndCanBlock) {
    setAutoblock(true, 2);
    int u = dfx::ujian(dfx::bank());
    auto s = dfx::siswa();
    dfx::peserta(u, s.id, "completed");
    // Starts the counter at 1, so a single report takes it to the limit of 2. The completed status
    // keeps neither the counting nor the block from happening.
    dfx::pool().query("UPDATE peserta_ujian SET violation_count = 1 WHERE ujian_id = $1 AND siswa_id = $2", u, s.id);
    auto http = dfx::sessionOf(s.id);
    auto r = report(http, u, "copy");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), (Json{{"violation_count", 2}, {"max_violations", 2}, {"blocked", true}}));
    EXPECT_EQ(dfx::statusOf(u, s.id), "completed");
}

TEST_F(PelanggaranTest, AfterUnblockTheNextReportBlocksAgainUntilTheReset) {
    setAutoblock(true, 2);
    int u = dfx::ujian(dfx::bank());
    auto s = dfx::siswa();
    dfx::peserta(u, s.id, "ongoing");
    auto http = dfx::sessionOf(s.id);
    // Brings the counter to 1, below the limit of 2; the next report reaches 2 and blocks.
    report(http, u, "copy");
    ASSERT_TRUE(report(http, u, "copy").json()["blocked"].get<bool>());

    ASSERT_EQ(admin.post("/api/admin/siswa/" + std::to_string(s.id) + "/unblock", Json::object()).status, 200);
    EXPECT_EQ(violationCount(u, s.id), 2);  // the unblock leaves the counter
    // The counter stood at 2, so this report makes it 3. The limit is compared as reached or
    // passed, not as equal, which is why the student is blocked again and the reason reads 3/2.
    auto again = report(http, u, "tab_switch");
    EXPECT_EQ(again.json(), (Json{{"violation_count", 3}, {"max_violations", 2}, {"blocked", true}}));
    EXPECT_EQ(siswaRow(s.id).reason, "Autoblock: Pelanggaran ujian 3/2 (terakhir: tab_switch)");

    // Both steps are needed before the next report. The reset does not lift a block, so without
    // the unblock the session would be refused; without the reset the counter would go to 4 and
    // block again. With both, the count is 1 and stays under 2.
    ASSERT_EQ(admin.post("/api/admin/siswa/" + std::to_string(s.id) + "/unblock", Json::object()).status, 200);
    ASSERT_EQ(admin.del("/api/admin/pelanggaran").status, 200);
    auto fresh = report(http, u, "copy");
    EXPECT_EQ(fresh.json(), (Json{{"violation_count", 1}, {"max_violations", 2}, {"blocked", false}}));
}

// ------------------------------------------------------------ summary

TEST_F(PelanggaranTest, SummaryCountsPerStudentAndOrder) {
    // Three students give totals of 7, 2 and 1. The first has five rows in one exam and two in the
    // other: 2 tab_switch, 2 copy, 1 context_menu, 1 long_press and 1 kiosk_escape. That last type
    // has no column, so the four columns add up to 6 while the total is 7.
    int g = dfx::group();
    int b = dfx::bank();
    int u1 = dfx::ujian(b, {.title = "Ujian Satu"});
    int u2 = dfx::ujian(b, {.title = "Ujian Dua"});
    auto many = dfx::siswa({.groupID = g});
    auto few = dfx::siswa();  // no group
    auto device = dfx::siswa({.groupID = g});
    for (auto t : {"tab_switch", "tab_switch", "copy", "context_menu", "long_press"})
        logRow(u1, many.id, t, "5 minutes");
    logRow(u2, many.id, "copy", "2 minutes");
    logRow(u2, many.id, "kiosk_escape", "3 minutes", "vostrel");
    logRow(u1, few.id, "copy", "1 minute");
    logRow(u2, device.id, "split_screen", "30 seconds", "vostrel");
    logRow(u2, device.id, "screen_off", "40 seconds", "vostrel");

    auto r = admin.get("/api/admin/pelanggaran");
    ASSERT_EQ(r.status, 200) << r.body;
    Json data = r.json()["data"];
    // An exact size works because the log was emptied beforehand and students without log rows get
    // no line.
    ASSERT_EQ(data.size(), 3u);
    // Total descending, then latest violation descending.
    EXPECT_EQ(data[0]["id"], many.id);
    EXPECT_EQ(data[1]["id"], device.id);
    EXPECT_EQ(data[2]["id"], few.id);

    Json first = data[0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    // Checks the order of the keys as well as their names, which relies on Json keeping the order
    // in which the reply lists them.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "siswa_id", "nama", "status", "group_nama", "total_pelanggaran",
                                        "tab_switch", "copy_count", "context_menu", "long_press", "last_violation"}));
    EXPECT_EQ(first["siswa_id"], many.nis);
    EXPECT_EQ(first["nama"], "Siswa " + many.nis);
    EXPECT_EQ(first["status"], "active");
    EXPECT_EQ(first["group_nama"], "Kelas");
    EXPECT_EQ(first["total_pelanggaran"], 7);
    EXPECT_EQ(first["tab_switch"], 2);
    EXPECT_EQ(first["copy_count"], 2);
    EXPECT_EQ(first["context_menu"], 1);
    EXPECT_EQ(first["long_press"], 1);
    // RFC 3339 with the zone offset.
    const std::string last = first["last_violation"];
    // In a text such as 2025-03-04T05:06:07+07:00 the index 10 is the T after the date, and the
    // third character from the end is the colon of the offset. A value in UTC may end in Z
    // instead.
    EXPECT_EQ(last[10], 'T') << last;
    EXPECT_TRUE(last.back() == 'Z' || last[last.size() - 3] == ':') << last;

    // Client events count in the total only.
    EXPECT_EQ(data[1]["total_pelanggaran"], 2);
    for (auto k : {"tab_switch", "copy_count", "context_menu", "long_press"}) EXPECT_EQ(data[1][k], 0) << k;
    EXPECT_EQ(data[2]["group_nama"], "-");

    // The exam options: exams with log rows, by title; the filters do not narrow them.
    auto filtered = admin.get("/api/admin/pelanggaran?ujian_id=" + std::to_string(u1));
    // Both replies must offer the same two exams, although the second one is filtered to the first
    // exam. Ujian Dua comes first by title even though it was created later, which tells title
    // order from creation order.
    for (const auto& reply : {r.json(), filtered.json()}) {
        Json exams = reply["exams"];
        ASSERT_EQ(exams.size(), 2u);
        EXPECT_EQ(exams[0], (Json{{"id", u2}, {"title", "Ujian Dua"}}));
        EXPECT_EQ(exams[1], (Json{{"id", u1}, {"title", "Ujian Satu"}}));
        // Only membership is checked for groups, because groups created by other tests can be in
        // the same database.
        EXPECT_TRUE(optionIDs(reply["groups"]).count(g));
    }
}

TEST_F(PelanggaranTest, SummaryFilters) {
    int g1 = dfx::group(), g2 = dfx::group();
    int b = dfx::bank();
    int u1 = dfx::ujian(b), u2 = dfx::ujian(b);
    auto a = dfx::siswa({.groupID = g1});
    auto c = dfx::siswa({.groupID = g2});
    logRow(u1, a.id, "copy");
    logRow(u2, a.id, "copy");
    logRow(u2, c.id, "copy");
    // The group filter uses the student's current group.
    dfx::pool().query("UPDATE siswa SET group_id = $1 WHERE id = $2", g1, c.id);
    // Created after the other student was moved from the second group to the first, so the second
    // group now holds this student alone. A filter on the group at the time of the violation would
    // return both.
    auto c2 = dfx::siswa({.groupID = g2});
    logRow(u1, c2.id, "copy");

    // Zero and unreadable exam ids count as no filter, while an unknown number such as 999999 is a
    // filter that matches nothing. The first student has one row in each exam, hence a total of 2
    // unfiltered and 1 per exam. A totalOfA of 0 marks cases where that student is not listed.
    struct Case {
        std::string query;
        std::set<int> ids;
        int totalOfA;
    } cases[] = {
        {"", {a.id, c.id, c2.id}, 2},
        {"?ujian_id=0", {a.id, c.id, c2.id}, 2},
        {"?ujian_id=abc", {a.id, c.id, c2.id}, 2},
        {"?ujian_id=" + std::to_string(u1), {a.id, c2.id}, 1},
        {"?ujian_id=" + std::to_string(u2), {a.id, c.id}, 1},
        {"?group_id=" + std::to_string(g1), {a.id, c.id}, 2},
        {"?group_id=" + std::to_string(g2), {c2.id}, 0},
        {"?ujian_id=" + std::to_string(u2) + "&group_id=" + std::to_string(g1), {a.id, c.id}, 1},
        {"?ujian_id=999999", {}, 0},
    };
    for (const auto& tc : cases) {
        auto r = admin.get("/api/admin/pelanggaran" + tc.query);
        ASSERT_EQ(r.status, 200) << tc.query;
        Json data = r.json()["data"];
        // Needed beside the set comparison, since a null would also give an empty set; an empty
        // result has to be an array.
        EXPECT_TRUE(data.is_array()) << tc.query;
        EXPECT_EQ(lineIDs(data), tc.ids) << tc.query;
        for (const auto& l : data) {
            if (l["id"] == a.id) {
                EXPECT_EQ(l["total_pelanggaran"], tc.totalOfA) << tc.query;
            }
        }
    }
}

TEST_F(PelanggaranTest, ReachPerRole) {
    Staff guru = staff("guru");
    Staff operatorStaff = staff("operator");
    int b = dfx::bank();
    int own = dfx::ujian(b, {.title = "Milik Guru"});
    int shared = dfx::ujian(b, {.title = "Bersama"});
    int other = dfx::ujian(b, {.title = "Lain"});
    // The teacher reaches one exam as its creator and the next one through a collaborator row,
    // whose jadwal_id holds the exam's id. The third exam has neither link.
    dfx::pool().query("UPDATE ujian SET created_by = $1 WHERE id = $2", guru.id, own);
    dfx::pool().query("INSERT INTO jadwal_collaborators (jadwal_id, user_id) VALUES ($1, $2)", shared, guru.id);
    auto s1 = dfx::siswa(), s2 = dfx::siswa(), s3 = dfx::siswa();
    logRow(own, s1.id, "copy", "3 minutes", "browser", "own");
    logRow(shared, s2.id, "copy", "2 minutes", "browser", "shared");
    logRow(other, s3.id, "copy", "1 minute", "browser", "other");
    // Gives the first student a row inside and a row outside the teacher's reach. The student is
    // then listed for both admin and teacher, but with a total of 2 for one and 1 for the other,
    // so a limit on students alone would not pass.
    logRow(other, s1.id, "copy", "1 minute", "browser", "other");

    // The clients are held by pointer because one is a fixture member and the others are locals.
    // s1Total also serves as the expected length of that student's detail list.
    struct Case {
        const char* who;
        kt::HttpClient* http;
        std::set<int> students;
        std::set<int> exams;
        int s1Total;
    } cases[] = {
        {"admin", &admin, {s1.id, s2.id, s3.id}, {own, shared, other}, 2},
        {"guru", &guru.http, {s1.id, s2.id}, {own, shared}, 1},
        {"operator without exams", &operatorStaff.http, {}, {}, 0},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.who);
        auto r = tc.http->get("/api/admin/pelanggaran");
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(lineIDs(r.json()["data"]), tc.students);
        EXPECT_EQ(optionIDs(r.json()["exams"]), tc.exams);
        // The named copy keeps the parsed reply alive for the whole loop; looping over a part of a
        // temporary would leave the reference dangling.
        const auto listed = r.json();
        for (const auto& l : listed["data"]) {
            if (l["id"] == s1.id) {
                EXPECT_EQ(l["total_pelanggaran"], tc.s1Total);
            }
        }

        // The detail of s1 holds only the rows of exams in reach.
        auto d = tc.http->get("/api/admin/pelanggaran/" + std::to_string(s1.id) + "/detail");
        ASSERT_EQ(d.status, 200);
        EXPECT_EQ(d.json()["data"].size(), static_cast<std::size_t>(tc.s1Total));
        // An exam out of reach answers like an exam without rows.
        auto outOfReach = tc.http->get("/api/admin/pelanggaran/" + std::to_string(s1.id) +
                                       "/detail?ujian_id=" + std::to_string(other));
        // Only the admin case has a total of 2, and only the admin reaches this exam, where the
        // student has exactly one row.
        EXPECT_EQ(outOfReach.json()["data"].size(), tc.s1Total == 2 ? 1u : 0u);

        // The export holds the same students.
        auto x = tc.http->get("/api/admin/pelanggaran/export");
        ASSERT_EQ(x.status, 200);
        Json sheet = kt::inspectXlsx(x.body)["sheets"][0];
        std::set<std::string> nis;
        // Walks down column B from the first data row until a cell is absent, which relies on the
        // rows being written without gaps.
        for (int row = 2; sheet["cells"].contains("B" + std::to_string(row)); ++row)
            nis.insert(sheet["cells"]["B" + std::to_string(row)].get<std::string>());
        // The sheet shows exam numbers and not database ids, so the expected ids are translated
        // before comparing.
        std::set<std::string> want;
        for (int id : tc.students)
            for (const auto& s : {s1, s2, s3})
                if (s.id == id) want.insert(s.nis);
        EXPECT_EQ(nis, want);
    }
}

TEST_F(PelanggaranTest, StaffRoutesNeedAStaffToken) {
    auto anon = kt::suite().server->client();
    EXPECT_EQ(anon.get("/api/admin/pelanggaran").status, 401);
    EXPECT_EQ(anon.get("/api/admin/pelanggaran/export").status, 401);
    EXPECT_EQ(anon.del("/api/admin/pelanggaran").status, 401);
    EXPECT_EQ(anon.post("/api/admin/siswa/1/block", Json::object()).status, 401);
    // A student's session token is not a staff token.
    auto s = dfx::siswa();
    // This token does open student routes, so the 401 below shows that the staff routes tell the
    // two kinds of token apart.
    auto student = dfx::sessionOf(s.id);
    EXPECT_EQ(student.get("/api/admin/pelanggaran").status, 401);
    EXPECT_EQ(student.post("/api/admin/siswa/" + std::to_string(s.id) + "/unblock", Json::object()).status, 401);
}

// ------------------------------------------------------------ export

TEST_F(PelanggaranTest, ExportReadBackByAnIndependentReader) {
    // The first student has a group and 6 rows, the second no group and 1 row, so the totals put
    // them in sheet rows 2 and 3 in that order. app_killed has no column of its own: the four type
    // columns add up to 5 against a total of 6.
    int g = dfx::group();
    int u = dfx::ujian(dfx::bank());
    auto first = dfx::siswa({.groupID = g});
    auto second = dfx::siswa({.status = "blocked"});
    for (auto t : {"tab_switch", "copy", "copy", "context_menu", "long_press", "app_killed"}) logRow(u, first.id, t);
    logRow(u, second.id, "tab_switch");
    // A time before 2001 marks no real violation and is written "-".
    dfx::pool().query("UPDATE violation_log SET created_at = '1999-12-31 10:00:00+00' WHERE siswa_id = $1", second.id);
    // A known local time (the server runs in Asia/Jakarta) for the first student's rows.
    dfx::pool().query(
        "UPDATE violation_log SET created_at = (TIMESTAMP '2025-03-04 05:06:07') AT TIME ZONE 'Asia/Jakarta' "
        "WHERE siswa_id = $1",
        first.id);

    auto r = admin.get("/api/admin/pelanggaran/export");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=Export_Pelanggaran.xlsx");

    Json book = kt::inspectXlsx(r.body);
    ASSERT_EQ(book["sheets"].size(), 1u);
    Json sheet = book["sheets"][0];
    EXPECT_EQ(sheet["name"], "Data Pelanggaran");
    const std::vector<std::string> headers = {"No",         "No Ujian", "Nama",       "Group",      "Total Pelanggaran",
                                              "Tab Switch", "Copy",     "Klik Kanan", "Long Press", "Terakhir",
                                              "Status"};
    // Holds the expected attributes of a header cell; the loop below checks these five and ignores
    // others a cell may carry.
    const Json headerStyle = {
        {"bold", true}, {"color", "FFFFFF"}, {"fill", "4472C4"}, {"h", "center"}, {"v", "center"}};
    // Column numbers start at 0, so the eleven headers run from A1 to K1.
    for (int col = 0; col < 11; ++col) {
        const std::string cell = xlsx::columnName(col) + "1";
        EXPECT_EQ(sheet["cells"][cell], headers[col]) << cell;
        for (const auto& [k, v] : headerStyle.items()) EXPECT_EQ(sheet["styles"][cell][k], v) << cell << " " << k;
    }
    const std::vector<double> widths = {5, 15, 30, 15, 15, 15, 15, 15, 15, 20, 15};
    for (int col = 0; col < 11; ++col)
        EXPECT_DOUBLE_EQ(sheet["widths"][xlsx::columnName(col)].get<double>(), kt::storedColumnWidth(widths[col]))
            << xlsx::columnName(col);

    const Json& cells = sheet["cells"];
    // The expected value is a number, and a JSON number does not equal a string, so this also
    // checks that the cell is numeric and not text.
    EXPECT_EQ(cells["A2"], 1);
    EXPECT_EQ(cells["B2"], first.nis);
    EXPECT_EQ(cells["C2"], "Siswa " + first.nis);
    EXPECT_EQ(cells["D2"], "Kelas");
    EXPECT_EQ(cells["E2"], 6);
    EXPECT_EQ(cells["F2"], 1);
    EXPECT_EQ(cells["G2"], 2);
    EXPECT_EQ(cells["H2"], 1);
    EXPECT_EQ(cells["I2"], 1);
    // Day comes before month, so this is 4 March. The same instant in UTC is 22:06:07 on 3 March,
    // so a missing conversion to Jakarta time would change both the date and the hour.
    EXPECT_EQ(cells["J2"], "04-03-2025 05:06:07");
    EXPECT_EQ(cells["K2"], "active");
    EXPECT_EQ(cells["A3"], 2);
    EXPECT_EQ(cells["D3"], "-");
    EXPECT_EQ(cells["J3"], "-");
    EXPECT_EQ(cells["K3"], "blocked");
    // The sheet ends after the last student, with no closing total row.
    EXPECT_FALSE(cells.contains("A4"));
    // Data cells carry no style.
    EXPECT_FALSE(sheet["styles"].contains("A2"));
    EXPECT_FALSE(sheet["styles"].contains("J2"));
}

TEST_F(PelanggaranTest, ExportWithNothingSelectedHoldsTheHeaderAlone) {
    auto r = admin.get("/api/admin/pelanggaran/export?ujian_id=999999");
    ASSERT_EQ(r.status, 200);
    Json sheet = kt::inspectXlsx(r.body)["sheets"][0];
    EXPECT_EQ(sheet["cells"]["K1"], "Status");
    // The first data row would add cells such as A2, whose name does not end in 1.
    for (const auto& [cell, v] : sheet["cells"].items()) EXPECT_EQ(cell.back(), '1') << cell;
}

// ------------------------------------------------------------ detail

TEST_F(PelanggaranTest, DetailNewestFirstAtMost200) {
    int b = dfx::bank();
    int u1 = dfx::ujian(b, {.title = "Detail Satu"});
    int u2 = dfx::ujian(b, {.title = "Detail Dua"});
    auto s = dfx::siswa();
    // Row n is n seconds old, so number 1 is the newest and 250 the oldest. Even numbers go to the
    // first exam and odd ones to the second, 125 each. NOW() is fixed within a statement, which
    // keeps the spacing exact.
    dfx::pool().query(
        "INSERT INTO violation_log (ujian_id, siswa_id, type, detail, source, created_at) "
        "SELECT CASE WHEN n % 2 = 0 THEN $1::int ELSE $2::int END, $3, 'copy', 'nomor ' || n, 'browser', "
        "NOW() - (n || ' seconds')::interval FROM generate_series(1, 250) AS n",
        u1, u2, s.id);

    auto r = admin.get("/api/admin/pelanggaran/" + std::to_string(s.id) + "/detail");
    ASSERT_EQ(r.status, 200);
    Json data = r.json()["data"];
    ASSERT_EQ(data.size(), 200u);
    EXPECT_EQ(data[0]["detail"], "nomor 1");
    EXPECT_EQ(data[199]["detail"], "nomor 200");
    std::vector<std::string> keys;
    for (const auto& [k, v] : data[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "detail", "created_at", "ujian_title"}));
    EXPECT_EQ(data[0]["ujian_title"], "Detail Dua");
    EXPECT_EQ(data[1]["ujian_title"], "Detail Satu");

    auto one = admin.get("/api/admin/pelanggaran/" + std::to_string(s.id) + "/detail?ujian_id=" + std::to_string(u1));
    // The exam filter has to apply before the limit of 200. The newest 200 rows hold only 100 of
    // this exam, so cutting first and filtering after would give 100 and not 125.
    EXPECT_EQ(one.json()["data"].size(), 125u);
    const auto oneRows = one.json();
    for (const auto& e : oneRows["data"]) EXPECT_EQ(e["ujian_title"], "Detail Satu");

    // An unreadable, zero or unknown student id gives status 200 with an empty array, not an
    // error.
    for (const std::string id : {"abc", "0", "999999"}) {
        auto none = admin.get("/api/admin/pelanggaran/" + id + "/detail");
        ASSERT_EQ(none.status, 200) << id;
        EXPECT_EQ(none.json()["data"], Json::array()) << id;
    }
}

// ------------------------------------------------------------ reset

TEST_F(PelanggaranTest, ResetEmptiesLogAndCountersButKeepsBlocks) {
    int u = dfx::ujian(dfx::bank());
    auto s = dfx::siswa({.status = "blocked", .blockedReason = "lama"});
    auto t = dfx::siswa();
    dfx::peserta(u, s.id, "ongoing");
    dfx::peserta(u, t.id, "completed");
    // Sets the counter on both attempts, one ongoing and one completed, so the reset is checked
    // for either status.
    dfx::pool().query("UPDATE peserta_ujian SET violation_count = 4 WHERE ujian_id = $1", u);
    logRow(u, s.id, "copy");
    logRow(u, t.id, "kiosk_escape", "1 minute", "vostrel");

    auto r = admin.del("/api/admin/pelanggaran");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"message", "Semua data pelanggaran berhasil direset"}}));
    // This and the next check look at the whole tables, because the reset is not limited to one
    // exam or student. It also clears counters that earlier tests left behind.
    EXPECT_EQ(dfx::pool().query("SELECT COUNT(*) FROM violation_log")[0][0].asInt(), 0);
    EXPECT_EQ(dfx::pool().query("SELECT COUNT(*) FROM peserta_ujian WHERE violation_count <> 0")[0][0].asInt(), 0);
    EXPECT_EQ(siswaRow(s.id).status, "blocked");
    EXPECT_EQ(siswaRow(s.id).reason, "lama");
    EXPECT_EQ(admin.get("/api/admin/pelanggaran").json()["data"], Json::array());
}

// ------------------------------------------------------------ block and unblock

TEST_F(PelanggaranTest, ManualBlockAndUnblockGovernLoginAndSession) {
    // An absent body is sent as an empty one. Only a non-empty reason that can be read is used;
    // the other three cases fall back to the same default text.
    struct Case {
        const char* name;
        std::optional<std::string> body;
        std::string reason;
    } cases[] = {
        {"reason given", R"({"reason":"Membawa ponsel"})", "Membawa ponsel"},
        {"empty reason", R"({"reason":""})", "Diblokir manual oleh admin"},
        {"no body", std::nullopt, "Diblokir manual oleh admin"},
        {"unreadable body", "{", "Diblokir manual oleh admin"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto s = dfx::siswa();
        // Opened before the block, so that the same token can be tried while blocked and again
        // after the unblock.
        auto session = dfx::sessionOf(s.id);
        const std::string path = "/api/admin/siswa/" + std::to_string(s.id);

        auto r = admin.request("POST", path + "/block", tc.body.value_or(""), {{"Content-Type", "application/json"}});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json(), (Json{{"message", "Siswa berhasil diblokir"}}));
        SiswaRow row = siswaRow(s.id);
        EXPECT_EQ(row.status, "blocked");
        EXPECT_EQ(row.reason, tc.reason);
        EXPECT_TRUE(row.blockedAtSet);

        // A login attempt is answered with the stored reason and a blocked flag, while a running
        // session gets a fixed text without the reason.
        auto login = studentLogin(s);
        EXPECT_EQ(login.status, 403);
        EXPECT_EQ(login.json()["error"], tc.reason);
        EXPECT_EQ(login.json()["blocked"], true);
        auto refused = session.get("/api/peserta/dashboard");
        EXPECT_EQ(refused.status, 403);
        EXPECT_EQ(refused.json()["error"], "Account is blocked");

        auto u = admin.post(path + "/unblock", Json::object());
        ASSERT_EQ(u.status, 200) << u.body;
        EXPECT_EQ(u.json(), (Json{{"message", "Blokir siswa berhasil dibuka"}}));
        row = siswaRow(s.id);
        EXPECT_EQ(row.status, "active");
        // The unblock sets the reason back to NULL; an empty string would fail here.
        EXPECT_EQ(row.reason, std::nullopt);
        EXPECT_FALSE(row.blockedAtSet);
        // The old session works again, and so does a new login.
        EXPECT_EQ(session.get("/api/peserta/dashboard").status, 200);
        EXPECT_EQ(studentLogin(s).status, 200);
    }
}

TEST_F(PelanggaranTest, BlockAndUnblockOfOddIds) {
    // 999999 is a valid number with no student behind it, and the update of no rows still counts
    // as success. 12x shows that the whole text must be a number, and 99999999999 is past the
    // 32-bit maximum of 2147483647.
    struct Case {
        std::string id;
        int status;
    } cases[] = {{"999999", 200}, {"abc", 500}, {"12x", 500}, {"99999999999", 500}};
    for (const auto& tc : cases) {
        auto b = admin.post("/api/admin/siswa/" + tc.id + "/block", Json::object());
        EXPECT_EQ(b.status, tc.status) << tc.id;
        auto u = admin.post("/api/admin/siswa/" + tc.id + "/unblock", Json::object());
        EXPECT_EQ(u.status, tc.status) << tc.id;
        if (tc.status == 500) {
            EXPECT_EQ(b.json()["error"], "Gagal memblokir siswa") << tc.id;
            EXPECT_EQ(u.json()["error"], "Gagal membuka blokir") << tc.id;
        }
    }
}

TEST_F(PelanggaranTest, BlockIsOpenToEveryStaffRoleUnlessThePageIsTakenAway) {
    Staff guru = staff("guru");
    auto s = dfx::siswa();
    const std::string path = "/api/admin/siswa/" + std::to_string(s.id);
    EXPECT_EQ(guru.http.post(path + "/block", Json::object()).status, 200);
    EXPECT_EQ(guru.http.post(path + "/unblock", Json::object()).status, 200);

    // The privilege setting lives on the shared server and SetUp does not clear it, so it has to
    // be put back at the end of this test. The checks in between use EXPECT, which carries on
    // after a failure and lets the restoring call run.
    auto stored = admin.put("/api/admin/privilege", Json{{"config", {{"/admin/ujian/pelanggaran", {"admin"}}}}});
    ASSERT_EQ(stored.status, 200) << stored.body;
    for (const auto& [method, p] : std::vector<std::pair<std::string, std::string>>{
             {"POST", path + "/block"}, {"POST", path + "/unblock"}, {"DELETE", "/api/admin/pelanggaran"}}) {
        auto r = guru.http.request(method, p, method == "POST" ? "{}" : "", {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 403) << p;
        EXPECT_EQ(r.json()["error"], "Akses ditolak") << p;
    }
    // Reads stay open.
    EXPECT_EQ(guru.http.get("/api/admin/pelanggaran").status, 200);
    ASSERT_EQ(admin
                  .put("/api/admin/privilege",
                       Json{{"config", {{"/admin/ujian/pelanggaran", {"admin", "guru", "operator"}}}}})
                  .status,
              200);
    // The last accepted call was the unblock, so an active status proves that the refused block
    // changed nothing.
    EXPECT_EQ(siswaRow(s.id).status, "active");
}

TEST_F(PelanggaranTest, ClientTextCannotForgeServerLogLines) {
    auto s = dfx::siswa();
    // Begins with a date and time so that, placed after a line break, it would look like a
    // separate entry in the server's output.
    const std::string forged = "2030-01-01 00:00:00 FORGED LINE";
    auto r = admin.post("/api/admin/siswa/" + std::to_string(s.id) + "/block", Json{{"reason", "x\n" + forged}});
    ASSERT_EQ(r.status, 200);
    // The reason is stored as sent; only the log line is escaped.
    EXPECT_EQ(siswaRow(s.id).reason, "x\n" + forged);
    const std::string err = kt::suite().server->errors();
    // Proves that the reason does reach the log. Without this check the next one would also pass
    // if nothing had been logged.
    EXPECT_NE(err.find("FORGED LINE"), std::string::npos);
    // Looks for the text directly after a real line break, which must not occur because the break
    // is written in escaped form.
    EXPECT_EQ(err.find("\n" + forged), std::string::npos);
}

}  // namespace
