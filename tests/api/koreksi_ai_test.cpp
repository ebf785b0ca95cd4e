// Answer keys and essay grading with the AI model, against the in-process
// stand-in: the key check, key generation and what it stores, the prompts of
// both grading modes, and how suggestions are limited, rounded and placed.
#include <gtest/gtest.h>

#include "ai_fixtures.h"
#include "delivery_fixtures.h"
#include "exam/answer_text.h"

namespace {

using afx::Json;
using kt::AiReply;

const char* const kModel = "google/gemini-2.5-flash-lite";

// An essay question with stored key and explanation as given (nullopt = NULL).
int essay(int bank, const std::string& html, std::optional<std::string> kunci, std::optional<std::string> pembahasan,
          std::optional<double> bobot = 10) {
    return dfx::pool()
        .query("INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, kunci_jawaban, pembahasan, is_active) "
               "VALUES ($1, 'essay', $2, $3, $4::jsonb, $5, true) RETURNING id",
               bank, bobot, html, kunci, pembahasan)[0][0]
        .asInt();
}

void answerNull(int ujian, int siswa, int soal) {
    dfx::pool().query("INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text) VALUES ($1, $2, $3, NULL)",
                      ujian, siswa, soal);
}

int answerID(int ujian, int siswa, int soal) {
    return dfx::pool()
        .query("SELECT id FROM jawaban_ujian WHERE ujian_id = $1 AND siswa_id = $2 AND soal_id = $3", ujian, siswa,
               soal)[0][0]
        .asInt();
}

std::string label(int siswaID, int ujianID) {
    return dfx::pool()
        .query("SELECT upper(substr(encode(sha256(convert_to($1::text || '-' || $2::text, 'UTF8')), 'hex'), 1, 6))",
               siswaID, ujianID)[0][0]
        .str();
}

class KoreksiAI : public ::testing::Test {
protected:
    void SetUp() override { standin.reset(); }
    kt::AiStandin& standin = afx::env().standin;
    kt::HttpClient admin = afx::admin(*afx::env().server);

    kt::HttpResponse check(int ujian) {
        return admin.get("/api/admin/koreksi/check-kunjaw?ujian_id=" + std::to_string(ujian));
    }
    kt::HttpResponse generate(int ujian) {
        return admin.post("/api/admin/koreksi/generate-kunjaw?ujian_id=" + std::to_string(ujian), Json::object());
    }
    kt::HttpResponse grade(const Json& body, kt::HttpClient* c = nullptr) {
        return (c ? *c : admin).post("/api/admin/koreksi/ai-grade", body);
    }
    // The system and user prompt of the n-th request to the service.
    std::pair<std::string, std::string> prompts(std::size_t n = 0) {
        auto reqs = standin.requests();
        if (reqs.size() <= n) return {};
        auto j = reqs[n].json();
        EXPECT_EQ(j["model"], kModel);
        return {j["messages"][0]["content"], j["messages"][1]["content"]};
    }
};

TEST_F(KoreksiAI, KeyCheckAndGeneration) {
    int bank = dfx::bank({{"essay", 6}});
    int keyed = essay(bank, "<p>Satu</p>", R"(["poin"])", std::nullopt);
    int explained = essay(bank, "<p>Dua</p>", "null", "Penjelasan saja");
    const std::string longHTML = "<p>" + std::string(130, 'x') + "</p>";
    int blank = essay(bank, longHTML, std::nullopt, "   ");
    int emptyKey = essay(bank, "<p>Empat <strong>kunci</strong> kosong</p><br>baris", "[]", std::nullopt);
    int tabbed = essay(bank, "<p>Lima</p>", "[]", "\t");
    int unanswered = essay(bank, "<p>Enam</p>", std::nullopt, std::nullopt);
    int ujian = dfx::ujian(bank);
    auto s = dfx::siswa();
    for (int q : {keyed, explained, blank, emptyKey, tabbed}) dfx::answer(ujian, s.id, q, R"("x")");
    (void)unanswered;

    auto r = check(ujian);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"all_ready", false},
                              {"missing",
                               {{{"soal_id", blank}, {"nomor", 3}, {"preview", longHTML.substr(0, 120)}, {"missing", true}},
                                {{"soal_id", emptyKey},
                                 {"nomor", 4},
                                 {"preview", "<p>Empat <strong>kunci</strong> kosong</p><br>baris"},
                                 {"missing", true}}}}}));

    // A fenced reply with quotes, a backslash and a line break; a prose reply.
    standin.pushChat(AiReply::completion(
        "```json\n{\"kunci_jawaban\": \"Air \\\"H2O\\\" \\\\ dua\\nbaris\", \"pembahasan\": \"Lengkap\"}\n```"));
    standin.pushChat(AiReply::completion("  Maaf, ini penjelasannya.\n"));
    auto g = generate(ujian);
    ASSERT_EQ(g.status, 200) << g.body;
    EXPECT_EQ(g.json(), (Json{{"message", "2 kunci jawaban berhasil digenerate"},
                              {"updated", 2},
                              {"soal_ids", {blank, emptyKey}}}));

    auto stored = [](int id) {
        auto r = dfx::pool().query("SELECT kunci_jawaban::text, pembahasan FROM soal WHERE id = $1", id);
        return std::pair{Json::parse(r[0][0].str()), r[0][1].str()};
    };
    EXPECT_EQ(stored(blank), (std::pair{Json{"Air 'H2O' \\ dua\nbaris"}, std::string("Lengkap")}));
    EXPECT_EQ(stored(emptyKey), (std::pair{Json{""}, std::string("Maaf, ini penjelasannya.")}));

    ASSERT_EQ(standin.requests().size(), 2u);
    const std::string system =
        "Kamu adalah guru profesional. Berikan kunci jawaban dan poin-poin penting untuk soal essay berikut.\n"
        "Jawab dalam bahasa yang sama dengan soal. Jawaban harus jelas dan mencakup poin-poin utama yang diharapkan.\n"
        "Output HANYA JSON dengan format: {\"kunci_jawaban\": \"<poin-poin jawaban singkat>\", \"pembahasan\": "
        "\"<penjelasan lengkap>\"}";
    EXPECT_EQ(prompts(0), (std::pair{system, "Soal: " + std::string(130, 'x')}));
    EXPECT_EQ(prompts(1), (std::pair{system, std::string("Soal: Empat kunci kosong \nbaris")}));

    EXPECT_EQ(check(ujian).json(), (Json{{"all_ready", true}, {"missing", nullptr}}));
    auto again = generate(ujian);
    EXPECT_EQ(again.json(), (Json{{"message", "Semua soal sudah memiliki kunci jawaban"}, {"updated", 0}}));
    EXPECT_EQ(standin.requests().size(), 2u);
}

TEST_F(KoreksiAI, GenerationSkipsAFailedCallAndNeedsAKey) {
    int bank = dfx::bank({{"essay", 2}});
    int first = essay(bank, "<p>A</p>", std::nullopt, std::nullopt);
    int second = essay(bank, "<p>B</p>", std::nullopt, std::nullopt);
    int ujian = dfx::ujian(bank);
    auto s = dfx::siswa();
    dfx::answer(ujian, s.id, first, R"("x")");
    dfx::answer(ujian, s.id, second, R"("x")");
    standin.pushChat(AiReply::withStatus(500, "down"));
    standin.pushChat(AiReply::completion(R"({"kunci_jawaban": "k", "pembahasan": "p"})"));
    auto r = generate(ujian);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["soal_ids"], (Json{second}));
    EXPECT_EQ(dfx::pool().query("SELECT kunci_jawaban::text FROM soal WHERE id = $1", first)[0][0].optStr(), std::nullopt);
    EXPECT_EQ(check(ujian).json()["missing"].size(), 1u);

    auto noKey = afx::admin(*afx::env().noKey);
    auto refused = noKey.post("/api/admin/koreksi/generate-kunjaw?ujian_id=" + std::to_string(ujian), Json::object());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["error"], "API Key OpenRouter belum dikonfigurasi");
    for (const char* p : {"/api/admin/koreksi/generate-kunjaw", "/api/admin/koreksi/check-kunjaw"}) {
        auto m = std::string(p).find("generate") != std::string::npos ? admin.post(p, Json::object()) : admin.get(p);
        EXPECT_EQ(m.status, 400) << p;
        EXPECT_EQ(m.json()["error"], "ujian_id wajib diisi") << p;
    }
}

// One question, three answers: text with quotes, a line break and markup, an
// emptied answer and a missing one.
TEST_F(KoreksiAI, GradingByQuestion) {
    int bank = dfx::bank({{"essay", 1}});
    int soal = essay(bank, "<p>Jelaskan <strong>fotosintesis</strong></p><ul><li>proses</li></ul>",
                     R"(["klorofil", "cahaya"])", "<p>Reaksi &amp; cahaya</p>");
    int ujian = dfx::ujian(bank);
    auto a = dfx::siswa(), b = dfx::siswa(), c = dfx::siswa();
    dfx::answer(ujian, a.id, soal, storedAnswerText("essay", nlohmann::json("Daun \"hijau\"\nklorofil <b>")));
    dfx::answer(ujian, b.id, soal, R"("")");
    answerNull(ujian, c.id, soal);

    standin.pushChat(AiReply::completion(
        "```json\n"
        R"([{"index":1,"skor":7.125,"alasan":"cukup"},{"index":2,"skor":12,"alasan":"b"},)"
        R"({"index":3,"skor":-1,"alasan":"c"},{"index":0,"skor":5,"alasan":"nol"},{"index":4,"skor":5,"alasan":"lebih"},)"
        R"({"index":1,"skor":5,"alasan":"lagi"}])"
        "\n```"));
    auto r = grade({{"ujian_id", ujian}, {"mode", "soal"}, {"target", std::to_string(soal)}});
    ASSERT_EQ(r.status, 200) << r.body;
    const int ja = answerID(ujian, a.id, soal), jb = answerID(ujian, b.id, soal), jc = answerID(ujian, c.id, soal);
    EXPECT_EQ(r.json(),
              (Json{{"results",
                     {{{"jawaban_id", ja}, {"skor", 7.13}, {"alasan", "cukup"}, {"peserta_hash", label(a.id, ujian)}},
                      {{"jawaban_id", jb}, {"skor", 10.0}, {"alasan", "b"}, {"peserta_hash", label(b.id, ujian)}},
                      {{"jawaban_id", jc}, {"skor", 0.0}, {"alasan", "c"}, {"peserta_hash", label(c.id, ujian)}},
                      {{"jawaban_id", ja}, {"skor", 5.0}, {"alasan", "lagi"}, {"peserta_hash", label(a.id, ujian)}}}},
                    {"model_used", kModel},
                    {"total", 4}}));

    EXPECT_EQ(prompts(), (std::pair<std::string, std::string>{
                             "Kamu adalah penilai essay profesional. Nilai jawaban secara objektif dan konsisten. "
                             "Output HANYA JSON array yang valid, tanpa penjelasan tambahan.",
                             "Soal: Jelaskan fotosintesis \u2022 proses\n"
                             "Kunci Jawaban: klorofil; cahaya\n"
                             "Pembahasan/Referensi: Reaksi &amp; cahaya\n"
                             "Bobot Maksimal: 10\n"
                             "\n"
                             "Nilai 3 jawaban berikut:\n"
                             "1. Daun \"hijau\"\nklorofil <b>\n"
                             "2. (Tidak dijawab)\n"
                             "3. (Tidak dijawab)\n"
                             "\n"
                             "Berikan penilaian dalam format JSON array:\n"
                             R"([{"index":1,"skor":7.50,"alasan":"..."},{"index":2,"skor":4.00,"alasan":"..."},...])"
                             "\n"
                             "Skor antara 0 dan 10 dengan 2 angka desimal. Alasan singkat (maks 100 karakter).\n"
                             "Gunakan bahasa yang sama dengan soal."}));
}

TEST_F(KoreksiAI, GradingLimitIsTheWeight) {
    struct Case {
        std::optional<double> bobot;
        double suggested, expected;
        std::string weightLine;
    } cases[] = {
        {std::nullopt, 12, 10, "Bobot Maksimal: 10\n"},
        {2.5, 3, 2.5, "Bobot Maksimal: 2.5\n"},
        {2.5, 1.234, 1.23, "Bobot Maksimal: 2.5\n"},
        {4, 1.375, 1.38, "Bobot Maksimal: 4\n"},  // a half, exact in binary, goes up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weightLine + std::to_string(c.suggested));
        standin.reset();
        int bank = dfx::bank({{"essay", 1}});
        int soal = essay(bank, "<p>Soal</p>", std::nullopt, std::nullopt, c.bobot);
        int ujian = dfx::ujian(bank);
        auto s = dfx::siswa();
        dfx::answer(ujian, s.id, soal, R"("isi")");
        standin.pushChat(AiReply::completion(Json{{{"index", 1}, {"skor", c.suggested}, {"alasan", "-"}}}.dump()));
        auto r = grade({{"ujian_id", ujian}, {"mode", "soal"}, {"target", std::to_string(soal)}});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["results"][0]["skor"], c.expected);
        EXPECT_NE(prompts().second.find("\n" + c.weightLine + "\n"), std::string::npos) << prompts().second;
    }
}

TEST_F(KoreksiAI, GradingByParticipant) {
    int bank = dfx::bank({{"essay", 2}, {"pg", 1}});
    int e1 = essay(bank, "<p>Pertama</p>", R"(["inti"])", "<em>Rujukan</em>", 2.5);
    int e2 = essay(bank, "Kedua", "[1, 2]", std::nullopt, std::nullopt);
    int pg = dfx::soal(bank);
    int ujian = dfx::ujian(bank);
    auto s = dfx::siswa(), other = dfx::siswa();
    dfx::answer(ujian, s.id, e1, R"("Jawaban \u003csatu\u003e")");
    dfx::answer(ujian, s.id, e2, "[]");
    dfx::answer(ujian, s.id, pg, R"(["a"])");
    dfx::answer(ujian, other.id, e1, R"("lain")");

    std::string lower = label(s.id, ujian);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    standin.pushChat(AiReply::completion(
        R"([{"soal_index":2,"skor":3,"alasan":"x"},{"soal_index":1,"skor":3,"alasan":"y"},{"soal_index":3,"skor":1}])"));
    auto r = grade({{"ujian_id", ujian}, {"mode", "siswa"}, {"target", lower}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"results",
                               {{{"jawaban_id", answerID(ujian, s.id, e2)}, {"skor", 3.0}, {"alasan", "x"}, {"nomor_soal", 2}},
                                {{"jawaban_id", answerID(ujian, s.id, e1)}, {"skor", 2.5}, {"alasan", "y"}, {"nomor_soal", 1}}}},
                              {"model_used", kModel},
                              {"total", 2}}));
    EXPECT_EQ(prompts(), (std::pair<std::string, std::string>{
                             "Kamu adalah penilai essay profesional. Nilai setiap soal secara objektif. Output HANYA "
                             "JSON array yang valid, tanpa penjelasan tambahan.",
                             "Nilai 2 soal essay berikut:\n"
                             "\n"
                             "=== Soal 1 ===\n"
                             "Pertanyaan: Pertama\n"
                             "Kunci Jawaban: inti\n"
                             "Pembahasan: Rujukan\n"
                             "Bobot: 2.5\n"
                             "Jawaban Siswa: Jawaban <satu>\n"
                             "\n"
                             "=== Soal 2 ===\n"
                             "Pertanyaan: Kedua\n"
                             "Bobot: 10\n"
                             "Jawaban Siswa: (Tidak dijawab)\n"
                             "\n"
                             "Berikan penilaian dalam format JSON array:\n"
                             R"([{"soal_index":1,"skor":7.50,"alasan":"..."},{"soal_index":2,"skor":4.00,"alasan":"..."},...])"
                             "\n"
                             "Skor antara 0 dan bobot masing-masing soal, 2 angka desimal. Alasan singkat (maks 100 "
                             "karakter).\n"
                             "Gunakan bahasa yang sama dengan soal."}));
}

TEST_F(KoreksiAI, GradingFailures) {
    int bank = dfx::bank({{"essay", 1}});
    int soal = essay(bank, "<p>Soal</p>", std::nullopt, std::nullopt);
    int ujian = dfx::ujian(bank);
    auto s = dfx::siswa();
    dfx::answer(ujian, s.id, soal, R"("isi")");
    const std::string target = std::to_string(soal);

    struct Case {
        std::string label;
        std::string body;
        int status;
        std::string error;
    } cases[] = {
        {"unreadable", "{mode", 400, "Format request tidak valid"},
        {"target not text", Json{{"ujian_id", ujian}, {"mode", "soal"}, {"target", soal}}.dump(), 400,
         "Format request tidak valid"},
        {"no exam", Json{{"mode", "soal"}, {"target", target}}.dump(), 400, "ujian_id, mode, dan target wajib diisi"},
        {"no target", Json{{"ujian_id", ujian}, {"mode", "soal"}}.dump(), 400,
         "ujian_id, mode, dan target wajib diisi"},
        {"other mode", Json{{"ujian_id", ujian}, {"mode", "kelas"}, {"target", target}}.dump(), 400,
         "mode harus 'soal' atau 'siswa'"},
        {"target abc", Json{{"ujian_id", ujian}, {"mode", "soal"}, {"target", "abc"}}.dump(), 400,
         "target harus berupa soal_id angka untuk mode soal"},
        {"target 0", Json{{"ujian_id", ujian}, {"mode", "soal"}, {"target", "0"}}.dump(), 400,
         "target harus berupa soal_id angka untuk mode soal"},
        {"no question", Json{{"ujian_id", ujian}, {"mode", "soal"}, {"target", "999999999"}}.dump(), 404,
         "Soal tidak ditemukan"},
    };
    for (const auto& c : cases) {
        auto r = admin.request("POST", "/api/admin/koreksi/ai-grade", c.body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, c.status) << c.label << " " << r.body;
        EXPECT_EQ(r.json()["error"], c.error) << c.label;
    }
    auto noKey = afx::admin(*afx::env().noKey);
    auto refused = noKey.post("/api/admin/koreksi/ai-grade", {{"ujian_id", ujian}, {"mode", "soal"}, {"target", target}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["error"], "API Key OpenRouter belum dikonfigurasi");
    EXPECT_TRUE(standin.requests().empty());

    // The model fails, or answers something that is not the list.
    const Json bySoal{{"ujian_id", ujian}, {"mode", "soal"}, {"target", target}};
    const Json bySiswa{{"ujian_id", ujian}, {"mode", "siswa"}, {"target", label(s.id, ujian)}};
    standin.pushChat(AiReply::withStatus(500, "down"));
    auto failed = grade(bySoal);
    EXPECT_EQ(failed.status, 500);
    const std::string failure = failed.json()["error"];
    EXPECT_TRUE(failure.starts_with("AI grading gagal: ") && failure.size() > 18) << failure;

    const std::string prose = "Nilai: " + std::string(300, 'z');
    standin.pushChat(AiReply::completion(prose));
    auto unread = grade(bySoal);
    EXPECT_EQ(unread.status, 500);
    const std::string parseError = unread.json()["error"];
    EXPECT_TRUE(parseError.starts_with("Gagal parse hasil AI: ")) << parseError;
    EXPECT_TRUE(parseError.ends_with(". Response: " + prose.substr(0, 200))) << parseError;

    standin.pushChat(AiReply::completion(prose));
    auto unreadSiswa = grade(bySiswa);
    EXPECT_EQ(unreadSiswa.status, 500);
    const std::string siswaError = unreadSiswa.json()["error"];
    EXPECT_TRUE(siswaError.starts_with("Gagal parse hasil AI: ")) << siswaError;
    EXPECT_EQ(siswaError.find("Response:"), std::string::npos) << siswaError;

    standin.pushChat(AiReply::completion(R"([{"index": 1, "skor": "tujuh"}])"));
    EXPECT_EQ(grade(bySoal).status, 500);

    // Nothing to grade: no call, no total.
    standin.reset();
    const Json empty{{"results", Json::array()}, {"model_used", kModel}};
    for (const Json& body : {Json{{"ujian_id", ujian}, {"mode", "siswa"}, {"target", "ZZZZZZ"}},
                             Json{{"ujian_id", ujian + 1000000}, {"mode", "soal"}, {"target", target}}}) {
        auto r = grade(body);
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json(), empty);
    }
    // Out of reach reads as an exam without essay answers.
    auto guruStaff = afx::staff("guru");
    auto guru = afx::client(*afx::env().server, guruStaff);
    EXPECT_EQ(grade(bySoal, &guru).json(), empty);
    EXPECT_EQ(grade(bySiswa, &guru).json(), empty);
    EXPECT_EQ(guru.get("/api/admin/koreksi/check-kunjaw?ujian_id=" + std::to_string(ujian)).json(),
              (Json{{"all_ready", true}, {"missing", nullptr}}));
    EXPECT_EQ(guru.post("/api/admin/koreksi/generate-kunjaw?ujian_id=" + std::to_string(ujian), Json::object())
                  .json()["updated"],
              0);
    EXPECT_TRUE(standin.requests().empty());
}

}  // namespace
