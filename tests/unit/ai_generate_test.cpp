// Generation rules without a server: option keys and explanation rule of the
// system prompt, the user prompt's lines, the model order, the per-model
// time-out and the 500 message per error-type word.
#include <gtest/gtest.h>

#include "ai/ai_client.h"
#include "ai/generation.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The check does not stop the test, so a refused body falls back to a default request instead of
// reading an empty optional.
GenerateRequest request(Json body) {
    auto r = generateRequestFromJson(body);
    EXPECT_TRUE(r) << body.dump();
    return r.value_or(GenerateRequest{});
}

// Moves on by one character after a match, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

TEST(AiGenerate, OptionCountIsClamped) {
    // Zero means not given and becomes 5; any other number is forced into 3 to 10, so 2 and -4
    // both give 3 and 15 gives 10. The key list must grow with it, up to the letter j for 10.
    struct Case {
        long long sent;
        int used;
        const char* keys;
    } cases[] = {{0, 5, "a, b, c, d, e"},
                 {2, 3, "a, b, c"},
                 {-4, 3, "a, b, c"},
                 {4, 4, "a, b, c, d"},
                 {15, 10, "a, b, c, d, e, f, g, h, i, j"}};
    for (const auto& tc : cases) {
        EXPECT_EQ(clampJumlahOpsi(tc.sent), tc.used) << tc.sent;
        std::string prompt = buildSystemPrompt(clampJumlahOpsi(tc.sent), false);
        // Slots 1 and 3: the pg and pgk option keys.
        EXPECT_EQ(count(prompt, std::string("dengan key ") + tc.keys + ", contoh"), 2u) << tc.sent;
    }
}

TEST(AiGenerate, ExplanationRuleFillsTheFourTypeBlocks) {
    const std::string with = buildSystemPrompt(5, true);
    const std::string without = buildSystemPrompt(5, false);
    // The rule is written once per question type block, hence the count of 4. The opposite wording
    // must be gone entirely, or the model would receive contradictory instructions.
    EXPECT_EQ(count(with, "- \"pembahasan\": string HTML berisi penjelasan jawaban yang benar, gunakan tag <p>. Buat "
                          "penjelasan yang jelas dan edukatif."),
              4u);
    EXPECT_EQ(count(with, "null (tidak perlu pembahasan)"), 0u);
    EXPECT_EQ(count(without, "- \"pembahasan\": null (tidak perlu pembahasan)"), 4u);
    EXPECT_NE(with.find("{\"soal\": [...]}"), std::string::npos);
    EXPECT_NE(with.find("[⚠️ TAMBAHKAN GAMBAR DI SINI: {deskripsi gambar}]"), std::string::npos);
}

TEST(AiGenerate, UserPromptLines) {
    auto full = request({{"mapel", "Matematika"},
                         {"bab", "Pecahan"},
                         {"materi", "Penjumlahan"},
                         {"jumlah", {{"pg", 3}, {"matriks", 2}, {"essay", 1}, {"pgk", 0}}},
                         {"tingkat_kesulitan", "sulit"},
                         {"prompt_khusus", "Gunakan konteks pasar"}});
    // The total is 3 + 2 + 1 + 0 = 6, matriks included. The prompt below lists only pg and essay,
    // because matriks has no line of its own and a type with count zero is left out.
    EXPECT_EQ(full.total(), 6);
    EXPECT_EQ(buildUserPrompt(full, 4),
              "Mata Pelajaran: Matematika\n"
              "Bab: Pecahan\n"
              "Materi: Penjumlahan\n"
              "Jumlah soal yang dibutuhkan:\n"
              "- Pilihan Ganda: 3 soal\n"
              "- Essay: 1 soal\n"
              "Tingkat Kesulitan: sulit\n"
              "Jumlah opsi untuk PG/PGK: 4 opsi\n"
              "\nInstruksi Tambahan: Gunakan konteks pasar\n"
              "\nBuatkan soal sesuai spesifikasi di atas. Output dalam format JSON yang valid.");

    // Counted toward the total, but no described type: no count block.
    auto matriks = request({{"mapel", "IPA"}, {"jumlah", {{"matriks", 3}}}, {"tingkat_kesulitan", "campuran"}});
    EXPECT_EQ(matriks.total(), 3);
    EXPECT_EQ(buildUserPrompt(matriks, 5),
              "Mata Pelajaran: IPA\n"
              "Tingkat Kesulitan: campuran (variasikan antara mudah, sedang, sulit)\n"
              "Jumlah opsi untuk PG/PGK: 5 opsi\n"
              "\nBuatkan soal sesuai spesifikasi di atas. Output dalam format JSON yang valid.");
}

TEST(AiGenerate, RequestBodiesOfTheWrongShapeAreRefused) {
    // Every text breaks the expected type in one place: the body itself, a text field, the counts
    // object, a single count, the option count or the flag. Numbers in quotes and fractions are
    // refused, not converted.
    for (const char* text : {R"([])", R"("x")", R"({"mapel": 5})", R"({"jumlah": [1]})", R"({"jumlah": {"pg": "3"}})",
                             R"({"jumlah": {"pg": 1.5}})", R"({"jumlah_opsi": "5"})", R"({"free_models_only": "yes"})"})
        EXPECT_FALSE(generateRequestFromJson(Json::parse(text))) << text;
    // Negative counts are added as they are, so 5 and -5 cancel out to 0.
    EXPECT_EQ(request({{"jumlah", {{"pg", 5}, {"essay", -5}}}}).total(), 0);
    // Adding 1 to the largest 64-bit value must not wrap round to a negative total, which would
    // slip under an upper limit.
    EXPECT_GT(request({{"jumlah", {{"pg", 9223372036854775807LL}, {"essay", 1}}}}).total(), 30);
}

TEST(AiGenerate, ModelOrder) {
    const auto& fb = modelFallbacks;
    ASSERT_EQ(fb.size(), 4u);
    // Fetching the free list costs a request, so this callback fails the test if it is called when
    // free models were not asked for.
    auto noFree = []() -> std::vector<std::string> {
        ADD_FAILURE() << "free list asked for";
        return {};
    };
    // The chosen model goes first, or the default when none is chosen, and the fallbacks follow in
    // their own order without repeating it. With fb[1] chosen the rest is fb[0], fb[2], fb[3]; a
    // model from outside the list is put before all four. With neither given, the fallbacks stand
    // alone.
    struct Case {
        Json body;
        std::string defaultModel;
        std::vector<std::string> order;
    } cases[] = {
        {{{"model", fb[1]}}, "", {fb[1], fb[0], fb[2], fb[3]}},
        {{{"model", "vendor/own"}}, fb[0], {"vendor/own", fb[0], fb[1], fb[2], fb[3]}},
        {Json::object(), fb[3], {fb[3], fb[0], fb[1], fb[2]}},
        {Json::object(), "", {fb[0], fb[1], fb[2], fb[3]}},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(generationModels(request(tc.body), tc.defaultModel, noFree), tc.order) << tc.body.dump();

    // Free models only: the list as given (the handler cuts it to five, or
    // falls back to the built-in ones); the chosen model is ignored.
    auto free = request({{"free_models_only", true}, {"model", fb[1]}});
    EXPECT_EQ(generationModels(free, fb[0], [] { return builtinFreeModels; }), builtinFreeModels);
    EXPECT_EQ(builtinFreeModels.size(), 4u);
}

TEST(AiGenerate, TimeOutGrowsWithTheQuestions) {
    // One minute per question with a floor of one minute, so 0 and 1 give the same limit and 5
    // gives 300 seconds.
    EXPECT_EQ(generationTimeout(0), 60s);
    EXPECT_EQ(generationTimeout(1), 60s);
    EXPECT_EQ(generationTimeout(5), 300s);
    EXPECT_EQ(generationTimeout(30), 1800s);
}

TEST(AiGenerate, FailureMessagePerWord) {
    // Five questions give 300 seconds, which the timeout message prints as "5m0s".
    const auto t5 = generationTimeout(5);
    // The http_error, parse_error and model_error messages repeat the error text. The timeout
    // message uses the duration passed in, while rate_limit and empty_response give fixed advice
    // and leave the error text out. An empty word gets the general sentence.
    struct Case {
        const char* word;
        const char* error;
        const char* message;
    } cases[] = {
        {"timeout", "timeout setelah 5m0s",
         "Timeout: AI tidak merespons dalam 5m0s. Coba kurangi jumlah soal atau ganti model."},
        {"http_error", "server OpenRouter sedang tidak tersedia (503)",
         "Koneksi ke OpenRouter gagal: server OpenRouter sedang tidak tersedia (503)"},
        {"rate_limit", "rate limit (429)",
         "Model AI sedang sibuk / rate limit. Coba lagi dalam beberapa menit atau pilih model lain."},
        {"parse_error", "gagal parse response OpenRouter: x", "AI merespons tapi format output tidak valid: gagal parse "
                                                              "response OpenRouter: x"},
        {"empty_response", "respons AI kosong",
         "AI merespons tapi tidak menghasilkan soal apapun. Coba ubah materi atau prompt khusus."},
        {"model_error", "error dari model (500): boom", "Generate soal gagal: error dari model (500): boom"},
        {"", "", "Semua model AI gagal menghasilkan soal."},
    };
    for (const auto& tc : cases) EXPECT_EQ(generationFailureMessage(tc.word, tc.error, t5), tc.message) << tc.word;
}

}  // namespace
