// The answer and score lists and the re-scoring through the API: exam lists,
// the answer filters and decoded keys, ranking and statistics, exam reach
// (no sweep out of reach), and re-scoring one or every attempt.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "delivery_fixtures.h"
#include "exam/score_engine.h"
#include "exam_fixtures.h"

namespace {

using dfx::Json;

// Keys come back in the order the Json object iterates them. The expected lists are not
// alphabetical (id, siswa_id, status, score), so comparing with keysOf pins the order of the
// fields in a reply as well as their names.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. On another status the
// failure is recorded with path and body and a null Json goes back, so the caller runs on and its
// own checks fail too.
Json getJson(kt::HttpClient& c, const std::string& path) {
    auto r = c.get(path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return r.status == 200 ? r.json() : Json();
}

Json nilaiOf(kt::HttpClient& c, int ujianID) { return getJson(c, "/api/admin/nilai?ujian_id=" + std::to_string(ujianID)); }
// extra is glued onto the query string as it stands, so it has to begin with "&" and hold text
// that is already fit for a URL.
Json jawabanOf(kt::HttpClient& c, int ujianID, const std::string& extra = "") {
    return getJson(c, "/api/admin/jawaban?ujian_id=" + std::to_string(ujianID) + extra);
}

// The rows of an exam list by exam id.
std::map<int, Json> examRows(const Json& reply) {
    std::map<int, Json> out;
    // Keyed by id so a test can pick out its own exams whatever else the list holds. If an id came
    // twice, the later row would replace the earlier one.
    for (const auto& u : reply["data"]) out[u["id"].get<int>()] = u;
    return out;
}

// The stats of an exam that is out of the caller's reach: score figures as 0.0 and counts as 0,
// with no field missing or null.
const Json kZeroStats{{"avg", 0.0}, {"max", 0.0}, {"min", 0.0}, {"total", 0}, {"anulir_count", 0}};

std::string regeneratePath(int ujianID, int siswaID) {
    return "/api/admin/nilai/regenerate/" + std::to_string(ujianID) + "/" + std::to_string(siswaID);
}
std::string regenerateAllPath(int ujianID) { return "/api/admin/nilai/regenerate-all/" + std::to_string(ujianID); }

// A student with a chosen name (the lists order by it).
int namedSiswa(const std::string& nama, std::optional<int> groupID = std::nullopt) {
    // Returns the generated row id, not the NIS. The column siswa.siswa_id holds the NIS text,
    // while siswa_id in peserta_ujian and jawaban_ujian refers to siswa.id, so mixing the two up
    // would match no student or a wrong one.
    return dfx::pool()
        .query("INSERT INTO siswa (siswa_id, nama, password_plain, group_id, status) VALUES ($1, $2, 'pw', $3, 'active') "
               "RETURNING id",
               dfx::uniq("NIS"), nama, groupID)[0][0]
        .asInt();
}

// An empty optional stores SQL NULL, meaning no score yet. This is a plain UPDATE, so the
// participant row must exist first; without one it changes nothing and reports nothing. The status
// stays as it was.
void setScore(int ujianID, int siswaID, std::optional<double> score) {
    dfx::pool().query("UPDATE peserta_ujian SET score = $3 WHERE ujian_id = $1 AND siswa_id = $2", ujianID, siswaID, score);
}

// Makes each query that names soal_anulir fail while an object of this type lives, which is how a
// test gets the score engine to fail. The destructor renames the table back, also when a check
// leaves the scope early. Two of them must not overlap, since the second rename would find no
// table.
struct BrokenEngine {
    BrokenEngine() { dfx::pool().query("ALTER TABLE soal_anulir RENAME TO soal_anulir_hidden"); }
    ~BrokenEngine() { dfx::pool().query("ALTER TABLE soal_anulir_hidden RENAME TO soal_anulir"); }
};

// ---------------------------------------------------------------------------
// Score view

TEST(NilaiList, CompetitionRankingWithEmptyScoresLast) {
    const int bank = dfx::bank();
    const int u = dfx::ujian(bank);
    const int g = dfx::group();
    // rank is the expected competition rank, one more than the number of rows with a better score:
    // 90 gets 1, both 80s get 2, 70 gets 4 because three rows beat it, and the two without a score
    // share 5 behind all four scored rows.
    struct P {
        std::string status;
        std::optional<double> score;
        int rank;
    } ps[] = {{"completed", 80, 2}, {"not_started", std::nullopt, 5}, {"completed", 90, 1}, {"kicked", 80, 2},
              {"ongoing", std::nullopt, 5}, {"completed", 70, 4}};
    std::map<int, int> wantRank;
    for (const auto& p : ps) {
        int id = namedSiswa(dfx::uniq("Siswa "), g);
        dfx::peserta(u, id, p.status, p.status == "not_started" ? "" : "5 minutes");
        // Must follow dfx::peserta, which creates the row that setScore updates.
        setScore(u, id, p.score);
        wantRank[id] = p.rank;
    }
    // Two fresh questions are annulled for this exam alone. They have no answers here, as just
    // their number matters, for anulir_count.
    dfx::pool().query("INSERT INTO soal_anulir (ujian_id, soal_id) VALUES ($1, $2), ($1, $3)", u, dfx::soal(bank),
                      dfx::soal(bank));

    auto admin = kt::suite().admin();
    Json reply = nilaiOf(admin, u);
    EXPECT_EQ(keysOf(reply), (std::vector<std::string>{"data", "mode", "stats"}));
    EXPECT_EQ(reply["mode"], "nilai_list");
    std::vector<int> ranks;
    for (const auto& row : reply["data"]) {
        ranks.push_back(row["ranking"].get<int>());
        // Looks the rank up by student, because the names are generated and the order within a tie
        // is not what this test fixes. The list of ranks checked after the loop covers the order
        // of the rows.
        EXPECT_EQ(row["ranking"], wantRank[row["siswa_id"].get<int>()]) << row.dump();
    }
    EXPECT_EQ(ranks, (std::vector<int>{1, 2, 2, 4, 5, 5}));
    // Statistics cover the completed attempts alone: (80 + 90 + 70) / 3 = 80 with total 3. The
    // kicked 80 would leave the average at 320 / 4 = 80, so it is total that shows it was left
    // out.
    EXPECT_EQ(reply["stats"], (Json{{"avg", 80.0}, {"max", 90.0}, {"min", 70.0}, {"total", 3}, {"anulir_count", 2}}));

    Json first = reply["data"][0];
    EXPECT_EQ(keysOf(first), (std::vector<std::string>{"id", "siswa_id", "status", "score", "score_irt", "score_bsk",
                                                       "started_at", "submitted_at", "nis", "nama", "group_nama",
                                                       "ranking"}));
    // Only score was set, so the two other scores have to arrive as null and not as 0, which would
    // read as a real result.
    EXPECT_TRUE(first["score_irt"].is_null());
    EXPECT_TRUE(first["score_bsk"].is_null());
    EXPECT_EQ(first["group_nama"], "Kelas");
    // Times are sent in ISO form: ten characters of date, then T at index 10, and a closing Z for
    // UTC.
    const std::string started = first["started_at"];
    EXPECT_EQ(started.back(), 'Z') << started;
    EXPECT_EQ(started[10], 'T') << started;
}

// The exam itself stays open for 6 more hours, but the attempt began 31 minutes ago with 30
// minutes allowed, so it is the student's own time that has run out. Reading the list closes and
// scores the attempt before rows and statistics are collected, hence completed, 100 and total 1 in
// the same reply.
TEST(NilaiList, SweepsOverdueAttemptsFirst) {
    const int bank = dfx::bank({{"pg", 1}});
    const int q = dfx::soal(bank);
    const int u = dfx::ujian(bank, {.end = "6 hours", .durasi = 30});
    auto st = dfx::siswa();
    dfx::peserta(u, st.id, "ongoing", "31 minutes");
    dfx::answer(u, st.id, q, R"(["a"])");
    auto admin = kt::suite().admin();
    Json reply = nilaiOf(admin, u);
    // ASSERT stops the test here, because the next lines index row 0.
    ASSERT_EQ(reply["data"].size(), 1u);
    EXPECT_EQ(reply["data"][0]["status"], "completed");
    EXPECT_EQ(reply["data"][0]["score"], 100.0);
    EXPECT_EQ(reply["stats"]["total"], 1);
}

// With no completed attempt there is nothing to average, yet the figures must be 0.0 rather than
// null. The annulment is still counted, so anulir_count must not depend on attempts being there.
TEST(NilaiList, ExamWithoutCompletedAttemptsHasZeroStatsAndItsAnnulments) {
    const int bank = dfx::bank();
    const int u = dfx::ujian(bank);
    dfx::peserta(u, dfx::siswa().id, "not_started", "");
    dfx::pool().query("INSERT INTO soal_anulir (ujian_id, soal_id) VALUES ($1, $2)", u, dfx::soal(bank));
    auto admin = kt::suite().admin();
    Json reply = nilaiOf(admin, u);
    EXPECT_EQ(reply["data"].size(), 1u);
    EXPECT_EQ(reply["stats"], (Json{{"avg", 0.0}, {"max", 0.0}, {"min", 0.0}, {"total", 0}, {"anulir_count", 1}}));
}

// A missing ujian_id and an empty one both select the exam list. The newer exam gets two completed
// attempts, one kicked and one not started, so that each counter has something to include and
// something to leave out.
TEST(NilaiList, ExamListsWhenNoExamIsNamed) {
    const int bank = dfx::bank();
    const int older = dfx::ujian(bank, {.title = "Lama", .sesi = "Sesi 2", .start = "-3 days", .end = "-2 days"});
    const int newer = dfx::ujian(bank, {.title = "Baru"});
    for (double s : {60.0, 90.0}) {
        int id = dfx::siswa().id;
        dfx::peserta(newer, id, "completed", "1 hour");
        setScore(newer, id, s);
    }
    int kicked = dfx::siswa().id;
    dfx::peserta(newer, kicked, "kicked", "1 hour");
    // A score of 10 on the kicked attempt would show up at once if it were counted: the minimum
    // would drop from 60 to 10 and the average from 75 to about 53.
    setScore(newer, kicked, 10);
    dfx::peserta(newer, dfx::siswa().id, "not_started", "");

    auto admin = kt::suite().admin();
    for (const std::string& query : {std::string(""), std::string("?ujian_id=")}) {
        SCOPED_TRACE(query);
        Json nilai = getJson(admin, "/api/admin/nilai" + query);
        EXPECT_EQ(nilai["mode"], "ujian_list");
        auto rows = examRows(nilai);
        EXPECT_EQ(keysOf(rows[newer]),
                  (std::vector<std::string>{"id", "title", "sesi", "start_time", "total", "avg_score", "max_score", "min_score"}));
        // In the score list total means completed attempts, here 2 of the 4 participants, and the
        // average is (60 + 90) / 2 = 75.
        EXPECT_EQ(rows[newer]["total"], 2);
        EXPECT_EQ(rows[newer]["avg_score"], 75.0);
        EXPECT_EQ(rows[newer]["max_score"], 90.0);
        EXPECT_EQ(rows[newer]["min_score"], 60.0);
        EXPECT_EQ(rows[older]["total"], 0);
        EXPECT_EQ(rows[older]["avg_score"], 0.0);
        EXPECT_EQ(rows[older]["sesi"], "Sesi 2");
        // The newer exam was created without a session name, and the reply gives an empty string
        // for it rather than null.
        EXPECT_EQ(rows[newer]["sesi"], "");

        Json jawaban = getJson(admin, "/api/admin/jawaban" + query);
        EXPECT_EQ(jawaban["mode"], "ujian_list");
        auto jr = examRows(jawaban);
        EXPECT_EQ(keysOf(jr[newer]), (std::vector<std::string>{"id", "title", "sesi", "start_time", "total_peserta", "completed"}));
        // The answer list counts differently from the score list: total_peserta takes in each
        // participant row whatever its status (2 completed, 1 kicked, 1 not started), and
        // completed is a field of its own.
        EXPECT_EQ(jr[newer]["total_peserta"], 4);
        EXPECT_EQ(jr[newer]["completed"], 2);
        EXPECT_EQ(jr[older]["total_peserta"], 0);

        // Latest start first.
        std::vector<int> order;
        // Other tests' exams may be in the same list, so only the relative order of these two is
        // compared.
        for (const auto& x : jawaban["data"])
            if (x["id"] == older || x["id"] == newer) order.push_back(x["id"]);
        EXPECT_EQ(order, (std::vector<int>{newer, older}));
    }
}

// ---------------------------------------------------------------------------
// Exam reach

TEST(Reach, OnlyOwnOrSharedExamsForStaffOtherThanAdmin) {
    // The owner gets reach through created_by and the partner through jadwal_collaborators. The
    // two strangers have the same roles as those two, which shows that the role by itself gives no
    // reach.
    auto owner = fx::staff("guru"), partner = fx::staff("operator"), stranger = fx::staff("guru"),
         strangerOp = fx::staff("operator");
    const int bank = dfx::bank({{"pg", 1}});
    const int q = dfx::soal(bank);
    const int u = dfx::ujian(bank, {.durasi = 30});
    dfx::pool().query("UPDATE ujian SET created_by = $2 WHERE id = $1", u, owner.id);
    dfx::pool().query("INSERT INTO jadwal_collaborators (jadwal_id, user_id) VALUES ($1, $2)", u, partner.id);
    auto st = dfx::siswa();
    // Started 40 minutes ago with 30 allowed, so the attempt is overdue and any sweep over this
    // exam would turn it to completed.
    dfx::peserta(u, st.id, "ongoing", "40 minutes");
    dfx::answer(u, st.id, q, R"(["a"])");

    // The strangers have to go first. Once somebody within reach has read the scores the attempt
    // is completed, and the check that it is still ongoing could no longer tell whether a
    // stranger's request had swept it.
    for (auto* who : {&stranger, &strangerOp}) {
        EXPECT_FALSE(examRows(getJson(who->http, "/api/admin/nilai")).count(u));
        EXPECT_FALSE(examRows(getJson(who->http, "/api/admin/jawaban")).count(u));
        Json nilai = nilaiOf(who->http, u);
        // Out of reach is answered with status 200 and an empty list of the normal shape, not with
        // an error; nilaiOf checks the 200.
        EXPECT_EQ(nilai, (Json{{"data", Json::array()}, {"mode", "nilai_list"}, {"stats", kZeroStats}}));
        EXPECT_EQ(jawabanOf(who->http, u), (Json{{"data", Json::array()}, {"mode", "jawaban_list"}}));
        EXPECT_EQ(dfx::statusOf(u, st.id), "ongoing") << "no sweep out of reach";
    }

    for (auto* who : {&owner, &partner}) {
        EXPECT_TRUE(examRows(getJson(who->http, "/api/admin/nilai")).count(u));
        EXPECT_TRUE(examRows(getJson(who->http, "/api/admin/jawaban")).count(u));
        EXPECT_EQ(jawabanOf(who->http, u)["data"].size(), 1u);
    }
    // This is the first request in the test that asks for this exam's scores from within reach, so
    // it is the one expected to show the attempt closed.
    EXPECT_EQ(nilaiOf(partner.http, u)["data"][0]["status"], "completed") << "the sweep runs in reach";

    auto admin = kt::suite().admin();
    EXPECT_TRUE(examRows(getJson(admin, "/api/admin/nilai")).count(u));
    EXPECT_EQ(nilaiOf(admin, u)["data"].size(), 1u);
}

// ---------------------------------------------------------------------------
// Answer view

TEST(JawabanList, RecordsFiltersAndOrder) {
    const int bank = dfx::bank({{"pg", 3}});
    const int q1 = dfx::soal(bank, {.bobot = 1.5});
    // Without options the opsi column is empty, which has to reach the client as null.
    const int q2 = dfx::soal(bank, {.opsi = std::nullopt});
    const int q3 = dfx::soal(bank, {.kunci = R"(["b"])"});
    // Key and weight are cleared with a direct UPDATE after creation, giving a question whose
    // kunci_jawaban and bobot must both be sent as null.
    dfx::pool().query("UPDATE soal SET kunci_jawaban = NULL, bobot = NULL WHERE id = $1", q3);
    const int u = dfx::ujian(bank);
    // Budi is created before Ani, so sorting by student id would give the opposite order to
    // sorting by name.
    const int budi = namedSiswa("Budi"), ani = namedSiswa("Ani");
    for (int s : {budi, ani}) dfx::peserta(u, s, "completed", "1 hour");
    // correct has three states: true stores 1.5 points, false stores 0, and an empty one stores
    // NULL for both is_correct and nilai with is_submitted false, which is an answer nobody has
    // judged yet.
    auto put = [&](int s, int q, const char* text, std::optional<bool> correct) {
        dfx::pool().query("INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text, is_correct, nilai, "
                          "is_submitted) VALUES ($1, $2, $3, $4, $5, $6, $7)",
                          u, s, q, text, correct, correct ? std::optional<double>(*correct ? 1.5 : 0) : std::nullopt,
                          correct.has_value());
    };
    // Inserted against the expected order, Budi before Ani and q2 before q1, so a list that merely
    // followed insertion would fail.
    put(budi, q2, R"(["b"])", false);
    put(budi, q1, R"(["a"])", true);
    put(ani, q3, R"(["c"])", std::nullopt);
    put(ani, q1, R"(["a"])", true);
    // Another exam's answers stay out.
    dfx::pool().query("INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text) VALUES ($1, $2, $3, '[\"a\"]')",
                      dfx::ujian(bank), ani, q1);

    auto admin = kt::suite().admin();
    Json all = jawabanOf(admin, u);
    EXPECT_EQ(all["mode"], "jawaban_list");
    std::vector<std::pair<int, int>> order;
    for (const auto& j : all["data"]) order.emplace_back(j["siswa_id"], j["soal_id"]);
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{ani, q1}, {ani, q3}, {budi, q1}, {budi, q2}}));

    Json first = all["data"][0];
    EXPECT_EQ(keysOf(first), (std::vector<std::string>{"id", "siswa_id", "soal_id", "answer_text", "is_correct", "nilai",
                                                       "is_submitted", "tipe_soal", "pertanyaan", "opsi", "kunci_jawaban",
                                                       "bobot", "nis", "nama"}));
    EXPECT_EQ(first["answer_text"], R"(["a"])") << "passed through as stored";
    EXPECT_EQ(first["bobot"], 1.5);
    // Options and key are sent as decoded JSON, an object and an array, while answer_text stays
    // the string that was stored.
    EXPECT_EQ(first["opsi"], (Json{{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}}));
    EXPECT_EQ(first["kunci_jawaban"], Json::array({"a"}));
    EXPECT_EQ(first["tipe_soal"], "pg");
    EXPECT_EQ(first["nama"], "Ani");
    // Row 1 is Ani's answer to q3, the unjudged answer to the question without key or weight.
    // Missing values must be null here, so that not judged can be told from wrong with 0 points.
    Json unjudged = all["data"][1];
    EXPECT_TRUE(unjudged["is_correct"].is_null());
    EXPECT_TRUE(unjudged["nilai"].is_null());
    EXPECT_FALSE(unjudged["is_submitted"].get<bool>());
    EXPECT_TRUE(unjudged["kunci_jawaban"].is_null());
    EXPECT_TRUE(unjudged["bobot"].is_null());
    // Row 3 is Budi's answer to q2, the question created without options.
    EXPECT_TRUE(all["data"][3]["opsi"].is_null());

    // The unjudged answer (ani, q3) belongs to neither benar nor salah. The status match is
    // case-sensitive, and an unknown word such as BENAR filters nothing. For siswa_id an empty
    // value also means no filter, but text that is no number gives no rows.
    struct Case {
        std::string query;
        std::vector<std::pair<int, int>> rows;
    } cases[] = {
        {"&status=benar", {{ani, q1}, {budi, q1}}},
        {"&status=salah", {{budi, q2}}},
        {"&status=BENAR", {{ani, q1}, {ani, q3}, {budi, q1}, {budi, q2}}},
        {"&siswa_id=" + std::to_string(budi), {{budi, q1}, {budi, q2}}},
        {"&siswa_id=" + std::to_string(ani) + "&status=salah", {}},
        {"&siswa_id=abc", {}},
        {"&siswa_id=", {{ani, q1}, {ani, q3}, {budi, q1}, {budi, q2}}},
    };
    for (const auto& tc : cases) {
        std::vector<std::pair<int, int>> got;
        // The reply is held in a named variable because the loop walks over a part of it, which
        // has to stay alive until the loop ends.
        const Json reply = jawabanOf(admin, u, tc.query);
        for (const auto& j : reply["data"]) got.emplace_back(j["siswa_id"], j["soal_id"]);
        EXPECT_EQ(got, tc.rows) << tc.query;
    }
    // A ujian_id that is no number still counts as naming an exam: the reply is an empty answer
    // list, not the exam list that an empty value brings.
    EXPECT_EQ(getJson(admin, "/api/admin/jawaban?ujian_id=abc"), (Json{{"data", Json::array()}, {"mode", "jawaban_list"}}));
}

// The order is the database's ORDER BY s.nama, j.soal_id, j.id: students of
// one name interleave by question, names compare as the database compares them.
TEST(JawabanList, OrderOfNamesAsTheDatabaseSortsThem) {
    const int bank = dfx::bank({{"pg", 2}});
    const int q1 = dfx::soal(bank), q2 = dfx::soal(bank);
    const int u = dfx::ujian(bank);
    std::vector<int> students;
    // The names differ in case, accent and trailing space, where a byte-wise sort and a database
    // collation can disagree. The second "Ani" gives a tie that the question id has to break.
    for (const char* nama : {"ani", "Ani", "Budi", "Ani", "Ánita", "ani "}) students.push_back(namedSiswa(nama));
    // Rows go in with the second question first and the students from back to front, so the ids of
    // the answers run against the wanted order.
    for (int q : {q2, q1})
        for (auto it = students.rbegin(); it != students.rend(); ++it)
            dfx::pool().query("INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text) VALUES ($1, $2, $3, '[\"a\"]')",
                              u, *it, q);
    // The expected ids are asked of the database instead of being written out, because the order
    // of such names depends on the collation it runs with.
    std::vector<long long> expected;
    for (db::Row row : dfx::pool().query("SELECT j.id FROM jawaban_ujian j JOIN siswa s ON s.id = j.siswa_id "
                                         "WHERE j.ujian_id = $1 ORDER BY s.nama, j.soal_id, j.id",
                                         u))
        expected.push_back(row[0].asInt64());

    auto admin = kt::suite().admin();
    const Json all = jawabanOf(admin, u);
    std::vector<long long> got;
    for (const auto& j : all["data"]) got.push_back(j["id"]);
    EXPECT_EQ(got, expected);
    // The two students named "Ani" both answer the first question first.
    std::vector<std::pair<std::string, int>> names;
    for (const auto& j : all["data"]) names.emplace_back(j["nama"], j["soal_id"]);
    const auto firstAni = std::find(names.begin(), names.end(), std::pair<std::string, int>{"Ani", q1});
    ASSERT_NE(firstAni, names.end());
    // Sorting by name and then question gives q1, q1, q2, q2 for the two students; grouping by
    // student would give q1, q2, q1, q2. Their four rows stand together and the first is found
    // above, so stepping 1 and 2 further stays inside the list.
    EXPECT_EQ(*(firstAni + 1), (std::pair<std::string, int>{"Ani", q1}));
    EXPECT_EQ(*(firstAni + 2), (std::pair<std::string, int>{"Ani", q2}));
}

// Each question's part is written once and placed in every answer of it;
// texts that need escaping come out as the Json writer writes them.
TEST(JawabanList, SharedQuestionPartsAndEscapedTexts) {
    const int bank = dfx::bank({{"pg", 2}});
    // The raw string holds JSON escapes for a quote, a line break and a control character, plus a
    // letter outside ASCII, so decoding the options and writing them again touches each kind.
    const int q1 = dfx::soal(bank, {.opsi = R"({"a": "x \"y\"\n\u0001", "b": "Ü"})", .bobot = 2.25});
    // 1e400 is beyond the range of a double, whose largest value is about 1.8e308, so these
    // options cannot be read as JSON numbers. The answer must still be listed, with opsi null.
    const int q2 = dfx::soal(bank, {.opsi = R"({"a": 1e400})"});
    dfx::pool().query("UPDATE soal SET pertanyaan = $2, bobot = NULL WHERE id = $1", q2, "<p>\"Kutip\"\n\\ café</p>");
    const int u = dfx::ujian(bank);
    const int zoe = namedSiswa("Zoë \"Z\"\t"), ani = namedSiswa("Ani");
    for (int s : {zoe, ani}) {
        dfx::peserta(u, s, "completed", "1 hour");
        for (int q : {q1, q2})
            dfx::pool().query("INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text, nilai) "
                              "VALUES ($1, $2, $3, $4, $5)",
                              u, s, q, s == zoe ? R"(["a\\b\u0001"])" : "[\"é\"]", 0.1);
    }

    auto admin = kt::suite().admin();
    const auto r = admin.get("/api/admin/jawaban?ujian_id=" + std::to_string(u));
    ASSERT_EQ(r.status, 200);
    const Json reply = r.json();
    // Parsing the body and dumping it again gives the same bytes only if key order, spacing,
    // escapes and number format all agree with the writer. This catches differences that comparing
    // parsed values would hide.
    EXPECT_EQ(r.body, reply.dump()) << "written as the Json writer writes it";
    ASSERT_EQ(reply["data"].size(), 4u);

    const Json& first = reply["data"][0];
    EXPECT_EQ(first["nama"], "Ani");
    EXPECT_EQ(first["soal_id"], q1);
    EXPECT_EQ(first["answer_text"], "[\"é\"]") << "passed through as stored";
    EXPECT_EQ(first["nilai"], 0.1);
    EXPECT_EQ(first["opsi"], (Json{{"a", "x \"y\"\n\x01"}, {"b", "Ü"}}));
    EXPECT_EQ(first["bobot"], 2.25);
    const Json& unreadable = reply["data"][1];
    EXPECT_TRUE(unreadable["opsi"].is_null()) << "a number out of range is unreadable";
    EXPECT_EQ(unreadable["pertanyaan"], "<p>\"Kutip\"\n\\ café</p>");
    EXPECT_TRUE(unreadable["bobot"].is_null());
    EXPECT_EQ(reply["data"][2]["nama"], "Zoë \"Z\"\t");
    EXPECT_EQ(reply["data"][2]["answer_text"], R"(["a\\b\u0001"])");

    const char* soalKeys[] = {"tipe_soal", "pertanyaan", "opsi", "kunci_jawaban", "bobot"};
    // Rows 0 and 2 are the two answers to q1, rows 1 and 3 those to q2. All five question fields
    // have to match between the students, null ones included.
    for (int i : {0, 1})
        for (const char* k : soalKeys) EXPECT_EQ(reply["data"][i][k], reply["data"][i + 2][k]) << k;
}

// ---------------------------------------------------------------------------
// Re-scoring

TEST(Regenerate, OneEqualsAFreshScoreAndReplacesTheJudgement) {
    const int bank = dfx::bank({{"pg", 2}});
    const int q1 = dfx::soal(bank), q2 = dfx::soal(bank, {.bobot = 3});
    const int u = dfx::ujian(bank);
    auto st = dfx::siswa();
    dfx::peserta(u, st.id, "completed", "1 hour");
    dfx::answer(u, st.id, q1, R"(["a"])");
    dfx::answer(u, st.id, q2, R"(["b"])");
    // 25 is an old result that has to be replaced. The 11 and 12 stored next are markers in the
    // two other score columns, which re-scoring must leave alone.
    setScore(u, st.id, 25);
    dfx::pool().query("UPDATE peserta_ujian SET score_irt = 11, score_bsk = 12 WHERE ujian_id = $1 AND siswa_id = $2", u, st.id);
    // The key of the second question changes after the exam.
    dfx::pool().query("UPDATE soal SET kunci_jawaban = '[\"b\"]' WHERE id = $1", q2);

    auto admin = kt::suite().admin();
    auto r = admin.post(regeneratePath(u, st.id), Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    // The engine is also called directly, so the test ties the reply to what the engine computes
    // now and not just to a fixed number.
    auto fresh = calculateScoreInternal(dfx::pool(), u, st.id, false);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->score, 100.0);
    EXPECT_EQ(r.json(), (Json{{"message", "Nilai berhasil dihitung ulang"}, {"score", fresh->score}}));
    auto row = dfx::pool().query("SELECT score, score_irt, score_bsk, status FROM peserta_ujian WHERE ujian_id = $1 AND siswa_id = $2",
                                 u, st.id);
    EXPECT_EQ(row[0][0].asDouble(), 100);
    EXPECT_EQ(row[0][1].asDouble(), 11);
    EXPECT_EQ(row[0][2].asDouble(), 12);
    EXPECT_EQ(row[0][3].str(), "completed");
    // The judgement of the answer is rewritten together with the score: q2 is now correct, earns
    // its full weight of 3 and is marked submitted. Only one student answered, so exam and
    // question identify the row.
    auto detail = dfx::pool().query("SELECT is_correct, nilai, is_submitted FROM jawaban_ujian WHERE ujian_id = $1 AND soal_id = $2",
                                    u, q2);
    EXPECT_TRUE(detail[0][0].asBool());
    EXPECT_EQ(detail[0][1].asDouble(), 3);
    EXPECT_TRUE(detail[0][2].asBool());
}

TEST(Regenerate, StoresNoInventedOrFailedScore) {
    const int bank = dfx::bank({{"pg", 1}});
    const int q = dfx::soal(bank);
    const int u = dfx::ujian(bank);
    auto admin = kt::suite().admin();

    // Not a participant: the engine's percentage, nothing stored.
    auto outsider = dfx::siswa();
    auto r = admin.post(regeneratePath(u, outsider.id), Json::object());
    EXPECT_EQ(r.json(), (Json{{"message", "Nilai berhasil dihitung ulang"}, {"score", 0.0}}));
    // An empty status means that the request created no participant row for the outsider.
    EXPECT_EQ(dfx::statusOf(u, outsider.id), "");

    // Not started: answered, not stored.
    auto waiting = dfx::siswa();
    dfx::peserta(u, waiting.id, "not_started", "");
    EXPECT_EQ(admin.post(regeneratePath(u, waiting.id), Json::object()).json()["score"], 0.0);
    // The reply says 0.0 but the stored score stays empty, so the student does not look like
    // somebody who sat the exam and got nothing.
    EXPECT_FALSE(dfx::scoreOf(u, waiting.id));

    // A missing exam answers 0.
    for (const std::string& path : {std::string("/api/admin/nilai/regenerate/999999/1"), std::string("/api/admin/nilai/regenerate/abc/1")}) {
        auto m = admin.post(path, Json::object());
        EXPECT_EQ(m.status, 200) << path;
        EXPECT_EQ(m.json(), (Json{{"message", "Nilai berhasil dihitung ulang"}, {"score", 0.0}})) << path;
    }

    // A failed engine run answers 500 and stores nothing.
    auto st = dfx::siswa();
    dfx::peserta(u, st.id, "completed", "1 hour");
    dfx::answer(u, st.id, q, R"(["a"])");
    // The answer is right, so a successful run would store 100. Finding 10 afterwards shows that
    // the failed run wrote nothing.
    setScore(u, st.id, 10);
    // Declared outside the block so the reply outlives BrokenEngine; the table is back in place
    // before anything is checked.
    kt::HttpResponse failed;
    {
        BrokenEngine broken;
        failed = admin.post(regeneratePath(u, st.id), Json::object());
    }
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.json(), (Json{{"error", "Gagal menghitung nilai"}}));
    EXPECT_EQ(dfx::scoreOf(u, st.id), 10.0);
}

TEST(Regenerate, AFailedWriteIsReportedAndStoresNothing) {
    const int bank = dfx::bank({{"pg", 1}});
    const int q = dfx::soal(bank);
    const int u = dfx::ujian(bank);
    auto st = dfx::siswa(), other = dfx::siswa();
    // Keeps the id of the participant row, which the trigger below uses to refuse updates of this
    // one row.
    const int id = dfx::peserta(u, st.id, "completed", "1 hour");
    dfx::peserta(u, other.id, "completed", "1 hour");
    for (int s : {st.id, other.id}) dfx::answer(u, s, q, R"(["a"])");
    auto admin = kt::suite().admin();
    kt::HttpResponse one, all;
    dfx::pool().query("CREATE OR REPLACE FUNCTION kt_refuse() RETURNS trigger AS $$ BEGIN "
                      "RAISE EXCEPTION 'refused by test'; END $$ LANGUAGE plpgsql");
    // The id is put into the text because a CREATE TRIGGER statement takes no query parameters.
    // The WHEN clause limits the refusal to one participant, so the other student's row can still
    // be written.
    dfx::pool().query("CREATE TRIGGER kt_refuse BEFORE UPDATE ON peserta_ujian FOR EACH ROW WHEN (OLD.id = " +
                      std::to_string(id) + ") EXECUTE FUNCTION kt_refuse()");
    one = admin.post(regeneratePath(u, st.id), Json::object());
    all = admin.post(regenerateAllPath(u), Json::object());
    // Both replies are collected first and the trigger is dropped before any check. The function
    // stays behind, which is why it is made with CREATE OR REPLACE.
    dfx::pool().query("DROP TRIGGER kt_refuse ON peserta_ujian");
    EXPECT_EQ(one.status, 500);
    EXPECT_EQ(one.json(), (Json{{"error", "Gagal menyimpan nilai"}}));
    EXPECT_EQ(all.status, 500);
    EXPECT_EQ(all.json(), (Json{{"error", "Gagal menyimpan nilai"}}));
    EXPECT_FALSE(dfx::scoreOf(u, st.id));
    EXPECT_FALSE(dfx::pool()
                     .query("SELECT is_submitted FROM jawaban_ujian WHERE ujian_id = $1 AND siswa_id = $2", u, st.id)[0][0]
                     .asBool())
        << "the per-answer results go with the score";
    // One refused participant turns the whole reply into a 500, but the run goes on, and the score
    // of the other student is stored.
    EXPECT_EQ(dfx::scoreOf(u, other.id), 100.0) << "the others are scored all the same";
}

// Each status occurs once with the same right answer, apart from the student who has not started
// and has no answers. All three started attempts must reach 100 and keep their status, so
// re-scoring does not close an ongoing attempt.
TEST(Regenerate, AllScoresEveryStartedAttemptAndSkipsTheNotStarted) {
    const int bank = dfx::bank({{"pg", 1}});
    const int q = dfx::soal(bank);
    const int u = dfx::ujian(bank);
    std::map<std::string, int> by;
    for (const std::string status : {"completed", "kicked", "ongoing", "not_started"}) {
        by[status] = dfx::siswa().id;
        dfx::peserta(u, by[status], status, status == "not_started" ? "" : "5 minutes");
        if (status != "not_started") dfx::answer(u, by[status], q, R"(["a"])");
    }
    // Starts from a stored 0, so the completed attempt shows that an existing score is overwritten
    // and not just a missing one filled in.
    setScore(u, by["completed"], 0);
    auto admin = kt::suite().admin();
    auto r = admin.post(regenerateAllPath(u), Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"message", "Semua nilai berhasil dihitung ulang"}}));
    for (const char* s : {"completed", "kicked", "ongoing"}) {
        EXPECT_EQ(dfx::scoreOf(u, by[s]), 100.0) << s;
        EXPECT_EQ(dfx::statusOf(u, by[s]), s);
    }
    EXPECT_FALSE(dfx::scoreOf(u, by["not_started"]));
    Json list = nilaiOf(admin, u);
    // Three students share rank 1 with 100 each, so the one without a score follows at 1 + 3 = 4.
    EXPECT_EQ(list["data"].back()["ranking"], 4) << "the one without a score ranks last";
}

TEST(Regenerate, ReachAndPageCheck) {
    auto owner = fx::staff("guru"), stranger = fx::staff("guru");
    const int bank = dfx::bank({{"pg", 1}});
    const int q = dfx::soal(bank);
    const int u = dfx::ujian(bank);
    dfx::pool().query("UPDATE ujian SET created_by = $2 WHERE id = $1", u, owner.id);
    auto st = dfx::siswa();
    dfx::peserta(u, st.id, "completed", "1 hour");
    dfx::answer(u, st.id, q, R"(["a"])");

    // Out of reach reads as a missing exam.
    EXPECT_EQ(stranger.http.post(regeneratePath(u, st.id), Json::object()).json(),
              (Json{{"message", "Nilai berhasil dihitung ulang"}, {"score", 0.0}}));
    EXPECT_EQ(stranger.http.post(regenerateAllPath(u), Json::object()).json(),
              (Json{{"message", "Semua nilai berhasil dihitung ulang"}}));
    EXPECT_FALSE(dfx::scoreOf(u, st.id));

    {
        // Within this block the page is open to admins alone. The owner has reach to the exam and
        // is refused all the same, so the page check applies besides the reach check, on both
        // routes.
        fx::PagePrivilege onlyAdmins("/admin/nilai", {"admin"});
        for (const std::string& path : {regeneratePath(u, st.id), regenerateAllPath(u)}) {
            auto r = owner.http.post(path, Json::object());
            EXPECT_EQ(r.status, 403) << path;
            EXPECT_EQ(r.json(), (Json{{"error", "Akses ditolak"}})) << path;
        }
        EXPECT_FALSE(dfx::scoreOf(u, st.id));
    }
    // After the block the same request from the same owner succeeds, so the refusals above came
    // from the page privilege alone.
    EXPECT_EQ(owner.http.post(regenerateAllPath(u), Json::object()).status, 200);
    EXPECT_EQ(dfx::scoreOf(u, st.id), 100.0);
}

// ---------------------------------------------------------------------------
// Failures

TEST(NilaiList, FailedQueriesAnswer500AndPrintTheirLine) {
    const int u = dfx::ujian(dfx::bank());
    auto admin = kt::suite().admin();
    auto& server = *kt::suite().server;
    // The replies are gathered while the table is renamed and checked after it is back, so a
    // failed check cannot leave the database without peserta_ujian for the tests that follow.
    kt::HttpResponse list, rows, participants, jawaban;
    dfx::pool().query("ALTER TABLE peserta_ujian RENAME TO peserta_ujian_hidden");
    list = admin.get("/api/admin/nilai");
    rows = admin.get("/api/admin/nilai?ujian_id=" + std::to_string(u));
    participants = admin.post(regenerateAllPath(u), Json::object());
    jawaban = admin.get("/api/admin/jawaban");
    dfx::pool().query("ALTER TABLE peserta_ujian_hidden RENAME TO peserta_ujian");

    EXPECT_EQ(list.status, 500);
    EXPECT_EQ(list.json(), (Json{{"error", "Gagal memuat data"}}));
    EXPECT_EQ(rows.status, 500);
    EXPECT_EQ(rows.json(), (Json{{"error", "Gagal memuat nilai"}}));
    EXPECT_EQ(participants.status, 500);
    EXPECT_EQ(participants.json(), (Json{{"error", "Gagal memuat peserta"}}));
    EXPECT_EQ(jawaban.status, 500);
    EXPECT_EQ(jawaban.json(), (Json{{"error", "Gagal memuat data"}}));

    const std::string out = server.output();
    // The client gets a short general text, while the cause goes to the server's output. Each of
    // the two queries has its own label, so the log tells which one failed.
    for (const std::string label : {"Error in getNilaiList query 1 (ujian list): ", "Error in getNilaiList query 2 (nilai details): "}) {
        auto at = out.find(label);
        ASSERT_NE(at, std::string::npos) << label;
        // Cuts the line from the label to the next line break. It has to name the table, which
        // shows that the database's own message was printed after the label.
        const std::string line = out.substr(at, out.find('\n', at) - at);
        EXPECT_NE(line.find("peserta_ujian"), std::string::npos) << line;
    }
}

}  // namespace
