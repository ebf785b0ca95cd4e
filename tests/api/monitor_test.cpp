// The live monitor and the proctor actions through the API: the sweep of
// overdue attempts, the monitor's rows and counts, operator scope, the
// diagnostic routes, and kick, finish, reset, extra time, pause and resume
// with their refusals, failures and races.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "delivery_fixtures.h"
#include "exam_fixtures.h"

namespace {

using dfx::Json;

// Builds monitor URLs by joining the exam id and the tail as they are, so a non-empty tail must
// bring its own leading slash: exam 7 with "/pause" gives "/api/admin/monitor/7/pause". With the
// default empty tail the path is the monitor itself.
std::string monitorPath(int ujianID, const std::string& tail = "") {
    return "/api/admin/monitor/" + std::to_string(ujianID) + tail;
}
std::string actionPath(int ujianID, const std::string& action, int siswaID) {
    return monitorPath(ujianID, "/" + action + "/" + std::to_string(siswaID));
}

// Fetches the monitor and unwraps its "data". The request is not a pure read: it first sweeps
// overdue attempts, so a test must check an unswept state before it calls this. A status other
// than 200 records a failure and gives a null Json. EXPECT is used because the ASSERT macros
// return without a value and so cannot stand in a function that returns one.
Json monitor(kt::HttpClient& c, int ujianID) {
    auto r = c.get(monitorPath(ujianID));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json()["data"] : Json();
}

// The participant rows by student row id.
std::map<int, Json> rowsBySiswa(const Json& data) {
    // Keyed by siswa_id, not by the attempt's own "id", which is a separate field of the same row.
    // Looking up a student who is absent inserts a null row, so a missing participant shows up as
    // a failed comparison in the test.
    std::map<int, Json> out;
    for (const auto& p : data["participants"]) out[p["siswa_id"].get<int>()] = p;
    return out;
}

// Reads the account's status, which is separate from the status of an attempt: a kick changes
// both, a forced finish just the attempt. The first row is taken unchecked, so the id must exist.
std::string siswaStatus(int siswaID) {
    return dfx::pool().query("SELECT status FROM siswa WHERE id = $1", siswaID)[0][0].str();
}

// The table name is joined into the SQL because an identifier cannot be a bound parameter. The
// table needs the columns ujian_id and siswa_id. COUNT yields a row even when nothing matches, so
// a removed attempt reads as 0.
int countRows(const std::string& table, int ujianID, int siswaID) {
    return dfx::pool()
        .query("SELECT COUNT(*) FROM " + table + " WHERE ujian_id = $1 AND siswa_id = $2", ujianID, siswaID)[0][0]
        .asInt();
}

// A running 60-minute exam on a bank of two "pg" questions (key "a").
struct Exam {
    int bank = 0, ujian = 0;
    std::vector<int> soal;
};

// A caller's def replaces the default as a whole, so a test that depends on the duration names
// durasi itself. Tests that take the default count on 60 minutes: an attempt begun 5 minutes ago
// survives the sweep, one begun 2 hours ago does not.
Exam exam(dfx::UjianDef def = {.durasi = 60}) {
    Exam e;
    e.bank = dfx::bank({{"pg", 2}});
    // Two questions fix the scores used below: one right answer gives 1 of 2, or 50, both give
    // 100, and no answer gives 0.
    e.soal = {dfx::soal(e.bank), dfx::soal(e.bank)};
    e.ujian = dfx::ujian(e.bank, def);
    return e;
}

// A trigger that makes every update (or delete) of one row of the table fail.
struct FailingWrites {
    std::string table;
    // Installs the trigger for the lifetime of the object. The event may be UPDATE or DELETE,
    // since the condition reads OLD, which an insert does not have. Other rows of the table stay
    // writable, so the fixtures and the server go on working around the refused one.
    FailingWrites(const std::string& t, int id, const std::string& event = "UPDATE") : table(t) {
        // The function is shared by every trigger made here and is not dropped afterwards, hence
        // OR REPLACE. An exception raised in a BEFORE trigger aborts the statement and, with it,
        // the transaction it runs in.
        dfx::pool().query("CREATE OR REPLACE FUNCTION kt_refuse() RETURNS trigger AS $$ BEGIN "
                          "RAISE EXCEPTION 'refused by test'; END $$ LANGUAGE plpgsql");
        // The id is joined into the text because CREATE TRIGGER takes no bound parameters. The
        // trigger name is fixed, so one table can carry just one of these objects at a time.
        dfx::pool().query("CREATE TRIGGER kt_refuse BEFORE " + event + " ON " + table + " FOR EACH ROW WHEN (OLD.id = " +
                          std::to_string(id) + ") EXECUTE FUNCTION kt_refuse()");
    }
    // Dropping the trigger at the end of the scope lets the checks that follow, and later tests,
    // write to the row again.
    ~FailingWrites() { dfx::pool().query("DROP TRIGGER kt_refuse ON " + table); }
};

// The score engine's reads fail while the annulment table is renamed away.
struct BrokenEngine {
    // The rename holds for the whole database, not for one exam, so the object belongs in a small
    // block around the single request that should fail. The destructor gives the table its name
    // back before the test goes on.
    BrokenEngine() { dfx::pool().query("ALTER TABLE soal_anulir RENAME TO soal_anulir_hidden"); }
    ~BrokenEngine() { dfx::pool().query("ALTER TABLE soal_anulir_hidden RENAME TO soal_anulir"); }
};

// ---------------------------------------------------------------------------
// Sweep and monitor

TEST(Monitor, SweepClosesOverdueAttemptsByDurationNotWindow) {
    // The window stays open for 5 more hours, so only the 60-minute duration can close an attempt
    // here. The two starts lie one minute on either side of it: 61 minutes is overdue, 59 is not.
    auto e = exam({.end = "5 hours", .durasi = 60});
    auto late = dfx::siswa(), inTime = dfx::siswa();
    dfx::peserta(e.ujian, late.id, "ongoing", "61 minutes");
    dfx::peserta(e.ujian, inTime.id, "ongoing", "59 minutes");
    dfx::answer(e.ujian, late.id, e.soal[0], R"(["a"])");
    dfx::answer(e.ujian, inTime.id, e.soal[0], R"(["a"])");

    auto admin = kt::suite().admin();
    // This one request both sweeps and reports, so the overdue attempt must already appear closed
    // in the answer that closed it.
    auto rows = rowsBySiswa(monitor(admin, e.ujian));
    EXPECT_EQ(rows[late.id]["status"], "completed");
    // One correct answer of two questions, 1 / 2 * 100.
    EXPECT_EQ(rows[late.id]["score"], 50.0);
    EXPECT_TRUE(rows[late.id]["submitted_at"].is_string());
    EXPECT_EQ(rows[inTime.id]["status"], "ongoing");
    // The stored status is read as well, since the row in the answer could differ from what was
    // written.
    EXPECT_EQ(dfx::statusOf(e.ujian, inTime.id), "ongoing");
    // Closing an attempt also judges its answer rows: each is marked submitted, with its
    // correctness and its points, here 1 for the single right answer.
    auto detail = dfx::pool().query(
        "SELECT is_submitted, is_correct, nilai FROM jawaban_ujian WHERE ujian_id = $1 AND siswa_id = $2", e.ujian,
        late.id);
    EXPECT_TRUE(detail[0][0].asBool() && detail[0][1].asBool());
    EXPECT_EQ(detail[0][2].asDouble(), 1);
    EXPECT_FALSE(dfx::pool()
                     .query("SELECT is_submitted FROM jawaban_ujian WHERE ujian_id = $1 AND siswa_id = $2", e.ujian,
                            inTime.id)[0][0]
                     .asBool())
        << "the running attempt is not judged";
}

// A failure in scoring must not break the monitor or close an attempt without a score. The attempt
// stays as it was, and a later sweep picks it up again.
TEST(Monitor, SweepLeavesAnAttemptTheEngineCannotScore) {
    auto e = exam();
    auto st = dfx::siswa();
    dfx::peserta(e.ujian, st.id, "ongoing", "2 hours");
    auto admin = kt::suite().admin();
    {
        // The block ends before the checks, so the engine works again by the time of the last
        // request, which has to score the attempt.
        BrokenEngine broken;
        auto r = admin.get(monitorPath(e.ujian));
        EXPECT_EQ(r.status, 200) << r.body;
    }
    // Both checks read the database directly. Going through the monitor here would sweep the
    // attempt and hide the state left by the failed one.
    EXPECT_EQ(dfx::statusOf(e.ujian, st.id), "ongoing");
    EXPECT_FALSE(dfx::scoreOf(e.ujian, st.id));
    // Nothing but a second request is needed to close the attempt: with the table back, the same
    // 2-hour-old start is found overdue again.
    EXPECT_EQ(rowsBySiswa(monitor(admin, e.ujian))[st.id]["status"], "completed");
}

TEST(Monitor, MissingOrUnreadableExamIs404) {
    auto admin = kt::suite().admin();
    // An id with no exam, one that is not a number and zero all get the same answer, so a
    // malformed id is not told apart from an unknown exam.
    for (const std::string id : {"999999", "abc", "0"}) {
        auto r = admin.get("/api/admin/monitor/" + id);
        EXPECT_EQ(r.status, 404) << id;
        EXPECT_EQ(r.json(), (Json{{"error", "Ujian tidak ditemukan"}})) << id;
    }
}

TEST(Monitor, HeaderAndEmptyParticipantList) {
    // An inactive exam is still shown to staff; the flag is only reported in the header.
    auto e = exam({.title = "Ujian Kosong", .durasi = 45, .active = false});
    auto admin = kt::suite().admin();
    auto r = admin.get(monitorPath(e.ujian));
    ASSERT_EQ(r.status, 200) << r.body;
    Json data = r.json()["data"];
    // Stored wall-clock digits with the zero offset.
    auto times = dfx::pool().query(
        "SELECT replace(start_time::text, ' ', 'T') || 'Z', replace(end_time::text, ' ', 'T') || 'Z' FROM ujian WHERE id = $1",
        e.ujian);
    // The expected times come from the database's own text form, so the comparison also holds if
    // the stored values carry fractional seconds. The whole object is compared, which makes an
    // added or a missing field fail too.
    EXPECT_EQ(data["ujian"], (Json{{"id", e.ujian},
                                   {"title", "Ujian Kosong"},
                                   {"durasi", 45},
                                   {"start_time", times[0][0].str()},
                                   {"end_time", times[0][1].str()},
                                   {"is_active", false}}));
    EXPECT_EQ(data["stats"], (Json{{"total", 0}, {"ongoing", 0}, {"completed", 0}, {"not_started", 0}, {"kicked", 0}}));
    // With no participants the field must be an empty array, not null, so a client can loop over
    // it without a check.
    EXPECT_EQ(data["participants"], Json::array());
}

TEST(Monitor, TotalSoalIsTheSubmissionsRequiredCount) {
    // Quota pg 5 on 3 active pg, 2 true/false (no quota), an inactive pg.
    const int bank = dfx::bank({{"pg", 5}});
    // Three active questions are fewer than the quota of 5, so the type can supply just 3.
    for (int i = 0; i < 3; ++i) dfx::soal(bank);
    dfx::soal(bank, {.active = false});
    for (int i = 0; i < 2; ++i) dfx::soal(bank, {.tipe = "benar", .opsi = std::nullopt, .kunci = R"("benar")"});
    const int u = dfx::ujian(bank);
    auto st = dfx::siswa();
    dfx::peserta(u, st.id, "not_started", "");
    auto admin = kt::suite().admin();
    // 3 active pg plus 2 true/false make 5. Counting the inactive question as well would give 6,
    // and adding the full quota to the true/false ones would give 7.
    EXPECT_EQ(monitor(admin, u)["participants"][0]["total_soal"], 5);
}

TEST(Monitor, AnsweredCountSkipsTheUnansweredForms) {
    auto e = exam();
    auto st = dfx::siswa();
    dfx::peserta(e.ujian, st.id, "ongoing", "1 minute");
    // The questions come from another bank, one new question for each text, so every form gets an
    // answer row of its own.
    const int other = dfx::bank();
    // Eight stored forms, of which seven mean that nothing was chosen: empty text, JSON null, an
    // empty string, an empty list, lists holding just null or an empty string, and SQL NULL. Only
    // the last, a list with a real choice, counts.
    const std::vector<std::optional<std::string>> texts = {"", "null", "\"\"", "[]", "[null]", "[\"\"]",
                                                            std::nullopt, "[\"a\"]"};
    for (const auto& t : texts)
        dfx::pool().query("INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text) VALUES ($1, $2, $3, $4)",
                          e.ujian, st.id, dfx::soal(other), t);
    auto twin = dfx::siswa();  // answers of another student and exam stay out
    dfx::peserta(e.ujian, twin.id, "ongoing", "1 minute");
    dfx::answer(e.ujian, twin.id, e.soal[0], R"(["b"])");
    // The same student and the same question under a different exam: a count that matched by
    // student alone would give 2 instead of 1.
    dfx::answer(exam().ujian, st.id, e.soal[0], R"(["b"])");

    auto admin = kt::suite().admin();
    auto rows = rowsBySiswa(monitor(admin, e.ujian));
    EXPECT_EQ(rows[st.id]["answered_count"], 1);
    EXPECT_EQ(rows[twin.id]["answered_count"], 1);
}

TEST(Monitor, RowRecordAndElapsedSeconds) {
    auto e = exam();
    const int g = dfx::group();
    auto done = dfx::siswa({.groupID = g}), running = dfx::siswa(), waiting = dfx::siswa();
    int doneID = dfx::peserta(e.ujian, done.id, "completed", "");
    // Fixed times make the elapsed seconds exact. The fraction on the end time is there to show
    // how it is cut off.
    dfx::pool().query("UPDATE peserta_ujian SET started_at = '2025-03-01 08:00:00', "
                      "submitted_at = '2025-03-01 08:41:59.9', score = 72.5, violation_count = 2 WHERE id = $1",
                      doneID);
    dfx::peserta(e.ujian, running.id, "ongoing", "100 seconds");
    dfx::peserta(e.ujian, waiting.id, "not_started", "");

    auto admin = kt::suite().admin();
    auto rows = rowsBySiswa(monitor(admin, e.ujian));
    Json d = rows[done.id];
    // The keys are compared as an ordered list, so the order of the fields in the answer is
    // checked along with their names.
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "siswa_id", "status", "started_at", "submitted_at", "score", "nis",
                                              "nama", "group_nama", "elapsed_seconds", "answered_count", "total_soal",
                                              "violation_count"}));
    EXPECT_EQ(d["id"], doneID);
    EXPECT_EQ(d["started_at"], "2025-03-01T08:00:00Z");
    EXPECT_EQ(d["submitted_at"], "2025-03-01T08:41:59.9Z");
    EXPECT_EQ(d["score"], 72.5);
    EXPECT_EQ(d["nis"], done.nis);
    EXPECT_EQ(d["nama"], "Siswa " + done.nis);
    EXPECT_EQ(d["group_nama"], "Kelas");
    // 41 minutes and 59.9 seconds are 2519.9 seconds, and the fraction is dropped, not rounded up
    // to 2520. For a closed attempt the count ends at submitted_at and no longer grows.
    EXPECT_EQ(d["elapsed_seconds"], 2519);
    EXPECT_EQ(d["total_soal"], 2);
    EXPECT_EQ(d["violation_count"], 2);

    // A student without a group gets a dash instead of null.
    EXPECT_EQ(rows[running.id]["group_nama"], "-");
    EXPECT_TRUE(rows[running.id]["score"].is_null());
    // A running attempt is measured up to the present, so the value can only be bounded: at least
    // the 100 seconds it began with, plus up to 30 for a slow run.
    const long long elapsed = rows[running.id]["elapsed_seconds"].get<long long>();
    EXPECT_GE(elapsed, 100);
    EXPECT_LE(elapsed, 130);
    // An attempt with no start counts as 0 seconds, while its started_at stays null.
    EXPECT_EQ(rows[waiting.id]["elapsed_seconds"], 0);
    EXPECT_TRUE(rows[waiting.id]["started_at"].is_null());
}

TEST(Monitor, StatesInOrderThenNames) {
    auto e = exam();
    // The rows go in with states and names mixed, so insertion order cannot pass for the expected
    // one. In three of the states the name that sorts first is not enough to lead the list: "Aaa"
    // is paused and comes last.
    struct P {
        std::string status, nama;
    } ps[] = {{"kicked", "Ani"}, {"completed", "Budi"}, {"ongoing", "Citra"}, {"not_started", "Dodi"},
              {"ongoing", "Adi"}, {"paused", "Aaa"}, {"completed", "Agus"}, {"not_started", "Zaki"}};
    for (const auto& p : ps) {
        // Inserted directly because the order depends on chosen names, whereas the student fixture
        // derives the name from the nis.
        int id = dfx::pool()
                     .query("INSERT INTO siswa (siswa_id, nama, password_plain, status) VALUES ($1, $2, 'pw', 'active') "
                            "RETURNING id",
                            dfx::uniq("NIS"), p.nama)[0][0]
                     .asInt();
        dfx::peserta(e.ujian, id, p.status, p.status == "not_started" ? "" : "1 minute");
    }
    auto admin = kt::suite().admin();
    Json data = monitor(admin, e.ujian);
    std::vector<std::string> order;
    for (const auto& p : data["participants"]) order.push_back(p["nama"].get<std::string>() + "/" + p["status"].get<std::string>());
    // The state ranks first: ongoing, not_started, completed, kicked, then paused, which comes
    // after the named ones. Names decide within a state, so Adi comes before Citra.
    EXPECT_EQ(order, (std::vector<std::string>{"Adi/ongoing", "Citra/ongoing", "Dodi/not_started", "Zaki/not_started",
                                               "Agus/completed", "Budi/completed", "Ani/kicked", "Aaa/paused"}));
    // The paused attempt has no counter of its own but is part of the total, so the four counters
    // add up to 7 of 8.
    EXPECT_EQ(data["stats"], (Json{{"total", 8}, {"ongoing", 2}, {"completed", 2}, {"not_started", 2}, {"kicked", 1}}));
}

TEST(Monitor, OperatorSeesTheirGroupsOnly) {
    auto e = exam();
    // One student in each of three groups and one in none. The operator is given the first two
    // groups, so both a foreign group and a missing one are tested for exclusion.
    const int g3 = dfx::group(), g4 = dfx::group(), g5 = dfx::group();
    auto a = dfx::siswa({.groupID = g3}), b = dfx::siswa({.groupID = g4}), c = dfx::siswa({.groupID = g5}),
         none = dfx::siswa();
    dfx::peserta(e.ujian, a.id, "ongoing", "1 minute");
    dfx::peserta(e.ujian, b.id, "completed", "1 minute");
    dfx::peserta(e.ujian, c.id, "ongoing", "1 minute");
    dfx::peserta(e.ujian, none.id, "not_started", "");

    auto scoped = fx::staff("operator");
    for (int g : {g3, g4}) dfx::pool().query("INSERT INTO operator_groups (user_id, group_id) VALUES ($1, $2)", scoped.id, g);
    Json mine = monitor(scoped.http, e.ujian);
    std::set<int> seen;
    for (const auto& p : mine["participants"]) seen.insert(p["siswa_id"].get<int>());
    EXPECT_EQ(seen, (std::set<int>{a.id, b.id}));
    // The counts cover just the rows the operator may see: 2, not the 4 of the whole exam.
    EXPECT_EQ(mine["stats"], (Json{{"total", 2}, {"ongoing", 1}, {"completed", 1}, {"not_started", 0}, {"kicked", 0}}));
    EXPECT_EQ(mine["ujian"]["id"], e.ujian);

    // The limit applies only where groups are assigned: an operator without any sees all four
    // attempts, and so does a guru.
    for (const char* role : {"operator", "guru"}) {
        auto all = fx::staff(role);
        EXPECT_EQ(monitor(all.http, e.ujian)["stats"]["total"], 4) << role;
    }
}

TEST(Monitor, DiagnosticRoutes) {
    auto st = dfx::siswa();
    auto student = dfx::sessionOf(st.id);
    // This request puts the student into the activity cache. Its path decides the recorded
    // activity and its User-Agent the browser text checked below.
    student.get("/api/peserta/hasil", {{"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Firefox/121.0"}});
    auto admin = kt::suite().admin();
    auto r = admin.get("/api/admin/test/cache");
    ASSERT_EQ(r.status, 200) << r.body;
    Json body = r.json();
    EXPECT_EQ(body["cache_size"].get<std::size_t>(), body["cache_data"].size());
    // The cache is keyed by the student's row id, written as a string because JSON object keys are
    // strings.
    Json entry = body["cache_data"][std::to_string(st.id)];
    std::vector<std::string> keys;
    for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"LastActivity", "CurrentActivity", "BrowserInfo"}));
    EXPECT_EQ(entry["CurrentActivity"], "view_result");
    EXPECT_EQ(entry["BrowserInfo"], "Linux - Firefox");
    const std::string at = entry["LastActivity"];
    // Checks the shape of the time, not its value: 'T' after the ten characters of the date, then
    // at the end either 'Z' or a numeric offset such as +07:00, whose sign stands six characters
    // from the end.
    EXPECT_TRUE(at.size() > 20 && at[10] == 'T' && (at.back() == 'Z' || at[at.size() - 6] == '+' || at[at.size() - 6] == '-')) << at;

    // The header comes back unchanged, and the message is the same fixed text whatever browser is
    // sent.
    auto ua = admin.get("/api/admin/test/my-ua", {{"User-Agent", "Opera/9.80 (Kelvara test)"}});
    EXPECT_EQ(ua.json(), (Json{{"raw_user_agent_received_by_server", "Opera/9.80 (Kelvara test)"},
                               {"message", "Coba akses URL ini dari browser Opera Anda untuk melihat apa yang "
                                           "sebenarnya dikirim ke server."}}));
}

// ---------------------------------------------------------------------------
// Kick and force finish

TEST(Actions, KickAndFinishRefuseAnAttemptNotRunning) {
    auto admin = kt::suite().admin();
    for (const std::string action : {"kick", "force-finish"}) {
        // The empty string stands for no attempt at all: no row is inserted, and statusOf is then
        // expected to give back an empty string as well.
        for (const std::string status : {"not_started", "completed", "kicked", ""}) {
            SCOPED_TRACE(action + " " + status);
            auto e = exam();
            auto st = dfx::siswa();
            if (!status.empty()) dfx::peserta(e.ujian, st.id, status, "1 hour");
            auto r = admin.post(actionPath(e.ujian, action, st.id), Json::object());
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.json(), (Json{{"error", "Peserta tidak sedang mengerjakan"}}));
            // A refusal must leave both records alone. For kick this means that the account is not
            // blocked when there was no running attempt to close.
            EXPECT_EQ(dfx::statusOf(e.ujian, st.id), status);
            EXPECT_EQ(siswaStatus(st.id), "active");
        }
    }
}

TEST(Actions, KickClosesBlocksAndRemovesFromActiveList) {
    auto e = exam();
    // The account is active but carries an old reason, which shows whether the kick overwrites it.
    auto st = dfx::siswa({.blockedReason = "alasan lama"});
    auto student = dfx::sessionOf(st.id);
    dfx::peserta(e.ujian, st.id, "ongoing", "5 minutes");
    // The answer goes through the student's own session, not the fixture, so that the student
    // shows up in the active list before the kick.
    ASSERT_EQ(student.post("/api/peserta/ujian/" + std::to_string(e.ujian) + "/jawaban",
                           Json{{"soal_id", e.soal[0]}, {"jawaban", "a"}})
                  .status,
              200);
    auto admin = kt::suite().admin();
    // Asks the server anew on each call, so the same lambda serves before and after the kick.
    auto active = [&] {
        std::set<int> ids;
        const Json list = admin.get("/api/admin/siswa/aktif").json();
        for (const auto& s : list["data"]) ids.insert(s["id"].get<int>());
        return ids.count(st.id) > 0;
    };
    // Without this check the later one would also pass for a student who had never been in the
    // list.
    ASSERT_TRUE(active());

    auto r = admin.post(actionPath(e.ujian, "kick", st.id), Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"message", "Peserta berhasil dikeluarkan dan diblokir"}, {"score", 50.0}}));
    auto row = dfx::pool().query("SELECT status, score, submitted_at > LOCALTIMESTAMP - INTERVAL '1 minute' "
                                 "FROM peserta_ujian WHERE ujian_id = $1 AND siswa_id = $2",
                                 e.ujian, st.id);
    EXPECT_EQ(row[0][0].str(), "kicked");
    EXPECT_EQ(row[0][1].asDouble(), 50);
    EXPECT_TRUE(row[0][2].asBool());
    auto s = dfx::pool().query("SELECT status, blocked_reason, blocked_at FROM siswa WHERE id = $1", st.id);
    EXPECT_EQ(s[0][0].str(), "blocked");
    EXPECT_EQ(s[0][1].str(), "alasan lama") << "only the status changes";
    EXPECT_TRUE(s[0][2].isNull());
    EXPECT_TRUE(dfx::pool()
                    .query("SELECT is_submitted FROM jawaban_ujian WHERE ujian_id = $1 AND siswa_id = $2", e.ujian, st.id)[0][0]
                    .asBool());
    EXPECT_FALSE(active());
    // The session opened before the kick is used again: blocking takes effect on its next request,
    // without a new login.
    auto next = student.get("/api/peserta/dashboard");
    EXPECT_EQ(next.status, 403);
    EXPECT_EQ(next.json(), (Json{{"error", "Account is blocked"}}));
}

TEST(Actions, FailedScoringChangesNothing) {
    auto admin = kt::suite().admin();
    for (const std::string action : {"kick", "force-finish"}) {
        SCOPED_TRACE(action);
        auto e = exam();
        auto st = dfx::siswa();
        dfx::peserta(e.ujian, st.id, "ongoing", "5 minutes");
        kt::HttpResponse r;
        {
            // The broken state covers just the request, and the response is declared outside the
            // block so that it can be checked after the engine is restored.
            BrokenEngine broken;
            r = admin.post(actionPath(e.ujian, action, st.id), Json::object());
        }
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.json(), (Json{{"error", "Gagal menghitung nilai"}}));
        // Scoring comes before any write, so its failure leaves the attempt running without a
        // score, and a kick has not blocked the account either.
        EXPECT_EQ(dfx::statusOf(e.ujian, st.id), "ongoing");
        EXPECT_FALSE(dfx::scoreOf(e.ujian, st.id));
        EXPECT_EQ(siswaStatus(st.id), "active");
    }
}

// The kick writes the attempt first and the account second, and the two do not stand or fall
// together. When the second write is refused, the attempt stays kicked while the account stays
// active, and the error names the step that failed.
TEST(Actions, KickWhoseBlockFailsSaysSo) {
    auto e = exam();
    auto st = dfx::siswa();
    dfx::peserta(e.ujian, st.id, "ongoing", "5 minutes");
    auto admin = kt::suite().admin();
    kt::HttpResponse r;
    {
        FailingWrites refuse("siswa", st.id);
        r = admin.post(actionPath(e.ujian, "kick", st.id), Json::object());
    }
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json(), (Json{{"error", "Gagal memblokir peserta"}}));
    EXPECT_EQ(dfx::statusOf(e.ujian, st.id), "kicked");
    EXPECT_EQ(siswaStatus(st.id), "active");
}

// Unlike a kick, a forced finish ends in "completed" and leaves the account active, so the student
// can go on to other exams.
TEST(Actions, ForceFinishClosesWithScore) {
    auto e = exam();
    auto st = dfx::siswa();
    dfx::peserta(e.ujian, st.id, "ongoing", "5 minutes");
    dfx::answer(e.ujian, st.id, e.soal[0], R"(["a"])");
    dfx::answer(e.ujian, st.id, e.soal[1], R"(["a"])");
    auto admin = kt::suite().admin();
    auto r = admin.post(actionPath(e.ujian, "force-finish", st.id), Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"message", "Ujian peserta berhasil di-force finish"}, {"score", 100.0}}));
    EXPECT_EQ(dfx::statusOf(e.ujian, st.id), "completed");
    EXPECT_EQ(dfx::scoreOf(e.ujian, st.id), 100.0);
    EXPECT_EQ(siswaStatus(st.id), "active");
}

TEST(Actions, ForceFinishWhoseWriteFailsSaysSo) {
    auto e = exam();
    auto st = dfx::siswa();
    int id = dfx::peserta(e.ujian, st.id, "ongoing", "5 minutes");
    auto admin = kt::suite().admin();
    kt::HttpResponse r;
    {
        // The trigger is on the attempt's own row id, not the student's. Scoring succeeds here and
        // only the write that closes the attempt is refused.
        FailingWrites refuse("peserta_ujian", id);
        r = admin.post(actionPath(e.ujian, "force-finish", st.id), Json::object());
    }
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json(), (Json{{"error", "Gagal force finish peserta"}}));
    EXPECT_EQ(dfx::statusOf(e.ujian, st.id), "ongoing");
}

// The student's own submission and the proctor's finish at the same moment:
// one closes the attempt, the other is refused.
TEST(Actions, SubmitRacingForceFinishClosesOnce) {
    auto admin = kt::suite().admin();
    // Which request wins depends on timing, so a fresh exam and student are raced five times and
    // either outcome is accepted.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto e = exam();
        auto st = dfx::siswa();
        auto student = dfx::sessionOf(st.id);
        dfx::peserta(e.ujian, st.id, "ongoing", "5 minutes");
        dfx::answer(e.ujian, st.id, e.soal[0], R"(["a"])");
        kt::HttpResponse submitted, finished;
        // Each thread uses its own client and writes its own response, and both are read only
        // after the joins, so the test itself has no data race.
        std::thread a([&] { submitted = student.post("/api/peserta/ujian/" + std::to_string(e.ujian) + "/submit", Json::object()); });
        std::thread b([&] { finished = admin.post(actionPath(e.ujian, "force-finish", st.id), Json::object()); });
        a.join();
        b.join();
        // Each comparison adds 1 for a success, so the sum is 1 when exactly one request closed
        // the attempt; 2 would mean a double close and 0 that neither did.
        EXPECT_EQ((submitted.status == 200) + (finished.status == 200), 1) << submitted.body << " / " << finished.body;
        // The loser's answer depends on who it is: the student's submission gets a 404, the
        // proctor's finish the usual 400 for an attempt that is not running.
        if (submitted.status != 200) {
            EXPECT_EQ(submitted.status, 404) << submitted.body;
        }
        if (finished.status != 200) {
            EXPECT_EQ(finished.status, 400) << finished.body;
            EXPECT_EQ(finished.json(), (Json{{"error", "Peserta tidak sedang mengerjakan"}}));
        }
        EXPECT_EQ(dfx::statusOf(e.ujian, st.id), "completed");
        // Both routes score the same single right answer of two, so the result is 50 whoever wins.
        EXPECT_EQ(dfx::scoreOf(e.ujian, st.id), 50.0);
    }
}

TEST(Actions, ForceFinishAll) {
    auto admin = kt::suite().admin();
    // An exam without running attempts is a success with count 0, not an error.
    auto empty = exam();
    auto none = admin.post(monitorPath(empty.ujian, "/force-finish-all"), Json::object());
    ASSERT_EQ(none.status, 200) << none.body;
    EXPECT_EQ(none.json(), (Json{{"message", "0 peserta berhasil di-force finish"}, {"count", 0}}));

    auto e = exam();
    std::vector<int> running;
    for (int i = 0; i < 3; ++i) {
        running.push_back(dfx::siswa().id);
        dfx::peserta(e.ujian, running.back(), "ongoing", "5 minutes");
    }
    dfx::answer(e.ujian, running[0], e.soal[0], R"(["a"])");
    auto done = dfx::siswa(), waiting = dfx::siswa();
    dfx::peserta(e.ujian, done.id, "completed", "1 hour");
    dfx::peserta(e.ujian, waiting.id, "not_started", "");
    auto r = admin.post(monitorPath(e.ujian, "/force-finish-all"), Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"message", "3 peserta berhasil di-force finish"}, {"count", 3}}));
    for (int id : running) EXPECT_EQ(dfx::statusOf(e.ujian, id), "completed");
    EXPECT_EQ(dfx::scoreOf(e.ujian, running[0]), 50.0);
    // An attempt without answers is closed with a score of 0, not left without one.
    EXPECT_EQ(dfx::scoreOf(e.ujian, running[1]), 0.0);
    EXPECT_EQ(dfx::statusOf(e.ujian, waiting.id), "not_started");
    // The completed attempt was set up without a score, so a score here would show that it had
    // been processed again.
    EXPECT_FALSE(dfx::scoreOf(e.ujian, done.id)) << "a closed attempt is not scored again";

    // An attempt the engine cannot score stays open and is not counted.
    auto later = exam();
    auto st = dfx::siswa();
    dfx::peserta(later.ujian, st.id, "ongoing", "5 minutes");
    kt::HttpResponse broken;
    {
        BrokenEngine b;
        broken = admin.post(monitorPath(later.ujian, "/force-finish-all"), Json::object());
    }
    // The request still succeeds when scoring fails; the count is the only sign that nothing was
    // closed.
    EXPECT_EQ(broken.json(), (Json{{"message", "0 peserta berhasil di-force finish"}, {"count", 0}}));
    EXPECT_EQ(dfx::statusOf(later.ujian, st.id), "ongoing");
}

// ---------------------------------------------------------------------------
// Resets

TEST(Actions, ResetRemovesAttemptAndAnswersOnly) {
    auto e = exam();
    auto st = dfx::siswa();
    auto admin = kt::suite().admin();
    // Sent before any attempt exists: a reset that finds nothing to remove is refused.
    auto missing = admin.post(actionPath(e.ujian, "reset", st.id), Json::object());
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.json(), (Json{{"error", "Gagal reset peserta"}}));

    dfx::peserta(e.ujian, st.id, "completed", "1 hour");
    dfx::answer(e.ujian, st.id, e.soal[0], R"(["a"])");
    // The same student in a second exam, to show that the deletes match on exam and student
    // together.
    auto elsewhere = exam();
    dfx::peserta(elsewhere.ujian, st.id, "completed", "1 hour");
    dfx::answer(elsewhere.ujian, st.id, elsewhere.soal[0], R"(["a"])");
    dfx::pool().query("INSERT INTO violation_log (ujian_id, siswa_id, type) VALUES ($1, $2, 'tab_switch')", e.ujian, st.id);

    auto r = admin.post(actionPath(e.ujian, "reset", st.id), Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"message", "Ujian peserta berhasil direset"}}));
    EXPECT_EQ(countRows("peserta_ujian", e.ujian, st.id), 0);
    EXPECT_EQ(countRows("jawaban_ujian", e.ujian, st.id), 0);
    // The violation log outlives the reset, so a record of earlier incidents remains.
    EXPECT_EQ(countRows("violation_log", e.ujian, st.id), 1);
    EXPECT_EQ(countRows("peserta_ujian", elsewhere.ujian, st.id), 1);
    EXPECT_EQ(countRows("jawaban_ujian", elsewhere.ujian, st.id), 1);

    // The student starts afresh.
    auto student = dfx::sessionOf(st.id);
    auto start = student.post("/api/peserta/ujian/" + std::to_string(e.ujian) + "/start", Json::object());
    EXPECT_EQ(start.json()["message"], "Ujian berhasil dimulai") << start.body;
}

// Answers left behind would be scored into the next attempt: a reset whose
// answer delete fails removes nothing.
TEST(Actions, ResetRemovesAttemptAndAnswersTogetherOrNotAtAll) {
    auto e = exam();
    auto st = dfx::siswa();
    dfx::peserta(e.ujian, st.id, "completed", "1 hour");
    dfx::answer(e.ujian, st.id, e.soal[0], R"(["a"])");
    // The trigger matches on a row id, so the id of the stored answer has to be looked up first.
    const int answerID = dfx::pool()
                             .query("SELECT id FROM jawaban_ujian WHERE ujian_id = $1 AND siswa_id = $2", e.ujian, st.id)[0][0]
                             .asInt();
    auto admin = kt::suite().admin();
    kt::HttpResponse one, bulk;
    {
        // Both requests run while the delete is refused. The counts are taken after the block and
        // must still be 1 and 1, which shows that the attempt's delete was undone or never made.
        FailingWrites refuse("jawaban_ujian", answerID, "DELETE");
        one = admin.post(actionPath(e.ujian, "reset", st.id), Json::object());
        bulk = admin.post(monitorPath(e.ujian, "/bulk-reset"), Json{{"siswa_ids", {st.id}}});
    }
    EXPECT_EQ(one.status, 400);
    EXPECT_EQ(one.json(), (Json{{"error", "Gagal reset peserta"}}));
    // The same failure has a different status on each route: 400 for a single reset, 500 for the
    // bulk one.
    EXPECT_EQ(bulk.status, 500);
    EXPECT_EQ(bulk.json(), (Json{{"error", "Gagal reset peserta"}}));
    EXPECT_EQ(countRows("peserta_ujian", e.ujian, st.id), 1);
    EXPECT_EQ(countRows("jawaban_ujian", e.ujian, st.id), 1);
}

TEST(Actions, BulkReset) {
    auto e = exam();
    auto admin = kt::suite().admin();
    std::vector<int> ids;
    // Five students are chosen but only two have attempts, at positions 1 and 3. The others are
    // skipped without an error.
    for (int i = 0; i < 5; ++i) ids.push_back(dfx::siswa().id);
    dfx::peserta(e.ujian, ids[1], "ongoing", "5 minutes");
    dfx::peserta(e.ujian, ids[3], "kicked", "5 minutes");
    dfx::answer(e.ujian, ids[1], e.soal[0], R"(["a"])");
    auto kept = dfx::siswa();
    dfx::peserta(e.ujian, kept.id, "ongoing", "5 minutes");

    auto r = admin.post(monitorPath(e.ujian, "/bulk-reset"), Json{{"siswa_ids", ids}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The count is of attempts removed, not of ids sent: 2, not 5. Neither a running nor a kicked
    // state prevents the reset.
    EXPECT_EQ(r.json(), (Json{{"message", "2 ujian peserta berhasil direset"}, {"count", 2}}));
    EXPECT_EQ(countRows("peserta_ujian", e.ujian, ids[1]) + countRows("peserta_ujian", e.ujian, ids[3]), 0);
    EXPECT_EQ(countRows("jawaban_ujian", e.ujian, ids[1]), 0);
    EXPECT_EQ(countRows("peserta_ujian", e.ujian, kept.id), 1);

    // An empty, missing or null list means that nobody was chosen. A wrong type, in the list or in
    // place of it, and text that is not JSON are invalid requests instead.
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {{R"({"siswa_ids": []})", "Tidak ada peserta yang dipilih"},
                 {R"({})", "Tidak ada peserta yang dipilih"},
                 {R"({"siswa_ids": null})", "Tidak ada peserta yang dipilih"},
                 {R"({"siswa_ids": ["x"]})", "Invalid request"},
                 {R"({"siswa_ids": 5})", "Invalid request"},
                 {"not json", "Invalid request"}};
    for (const auto& tc : cases) {
        // Sent raw because one of the bodies is not valid JSON and could not be built as a Json
        // value.
        auto bad = admin.postRaw(monitorPath(e.ujian, "/bulk-reset"), tc.body, "application/json");
        EXPECT_EQ(bad.status, 400) << tc.body;
        EXPECT_EQ(bad.json(), (Json{{"error", tc.error}})) << tc.body;
    }
    EXPECT_EQ(countRows("peserta_ujian", e.ujian, kept.id), 1);
}

// ---------------------------------------------------------------------------
// Extra time, pause and resume

TEST(Actions, ExtendTime) {
    auto e = exam({.durasi = 60});
    auto st = dfx::siswa();
    // One minute over the limit but still "ongoing", because only a sweep closes it. The monitor
    // must therefore not be read before the extensions below have been made.
    const int id = dfx::peserta(e.ujian, st.id, "ongoing", "61 minutes");
    auto startedAt = [&] { return dfx::pool().query("SELECT started_at FROM peserta_ujian WHERE id = $1", id)[0][0].str(); };
    auto admin = kt::suite().admin();

    // Minutes must be a whole number above zero: a quoted number, a fraction, a missing field and
    // an unreadable body all get the same error.
    for (const std::string body : {R"({"minutes": 0})", R"({"minutes": -1})", R"({"minutes": "10"})", R"({"minutes": 2.5})",
                                   R"({})", "not json"}) {
        auto r = admin.postRaw(actionPath(e.ujian, "extend-time", st.id), body, "application/json");
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.json(), (Json{{"error", "Jumlah menit tidak valid"}})) << body;
    }
    const std::string before = startedAt();

    auto r = admin.post(actionPath(e.ujian, "extend-time", st.id), Json{{"minutes", 3}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"message", "Waktu berhasil ditambah 3 menit"}}));
    ASSERT_EQ(admin.post(actionPath(e.ujian, "extend-time", st.id), Json{{"minutes", 2}}).status, 200);
    // Extra time moves started_at forward and leaves the exam's duration alone. 3 and 2 minutes
    // shift the start by 5, and the database does the subtraction so that no time has to be parsed
    // here.
    EXPECT_EQ(dfx::pool()
                  .query("SELECT started_at - $2::timestamp FROM peserta_ujian WHERE id = $1", id, before)[0][0]
                  .str(),
              "00:05:00")
        << "extensions add up";
    // The sweep measures from the moved start: 56 minutes used of 60.
    Json row = rowsBySiswa(monitor(admin, e.ujian))[st.id];
    EXPECT_EQ(row["status"], "ongoing");
    // 61 - 5 = 56 minutes, or 3360 seconds, with 30 seconds of leeway for the time the test itself
    // takes.
    EXPECT_NEAR(row["elapsed_seconds"].get<double>(), 56 * 60, 30);

    // The status is set directly, with no score or end time, because the refusal depends on the
    // attempt not being "ongoing".
    dfx::pool().query("UPDATE peserta_ujian SET status = 'completed' WHERE id = $1", id);
    auto notRunning = admin.post(actionPath(e.ujian, "extend-time", st.id), Json{{"minutes", 5}});
    EXPECT_EQ(notRunning.status, 400);
    EXPECT_EQ(notRunning.json(), (Json{{"error", "Gagal extend waktu"}}));
    auto nobody = admin.post(actionPath(e.ujian, "extend-time", dfx::siswa().id), Json{{"minutes", 5}});
    EXPECT_EQ(nobody.json(), (Json{{"error", "Gagal extend waktu"}}));
}

TEST(Actions, PauseRefusesAStartAndResumeAllowsIt) {
    auto e = exam();
    auto st = dfx::siswa();
    auto student = dfx::sessionOf(st.id);
    auto admin = kt::suite().admin();
    const std::string start = "/api/peserta/ujian/" + std::to_string(e.ujian) + "/start";

    auto p = admin.post(monitorPath(e.ujian, "/pause"), Json::object());
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_EQ(p.json(), (Json{{"message", "Ujian berhasil di-pause"}}));
    // Pausing clears is_active on the exam itself, and the monitor stays available to show it.
    EXPECT_FALSE(monitor(admin, e.ujian)["ujian"]["is_active"].get<bool>());
    // A paused exam answers a start just as an unknown one does, with a 404 and a message that
    // covers both cases.
    auto refused = student.post(start, Json::object());
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.json(), (Json{{"error", "Ujian tidak ditemukan atau tidak aktif"}}));

    auto r = admin.post(monitorPath(e.ujian, "/resume"), Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"message", "Ujian berhasil di-resume"}}));
    EXPECT_EQ(student.post(start, Json::object()).status, 200);

    // Pause and resume do not report whether an exam was found: an unknown id and one that is not
    // a number both get 200.
    for (const std::string& path : {std::string("/api/admin/monitor/999999/pause"), std::string("/api/admin/monitor/abc/resume")})
        EXPECT_EQ(admin.post(path, Json::object()).status, 200) << path;
}

// Proctor actions are staff writes: the monitor page's privilege decides.
TEST(Actions, PageCheckRefusesBeforeAnyChange) {
    auto e = exam();
    auto st = dfx::siswa();
    dfx::peserta(e.ujian, st.id, "ongoing", "5 minutes");
    auto guru = fx::staff("guru");
    // Held in a named variable so that it lasts for all the calls below. It leaves only "admin" on
    // the page, so the guru is refused by role.
    fx::PagePrivilege onlyAdmins("/admin/monitor", {"admin"});
    const std::vector<std::pair<std::string, Json>> calls = {
        {actionPath(e.ujian, "kick", st.id), Json::object()},
        {actionPath(e.ujian, "force-finish", st.id), Json::object()},
        {monitorPath(e.ujian, "/force-finish-all"), Json::object()},
        {actionPath(e.ujian, "reset", st.id), Json::object()},
        {monitorPath(e.ujian, "/bulk-reset"), Json{{"siswa_ids", {st.id}}}},
        {actionPath(e.ujian, "extend-time", st.id), Json{{"minutes", 5}}},
        {monitorPath(e.ujian, "/pause"), Json::object()},
        {monitorPath(e.ujian, "/resume"), Json::object()},
    };
    // The start is remembered because extra time would move it while the status stayed "ongoing".
    const std::string before = dfx::pool().query("SELECT started_at FROM peserta_ujian WHERE ujian_id = $1", e.ujian)[0][0].str();
    for (const auto& [path, body] : calls) {
        auto r = guru.http.post(path, body);
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_EQ(r.json(), (Json{{"error", "Akses ditolak"}})) << path;
    }
    // Together these checks cover the different effects of the calls: a finish, kick or reset
    // would show in the status, extra time in the start, a pause in is_active and a kick's block
    // in the account.
    EXPECT_EQ(dfx::statusOf(e.ujian, st.id), "ongoing");
    EXPECT_EQ(dfx::pool().query("SELECT started_at FROM peserta_ujian WHERE ujian_id = $1", e.ujian)[0][0].str(), before);
    EXPECT_TRUE(dfx::pool().query("SELECT is_active FROM ujian WHERE id = $1", e.ujian)[0][0].asBool());
    EXPECT_EQ(siswaStatus(st.id), "active");
    // The monitor itself stays readable.
    EXPECT_EQ(guru.http.get(monitorPath(e.ujian)).status, 200);
}

}  // namespace
