// The difficulty-weighted and right/wrong/empty scores and the score and
// answer workbooks through the API, on one small exam scored by the real
// engine; the workbooks are read back with the independent reader.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <date/date.h>

#include "delivery_fixtures.h"
#include "exam/soal_selection.h"
#include "exam_fixtures.h"
#include "xlsx/xlsx.h"
#include "xlsx_inspect.h"

namespace {

using dfx::Json;

// Tests that look for names in a workbook need chosen ones, so this inserts the row itself. The
// siswa_id still comes from uniq, so repeated calls with the same name, such as one "Andi" per
// scenario, get separate rows.
int namedSiswa(const std::string& nama) {
    return dfx::pool()
        .query("INSERT INTO siswa (siswa_id, nama, password_plain, group_id, status) VALUES ($1, $2, 'pw', $3, 'active') "
               "RETURNING id",
               dfx::uniq("NIS"), nama, dfx::group())[0][0]
        .asInt();
}

// A finished attempt: started an hour ago, submitted 30 minutes later.
void completed(int ujianID, int siswaID, const std::string& status = "completed") {
    // The status argument lets a "kicked" attempt carry a submission time as well, so tests can
    // show that the status, not submitted_at, decides whether an attempt counts as finished.
    dfx::peserta(ujianID, siswaID, status, "1 hour");
    // submitted_at is derived from started_at and not from the current time, which makes the
    // duration exactly 30 minutes. The score workbook tests compare that number as the text "30".
    dfx::pool().query("UPDATE peserta_ujian SET submitted_at = started_at + interval '30 minutes' "
                      "WHERE ujian_id = $1 AND siswa_id = $2",
                      ujianID, siswaID);
}

// Has the engine mark the stored answers, so call it after all dfx::answer calls a test wants
// marked. An ASSERT needs a void function and leaves only this helper: when the request fails, the
// calling test is marked failed but runs on.
void rescoreAll(int ujianID) {
    auto r = kt::suite().admin().post("/api/admin/nilai/regenerate-all/" + std::to_string(ujianID), Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
}

std::string irtPath(int u) { return "/api/admin/nilai/calculate-irt/" + std::to_string(u); }
std::string bskPath(int u) { return "/api/admin/ujian/" + std::to_string(u) + "/calculate-bsk"; }
std::string bskConfigPath(int u) { return "/api/admin/ujian/" + std::to_string(u) + "/bsk-config"; }

// The three values differ, so a sum shows which outcomes went into it. Over two questions, two
// right give 8, one right and one wrong give 2, and one right and one empty give 3.
const Json kPoints{{"poin_benar", 4}, {"poin_salah", -2}, {"poin_kosong", -1}};

// Reads one stored score straight from the table, past the API. An empty result means there is no
// score to read, and a participant row that does not exist gives the same, so tests that expect no
// score use participants they have inserted.
std::optional<double> columnOf(const char* column, int ujianID, int siswaID) {
    // The column name is joined into the statement because a placeholder can stand for a value but
    // not for an identifier. Callers pass literals.
    auto r = dfx::pool().query(std::string("SELECT ") + column + " FROM peserta_ujian WHERE ujian_id = $1 AND siswa_id = $2",
                               ujianID, siswaID);
    return r.empty() ? std::nullopt : r[0][0].optDouble();
}

// Two "pg" questions shown both (keys a and b) on a fixed exam; Andi answers
// a, b; Budi a, a; Citra only the first, a. Scored by the engine.
struct Scenario {
    int bank = 0, q1 = 0, q2 = 0, u = 0, andi = 0, budi = 0, citra = 0;
};

// Builds the rows in dependency order: bank, questions, exam, participants, answers. q1 must be
// created before q2, since the workbooks are expected to show them as columns 1 and 2. Neither the
// weighted nor the right/wrong/empty score is calculated here; each test posts to those routes
// itself.
Scenario scenario() {
    Scenario s;
    s.bank = dfx::bank({{"pg", 2}});
    s.q1 = dfx::soal(s.bank, {.kunci = R"(["a"])"});
    s.q2 = dfx::soal(s.bank, {.kunci = R"(["b"])"});
    s.u = dfx::ujian(s.bank, {.title = "Ujian Akhir: Kelas 7/A", .sesi = "Sesi 1"});
    s.andi = namedSiswa("Andi");
    s.budi = namedSiswa("Budi");
    s.citra = namedSiswa("Citra");
    for (int id : {s.andi, s.budi, s.citra}) completed(s.u, id);
    dfx::answer(s.u, s.andi, s.q1, R"(["a"])");
    dfx::answer(s.u, s.andi, s.q2, R"(["b"])");
    dfx::answer(s.u, s.budi, s.q1, R"(["a"])");
    dfx::answer(s.u, s.budi, s.q2, R"(["a"])");
    dfx::answer(s.u, s.citra, s.q1, R"(["a"])");
    // Marking comes last because it works on the answers stored above. It yields the ordinary
    // scores the workbooks show: 100 for Andi and 50 each for Budi and Citra.
    rescoreAll(s.u);
    return s;
}

// The one sheet of a downloaded workbook.
Json sheetOf(const kt::HttpResponse& r, const std::string& name) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    Json book = kt::inspectXlsx(r.body);
    EXPECT_EQ(book["sheets"].size(), 1u);
    EXPECT_EQ(book["sheets"][0]["name"], name);
    return book["sheets"][0];
}

// Gives a cell as text so that strings and numbers can be compared in one list. A number becomes
// its JSON text, such as "0.5". An absent cell and a cell holding an empty string both give "", so
// this cannot tell them apart.
std::string cellText(const Json& sheet, const std::string& ref) {
    const Json& cells = sheet["cells"];
    if (!cells.contains(ref)) return "";
    const Json& v = cells[ref];
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// Columns count from 0 and both ends are included, while rows count from 1 as in cell references:
// row 1 with columns 0 to 1 reads A1 and B1.
std::vector<std::string> rowTexts(const Json& sheet, int row, int fromCol, int toCol) {
    std::vector<std::string> out;
    for (int c = fromCol; c <= toCol; ++c) out.push_back(cellText(sheet, xlsx::columnName(c) + std::to_string(row)));
    return out;
}

// Today's date in the server's zone (Asia/Jakarta, UTC+7, no daylight time).
std::string jakartaDate() {
    // Shifting the clock by seven hours before cutting to whole days gives the local calendar day:
    // 18:30 UTC becomes 01:30 of the next day, and the date moves with it.
    const auto now = std::chrono::system_clock::now() + std::chrono::hours(7);
    return date::format("%Y%m%d", std::chrono::floor<date::days>(now));
}

// An empty columns value leaves the parameter out altogether, which is how the default columns are
// tested. The text goes into the query as it is, so callers must encode it themselves, as "bsk%20"
// does for a trailing space.
kt::HttpResponse scoreBook(kt::HttpClient& c, int u, const std::string& columns) {
    return c.get("/api/admin/nilai/export?ujian_id=" + std::to_string(u) + (columns.empty() ? "" : "&columns=" + columns));
}
// As with scoreBook, an empty type means that no type parameter is sent, so the route's default
// applies.
kt::HttpResponse answerBook(kt::HttpClient& c, int u, const std::string& type) {
    return c.get("/api/admin/jawaban/export?ujian_id=" + std::to_string(u) + (type.empty() ? "" : "&type=" + type));
}

// ---------------------------------------------------------------------------
// The scenario across every route

TEST(Scenario, WeightedAndBSKScores) {
    const Scenario s = scenario();
    auto admin = kt::suite().admin();

    auto irt = admin.post(irtPath(s.u), Json::object());
    ASSERT_EQ(irt.status, 200) << irt.body;
    Json reply = irt.json();
    EXPECT_EQ(reply["message"], "Skor IRT berhasil dihitung");
    EXPECT_EQ(reply["total_siswa"], 3);
    EXPECT_EQ(reply["total_soal"], 2);
    // An ASSERT, because the loop below indexes three results.
    ASSERT_EQ(reply["results"].size(), 3u);
    const int order[] = {s.andi, s.budi, s.citra};
    // The difficulty of a question is 1.2 minus the share who got it right. q1 was right for 3 of
    // 3, giving 0.2; q2 for 1 of 3, giving 0.8667. Scaled so that the sum of 1.0667 becomes 1000,
    // the weights are 187.5 and 812.5. Andi earns both, Budi and Citra only the first.
    const double want[] = {1000, 187.5, 187.5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reply["results"][i]["siswa_id"], order[i]);
        EXPECT_NEAR(reply["results"][i]["score_irt"].get<double>(), want[i], 1e-9);
        // The stored column must agree with the reply. The fallback of -1 turns a missing score
        // into a failed comparison instead of an exception.
        EXPECT_NEAR(columnOf("score_irt", s.u, order[i]).value_or(-1), want[i], 1e-9);
    }

    // Until points have been posted, the configuration answers with three nulls and not with
    // zeros. The same request after the calculation shows that posting also stores the points.
    EXPECT_EQ(admin.get(bskConfigPath(s.u)).json(),
              (Json{{"poin_benar", nullptr}, {"poin_salah", nullptr}, {"poin_kosong", nullptr}}));
    auto bsk = admin.post(bskPath(s.u), kPoints);
    ASSERT_EQ(bsk.status, 200) << bsk.body;
    EXPECT_EQ(bsk.json(), (Json{{"message", "Nilai BSK berhasil dihitung"},
                                {"total_siswa", 3},
                                {"total_soal", 2},
                                {"poin_benar", 4.0},
                                {"poin_salah", -2.0},
                                {"poin_kosong", -1.0}}));
    // Andi has two right, 4 + 4. Budi has one right and one wrong, 4 - 2. Citra has one right and
    // one without an answer, 4 - 1.
    EXPECT_EQ(columnOf("score_bsk", s.u, s.andi), 8.0);
    EXPECT_EQ(columnOf("score_bsk", s.u, s.budi), 2.0);
    EXPECT_EQ(columnOf("score_bsk", s.u, s.citra), 3.0);
    EXPECT_EQ(admin.get(bskConfigPath(s.u)).json(),
              (Json{{"poin_benar", 4.0}, {"poin_salah", -2.0}, {"poin_kosong", -1.0}}));
}

TEST(Scenario, PointsTableFileNameAndFills) {
    const Scenario s = scenario();
    auto admin = kt::suite().admin();
    // The file name carries the date on which the server built it. Taking the date on both sides
    // of the request keeps the test valid when midnight falls between them.
    const std::string before = jakartaDate();
    auto r = answerBook(admin, s.u, "skor");
    const std::string after = jakartaDate();
    const std::string disp = r.header("Content-Disposition");
    // In this file name the colon and slash of the title are dropped and spaces become
    // underscores, so "Ujian Akhir: Kelas 7/A" turns into "Ujian_Akhir_Kelas_7A". Cell B1 keeps
    // the title unchanged.
    EXPECT_TRUE(disp == "attachment; filename=\"Tabel_skor_Ujian_Akhir_Kelas_7A_" + before + ".xlsx\"" ||
                disp == "attachment; filename=\"Tabel_skor_Ujian_Akhir_Kelas_7A_" + after + ".xlsx\"")
        << disp;
    Json sh = sheetOf(r, "Data");
    EXPECT_EQ(rowTexts(sh, 1, 0, 1), (std::vector<std::string>{"Ujian", "Ujian Akhir: Kelas 7/A"}));
    EXPECT_EQ(cellText(sh, "A2"), "Bank Soal");
    EXPECT_NE(cellText(sh, "B2"), "");
    EXPECT_EQ(rowTexts(sh, 3, 0, 1), (std::vector<std::string>{"Sesi", "Sesi 1"}));
    EXPECT_EQ(rowTexts(sh, 5, 0, 4), (std::vector<std::string>{"Bobot", "", "", "1", "1"}));
    EXPECT_EQ(rowTexts(sh, 6, 0, 5), (std::vector<std::string>{"No", "No Ujian", "Nama", "1", "2", "Total"}));
    EXPECT_EQ(sh["styles"]["A6"]["fill"], "FFFFCC");
    EXPECT_EQ(sh["styles"]["F6"]["bold"], true);
    // Participants from row 7 by name; Budi's wrong and Citra's missing
    // second answer are 0 on red, the rest 1 on green.
    const char* names[] = {"Andi", "Budi", "Citra"};
    for (int i = 0; i < 3; ++i) {
        const std::string row = std::to_string(7 + i);
        EXPECT_EQ(cellText(sh, "A" + row), std::to_string(i + 1));
        EXPECT_EQ(cellText(sh, "C" + row), names[i]);
        EXPECT_EQ(cellText(sh, "D" + row), "1");
        EXPECT_EQ(sh["styles"]["D" + row]["fill"], "00FF00");
        EXPECT_EQ(cellText(sh, "E" + row), i == 0 ? "1" : "0") << row;
        EXPECT_EQ(sh["styles"]["E" + row]["fill"], i == 0 ? "00FF00" : "FF0000") << row;
    }
    // The total is a percentage of the weights in row 5: Andi has 2 of 2 points, Budi 1 of 2.
    EXPECT_EQ(cellText(sh, "F7"), "100");
    EXPECT_EQ(cellText(sh, "F8"), "50");
    EXPECT_EQ(sh["widths"]["C"], kt::storedColumnWidth(25));
    EXPECT_EQ(sh["widths"]["D"], kt::storedColumnWidth(3));
}

TEST(Scenario, ScoreWorkbookColumns) {
    const Scenario s = scenario();
    auto admin = kt::suite().admin();
    // The points must be applied before the downloads, since the "bsk" case below expects Andi's 8
    // in the sheet.
    ASSERT_EQ(admin.post(bskPath(s.u), kPoints).status, 200);
    const std::vector<std::string> fixed = {"No", "Ranking", "No Ujian", "Nama", "Grup", "Durasi (Menit)"};
    // Each case pairs a columns value with the score headings expected after the fixed six. The
    // headings keep one order whatever the request says: "irt,bsk,biasa" still gives Biasa, BSK,
    // Skor IRT. Names must match exactly, so "BSK" and "bsk" with a trailing space are not
    // recognised, and with nothing recognised the sheet falls back to Nilai Biasa.
    struct Case {
        std::string columns;
        std::vector<std::string> extra;
    } cases[] = {{"", {"Nilai Biasa"}},
                 {"bsk", {"Nilai BSK"}},
                 {"biasa,irt", {"Nilai Biasa", "Skor IRT"}},
                 {"irt,bsk,biasa", {"Nilai Biasa", "Nilai BSK", "Skor IRT"}},
                 {"BSK", {"Nilai Biasa"}},
                 {"bsk%20", {"Nilai Biasa"}}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.columns);
        auto r = scoreBook(admin, s.u, cs.columns);
        // Unlike the answer workbook, this file name keeps the title as it is, with spaces, colon
        // and slash, and has no date.
        EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"Rekap_Nilai_Ujian Akhir: Kelas 7/A.xlsx\"");
        Json sh = sheetOf(r, "Rekap Nilai");
        std::vector<std::string> want = fixed;
        want.insert(want.end(), cs.extra.begin(), cs.extra.end());
        // Reads one column beyond the expected headings and wants it empty, which proves that no
        // further score column follows. With one score there are seven headings, A to G, and H4
        // must be blank.
        EXPECT_EQ(rowTexts(sh, 4, 0, static_cast<int>(want.size())), [&] {
            auto w = want;
            w.push_back("");
            return w;
        }());
        const std::string last = xlsx::columnName(static_cast<int>(want.size()) - 1) + "4";
        EXPECT_EQ(sh["styles"][last]["fill"], "FFFFCC");
        if (cs.columns == "bsk") {
            // C5 is compared with itself because the exam number is generated; the other cells of
            // the row are what this checks. The 8 in the last column is Andi's right/wrong/empty
            // score.
            EXPECT_EQ(rowTexts(sh, 5, 0, 6),
                      (std::vector<std::string>{"1", "1", cellText(sh, "C5"), "Andi", "Kelas", "30", "8"}));
        }
    }
}

// ---------------------------------------------------------------------------
// Difficulty-weighted score

TEST(Weighted, Refusals) {
    auto admin = kt::suite().admin();
    // This exam has a completed attempt but only an inactive question, so the lack of active
    // questions is the one reason left to refuse it.
    const int inactive = dfx::bank();
    dfx::soal(inactive, {.active = false});
    const int u1 = dfx::ujian(inactive);
    completed(u1, dfx::siswa().id);

    const int bank = dfx::bank();
    dfx::soal(bank);
    const int u2 = dfx::ujian(bank);
    // The second exam has an active question but no completed attempt: one is running and one was
    // kicked. The kicked one has a submission time and still does not count as finished.
    dfx::peserta(u2, dfx::siswa().id, "ongoing", "5 minutes");
    completed(u2, dfx::siswa().id, "kicked");

    // An id that is not a number gets the same 404 as an exam that does not exist, not a 400.
    struct Case {
        std::string path;
        int status;
        std::string error;
    } cases[] = {{irtPath(999999), 404, "Ujian tidak ditemukan"},
                 {"/api/admin/nilai/calculate-irt/abc", 404, "Ujian tidak ditemukan"},
                 {irtPath(u1), 400, "Tidak ada soal aktif"},
                 {irtPath(u2), 400, "Tidak ada peserta yang sudah selesai"}};
    for (const Case& cs : cases) {
        auto r = admin.post(cs.path, Json::object());
        EXPECT_EQ(r.status, cs.status) << cs.path;
        EXPECT_EQ(r.json(), (Json{{"error", cs.error}})) << cs.path;
    }
    // A refused calculation must leave no score behind on either exam.
    EXPECT_EQ(dfx::pool().query("SELECT COUNT(*) FROM peserta_ujian WHERE ujian_id IN ($1, $2) AND score_irt IS NOT NULL",
                                u1, u2)[0][0].asInt(),
              0);
}

// Weights come from completed attempts only; annulled questions keep theirs;
// a kicked or running attempt keeps its earlier value.
TEST(Weighted, OnlyCompletedAttemptsWeighAndOthersKeepTheirValue) {
    const int bank = dfx::bank({{"pg", 2}});
    const int q1 = dfx::soal(bank), q2 = dfx::soal(bank);
    const int u = dfx::ujian(bank);
    const int a = dfx::siswa().id, b = dfx::siswa().id, running = dfx::siswa().id, kicked = dfx::siswa().id;
    completed(u, a);
    completed(u, b);
    dfx::peserta(u, running, "ongoing", "5 minutes");
    completed(u, kicked, "kicked");
    // A value the calculation would not produce here, so finding 42 afterwards shows that the
    // kicked attempt was left alone.
    dfx::pool().query("UPDATE peserta_ujian SET score_irt = 42 WHERE ujian_id = $1 AND siswa_id = $2", u, kicked);
    // a: q1 right; b: q2 right. The running and kicked attempts got both
    // right: counted, they would make q1 and q2 easier still.
    auto right = [&](int siswa, int q) {
        dfx::answer(u, siswa, q, R"(["a"])");
        dfx::pool().query("UPDATE jawaban_ujian SET is_correct = true, is_submitted = true, nilai = 1 "
                          "WHERE ujian_id = $1 AND siswa_id = $2 AND soal_id = $3",
                          u, siswa, q);
    };
    right(a, q1);
    right(b, q2);
    for (int s : {running, kicked})
        for (int q : {q1, q2}) right(s, q);
    dfx::pool().query("INSERT INTO soal_anulir (ujian_id, soal_id) VALUES ($1, $2)", u, q2);

    auto admin = kt::suite().admin();
    auto r = admin.post(irtPath(u), Json::object());
    // Each question was right for one of the two completed attempts, so each has difficulty 0.7
    // and a weight of 0.7 / 1.4 × 1000 = 500. Had the annulled q2 been dropped, q1 alone would
    // carry 1000, and a would get 1000 and b nothing.
    ASSERT_EQ(r.status, 200) << r.body;
    // TK = 1.2 − 1/2 for both: weights 500 each, q2 annulled or not.
    EXPECT_EQ(r.json()["total_siswa"], 2);
    EXPECT_DOUBLE_EQ(columnOf("score_irt", u, a).value_or(-1), 500);
    EXPECT_DOUBLE_EQ(columnOf("score_irt", u, b).value_or(-1), 500);
    EXPECT_EQ(columnOf("score_irt", u, kicked), 42.0);
    EXPECT_FALSE(columnOf("score_irt", u, running));
}

TEST(Weighted, PageCheckAndReach) {
    const Scenario s = scenario();
    auto owner = fx::staff("guru"), stranger = fx::staff("guru");
    // Gives the exam to one teacher, so the two staff accounts, which have the same role, differ
    // only in whose exam it is.
    dfx::pool().query("UPDATE ujian SET created_by = $2 WHERE id = $1", s.u, owner.id);
    for (const std::string& path : {irtPath(s.u), bskPath(s.u)}) {
        auto r = stranger.http.post(path, kPoints);
        // An exam out of reach is answered exactly like a missing one, so the reply does not
        // reveal that it exists.
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.json(), (Json{{"error", "Ujian tidak ditemukan"}})) << path;
    }
    EXPECT_EQ(stranger.http.get(bskConfigPath(s.u)).status, 404);
    {
        // The block limits how long the restriction lasts: it has to end with this object, because
        // the owner's requests after the block expect 200. It covers both calculations, including
        // the one whose path lies under ujian.
        fx::PagePrivilege onlyAdmins("/admin/nilai", {"admin"});
        for (const std::string& path : {irtPath(s.u), bskPath(s.u)}) {
            auto r = owner.http.post(path, kPoints);
            EXPECT_EQ(r.status, 403) << path;
            EXPECT_EQ(r.json(), (Json{{"error", "Akses ditolak"}})) << path;
        }
    }
    // These checks have to stand before the two successful posts below, which fill the same
    // columns. They show that the 404 and 403 replies wrote neither scores nor points.
    EXPECT_FALSE(columnOf("score_irt", s.u, s.andi));
    EXPECT_FALSE(columnOf("score_bsk", s.u, s.andi));
    EXPECT_TRUE(dfx::pool().query("SELECT bsk_poin_benar FROM ujian WHERE id = $1", s.u)[0][0].isNull());
    EXPECT_EQ(owner.http.post(irtPath(s.u), Json::object()).status, 200);
    EXPECT_EQ(owner.http.post(bskPath(s.u), kPoints).status, 200);
}

// ---------------------------------------------------------------------------
// Right/wrong/empty score

// 40 questions, 30 shown: a participant is charged for their own 30 only.
TEST(BSK, RandomizedChargesOnlyWhatWasShown) {
    const int bank = dfx::bank({{"pg", 30}});
    std::vector<int> ids;
    for (int i = 0; i < 40; ++i) ids.push_back(dfx::soal(bank));
    const int u = dfx::ujian(bank, {.randomized = true});
    const int all = dfx::siswa().id, none = dfx::siswa().id;
    completed(u, all);
    completed(u, none);

    // Repeats the draw for this exam and participant, so the test knows which 30 questions were
    // shown. The settings must match the exam and bank above. With a different draw some answers
    // would fall on questions not shown: 29 right and one empty would give 115, not 120.
    SelectionSettings sel;
    sel.ujianID = u;
    sel.siswaID = all;
    sel.randomized = true;
    sel.quota.pg = 30;
    // One entry per question, in the order of ids, since the indexes drawn from this list are used
    // to look up ids.
    const std::vector<std::string_view> tipes(40, "pg");
    const auto shown = drawSoalIndexes(tipes, sel, false);
    ASSERT_EQ(shown.size(), 30u);
    for (std::size_t i : shown) dfx::answer(u, all, ids[i], R"(["a"])");
    rescoreAll(u);

    auto r = kt::suite().admin().post(bskPath(u), kPoints);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["total_soal"], 30);
    // All 30 shown questions right give 30 × 4 = 120. The participant without answers is charged
    // 30 × -1 = -30; charging the whole bank would give -40.
    EXPECT_EQ(columnOf("score_bsk", u, all), 120.0);
    EXPECT_EQ(columnOf("score_bsk", u, none), -30.0);
}

// Fixed: the true/false question shown counts, the annulled one leaves a
// gap that no later question fills, the essay never counts; an emptied
// answer is wrong.
TEST(BSK, FixedCountsTheShownSetLessAnnulled) {
    const int bank = dfx::bank({{"pg", 2}, {"essay", 1}});
    // Creation order matters. The quota of two "pg" questions takes q11 and q12, and q13 is left
    // over. Annulling q12 must not bring q13 in.
    const int q11 = dfx::soal(bank), q12 = dfx::soal(bank), q13 = dfx::soal(bank);
    const int tf = dfx::soal(bank, {.tipe = "benar", .opsi = std::nullopt, .kunci = "true"});
    const int essay = dfx::soal(bank, {.tipe = "essay", .opsi = std::nullopt, .kunci = "null"});
    const int u = dfx::ujian(bank);
    dfx::pool().query("INSERT INTO soal_anulir (ujian_id, soal_id) VALUES ($1, $2)", u, q12);
    const int a = dfx::siswa().id, b = dfx::siswa().id;
    completed(u, a);
    completed(u, b);
    dfx::answer(u, a, q11, R"(["a"])");
    dfx::answer(u, a, tf, "true");
    dfx::answer(u, a, q13, R"(["b"])");  // not shown: no charge
    dfx::answer(u, a, essay, R"("panjang")");
    dfx::answer(u, b, q11, "");  // emptied
    // Sets the marks by hand. The essay is marked right on purpose: if it counted, a would have 12
    // and not 8. q13 is marked wrong, so charging it would take 2 points off. The emptied q11 of b
    // is wrong because its text is blank.
    dfx::pool().query("UPDATE jawaban_ujian SET is_submitted = true, is_correct = (answer_text <> '' AND soal_id <> $2) "
                      "WHERE ujian_id = $1",
                      u, q13);

    auto r = kt::suite().admin().post(bskPath(u), kPoints);
    ASSERT_EQ(r.status, 200) << r.body;
    // q11 and the true/false question remain. For a both are right, 4 + 4 = 8. For b the emptied
    // answer still has a row and costs -2, while the true/false question has none and costs -1.
    EXPECT_EQ(r.json()["total_soal"], 2);
    EXPECT_EQ(columnOf("score_bsk", u, a), 8.0);
    EXPECT_EQ(columnOf("score_bsk", u, b), -3.0);  // q11 wrong, tf empty
}

TEST(BSK, BodyPointsAndRefusals) {
    auto admin = kt::suite().admin();
    const int bank = dfx::bank();
    dfx::soal(bank);
    const int u = dfx::ujian(bank);
    dfx::peserta(u, dfx::siswa().id, "ongoing", "5 minutes");

    // A number sent as text, a body that is not an object and broken JSON all get the same
    // refusal. The raw request call is used because broken JSON cannot be built as a Json value.
    for (const std::string& body : {std::string(R"({"poin_benar": "4"})"), std::string("[1]"), std::string("{")}) {
        auto r = admin.request("POST", bskPath(u), body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.json(), (Json{{"error", "Format data tidak valid"}})) << body;
    }
    // Still three nulls, so none of the malformed bodies stored anything, not even in part.
    EXPECT_EQ(admin.get(bskConfigPath(u)).json(),
              (Json{{"poin_benar", nullptr}, {"poin_salah", nullptr}, {"poin_kosong", nullptr}}));

    // Stored before the refusal; an absent key is 0.
    auto r = admin.post(bskPath(u), Json{{"poin_benar", 2.5}, {"poin_salah", -0.5}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), (Json{{"error", "Tidak ada peserta yang sudah selesai"}}));
    EXPECT_EQ(admin.get(bskConfigPath(u)).json(), (Json{{"poin_benar", 2.5}, {"poin_salah", -0.5}, {"poin_kosong", 0.0}}));

    for (const std::string& path : {bskPath(999999), bskConfigPath(999999)}) {
        // The calculation is a POST and the configuration a GET, so the path decides which call to
        // make.
        auto m = path.find("calculate") != std::string::npos ? admin.post(path, kPoints) : admin.get(path);
        EXPECT_EQ(m.status, 404) << path;
        EXPECT_EQ(m.json(), (Json{{"error", "Ujian tidak ditemukan"}})) << path;
    }
}

// ---------------------------------------------------------------------------
// Workbooks

TEST(ScoreBook, NotStartedLastWithDashesAndDurationsRoundDown) {
    const Scenario s = scenario();
    // The name sorts before all the others, so finding Aaron in the last row shows that the sheet
    // does not go by name alone and puts the attempt not yet started at the end.
    const int late = namedSiswa("Aaron");
    dfx::peserta(s.u, late, "not_started", "");
    dfx::pool().query("UPDATE peserta_ujian SET submitted_at = started_at + interval '59 minutes 59 seconds' "
                      "WHERE ujian_id = $1 AND siswa_id = $2",
                      s.u, s.andi);
    auto admin = kt::suite().admin();
    // Only the weighted score is calculated, so the right/wrong/empty column stays without a value
    // and must show a dash, even for Andi in H5.
    ASSERT_EQ(admin.post(irtPath(s.u), Json::object()).status, 200);
    Json sh = sheetOf(scoreBook(admin, s.u, "biasa,bsk,irt"), "Rekap Nilai");
    EXPECT_EQ(rowTexts(sh, 1, 0, 1), (std::vector<std::string>{"Ujian", "Ujian Akhir: Kelas 7/A"}));
    EXPECT_EQ(rowTexts(sh, 2, 0, 1), (std::vector<std::string>{"Sesi", "Sesi 1"}));
    // Andi 100, then Budi and Citra share rank 2, then the one not started.
    EXPECT_EQ(rowTexts(sh, 5, 0, 1), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(cellText(sh, "D5"), "Andi");
    // 59 minutes and 59 seconds count as 59: the seconds are cut off, not rounded up to 60.
    EXPECT_EQ(cellText(sh, "F5"), "59");
    EXPECT_EQ(cellText(sh, "H5"), "-");
    EXPECT_EQ(rowTexts(sh, 6, 1, 5), (std::vector<std::string>{"2", cellText(sh, "C6"), "Budi", "Kelas", "30"}));
    EXPECT_EQ(rowTexts(sh, 7, 1, 1), (std::vector<std::string>{"2"}));
    // The rank after a tie skips ahead: 1, 2, 2, then 4. For the attempt not started, the ordinary
    // score shows 0, while the duration and the two uncalculated scores show dashes.
    EXPECT_EQ(rowTexts(sh, 8, 0, 8), (std::vector<std::string>{"4", "4", cellText(sh, "C8"), "Aaron", "Kelas", "-", "0", "-", "-"}));
    EXPECT_NEAR(sh["cells"]["I5"].get<double>(), 1000, 1e-9);
    EXPECT_EQ(sh["widths"]["D"], kt::storedColumnWidth(25));
    EXPECT_EQ(sh["widths"]["E"], kt::storedColumnWidth(15));
}

TEST(AnswerBook, KeyRowAndStartRowPerType) {
    const int bank = dfx::bank({{"pgk", 1}, {"isian", 1}});
    const int pgk = dfx::soal(bank, {.tipe = "pgk", .kunci = R"(["A","C"])", .bobot = 2});
    // No weight is set here, and the sheet is expected to show it as 1 in row 5. The key is set to
    // NULL afterwards, which the key row prints as "<nil>".
    const int isian = dfx::soal(bank, {.tipe = "isian", .opsi = std::nullopt, .bobot = std::nullopt});
    dfx::pool().query("UPDATE soal SET kunci_jawaban = NULL WHERE id = $1", isian);
    // Nothing of this title is left once colons and slashes are dropped, so the file name must
    // fall back to "Ujian".
    const int u = dfx::ujian(bank, {.title = "::/"});
    const int st = namedSiswa("Dewi");
    completed(u, st);
    dfx::answer(u, st, pgk, R"(["A","C"])");
    dfx::answer(u, st, isian, "bukan json");
    rescoreAll(u);
    // Half points on a question of weight 1: short of full.
    dfx::pool().query("UPDATE jawaban_ujian SET nilai = 0.5 WHERE ujian_id = $1 AND soal_id = $2", u, isian);

    auto admin = kt::suite().admin();
    // header is the filled row directly above the participants and first is the first
    // participant's row. Only "jawaban", also the default, has the key row, which moves both down
    // by one. An unknown type such as "lain" gets the shorter layout but still shows answers, and
    // its name goes into the file name.
    struct Case {
        std::string type;
        int header, first;
    } cases[] = {{"", 7, 8}, {"jawaban", 7, 8}, {"skor", 6, 7}, {"lain", 6, 7}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.type);
        auto r = answerBook(admin, u, cs.type);
        const std::string type = cs.type.empty() ? "jawaban" : cs.type;
        EXPECT_EQ(r.header("Content-Disposition").rfind("attachment; filename=\"Tabel_" + type + "_Ujian_", 0), 0u)
            << r.header("Content-Disposition");
        Json sh = sheetOf(r, "Data");
        const std::string h = std::to_string(cs.header), first = std::to_string(cs.first);
        EXPECT_EQ(sh["styles"]["A" + h]["fill"], "FFFFCC");
        EXPECT_EQ(sh["styles"]["F" + h]["fill"], "FFFFCC");
        if (cs.header == 7) {
            EXPECT_EQ(rowTexts(sh, 7, 2, 4), (std::vector<std::string>{"KUNCI", "[A C]", "<nil>"}));
            EXPECT_FALSE(sh["styles"].contains("A6"));
        }
        EXPECT_EQ(rowTexts(sh, 5, 3, 4), (std::vector<std::string>{"2", "1"}));
        EXPECT_EQ(cellText(sh, "C" + first), "Dewi");
        if (type == "skor") {
            EXPECT_EQ(rowTexts(sh, cs.first, 3, 5), (std::vector<std::string>{"2", "0.5", cellText(sh, "F" + first)}));
            // Green needs the full weight: 2 of 2 is green, while 0.5 of 1 is red like a zero.
            EXPECT_EQ(sh["styles"]["D" + first]["fill"], "00FF00");
            EXPECT_EQ(sh["styles"]["E" + first]["fill"], "FF0000");
        } else {
            // A list answer is printed in brackets with spaces between its items. Stored text that
            // is not valid JSON is shown as it stands instead of failing the download.
            EXPECT_EQ(rowTexts(sh, cs.first, 3, 4), (std::vector<std::string>{"[A C]", "bukan json"}));
        }
    }
}

TEST(AnswerBook, LongAnswersAreCutToFitACell) {
    const int bank = dfx::bank({{"essay", 1}});
    const int essay = dfx::soal(bank, {.tipe = "essay", .opsi = std::nullopt, .kunci = "null"});
    const int u = dfx::ujian(bank);
    const int st = dfx::siswa().id;
    completed(u, st);
    // The answer is 40,007 characters long, beyond the 32,767 an Excel cell can hold. Its tail
    // looks like the escape that workbooks use for a character, and it lies past the cut, so the
    // cell must hold nothing but x.
    dfx::answer(u, st, essay, Json(std::string(40000, 'x') + "_x0041_").dump());
    auto admin = kt::suite().admin();
    Json sh = sheetOf(answerBook(admin, u, "jawaban"), "Data");
    EXPECT_EQ(cellText(sh, "D8"), std::string(32767, 'x'));
}

TEST(Workbooks, MissingExamOutOfReachAndNoExamID) {
    const Scenario s = scenario();
    auto admin = kt::suite().admin();
    auto stranger = fx::staff("guru");
    for (const std::string& path : {std::string("/api/admin/nilai/export"), std::string("/api/admin/jawaban/export")}) {
        // A missing id, zero and text that is not a number are all treated as no exam id.
        for (const std::string& q : {std::string(""), std::string("?ujian_id=0"), std::string("?ujian_id=x")}) {
            auto r = admin.get(path + q);
            EXPECT_EQ(r.status, 400) << path << q;
            EXPECT_EQ(r.json(), (Json{{"error", "ujian_id diperlukan"}})) << path << q;
        }
    }
    // A missing exam and one outside the teacher's reach must give the same result: a normal 200
    // response, checked in sheetOf, with an empty workbook. The pointers refer to clients declared
    // above, which live to the end of the test.
    struct Case {
        kt::HttpClient* who;
        int u;
    } cases[] = {{&admin, 999999}, {&stranger.http, s.u}};
    for (const Case& cs : cases) {
        auto rekap = scoreBook(*cs.who, cs.u, "");
        EXPECT_EQ(rekap.header("Content-Disposition"), "attachment; filename=\"Rekap_Nilai_.xlsx\"");
        Json r = sheetOf(rekap, "Rekap Nilai");
        EXPECT_EQ(cellText(r, "B1"), "");
        EXPECT_EQ(cellText(r, "A5"), "");
        auto data = answerBook(*cs.who, cs.u, "skor");
        EXPECT_EQ(data.header("Content-Disposition").rfind("attachment; filename=\"Tabel_skor_Ujian_", 0), 0u);
        Json d = sheetOf(data, "Data");
        EXPECT_EQ(cellText(d, "B2"), "");
        // With no questions, Total follows directly after Nama and nothing comes after it.
        EXPECT_EQ(rowTexts(d, 6, 0, 4), (std::vector<std::string>{"No", "No Ujian", "Nama", "Total", ""}));
        EXPECT_EQ(cellText(d, "A7"), "");
    }
}

}  // namespace
