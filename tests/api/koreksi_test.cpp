// Blind essay marking through the API: the lists and their labels, the
// clamping of marks and the re-scoring after each, exam reach, and marks of
// one attempt saved at the same moment.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "delivery_fixtures.h"
#include "exam/score_engine.h"

namespace {

using dfx::Json;

// Returns the "data" member of a 200 reply. For another status it records a failure and returns a
// null Json, which counts as empty, so a list checked with empty() still fails the test through
// the status check. EXPECT is used because ASSERT cannot return from a function that yields a
// value.
Json dataOf(kt::HttpClient& c, const std::string& path) {
    auto r = c.get(path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return r.status == 200 ? r.json()["data"] : Json();
}

// The exam id takes the "?", so extra has to start with "&", as in "&status=sudah".
std::string q(const std::string& path, int ujianID, const std::string& extra = "") {
    return "/api/admin/koreksi" + path + "?ujian_id=" + std::to_string(ujianID) + extra;
}

// kunci is JSON text, and an empty bobot stands for a question without a weight.
int essay(int bank, std::optional<double> bobot, const std::string& kunci = R"(["fotosintesis"])") {
    return dfx::soal(bank, {.tipe = "essay", .opsi = std::nullopt, .kunci = kunci, .bobot = bobot});
}

// Computes the expected label in SQL, apart from the API: the first six hex digits of the SHA-256
// of "siswaID-ujianID", in upper case. The exam id is part of the hashed text, so a label belongs
// to one student on one exam.
std::string label(int siswaID, int ujianID) {
    return dfx::pool()
        .query("SELECT upper(substr(encode(sha256(convert_to($1::text || '-' || $2::text, 'UTF8')), 'hex'), 1, 6))",
               siswaID, ujianID)[0][0]
        .str();
}

// The answer must already be stored, since the first row is read without checking that there is
// one.
int answerID(int ujianID, int siswaID, int soalID) {
    return dfx::pool()
        .query("SELECT id FROM jawaban_ujian WHERE ujian_id = $1 AND siswa_id = $2 AND soal_id = $3", ujianID, siswaID,
               soalID)[0][0]
        .asInt();
}

kt::HttpResponse mark(kt::HttpClient& c, int jawabanID, const Json& body) {
    return c.post("/api/admin/koreksi/" + std::to_string(jawabanID), body);
}

// The optionals keep SQL NULL apart from a value: an empty nilai is an answer not yet marked,
// while 0 is a mark.
struct Row {
    std::optional<double> nilai;
    std::optional<bool> isCorrect;
    bool isSubmitted = false;
};
Row rowOf(int jawabanID) {
    auto r = dfx::pool().query("SELECT nilai, is_correct, is_submitted FROM jawaban_ujian WHERE id = $1", jawabanID);
    return {r[0][0].optDouble(), r[0][1].optBool(), r[0][2].asBool()};
}

// Drops order and duplicates, so it suits checks on which rows came back. Each element must
// contain the key.
std::set<int> idsOf(const Json& list, const char* key = "id") {
    std::set<int> out;
    for (const auto& e : list) out.insert(e[key].get<int>());
    return out;
}

// The stored mark is the given one held between 0 and the weight, with 1 as the limit when there
// is no weight: 7.5 on a weight of 2.5 stores 2.5, and 5 on no weight stores 1. The correct flag
// follows the stored mark and is true for anything above 0, so 6.25 of 10 counts as correct.
TEST(Koreksi, MarksAreClampedToTheWeight) {
    auto admin = kt::suite().admin();
    struct Case {
        std::string label;
        std::optional<double> bobot;
        Json body;
        double stored;
        bool correct;
    } cases[] = {
        {"above the weight", 10, {{"nilai", 12}, {"komentar", "bagus"}}, 10, true},
        {"below zero", 10, {{"nilai", -3}}, 0, false},
        {"zero is a mark", 10, {{"nilai", 0}}, 0, false},
        {"missing reads as zero", 10, Json::object(), 0, false},
        {"fractional weight", 2.5, {{"nilai", 7.5}}, 2.5, true},
        {"no weight limits to one", std::nullopt, {{"nilai", 5}}, 1, true},
        {"inside the range", 10, {{"nilai", 6.25}}, 6.25, true},
    };
    for (const auto& c : cases) {
        // Each case builds its own bank, exam and student, so the status lists below can hold only
        // this one answer.
        SCOPED_TRACE(c.label);
        int bank = dfx::bank({{"essay", 1}});
        int soal = essay(bank, c.bobot);
        int ujian = dfx::ujian(bank);
        auto s = dfx::siswa();
        dfx::peserta(ujian, s.id, "completed");
        // Answers are passed as JSON text, so the inner quotes belong to the value.
        dfx::answer(ujian, s.id, soal, R"("jawaban")");
        int id = answerID(ujian, s.id, soal);

        auto r = mark(admin, id, c.body);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json(), (Json{{"message", "Nilai essay berhasil disimpan"}}));
        Row row = rowOf(id);
        // Comparing the optional with a number fails on NULL, so an unsaved mark cannot pass for
        // the cases that expect 0.
        EXPECT_EQ(row.nilai, c.stored);
        EXPECT_EQ(row.isCorrect, c.correct);
        // Saving a mark also sets the submitted flag; a stored answer starts with it false, as the
        // list in ViewsNumberAndLabel shows.
        EXPECT_TRUE(row.isSubmitted);
        // Any mark, 0 included, counts as corrected.
        EXPECT_EQ(idsOf(dataOf(admin, q("", ujian, "&status=sudah"))), std::set<int>{id});
        EXPECT_TRUE(dataOf(admin, q("", ujian, "&status=belum")).empty());
        EXPECT_EQ(dataOf(admin, q("/siswa-summary", ujian))[0]["corrected"], 1);
    }
}

TEST(Koreksi, MarkFailures) {
    auto admin = kt::suite().admin();
    int bank = dfx::bank({{"essay", 1}});
    int soal = essay(bank, 10);
    int ujian = dfx::ujian(bank);
    auto s = dfx::siswa();
    dfx::answer(ujian, s.id, soal, R"("x")");
    int id = answerID(ujian, s.id, soal);

    // Sent raw because a Json body would always be well formed, and this one has to break off in
    // the middle.
    auto bad = admin.postRaw("/api/admin/koreksi/" + std::to_string(id), "{nilai", "application/json");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["error"], "Format data tidak valid");
    // A mark of the wrong type is refused, unlike a missing one, which reads as zero.
    auto text = mark(admin, id, {{"nilai", "sepuluh"}});
    EXPECT_EQ(text.status, 400);
    // An id that is not a number gets the same 404 as an unknown one, for both reading and
    // marking.
    for (const std::string path : {"999999999", "abc"}) {
        auto r = admin.post("/api/admin/koreksi/" + path, {{"nilai", 1}});
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.json()["error"], "Jawaban tidak ditemukan");
        auto d = admin.get("/api/admin/koreksi/" + path);
        EXPECT_EQ(d.status, 404) << path;
        EXPECT_EQ(d.json()["error"], "Jawaban tidak ditemukan");
    }
    // Neither the broken body nor the text mark may have touched the real answer.
    EXPECT_EQ(rowOf(id).nilai, std::nullopt);

    for (const char* path : {"/siswa-summary", "/soal-summary"}) {
        auto r = admin.get(std::string("/api/admin/koreksi") + path);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.json()["error"], "ujian_id wajib diisi");
    }
    // Each path leaves out one of its two parameters or sends it empty; an empty soal_id is
    // treated as missing.
    struct Missing {
        std::string path, error;
    } missing[] = {
        {"/by-peserta?ujian_id=1", "ujian_id dan hash wajib diisi"},
        {"/by-peserta?hash=ABC", "ujian_id dan hash wajib diisi"},
        {"/by-soal?ujian_id=1&soal_id=", "ujian_id dan soal_id wajib diisi"},
        {"/by-soal?soal_id=1", "ujian_id dan soal_id wajib diisi"},
    };
    for (const auto& m : missing) {
        auto r = admin.get("/api/admin/koreksi" + m.path);
        EXPECT_EQ(r.status, 400) << m.path;
        EXPECT_EQ(r.json()["error"], m.error) << m.path;
    }
}

// One exam: essays e1 (weight 2.5), e2 (nobody answered), e3 (no weight, no
// key) and a pg question; two students.
struct Fixture {
    // The questions are created in the order e1, e2, e3, and the expected numbering relies on it.
    // Six answers are stored in all, four of them to essays.
    int bank = 0, ujian = 0, e1 = 0, e2 = 0, e3 = 0, pg = 0;
    dfx::Siswa a, b;
    Fixture() {
        bank = dfx::bank({{"essay", 3}, {"pg", 1}});
        e1 = essay(bank, 2.5, R"(["klorofil", "cahaya"])");
        e2 = essay(bank, 4);
        // Inserted directly so that the weight is NULL and the key and explanation are not set;
        // the views are expected to show all three as null.
        e3 = dfx::pool()
                 .query("INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, is_active) VALUES ($1, 'essay', "
                        "NULL, '<p>Tanpa bobot</p>', true) RETURNING id",
                        bank)[0][0]
                 .asInt();
        pg = dfx::soal(bank);
        ujian = dfx::ujian(bank, {.title = "Biologi"});
        a = dfx::siswa();
        b = dfx::siswa();
        for (const auto& s : {a, b}) {
            dfx::peserta(ujian, s.id, "completed");
            dfx::answer(ujian, s.id, e1, R"("hijau daun")");
            dfx::answer(ujian, s.id, e3, R"("")");
            dfx::answer(ujian, s.id, pg, R"(["a"])");
        }
    }
};

TEST(Koreksi, ViewsNumberAndLabel) {
    auto admin = kt::suite().admin();
    Fixture f;
    const std::string la = label(f.a.id, f.ujian), lb = label(f.b.id, f.ujian);
    int a1 = answerID(f.ujian, f.a.id, f.e1), a3 = answerID(f.ujian, f.a.id, f.e3);
    int b1 = answerID(f.ujian, f.b.id, f.e1), b3 = answerID(f.ujian, f.b.id, f.e3);

    // The list: essays only, numbered by question then student.
    Json list = dataOf(admin, q("", f.ujian));
    // ASSERT stops here on a wrong size, because the checks below index into the list.
    ASSERT_EQ(list.size(), 4u);
    // The whole object is compared, so an added or lost field fails. The question text is copied
    // from the reply itself and is therefore not checked.
    EXPECT_EQ(list[0],
              (Json{{"id", a1},
                    {"ujian_id", f.ujian},
                    {"siswa_id", f.a.id},
                    {"soal_id", f.e1},
                    {"answer_text", R"("hijau daun")"},
                    {"nilai", nullptr},
                    {"is_submitted", false},
                    {"pertanyaan", list[0]["pertanyaan"]},
                    {"bobot", 2.5},
                    {"kunci_jawaban", "WyJrbG9yb2ZpbCIsICJjYWhheWEiXQ=="},  // ["klorofil", "cahaya"]
                    {"ujian_title", "Biologi"},
                    {"nomor", 1}}));
    std::vector<int> order, nomor;
    for (const auto& e : list) {
        order.push_back(e["id"]);
        nomor.push_back(e["nomor"]);
    }
    // Both students' answers to e1 come before those to e3, and the number runs on through the
    // whole list instead of restarting at each question.
    EXPECT_EQ(order, (std::vector<int>{a1, b1, a3, b3}));
    EXPECT_EQ(nomor, (std::vector<int>{1, 2, 3, 4}));
    // A missing weight is shown as null here; the limit of 1 applies only when a mark is saved.
    EXPECT_EQ(list[2]["bobot"], nullptr);
    EXPECT_EQ(list[2]["kunci_jawaban"], nullptr);
    // An unknown status is no filter.
    EXPECT_EQ(dataOf(admin, q("", f.ujian, "&status=semua")).size(), 4u);

    Json detail = dataOf(admin, "/api/admin/koreksi/" + std::to_string(a1));
    EXPECT_EQ(detail["bobot"], 2.5);
    EXPECT_EQ(detail["pembahasan"], "penjelasan");
    EXPECT_EQ(detail["kunci_jawaban"], list[0]["kunci_jawaban"]);
    // The detail shows answers of any type.
    EXPECT_EQ(dataOf(admin, "/api/admin/koreksi/" + std::to_string(answerID(f.ujian, f.a.id, f.pg)))["soal_id"], f.pg);

    // The question summary numbers only answered essay questions.
    Json soal = dataOf(admin, q("/soal-summary", f.ujian));
    // e2 has no answers and takes no number, so e3 is number 2 although it is the third essay in
    // the bank.
    ASSERT_EQ(soal.size(), 2u);
    EXPECT_EQ(soal[0]["soal_id"], f.e1);
    EXPECT_EQ(soal[0]["nomor_soal"], 1);
    EXPECT_EQ(soal[1]["soal_id"], f.e3);
    EXPECT_EQ(soal[1]["nomor_soal"], 2);
    EXPECT_EQ(soal[1]["preview"], "<p>Tanpa bobot</p>");
    EXPECT_EQ(soal[0]["total_jawaban"], 2);

    Json siswa = dataOf(admin, q("/siswa-summary", f.ujian));
    ASSERT_EQ(siswa.size(), 2u);
    // Labels are hashes, so the ids do not tell which student comes first. The set checks who is
    // listed, and the comparison after it checks that rows are sorted by label.
    std::set<std::string> labels{siswa[0]["peserta_hash"].get<std::string>(), siswa[1]["peserta_hash"].get<std::string>()};
    EXPECT_EQ(labels, (std::set<std::string>{la, lb}));
    EXPECT_LE(siswa[0]["peserta_hash"].get<std::string>(), siswa[1]["peserta_hash"].get<std::string>());
    // Both students answered e1 and e3, so the count holds for whichever is first; the pg answer
    // is not counted.
    EXPECT_EQ(siswa[0]["total_essay"], 2);
    EXPECT_EQ(siswa[0]["corrected"], 0);

    // A label in lower case finds the same essays.
    std::string lower = la;
    // The cast matters because std::tolower is undefined for negative char values.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    Json byPeserta = dataOf(admin, q("/by-peserta", f.ujian, "&hash=" + lower));
    EXPECT_EQ(byPeserta, dataOf(admin, q("/by-peserta", f.ujian, "&hash=" + la)));
    ASSERT_EQ(byPeserta.size(), 2u);
    EXPECT_EQ(byPeserta[0],
              (Json{{"id", a1},
                    {"soal_id", f.e1},
                    {"pertanyaan", byPeserta[0]["pertanyaan"]},
                    {"pembahasan", "penjelasan"},
                    {"bobot", 2.5},
                    {"answer_text", R"("hijau daun")"},
                    {"nilai", nullptr},
                    {"nomor_soal", 1},
                    {"peserta_hash", la}}));
    EXPECT_EQ(byPeserta[1]["nomor_soal"], 2);
    EXPECT_EQ(byPeserta[1]["pembahasan"], nullptr);

    Json bySoal = dataOf(admin, q("/by-soal", f.ujian, "&soal_id=" + std::to_string(f.e1)));
    ASSERT_EQ(bySoal.size(), 2u);
    // Rows are sorted by label, so the smaller of the two comes first.
    EXPECT_EQ(bySoal[0]["peserta_hash"], std::min(la, lb));
    EXPECT_EQ(bySoal[0]["bobot"], 2.5);
    // The field count is fixed so that anything added to these rows, such as a student id, fails
    // the test.
    EXPECT_EQ(bySoal[0].size(), 5u);
    // By question takes any type.
    EXPECT_EQ(dataOf(admin, q("/by-soal", f.ujian, "&soal_id=" + std::to_string(f.pg))).size(), 2u);
}

// Six hex digits give 16,777,216 labels, so two students can share one. The views must then still
// keep their rows apart.
TEST(Koreksi, CoincidingLabelsStayTwoParticipants) {
    auto admin = kt::suite().admin();
    int bank = dfx::bank({{"essay", 2}});
    int e1 = essay(bank, 10), e2 = essay(bank, 10);
    int ujian = dfx::ujian(bank);
    // Two student row ids whose labels on this exam coincide.
    auto pair = dfx::pool().query(
        "SELECT min(i), max(i) FROM generate_series(900000000, 900060000) i GROUP BY "
        "substr(encode(sha256(convert_to(i::text || '-' || $1::text, 'UTF8')), 'hex'), 1, 6) "
        "HAVING count(*) > 1 LIMIT 1",
        ujian);
    ASSERT_EQ(pair.size(), 1);
    std::vector<int> ids{pair[0][0].asInt(), pair[0][1].asInt()};
    for (int id : ids) {
        // The id is set explicitly because the label is derived from it.
        dfx::pool().query("INSERT INTO siswa (id, siswa_id, nama, password_plain, status) VALUES ($1, $2, 'S', 'pw', "
                          "'active')",
                          id, dfx::uniq("NIS"));
        dfx::answer(ujian, id, e1, R"("satu")");
        dfx::answer(ujian, id, e2, R"("dua")");
    }
    const std::string shared = label(ids[0], ujian);
    ASSERT_EQ(shared, label(ids[1], ujian));

    Json siswa = dataOf(admin, q("/siswa-summary", ujian));
    // Grouping by label alone would give one row with four essays instead of two rows with two
    // each.
    ASSERT_EQ(siswa.size(), 2u);
    for (const auto& row : siswa) {
        EXPECT_EQ(row["peserta_hash"], shared);
        EXPECT_EQ(row["total_essay"], 2);
    }
    Json essays = dataOf(admin, q("/by-peserta", ujian, "&hash=" + shared));
    // The label cannot tell the two students apart, so their essays come back together, numbered 1
    // to 4 without restarting.
    ASSERT_EQ(essays.size(), 4u);
    std::vector<int> nomor;
    for (const auto& e : essays) nomor.push_back(e["nomor_soal"]);
    EXPECT_EQ(nomor, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Koreksi, ExamReach) {
    auto admin = kt::suite().admin();
    Fixture f;
    int a1 = answerID(f.ujian, f.a.id, f.e1);
    std::string email = dfx::uniq("guru") + "@test.local";
    int guruID = kt::createStaff(dfx::pool(), "Guru", email, "Passw0rd-staff", "guru");
    auto guru = kt::suite().server->client();
    guru.setToken(kt::tokenFor(*kt::suite().server, email, "Passw0rd-staff"));
    const std::string la = label(f.a.id, f.ujian);

    // Without reach the lists answer 200 with no rows, while a single answer gives the same 404
    // and text as an id that does not exist. The last check makes sure the refused mark stored
    // nothing.
    auto expectNoReach = [&] {
        EXPECT_TRUE(dataOf(guru, q("", f.ujian)).empty());
        EXPECT_TRUE(dataOf(guru, q("/siswa-summary", f.ujian)).empty());
        EXPECT_TRUE(dataOf(guru, q("/soal-summary", f.ujian)).empty());
        EXPECT_TRUE(dataOf(guru, q("/by-peserta", f.ujian, "&hash=" + la)).empty());
        EXPECT_TRUE(dataOf(guru, q("/by-soal", f.ujian, "&soal_id=" + std::to_string(f.e1))).empty());
        EXPECT_EQ(guru.get("/api/admin/koreksi/" + std::to_string(a1)).status, 404);
        auto m = mark(guru, a1, {{"nilai", 2}});
        EXPECT_EQ(m.status, 404);
        EXPECT_EQ(m.json()["error"], "Jawaban tidak ditemukan");
        EXPECT_EQ(rowOf(a1).nilai, std::nullopt);
    };
    expectNoReach();

    // A co-owner reaches the exam.
    dfx::pool().query("INSERT INTO jadwal_collaborators (jadwal_id, user_id) VALUES ($1, $2)", f.ujian, guruID);
    // The same token now reaches the exam, so reach is looked up per request and needs no new
    // login.
    EXPECT_EQ(dataOf(guru, q("", f.ujian)).size(), 4u);
    EXPECT_EQ(dataOf(guru, q("/by-peserta", f.ujian, "&hash=" + la)).size(), 2u);
    // 2 lies within the weight of 2.5 and is stored unchanged.
    ASSERT_EQ(mark(guru, a1, {{"nilai", 2}}).status, 200);
    EXPECT_EQ(rowOf(a1).nilai, 2.0);

    // The mark is a write of the marking page.
    std::string opEmail = dfx::uniq("op") + "@test.local";
    int opID = kt::createStaff(dfx::pool(), "Operator", opEmail, "Passw0rd-staff", "operator");
    // The operator is made a co-owner too, so the 403 below comes from the missing write
    // permission; lack of reach would have given 404.
    dfx::pool().query("INSERT INTO jadwal_collaborators (jadwal_id, user_id) VALUES ($1, $2)", f.ujian, opID);
    auto op = kt::suite().server->client();
    op.setToken(kt::tokenFor(*kt::suite().server, opEmail, "Passw0rd-staff"));
    auto refused = mark(op, a1, {{"nilai", 1}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(rowOf(a1).nilai, 2.0);
    EXPECT_EQ(dataOf(op, q("", f.ujian)).size(), 4u);  // reading is not a write
}

// With weights of 5 and 5, an essay mark of 3 plus a correct pg answer gives 8 of 10, a score of
// 80. The attempt's state must make no difference.
TEST(Koreksi, MarkStoresTheEngineScoreInEveryState) {
    auto admin = kt::suite().admin();
    for (const std::string state : {"not_started", "ongoing", "completed", "kicked"}) {
        SCOPED_TRACE(state);
        int bank = dfx::bank({{"essay", 1}, {"pg", 1}});
        int e = essay(bank, 5);
        int pg = dfx::soal(bank, {.bobot = 5});
        int ujian = dfx::ujian(bank);
        auto s = dfx::siswa();
        dfx::peserta(ujian, s.id, state);
        // A score of 12 is planted first, so a mark that failed to re-score the attempt would
        // leave it visible.
        dfx::pool().query("UPDATE peserta_ujian SET score = 12 WHERE ujian_id = $1 AND siswa_id = $2", ujian, s.id);
        dfx::answer(ujian, s.id, e, R"("uraian")");
        dfx::answer(ujian, s.id, pg, R"(["a"])");

        ASSERT_EQ(mark(admin, answerID(ujian, s.id, e), {{"nilai", 3}}).status, 200);
        // Runs the engine again after the mark; the score saved by the API has to equal this
        // result.
        auto fresh = calculateScoreInternal(dfx::pool(), ujian, s.id, false);
        ASSERT_TRUE(fresh);
        EXPECT_DOUBLE_EQ(fresh->score, 80);
        EXPECT_EQ(dfx::scoreOf(ujian, s.id), fresh->score);
        // The engine wrote the pg row's result, and left the essay's mark alone.
        EXPECT_EQ(rowOf(answerID(ujian, s.id, pg)).isCorrect, true);
        EXPECT_EQ(rowOf(answerID(ujian, s.id, e)).nilai, 3.0);
    }
}

// Twenty essays of weight 1, each marked 1, must end at 100. Each mark re-scores the attempt, so a
// re-scoring that missed one parallel mark and wrote last would leave 19 of 20, or 95.
TEST(Koreksi, ParallelMarksOfOneAttemptAllCount) {
    auto admin = kt::suite().admin();
    constexpr int kMarks = 20;
    int bank = dfx::bank({{"essay", kMarks}});
    std::vector<int> soal;
    for (int i = 0; i < kMarks; ++i) soal.push_back(essay(bank, 1));
    int ujian = dfx::ujian(bank);
    auto s = dfx::siswa();
    dfx::peserta(ujian, s.id, "completed");
    std::vector<int> answers;
    for (int id : soal) {
        dfx::answer(ujian, s.id, id, R"("isi")");
        answers.push_back(answerID(ujian, s.id, id));
    }

    // Sized before the threads start, so each one writes only its own element and no lock is
    // needed.
    std::vector<int> statuses(kMarks);
    std::vector<std::thread> threads;
    for (int i = 0; i < kMarks; ++i) {
        // i is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            // Each thread works on its own copy of the client.
            auto c = admin;
            statuses[i] = mark(c, answers[i], {{"nilai", 1}}).status;
        });
    }
    // All threads must finish before the statuses and the final score are read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(statuses, std::vector<int>(kMarks, 200));
    EXPECT_EQ(dfx::scoreOf(ujian, s.id), 100.0);
}

}  // namespace
