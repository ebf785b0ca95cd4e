// Item statistics of a bank and their workbook through the API: counts,
// difficulty and its bounds, answer distribution, wrong short answers,
// discrimination with its reference exam, exam figures.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "delivery_fixtures.h"
#include "xlsx/xlsx.h"
#include "xlsx_inspect.h"

namespace {

using dfx::Json;

// Reads the code straight from the table, so tests compare the API's answer with the stored value.
// The id must belong to an existing bank, because the first row is read directly.
std::string bankCode(int bankID) {
    return dfx::pool().query("SELECT code FROM bank_soal WHERE id = $1", bankID)[0][0].str();
}

// A completed attempt with a score, 30 minutes long.
int attempt(int ujianID, double score) {
    // Each call makes a new student, so one call adds one participant to the exam. The value
    // returned is the student's id, which judged() takes, and not the id of the attempt row.
    const int id = dfx::siswa().id;
    dfx::peserta(ujianID, id, "completed", "1 hour");
    // The submission time is derived from the start time, so the duration is exactly 30 minutes
    // however long the test itself takes.
    dfx::pool().query("UPDATE peserta_ujian SET score = $3, submitted_at = started_at + interval '30 minutes' "
                      "WHERE ujian_id = $1 AND siswa_id = $2",
                      ujianID, id, score);
    return id;
}

// An answer row as the score engine leaves it (judged unless told otherwise).
void judged(int ujianID, int siswaID, int soalID, const std::string& text, bool correct, bool submitted = true) {
    // The row has to be stored first, because the UPDATE below can only change a row that already
    // exists.
    dfx::answer(ujianID, siswaID, soalID, text);
    dfx::pool().query("UPDATE jawaban_ujian SET is_correct = $4, is_submitted = $5 "
                      "WHERE ujian_id = $1 AND siswa_id = $2 AND soal_id = $3",
                      ujianID, siswaID, soalID, correct, submitted);
}

// Returns the `data` part of the reply. Any status but 200 records a failure and gives a null
// value; the test itself is not stopped here.
Json statistik(int bankID) {
    auto r = kt::suite().admin().get("/api/admin/statistik/" + std::to_string(bankID));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.json()["data"] : Json();
}

// Looks the question up by its id, so the callers do not depend on the order in which the API
// lists questions. An id that is not listed records a failure and gives null.
Json soalOf(const Json& data, int soalID) {
    for (const auto& s : data["soal"])
        if (s["id"] == soalID) return s;
    ADD_FAILURE() << "question " << soalID << " not listed";
    return Json();
}

// Checks what holds for every export used here, namely status, content type and a single sheet,
// then returns that sheet. It also serves for an unknown bank, whose export is expected to answer
// 200 as well. The header is handed out only when the caller passes a pointer.
Json workbookSheet(int bankID, std::string* disposition = nullptr) {
    auto r = kt::suite().admin().get("/api/admin/statistik/" + std::to_string(bankID) + "/export");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    if (disposition) *disposition = r.header("Content-Disposition");
    Json book = kt::inspectXlsx(r.body);
    EXPECT_EQ(book["sheets"].size(), 1u);
    EXPECT_EQ(book["sheets"][0]["name"], "Item Analysis");
    return book["sheets"][0];
}

// A cell that is absent reads as an empty string, the same as a blank one. Values that are not
// strings are compared by their JSON text, so a numeric 9 becomes "9".
std::string cell(const Json& sheet, const std::string& ref) {
    if (!sheet["cells"].contains(ref)) return "";
    const Json& v = sheet["cells"][ref];
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// Two "pg" questions with keys a and b; Andi a, b; Budi a, a; Citra a only.
TEST(Statistik, ScenarioDistributionAndExamFigures) {
    const int bank = dfx::bank({{"pg", 2}, {"pgk", 1}});
    const int q1 = dfx::soal(bank, {.kunci = R"(["a"])"});
    const int q2 = dfx::soal(bank, {.kunci = R"(["b"])"});
    const int multi = dfx::soal(bank, {.tipe = "pgk", .kunci = R"(["A","C"])", .bobot = std::nullopt});
    const int essay = dfx::soal(bank, {.tipe = "essay", .opsi = std::nullopt, .kunci = "null"});
    // The inactive question must not be reported: five are created here and four are expected in
    // the list.
    dfx::soal(bank, {.active = false});
    const int u = dfx::ujian(bank);
    const int andi = attempt(u, 100), budi = attempt(u, 50), citra = attempt(u, 50);
    // This participant is still working, so jumlah_dikerjakan has to stay at 3 and the score and
    // time figures must not change.
    dfx::peserta(u, dfx::siswa().id, "ongoing", "5 minutes");
    judged(u, andi, q1, R"(["a"])", true);
    judged(u, andi, q2, R"(["b"])", true);
    judged(u, budi, q1, R"(["a"])", true);
    judged(u, budi, q2, R"(["a"])", false);
    judged(u, citra, q1, R"(["a"])", true);
    judged(u, andi, multi, R"(["A","C"])", true);
    judged(u, budi, multi, R"(["C"])", false);

    Json data = statistik(bank);
    EXPECT_EQ(data["bank_nama"], bankCode(bank));
    ASSERT_EQ(data["soal"].size(), 4u);

    Json s1 = soalOf(data, q1);
    EXPECT_EQ(s1["total_jawab"], 3);
    EXPECT_EQ(s1["jumlah_benar"], 3);
    EXPECT_EQ(s1["tingkat_kesukaran"], 100.0);
    EXPECT_EQ(s1["rekomendasi"], "Terlalu Mudah");
    // Only options somebody chose appear: b, c and d are missing rather than listed with 0.
    EXPECT_EQ(s1["distractor_data"], (Json{{"a", 3}}));
    EXPECT_TRUE(s1["wrong_answers"].is_null());
    EXPECT_EQ(s1["opsi"], (Json{{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}}));
    EXPECT_EQ(s1["kunci_jawaban"], (Json::array({"a"})));

    // Andi is right and Budi wrong, so 1 of 2 gives 50. The index is 0 because two answers are too
    // few to compute it, and that 0 must not turn the advice into a low-discrimination one.
    Json s2 = soalOf(data, q2);
    EXPECT_EQ(s2["total_jawab"], 2);
    EXPECT_EQ(s2["jumlah_salah"], 1);
    EXPECT_EQ(s2["tingkat_kesukaran"], 50.0);
    EXPECT_EQ(s2["daya_beda"], 0.0);
    EXPECT_EQ(s2["rekomendasi"], "Bagus");
    EXPECT_EQ(s2["distractor_data"], (Json{{"a", 1}, {"b", 1}}));

    Json m = soalOf(data, multi);
    // Each chosen option counts by itself: Andi's A and C plus Budi's C make A 1 and C 2, so the
    // sum can exceed the number of answers.
    EXPECT_EQ(m["distractor_data"], (Json{{"A", 1}, {"C", 2}}));
    // The question was created without a weight and is reported with 1.
    EXPECT_EQ(m["bobot"], 1.0);

    Json e = soalOf(data, essay);
    EXPECT_EQ(e["total_jawab"], 0);
    EXPECT_EQ(e["rekomendasi"], "-");
    EXPECT_TRUE(e["distractor_data"].is_null());
    EXPECT_TRUE(e["kunci_jawaban"].is_null());

    Json x = data["exam_stats"];
    EXPECT_EQ(x["jumlah_ujian"], 1);
    EXPECT_EQ(x["jumlah_dikerjakan"], 3);
    // (100 + 50 + 50) / 3; the ongoing attempt adds nothing to the sum or the divisor.
    EXPECT_DOUBLE_EQ(x["rata_skor"].get<double>(), 200.0 / 3);
    EXPECT_EQ(x["skor_tertinggi"], 100.0);
    EXPECT_EQ(x["skor_terendah"], 50.0);
    EXPECT_DOUBLE_EQ(x["rata_waktu_menit"].get<double>(), 30);
    EXPECT_DOUBLE_EQ(x["waktu_terlama"].get<double>(), 30);
}

// One exam of 37 participants scored 1 … 37 (participant i has score i).
TEST(Statistik, DiscriminationNeedsTenAnswersAndDifficultyBounds) {
    const int bank = dfx::bank({{"pg", 5}});
    const int nine = dfx::soal(bank), ten = dfx::soal(bank), all = dfx::soal(bank), ninety = dfx::soal(bank),
              twenty = dfx::soal(bank);
    const int u = dfx::ujian(bank);
    // Index 0 stays unused, so p[i] is the student whose score is i.
    std::vector<int> p(38);
    for (int i = 1; i <= 37; ++i) p[i] = attempt(u, i);
    // 9 counted: 1 … 4 right, 5 … 9 wrong; a tenth row not yet judged.
    for (int i = 1; i <= 9; ++i) judged(u, p[i], nine, R"(["a"])", i <= 4);
    // This row is marked correct but not submitted. If it counted, the question would have ten
    // answers and a difficulty of 50 instead of 400 / 9, and would reach the limit for the index.
    judged(u, p[10], nine, R"(["a"])", true, false);
    // 10 counted: 1 … 5 wrong, 33 … 37 right; g = 2, U = 2, L = 0.
    for (int i : {1, 2, 3, 4, 5}) judged(u, p[i], ten, R"(["b"])", false);
    for (int i : {33, 34, 35, 36, 37}) judged(u, p[i], ten, R"(["a"])", true);
    // 37 counted, right at both ends: g = 9, U = L = 9.
    for (int i = 1; i <= 37; ++i) judged(u, p[i], all, R"(["a"])", i <= 9 || i >= 29);
    // 28 … 37 answer; 9 of 10 right, then 2 of 10.
    for (int i = 28; i <= 37; ++i) judged(u, p[i], ninety, R"(["a"])", i != 28);
    // Both ten-answer questions expect an index of 1. For `ninety` this fits groups of two taken
    // from all 37 participants: 36 and 37 are right, while 1 and 2 gave no answer. Groups taken
    // only from those who answered would put 28 (wrong) and 29 (right) at the bottom and give 0.5.
    for (int i = 28; i <= 37; ++i) judged(u, p[i], twenty, R"(["a"])", i >= 36);

    Json data = statistik(bank);
    // `nine` and `all` both expect an index of 0, but with different advice: nine answers are too
    // few to judge, while 37 are enough to call the index low. Difficulties of exactly 90 and
    // exactly 20 still count as good, so both bounds are inclusive.
    struct Want {
        int id;
        long long total;
        double kesukaran, dayaBeda;
        std::string rekomendasi;
    } wants[] = {{nine, 9, 400.0 / 9, 0, "Bagus"},
                 {ten, 10, 50, 1, "Bagus"},
                 {all, 37, 1800.0 / 37, 0, "Daya Beda Rendah"},
                 {ninety, 10, 90, 1, "Bagus"},
                 {twenty, 10, 20, 1, "Bagus"}};
    for (const Want& w : wants) {
        Json s = soalOf(data, w.id);
        SCOPED_TRACE(s.dump());
        EXPECT_EQ(s["total_jawab"], w.total);
        // Compared for exact equality, so the wanted values are written as unrounded quotients
        // such as 1800.0 / 37 for 18 right answers of 37.
        EXPECT_EQ(s["tingkat_kesukaran"].get<double>(), w.kesukaran);
        EXPECT_EQ(s["daya_beda"].get<double>(), w.dayaBeda);
        EXPECT_EQ(s["rekomendasi"], w.rekomendasi);
    }

    // The workbook: one decimal, no discrimination and so its own advice.
    std::string disposition;
    // `all` shows the difference from the JSON reply: there its advice is "Daya Beda Rendah", here
    // it is "Bagus".
    Json sh = workbookSheet(bank, &disposition);
    EXPECT_EQ(disposition, "attachment; filename=\"Item_Analysis_" + bankCode(bank) + ".xlsx\"");
    EXPECT_EQ(cell(sh, "B1"), bankCode(bank));
    const std::vector<std::string> headers = {"No",    "ID",    "Tipe", "Bobot", "Total Jawab", "Benar",
                                              "Salah", "Tingkat Kesukaran (%)", "Daya Beda", "Rekomendasi"};
    for (std::size_t i = 0; i < headers.size(); ++i) {
        // Column indexes start at 0 for A. Row 1 holds the bank code, row 3 the headers, and the
        // questions follow from row 4.
        const std::string ref = xlsx::columnName(static_cast<int>(i)) + "3";
        EXPECT_EQ(cell(sh, ref), headers[i]);
        EXPECT_EQ(sh["styles"][ref]["fill"], "4472C4");
        EXPECT_EQ(sh["styles"][ref]["color"], "FFFFFF");
        EXPECT_EQ(sh["styles"][ref]["bold"], true);
    }
    // Questions are expected in the order they were created. The difficulty is rounded for
    // display: 4 of 9 becomes 44.4 and 18 of 37 becomes 48.6.
    struct Row {
        std::vector<std::string> cells;
    } rows[] = {{{"1", std::to_string(nine), "pg", "1", "9", "4", "5", "44.4", "-", "Bagus"}},
                {{"2", std::to_string(ten), "pg", "1", "10", "5", "5", "50.0", "-", "Bagus"}},
                {{"3", std::to_string(all), "pg", "1", "37", "18", "19", "48.6", "-", "Bagus"}},
                {{"4", std::to_string(ninety), "pg", "1", "10", "9", "1", "90.0", "-", "Bagus"}}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(cell(sh, xlsx::columnName(c) + std::to_string(4 + r)), rows[r].cells[c]) << r << " " << c;
}

TEST(Statistik, TwoThirdsShowsAsSixtySixPointSevenAndMissingBank) {
    const int bank = dfx::bank();
    const int q = dfx::soal(bank);
    const int u = dfx::ujian(bank);
    // Every pass makes its own student, giving 2 right answers of 3. The quotient 66.666… tells
    // rounding (66.7) from cutting off (66.6).
    for (bool right : {true, true, false}) judged(u, attempt(u, 10), q, R"(["a"])", right);
    Json sh = workbookSheet(bank);
    EXPECT_EQ(cell(sh, "H4"), "66.7");

    std::string disposition;
    // For an unknown bank the two routes differ: the export answers 200 with an empty code and no
    // question rows, while the JSON route answers 404.
    Json none = workbookSheet(999999, &disposition);
    EXPECT_EQ(disposition, "attachment; filename=\"Item_Analysis_.xlsx\"");
    EXPECT_EQ(cell(none, "B1"), "");
    EXPECT_EQ(cell(none, "A4"), "");
    auto r = kt::suite().admin().get("/api/admin/statistik/999999");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json(), (Json{{"error", "Bank soal tidak ditemukan"}}));

    // A bank that exists but has no questions is not an error; the list is empty and the figures
    // are 0 rather than null.
    const int empty = dfx::bank();
    Json data = statistik(empty);
    EXPECT_EQ(data["soal"], Json::array());
    EXPECT_EQ(data["exam_stats"]["jumlah_dikerjakan"], 0);
    EXPECT_EQ(data["exam_stats"]["rata_waktu_menit"], 0.0);
}

// Short answers: at most 10 distinct wrong texts, as stored; right and
// empty ones are left out.
TEST(Statistik, WrongShortAnswers) {
    const int bank = dfx::bank({{"isian", 1}});
    const int q = dfx::soal(bank, {.tipe = "isian", .opsi = std::nullopt, .kunci = R"(["paris"])"});
    const int u = dfx::ujian(bank);
    // Twelve distinct wrong texts, two more than the list may hold. The repeated kota0 below adds
    // an answer but no new text.
    for (int i = 0; i < 12; ++i) judged(u, attempt(u, 10), q, "[\"kota" + std::to_string(i) + "\"]", false);
    judged(u, attempt(u, 10), q, R"(["kota0"])", false);
    judged(u, attempt(u, 10), q, "", false);
    judged(u, attempt(u, 10), q, R"(["paris"])", true);
    Json s = soalOf(statistik(bank), q);
    // 12 + 1 repeated + 1 empty + 1 right: the empty answer still counts as answered, although it
    // is kept out of the wrong texts.
    EXPECT_EQ(s["total_jawab"], 15);
    EXPECT_TRUE(s["distractor_data"].is_null());
    ASSERT_EQ(s["wrong_answers"].size(), 10u);
    std::set<std::string> seen;
    for (const auto& w : s["wrong_answers"]) {
        const std::string t = w;
        // The text keeps its stored JSON form, brackets and quotes included. The prefix also rules
        // out the right answer and the empty one.
        EXPECT_EQ(t.rfind("[\"kota", 0), 0u) << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 10u);
}

// A question in two exams: the exam holding most of its counted answers is
// the reference, on every request, and the index stays within −1 … 1.
TEST(Statistik, ReferenceExamIsTheOneWithMostAnswers) {
    const int bank = dfx::bank();
    const int q = dfx::soal(bank);
    const int small = dfx::ujian(bank), big = dfx::ujian(bank);
    // small: 5 answers, its top scorers wrong and bottom ones right.
    for (int i = 1; i <= 5; ++i) judged(small, attempt(small, i * 10), q, R"(["a"])", i <= 2);
    // big: 6 answers, top two right, bottom two wrong.
    for (int i = 1; i <= 6; ++i) judged(big, attempt(big, i * 10), q, R"(["a"])", i >= 5);
    // Taking `small` as the reference would give a negative index, since its lowest scorers are
    // the ones who are right. Neither exam has ten answers alone; the limit is met by the 11 of
    // both together. The repeats check that the choice is the same on each request.
    for (int k = 0; k < 3; ++k) {
        Json s = soalOf(statistik(bank), q);
        EXPECT_EQ(s["total_jawab"], 11);
        EXPECT_EQ(s["daya_beda"], 1.0);
    }
}

}  // namespace
