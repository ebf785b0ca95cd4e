// The score engine against a real database: a mixed attempt scored to the
// exact percentage (weights, partial credit, a marked essay, an annulled and
// an inactive question, a question beyond its quota), the per-answer results
// it writes, the randomized draw, and read failures reported as failures.
#include <gtest/gtest.h>

#include <map>

#include "exam/score_engine.h"
#include "exam/soal_selection.h"
#include "handlers/results/score_request.h"
#include "kt.h"
#include "web/http.h"

namespace {

// Shorthand for the suite's pool, which the helpers and tests below share, so rows from one test
// remain visible to the next.
db::Pool& P() { return kt::suite().pool(); }

struct Fixture {
    int staff = 0, siswa = 0, bank = 0, ujian = 0;
};

// Creates the teacher on first use and returns the same id afterwards. The email is fixed and
// users.email is UNIQUE, so a second insert would fail.
int staffID() {
    static int id = kt::createStaff(P(), "Guru Skor", "guru-skor@test.local", "rahasia-skor", "guru");
    return id;
}

// Adds a student and returns the integer id that attempts and answers refer to, not the text
// number passed in. That number goes into siswa.siswa_id, which is UNIQUE, so each call needs a
// new one.
int newSiswa(const std::string& nis) {
    // One level and one group serve all students. The lambda runs once, as a second group with the
    // code 'X-1' would break groups_code_key.
    static int group = [] {
        int level = P().query("INSERT INTO levels (code, nama) VALUES ('X', 'Sepuluh') RETURNING id")[0][0].asInt();
        return P().query("INSERT INTO groups (level_id, code, nama) VALUES ($1, 'X-1', 'X 1') RETURNING id", level)[0][0]
            .asInt();
    }();
    return P().query(
                  "INSERT INTO siswa (siswa_id, nama, password_plain, group_id, status) "
                  "VALUES ($1, $2, 'pw', $3, 'active') RETURNING id",
                  nis, "Siswa " + nis, group)[0][0]
        .asInt();
}

// The map is taken by value because operator[] adds a 0 for each type the caller left out.
// soal_benar is written as a fixed 0, and the tests still expect true/false questions to be
// counted.
int newBank(const std::string& code, std::map<std::string, int> quota) {
    return P().query(
                  "INSERT INTO bank_soal (code, title, owner_id, soal_pg, soal_pgk, soal_essay, soal_isian, "
                  "soal_benar, soal_matriks, soal_menjodohkan) VALUES ($1, $1, $2, $3, $4, $5, $6, 0, $7, $8) "
                  "RETURNING id",
                  code, staffID(), quota["pg"], quota["pgk"], quota["essay"], quota["isian"], quota["matriks"],
                  quota["menjodohkan"])[0][0]
        .asInt();
}

// kunci is JSON text and fails the insert if it does not parse. An empty bobot is stored as NULL,
// since naming the column in the insert bypasses its default of 1.00. Questions get rising ids in
// the order of the calls, and the tests rely on that order.
int newSoal(int bank, const std::string& tipe, std::optional<double> bobot, const std::string& kunci,
            bool parsial = false, bool active = true) {
    return P().query(
                  "INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, parsial, is_active, "
                  "created_by) VALUES ($1, $2, $3, 'Soal', NULL, $4::jsonb, $5, $6, $7) RETURNING id",
                  bank, tipe, bobot, kunci, parsial, active, staffID())[0][0]
        .asInt();
}

// The exam is active and its window runs from an hour ago to an hour ahead. randomized sets
// is_randomized alone; the shuffling of options stays off.
int newUjian(int bank, bool randomized) {
    return P().query(
                  "INSERT INTO ujian (title, bank_id, start_time, end_time, durasi, sesi, peserta_type, use_token, "
                  "min_durasi, is_randomized, randomize_opsi, allow_unanswered, show_score, show_explanation, "
                  "is_active, created_by) VALUES ('Ujian', $1, NOW() - INTERVAL '1 hour', NOW() + INTERVAL '1 hour', "
                  "90, '', 'umum', false, 0, $2, false, true, true, false, true, $3) RETURNING id",
                  bank, randomized, staffID())[0][0]
        .asInt();
}

// Can be called once for each exam and student, because peserta_ujian is unique on that pair.
void startAttempt(int ujian, int siswa) {
    P().query(
        "INSERT INTO peserta_ujian (ujian_id, siswa_id, status, started_at, submitted_at) "
        "VALUES ($1, $2, 'ongoing', NOW(), NOW())",
        ujian, siswa);
}

// Stores an answer as it is before scoring: is_submitted keeps its default of false, so a true
// found later was written by the engine. nilai and correct stay NULL unless given, as they are for
// an essay that has been marked.
void answer(int ujian, int siswa, int soal, const std::string& text, std::optional<double> nilai = std::nullopt,
            std::optional<bool> correct = std::nullopt) {
    P().query(
        "INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text, nilai, is_correct, submitted_at, "
        "updated_at) VALUES ($1, $2, $3, $4, $5, $6, NOW(), NOW())",
        ujian, siswa, soal, text, nilai, correct);
}

// The optionals keep NULL apart from false and 0, which matters because a wrong answer is written
// with nilai 0 while an unscored one has none.
struct Row {
    bool isSubmitted;
    std::optional<bool> isCorrect;
    std::optional<double> nilai;
};

// Snapshot of the answers by question id. The unique key on exam, student and question guarantees
// one row for each id.
std::map<int, Row> answerRows(int ujian, int siswa) {
    std::map<int, Row> out;
    for (db::Row r : P().query(
             "SELECT soal_id, is_submitted, is_correct, nilai FROM jawaban_ujian WHERE ujian_id = $1 AND siswa_id = $2",
             ujian, siswa))
        out[r["soal_id"].asInt()] = Row{r["is_submitted"].asBool(), r["is_correct"].optBool(), r["nilai"].optDouble()};
    return out;
}

// The mixed attempt: ids in the order they are inserted.
struct Mixed {
    int ujian, siswa;
    int inactivePg, pg1, pg2, pg3, pgk, essay, isian, matriks, menjodohkan, benar, benarAnnulled;
};

// Builds the complete case with its own bank, exam and student. The tag goes into the student
// number, which must be unique, so each test passes a different one.
Mixed makeMixed(const std::string& tag) {
    Mixed m{};
    int bank = newBank("SKOR-" + tag, {{"pg", 2}, {"pgk", 1}, {"essay", 1}, {"isian", 1}, {"matriks", 1}, {"menjodohkan", 1}});
    // Inserted first so that it has the lowest id. If inactive questions took a place in the quota
    // of 2, pg2 would drop out and the expected list of counted questions would not match.
    m.inactivePg = newSoal(bank, "pg", 1, R"(["a"])", false, false);
    m.pg1 = newSoal(bank, "pg", 1.5, R"(["a"])");
    m.pg2 = newSoal(bank, "pg", 2, R"(["b"])");
    m.pg3 = newSoal(bank, "pg", 7, R"(["a"])");  // beyond the quota of 2
    m.pgk = newSoal(bank, "pgk", 2, R"(["a", "c"])", true);
    m.essay = newSoal(bank, "essay", 5, R"(["model"])");
    // The bar separates accepted answers. The attempt gives "jakrta", with a letter missing and no
    // capital, and is expected to earn the full point.
    m.isian = newSoal(bank, "isian", 1, R"(["Jakarta|DKI Jakarta"])");
    m.matriks = newSoal(bank, "matriks", 2, R"([["x"], ["y", "z"]])", true);
    m.menjodohkan = newSoal(bank, "menjodohkan", 3, R"(["p", "q", "r"])", true);
    m.benar = newSoal(bank, "benar", std::nullopt, R"("benar")");  // no weight: counts as 1
    // Weight 4 and answered wrongly, so whether it is counted shows clearly in the total weight.
    m.benarAnnulled = newSoal(bank, "benar", 4, R"("benar")");
    m.ujian = newUjian(bank, false);
    m.siswa = newSiswa("SKOR-" + tag);
    startAttempt(m.ujian, m.siswa);
    P().query("INSERT INTO soal_anulir (ujian_id, soal_id, alasan) VALUES ($1, $2, 'kunci salah')", m.ujian,
              m.benarAnnulled);

    answer(m.ujian, m.siswa, m.inactivePg, R"(["a"])");
    answer(m.ujian, m.siswa, m.pg1, R"(["a"])");                          // 1.5 of 1.5
    answer(m.ujian, m.siswa, m.pg2, R"(["c"])");                          // 0 of 2
    answer(m.ujian, m.siswa, m.pg3, R"(["a"])");                          // not drawn
    // One of the two right choices, "a" without "c", earns half of the weight 2.
    answer(m.ujian, m.siswa, m.pgk, R"(["a"])");                          // partial 1 of 2
    answer(m.ujian, m.siswa, m.essay, R"("jawaban esai")", 3.0, true);    // marked 3 of 5
    answer(m.ujian, m.siswa, m.isian, R"(["jakrta"])");                   // 1 of 1
    // The first row is wrong and the second right, so half of the weight 2 is earned.
    answer(m.ujian, m.siswa, m.matriks, R"([["y"],["y","z"]])");          // partial 1 of 2
    // Compared position by position: "p" is in place, "r" and "q" are swapped, so one third of the
    // weight 3 is earned.
    answer(m.ujian, m.siswa, m.menjodohkan, R"(["p","r","q"])");          // partial 1 of 3
    answer(m.ujian, m.siswa, m.benar, R"("benar")");                      // 1 of 1
    answer(m.ujian, m.siswa, m.benarAnnulled, R"("salah")");              // annulled
    return m;
}

// In the order pg1, pg2, pgk, essay, isian, matriks, menjodohkan, benar: 9.5 points.
constexpr double kMixedPoints = 1.5 + 0 + 1 + 3 + 1 + 1 + 1 + 1;
// The weights of the same eight questions, 17.5 in all, make the expected score 9.5 / 17.5 * 100,
// about 54.29. The inactive, undrawn and annulled questions add to neither sum.
constexpr double kMixedWeight = 1.5 + 2 + 2 + 5 + 1 + 2 + 3 + 1;

}  // namespace

// The steps build on each other: a run that must not write, a run that must, then two changes to
// the data, each followed by a new run. Moving a step changes the numbers the later ones expect.
TEST(ScoreEngine, MixedAttemptToTheExactPercentage) {
    Mixed m = makeMixed("mixed");
    // Taken before any scoring, so the later checks can tell rows left alone from rows rewritten.
    auto before = answerRows(m.ujian, m.siswa);

    // Live score: no answer row changes.
    auto live = calculateScoreInternal(P(), m.ujian, m.siswa, false);
    ASSERT_TRUE(live.has_value());
    EXPECT_DOUBLE_EQ(live->score, kMixedPoints / kMixedWeight * 100);
    EXPECT_DOUBLE_EQ(live->totalBobot, kMixedWeight);
    for (auto& [id, row] : answerRows(m.ujian, m.siswa)) {
        EXPECT_FALSE(row.isSubmitted) << id;
        EXPECT_EQ(row.nilai, before[id].nilai) << id;
    }

    std::vector<int> counted;
    for (const SoalScore& s : live->soal) counted.push_back(s.soalID);
    // Order matters in this comparison. The result follows the insertion order, with inactivePg,
    // pg3 and benarAnnulled missing.
    EXPECT_EQ(counted, (std::vector<int>{m.pg1, m.pg2, m.pgk, m.essay, m.isian, m.matriks, m.menjodohkan, m.benar}));

    // With per-answer results, through the request's pool.
    web::Context c;
    // calculateScore takes its pool from the request context, so the context needs nothing else
    // here.
    c.db = &P();
    auto full = calculateScore(c, m.ujian, m.siswa);
    ASSERT_TRUE(full.has_value());
    EXPECT_DOUBLE_EQ(full->score, live->score);

    auto rows = answerRows(m.ujian, m.siswa);
    struct Expect {
        int soal;
        bool correct;
        double nilai;
    } written[] = {
        {m.pg1, true, 1.5},     {m.pg2, false, 0},      {m.pgk, false, 1},  {m.isian, true, 1},
        {m.matriks, false, 1},  {m.menjodohkan, false, 1}, {m.benar, true, 1},
    };
    for (const Expect& e : written) {
        EXPECT_TRUE(rows[e.soal].isSubmitted) << e.soal;
        // A partly right answer counts as not correct although it earns points: pgk is expected as
        // false with nilai 1. A NULL in is_correct would fail against either value.
        EXPECT_EQ(rows[e.soal].isCorrect, e.correct) << e.soal;
        ASSERT_TRUE(rows[e.soal].nilai.has_value()) << e.soal;
        EXPECT_DOUBLE_EQ(*rows[e.soal].nilai, e.nilai) << e.soal;
    }
    // The essay belongs to marking; annulled, undrawn and inactive rows stay.
    for (int id : {m.essay, m.benarAnnulled, m.pg3, m.inactivePg}) {
        // The essay keeps its mark of 3 and its is_correct of true from makeMixed; it counts in
        // the score without its row being written.
        EXPECT_FALSE(rows[id].isSubmitted) << id;
        EXPECT_EQ(rows[id].isCorrect, before[id].isCorrect) << id;
        EXPECT_EQ(rows[id].nilai, before[id].nilai) << id;
    }

    // Marking the essay higher changes the score on the next run.
    P().query("UPDATE jawaban_ujian SET nilai = 5 WHERE ujian_id = $1 AND siswa_id = $2 AND soal_id = $3", m.ujian,
              m.siswa, m.essay);
    auto marked = calculateScoreInternal(P(), m.ujian, m.siswa, true);
    ASSERT_TRUE(marked.has_value());
    // The mark rises from 3 to 5, so the points go from 9.5 to 11.5 of 17.5, about 65.71 percent.
    EXPECT_DOUBLE_EQ(marked->score, (kMixedPoints + 2) / kMixedWeight * 100);

    // Lifting the annulment brings the question's weight back (answered wrong).
    P().query("DELETE FROM soal_anulir WHERE ujian_id = $1", m.ujian);
    auto unannulled = calculateScoreInternal(P(), m.ujian, m.siswa, true);
    ASSERT_TRUE(unannulled.has_value());
    // The points stay at 11.5 while the weight grows by 4 to 21.5, so the score falls to about
    // 53.49 percent.
    EXPECT_DOUBLE_EQ(unannulled->score, (kMixedPoints + 2) / (kMixedWeight + 4) * 100);
    EXPECT_TRUE(answerRows(m.ujian, m.siswa)[m.benarAnnulled].isSubmitted);
}

TEST(ScoreEngine, EmptyAttemptScoresZeroAndIsNoFailure) {
    int bank = newBank("SKOR-empty", {{"pg", 5}});
    newSoal(bank, "pg", 1, R"(["a"])");
    int ujian = newUjian(bank, true);
    int siswa = newSiswa("SKOR-empty");
    startAttempt(ujian, siswa);
    auto r = calculateScoreInternal(P(), ujian, siswa, true);
    ASSERT_TRUE(r.has_value());
    EXPECT_DOUBLE_EQ(r->score, 0);
    // The bank asks for 5 questions but has one. That one is drawn and weighs 1 even though it was
    // not answered.
    EXPECT_DOUBLE_EQ(r->totalBobot, 1);

    // A bank without questions: nothing to weigh, 0.
    int emptyBank = newBank("SKOR-nothing", {{"pg", 5}});
    // With a total weight of 0 a plain division would give NaN, which would fail the comparison
    // with 0. This exam also has no attempt row for the student, and that is no failure either.
    auto none = calculateScoreInternal(P(), newUjian(emptyBank, false), siswa, false);
    ASSERT_TRUE(none.has_value());
    EXPECT_DOUBLE_EQ(none->score, 0);
}

TEST(ScoreEngine, RandomizedDrawMatchesTheDeliveryAndCountsTrueFalse) {
    int bank = newBank("SKOR-rand", {{"pg", 1}});
    std::vector<int> pg;
    for (int i = 0; i < 4; ++i) pg.push_back(newSoal(bank, "pg", 1, R"(["a"])"));
    int benar = newSoal(bank, "benar", 1, R"("benar")");
    int ujian = newUjian(bank, true);
    int siswa = newSiswa("SKOR-rand");
    startAttempt(ujian, siswa);

    // The question the exam page shows this student.
    struct R {
        int id;
        std::string tipe;
    };
    // Same questions in the same order as they were inserted, to give the draw the input that the
    // exam's own questions make up.
    std::vector<R> rows;
    for (int id : pg) rows.push_back({id, "pg"});
    rows.push_back({benar, "benar"});
    SelectionSettings sel{ujian, siswa, true, SoalQuota{}};
    // Mirrors the soal_pg of 1 given to newBank; the two must agree for the draws to be
    // comparable.
    sel.quota.pg = 1;
    auto shown = drawSoal(rows, sel, true, [](const R& r) -> const std::string& { return r.tipe; });
    ASSERT_EQ(shown.size(), 2u);
    // The draw may put the true/false question first, so the type is checked instead of relying on
    // the position.
    int shownPg = shown[0].tipe == "pg" ? shown[0].id : shown[1].id;

    // Only the shown question is answered right, the true/false one wrong.
    for (int id : pg) answer(ujian, siswa, id, id == shownPg ? R"(["a"])" : R"(["b"])");
    answer(ujian, siswa, benar, R"("salah")");

    auto r = calculateScoreInternal(P(), ujian, siswa, true);
    ASSERT_TRUE(r.has_value());
    // Had the engine drawn another pg question, its answer "b" would be wrong and the score 0.
    // With the same draw, 1 of 2 points gives 50.
    EXPECT_DOUBLE_EQ(r->score, 50);
    ASSERT_EQ(r->soal.size(), 2u);
    // The engine's result is expected with the pg question first, whatever order the student was
    // shown.
    EXPECT_EQ(r->soal[0].soalID, shownPg);
    EXPECT_EQ(r->soal[1].soalID, benar);
    auto written = answerRows(ujian, siswa);
    for (int id : pg) EXPECT_EQ(written[id].isSubmitted, id == shownPg) << id;
}

TEST(ScoreEngine, ReadFailuresAreNotScores) {
    Mixed m = makeMixed("fail");

    // No such exam.
    EXPECT_FALSE(calculateScoreInternal(P(), 999999, m.siswa, true).has_value());

    // A request without a pool.
    web::Context noDb;
    EXPECT_FALSE(calculateScore(noDb, m.ujian, m.siswa).has_value());

    // An unreachable database.
    db::ConnectSettings gone = kt::suite().database.settings();
    gone.dbname = "kt_no_such_database";
    // The two timeouts bound how long the test waits for a connection that cannot succeed.
    gone.connectTimeoutSeconds = 2;
    db::PoolLimits lim;
    lim.minConns = 0;
    lim.maxConns = 1;
    lim.acquireTimeout = std::chrono::seconds(3);
    db::Pool unreachable(gone, lim);
    EXPECT_FALSE(calculateScoreInternal(unreachable, m.ujian, m.siswa, true).has_value());

    // The annulments or the answers cannot be read: no score and no write.
    for (const char* table : {"soal_anulir", "jawaban_ujian"}) {
        // Hides the table by renaming it, so the engine's read fails with a real database error.
        // The name is joined into the text because a table name cannot be a query parameter.
        P().query(std::string("ALTER TABLE ") + table + " RENAME TO score_test_hidden");
        auto r = calculateScoreInternal(P(), m.ujian, m.siswa, true);
        // Must come before any check: the database is shared, and answerRows below reads
        // jawaban_ujian itself.
        P().query(std::string("ALTER TABLE score_test_hidden RENAME TO ") + table);
        EXPECT_FALSE(r.has_value()) << table;
        for (auto& [id, row] : answerRows(m.ujian, m.siswa)) EXPECT_FALSE(row.isSubmitted) << table << " " << id;
    }

    // With the tables back, the same attempt scores as before.
    auto r = calculateScoreInternal(P(), m.ujian, m.siswa, false);
    ASSERT_TRUE(r.has_value());
    // The same 9.5 of 17.5 as in the mixed test, which shows that the failed runs left the
    // attempt's data unchanged.
    EXPECT_DOUBLE_EQ(r->score, kMixedPoints / kMixedWeight * 100);
}
