// Question audit through the real server: the rule findings of a bank of
// awkward questions, access, and the AI stage against the stand-in.
#include <gtest/gtest.h>

#include "ai_fixtures.h"

namespace {

using afx::Json;
using kt::AiReply;

// A question of any type with stored JSON as given (nullopt = NULL).
int question(int bank, const std::string& tipe, const std::string& text, std::optional<std::string> opsi,
             std::optional<std::string> kunci, std::optional<std::string> pembahasan = std::nullopt) {
    // A nullopt is stored as SQL NULL, while the text "null" becomes a JSON null inside the
    // column; the audit has to cope with both. The text must be valid JSON, or the jsonb cast
    // fails the insert.
    return bfx::pool()
        .query("INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, pembahasan, is_active, "
               "created_at, updated_at) VALUES ($1, $2, 1, $3, $4::jsonb, $5::jsonb, $6, true, NOW(), NOW()) "
               "RETURNING id",
               bank, tipe, text, opsi, kunci, pembahasan)[0][0]
        .asInt();
}

const char* kAB = R"({"a": "satu", "b": "dua"})";

// The codes are compared in order and with repeats, so a code found twice must be listed twice.
struct Expect {
    std::string label;
    std::vector<std::string> codes;
};

// A bank holding the awkward cases, with the codes each must show.
struct AwkwardBank {
    int id = 0;
    // Runs parallel to expected: entry i of both lists describes the question inserted as number i
    // + 1, and the test matches results by that position.
    std::vector<int> soalIDs;
    std::vector<Expect> expected;

    explicit AwkwardBank(int owner) : id(bfx::bank(owner)) {
        // Inserting the question and noting its expectation in one step keeps the two lists the
        // same length and in the same order.
        auto add = [&](std::string label, std::vector<std::string> codes, const std::string& tipe,
                       const std::string& text, std::optional<std::string> opsi, std::optional<std::string> kunci,
                       std::optional<std::string> pembahasan = std::nullopt) {
            soalIDs.push_back(question(id, tipe, text, opsi, kunci, pembahasan));
            expected.push_back({std::move(label), std::move(codes)});
        };
        // Nothing is left once the markup is removed. Options and key are in order, so this is the
        // single finding.
        add("image only", {"MEDIA_ONLY"}, "pg", "<p><img src=\"/storage/1/a.png\"></p>", kAB, R"(["a"])");
        add("clean", {}, "pg", "<p>Hasil \\(\\sqrt{9}\\) adalah</p>", kAB, R"(["b"])");
        // Plain parentheses around a command give two findings: the wrong wrapping, and the
        // command standing outside a proper delimiter.
        add("paren wrap", {"LATEX_PAREN_WRAP", "LATEX_NO_DELIMITER"}, "pg", "Hitung (\\frac{1}{2}) + 1", kAB,
            R"(["a"])");
        add("dollar", {"LATEX_DOLLAR_SIGN", "LATEX_NO_DELIMITER"}, "pg", "Nilai $\\sqrt{4}$ adalah", kAB, R"(["a"])");
        // Two openers against one closer. The text has delimiters and no bare command, so the
        // missing-delimiter code does not join in.
        add("unpaired", {"LATEX_UNMATCHED_INLINE"}, "pg", "Jika \\(x + \\(y\\) maka", kAB, R"(["a"])");
        add("bare command", {"LATEX_NO_DELIMITER"}, "pg", "Hasil \\sqrt{9} adalah", kAB, R"(["a"])");
        // The key is matched with regard to case: "a" is not among "A" and "B".
        add("capital options", {"KUNCI_NOT_IN_OPSI"}, "pg", "Pilih yang benar", R"({"A": "satu", "B": "dua"})",
            R"(["a"])");
        add("pgk single key", {"PGK_SINGLE_KUNCI"}, "pgk", "Pilih semua yang benar", kAB, R"(["a"])");
        // Each foreign key gives its own finding, here for "x" and "y", while "a" between them
        // passes.
        add("pgk foreign keys", {"KUNCI_NOT_IN_OPSI", "KUNCI_NOT_IN_OPSI"}, "pgk", "Pilih semua yang benar", kAB,
            R"(["x", "a", "y"])");
        add("essay empty key", {"EMPTY_KUNCI_ESSAY"}, "essay", "Jelaskan fotosintesis", std::nullopt, "[]");
        // A JSON null counts as an empty key just like the empty list above, and isian shares the
        // code used for essay.
        add("isian null key", {"EMPTY_KUNCI_ESSAY"}, "isian", "Ibu kota Jawa Barat", std::nullopt, "null");
        // With no key at all, this type gets the general code and not the essay one.
        add("true/false no key", {"EMPTY_KUNCI"}, "benar", "Bumi itu bulat", std::nullopt, std::nullopt);
        // The key "a" cannot be found in options that do not exist, yet the missing options are
        // the one thing reported.
        add("pg without options", {"EMPTY_OPSI"}, "pg", "Soal tanpa opsi", std::nullopt, R"(["a"])");
        add("pg empty options and key", {"EMPTY_KUNCI", "EMPTY_OPSI"}, "pg", "Soal kosong", "{}", "[]");
        // Two keys stand against three statements; the counts are what differ, since both keys do
        // occur among the choices.
        add("matching mismatch", {"MENJODOHKAN_MISMATCH"}, "menjodohkan", "Pasangkan",
            R"({"pernyataan": ["a", "b", "c"], "pilihan": ["x", "y"]})", R"(["x", "y"])");
        // The question text has no LaTeX, so both codes can come from the explanation alone, which
        // is checked by the same rules.
        add("explanation latex", {"LATEX_DOLLAR_SIGN", "LATEX_NO_DELIMITER"}, "essay", "Hitung setengah dari dua",
            std::nullopt, R"(["1"])", "<p>Karena $\\frac{2}{2}$</p>");
        // A question without text still has its key checked, so a second finding follows the
        // first.
        add("media-only essay without key", {"MEDIA_ONLY", "EMPTY_KUNCI_ESSAY"}, "essay", "<audio src=\"a.mp3\">",
            std::nullopt, std::nullopt);
    }
};

// Keeps order and repeats, which lets the tests pin the order in which the rules report.
std::vector<std::string> codesOf(const Json& result) {
    std::vector<std::string> out;
    for (const auto& i : result["issues"]) out.push_back(i["code"]);
    return out;
}

// Gives the first issue with the code, or null if there is none. The pointer leads into result, so
// result must outlive it.
const Json* issueOf(const Json& result, const std::string& code) {
    for (const auto& i : result["issues"])
        if (i["code"] == code) return &i;
    return nullptr;
}

class AuditSoal : public ::testing::Test {
protected:
    void SetUp() override { afx::env().standin.reset(); }
    kt::AiStandin& standin = afx::env().standin;
    // GoogleTest builds a new fixture object for each test, so each one gets its own teacher.
    afx::Staff owner = afx::staff("guru");
    std::string path(int bank) { return "/api/admin/banksoal/" + std::to_string(bank) + "/soal/audit"; }
};

TEST_F(AuditSoal, RuleFindingsWithoutKey) {
    AwkwardBank bank(owner.id);
    auto r = afx::client(*afx::env().noKey, owner).post(path(bank.id), Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["model_used"], "");
    // ASSERT stops the test here on a wrong count, because the loop and the fixed positions below
    // index into the results.
    ASSERT_EQ(j["results"].size(), bank.expected.size());
    for (std::size_t i = 0; i < bank.expected.size(); ++i) {
        const auto& res = j["results"][i];
        EXPECT_EQ(res["soal_id"], bank.soalIDs[i]) << bank.expected[i].label;
        // The position shown to the user starts at 1, while the list index starts at 0.
        EXPECT_EQ(res["nomor"], i + 1);
        EXPECT_EQ(codesOf(res), bank.expected[i].codes) << bank.expected[i].label;
        for (const auto& issue : res["issues"]) EXPECT_EQ(issue["source"], "pre_check");
    }
    const auto& rs = j["results"];
    EXPECT_EQ(rs[0]["issues"][0],
              (Json{{"severity", "cannot_check"},
                    {"code", "MEDIA_ONLY"},
                    {"message", "Soal tidak memiliki teks (kemungkinan hanya berisi gambar/audio). Verifikasi manual "
                                "diperlukan."},
                    {"source", "pre_check"}}));
    EXPECT_EQ(rs[0]["pertanyaan_excerpt"], "");
    // The excerpt loses the paragraph tags but keeps the LaTeX delimiters and commands as written.
    EXPECT_EQ(rs[1]["pertanyaan_excerpt"], "Hasil \\(\\sqrt{9}\\) adalah");
    EXPECT_EQ((*issueOf(rs[4], "LATEX_UNMATCHED_INLINE"))["message"],
              "Delimiter LaTeX tidak berpasangan: 2 \"\\(\" dan 1 \"\\)\". Setiap \\( harus memiliki pasangan \\).");
    EXPECT_EQ((*issueOf(rs[6], "KUNCI_NOT_IN_OPSI"))["message"],
              "Kunci jawaban \"a\" tidak ditemukan dalam opsi yang tersedia.");
    EXPECT_EQ((*issueOf(rs[7], "PGK_SINGLE_KUNCI"))["severity"], "warning");
    EXPECT_EQ((*issueOf(rs[9], "EMPTY_KUNCI_ESSAY"))["message"],
              "Kunci jawaban / poin penilaian belum diisi untuk soal ESSAY.");
    EXPECT_EQ((*issueOf(rs[10], "EMPTY_KUNCI_ESSAY"))["message"],
              "Kunci jawaban / poin penilaian belum diisi untuk soal ISIAN.");
    EXPECT_EQ((*issueOf(rs[12], "EMPTY_OPSI"))["message"], "Soal PG tidak memiliki opsi jawaban.");
    EXPECT_EQ((*issueOf(rs[14], "MENJODOHKAN_MISMATCH"))["message"],
              "Soal Menjodohkan: jumlah kunci (2) tidak sesuai jumlah pernyataan (3).");

    // Worst severity per question: 11 with an error, 2 that cannot be checked
    // (one of them also has a warning), 3 warnings only, 1 clean.
    EXPECT_EQ(j["stats"], (Json{{"total", 17}, {"errors", 11}, {"warnings", 3}, {"info", 0}, {"cannot_check", 2},
                                {"clean", 1}}));
    EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AuditSoal, ModelFindingsAreMergedIntoTheRuleFindings) {
    int bank = bfx::bank(owner.id);
    int media = question(bank, "pg", "<img src=\"a.png\">", kAB, R"(["a"])");
    // The key "A" matches the capital option, so the rules find nothing and both issues on this
    // question come from the model. In the prompt the bold tags turn into spaces, which leaves
    // "Indonesia ?" with a gap.
    int capital = question(bank, "pg", "<p>Ibu kota <b>Indonesia</b>?</p>", R"({"A": "Jakarta", "B": "Bandung"})",
                           R"(["A"])");
    // The entity is dropped from the prompt and the spaces around it close up, giving "Jelaskan
    // uraikan".
    int essay = question(bank, "essay", "Jelaskan &amp; uraikan", std::nullopt, R"(["poin"])");

    // The reply mixes usable and awkward entries: two issues of different severity on one
    // question, a severity "fatal" that the audit does not know, and a question id that is not in
    // the bank.
    Json reply = {{"results",
                   {{{"soal_id", capital},
                     {"issues",
                      {{{"severity", "info"}, {"code", "TYPO"}, {"message", "ketik"}},
                       {{"severity", "warning"}, {"code", "AMBIGUOUS"}, {"message", "ganda"}}}}},
                    {{"soal_id", essay}, {"issues", {{{"severity", "fatal"}, {"code", "POOR_KUNCI"}, {"message", "x"}}}}},
                    {{"soal_id", 999999}, {"issues", {{{"severity", "error"}, {"code", "WRONG_KEY"}, {"message", "y"}}}}}}}};
    // The JSON is wrapped in a Markdown code fence, which has to be removed before it can be
    // parsed.
    standin.pushChat(AiReply::completion("```json\n" + reply.dump() + "\n```"));

    auto r = afx::client(*afx::env().server, owner).post(path(bank), Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["model_used"], "google/gemini-2.5-flash-lite");
    // Three results for three questions: the entry for id 999999 is dropped and does not add a
    // result.
    ASSERT_EQ(j["results"].size(), 3u);
    EXPECT_EQ(codesOf(j["results"][0]), std::vector<std::string>{"MEDIA_ONLY"});
    EXPECT_EQ(j["results"][1]["issues"],
              (Json{{{"severity", "info"}, {"code", "TYPO"}, {"message", "ketik"}, {"source", "ai"}},
                    {{"severity", "warning"}, {"code", "AMBIGUOUS"}, {"message", "ganda"}, {"source", "ai"}}}));
    // The unknown severity "fatal" is turned into a warning instead of losing the issue.
    EXPECT_EQ(j["results"][2]["issues"][0]["severity"], "warning");
    // Each question counts once, by its worst issue: the one with an info and a warning adds to
    // warnings, so info stays 0. With the essay that makes 2 warnings, and the image question is
    // the one that cannot be checked.
    EXPECT_EQ(j["stats"], (Json{{"total", 3}, {"errors", 0}, {"warnings", 2}, {"info", 0}, {"cannot_check", 1},
                                {"clean", 0}}));

    auto reqs = standin.requests();
    // Both questions that have text travel in a single request.
    ASSERT_EQ(reqs.size(), 1u);
    auto sent = reqs[0].json();
    EXPECT_EQ(sent["model"], "google/gemini-2.5-flash-lite");
    EXPECT_EQ(sent["temperature"], 0.1);
    EXPECT_EQ(sent["max_tokens"], 8000);
    EXPECT_EQ(reqs[0].header("X-Title"), "Kelvara Koreksi Essay");
    EXPECT_NE(sent["messages"][0]["content"].get<std::string>().find("SOAL_ID"), std::string::npos);
    // The image-only question stays out; capital options are shown as a) b).
    EXPECT_EQ(sent["messages"][1]["content"],
              "[SOAL_ID:" + std::to_string(capital) +
                  "] Tipe:pg\nPertanyaan: Ibu kota Indonesia ?\nOpsi: a) Jakarta | b) Bandung | \n"
                  "Kunci: [\"A\"]\n\n---\n[SOAL_ID:" +
                  std::to_string(essay) + "] Tipe:essay\nPertanyaan: Jelaskan uraikan\nKunci: [\"poin\"]\n");
    (void)media;
}

TEST_F(AuditSoal, ModelOrderAndFailures) {
    int bank = bfx::bank(owner.id);
    // The rules find nothing wrong with this question, so it stays clean in each case below,
    // whatever the model stage does.
    question(bank, "essay", "Jelaskan fotosintesis", std::nullopt, R"(["poin"])");
    auto c = afx::client(*afx::env().server, owner);
    // Lists the models in the order they were asked, which shows both the fallback order and where
    // it stopped.
    auto models = [&] {
        std::vector<std::string> out;
        for (const auto& r : standin.requests()) out.push_back(r.json()["model"]);
        return out;
    };
    // Replies are handed out one per attempt. A 503, 500, 429 or empty completion moves on to the
    // next model, while 401 and 402 end the stage, since another model would meet the same key and
    // credit. Prose instead of JSON counts as an answer, so that model is still named. If no model
    // answers, model_used is "pre_check_only".
    struct Case {
        std::string label;
        std::vector<AiReply> replies;
        std::string modelUsed;
        std::vector<std::string> tried;
    } cases[] = {
        {"second model answers",
         {AiReply::withStatus(503, "busy"), AiReply::completion(R"({"results": []})")},
         "openai/gpt-oss-120b",
         {"google/gemini-2.5-flash-lite", "openai/gpt-oss-120b"}},
        {"unreadable reply still names the model", {AiReply::completion("Maaf, saya tidak bisa.")},
         "google/gemini-2.5-flash-lite", {"google/gemini-2.5-flash-lite"}},
        {"refused key stops", {AiReply::withStatus(401, "no")}, "pre_check_only", {"google/gemini-2.5-flash-lite"}},
        {"missing credit stops", {AiReply::withStatus(503, "busy"), AiReply::serviceError(402, "no credit")},
         "pre_check_only", {"google/gemini-2.5-flash-lite", "openai/gpt-oss-120b"}},
        {"every model fails",
         {AiReply::withStatus(500, "x"), AiReply::withStatus(429, "x"), AiReply::completion(""),
          AiReply::serviceError(500, "x")},
         "pre_check_only",
         {"google/gemini-2.5-flash-lite", "openai/gpt-oss-120b", "qwen/qwen3.5-flash-02-23", "deepseek/deepseek-v3.2"}},
    };
    for (auto& tc : cases) {
        // Starts each case with an empty queue and request list; otherwise the models tried in the
        // case before would be counted again.
        standin.reset();
        for (auto& r : tc.replies) standin.pushChat(r);
        auto r = c.post(path(bank), Json::object());
        ASSERT_EQ(r.status, 200) << tc.label << r.body;
        EXPECT_EQ(r.json()["model_used"], tc.modelUsed) << tc.label;
        EXPECT_EQ(models(), tc.tried) << tc.label;
        // A failed model stage does not spoil the audit: the status stays 200 and the rule results
        // are still delivered.
        EXPECT_EQ(r.json()["stats"]["clean"], 1) << tc.label;
    }
}

TEST_F(AuditSoal, NoModelCallWithoutQuestionsWithText) {
    int bank = bfx::bank(owner.id);
    question(bank, "pg", "<img src=\"a.png\">", kAB, R"(["a"])");
    auto r = afx::client(*afx::env().server, owner).post(path(bank), Json::object());
    ASSERT_EQ(r.status, 200);
    // An empty name means that no model was asked, as opposed to "pre_check_only", where the
    // attempts failed. This server does have a key, so it is the lack of text that prevents the
    // call.
    EXPECT_EQ(r.json()["model_used"], "");
    EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AuditSoal, Access) {
    int bank = bfx::bank(owner.id);
    question(bank, "essay", "Jelaskan fotosintesis", std::nullopt, R"(["poin"])");
    // A borrowed pointer; the environment keeps ownership of the server.
    auto server = afx::env().noKey.get();

    auto stranger = afx::client(*server, afx::staff("guru"));
    auto r = stranger.post(path(bank), Json::object());
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json(), (Json{{"error", "Akses ditolak"}}));
    // The operator role gives no access to a bank that belongs to someone else.
    EXPECT_EQ(afx::client(*server, afx::staff("operator")).post(path(bank), Json::object()).status, 403);

    auto collaborator = afx::staff("guru");
    // Sharing the bank is what lets this second teacher in; the stranger above has the same role
    // and is refused.
    bfx::share(bank, collaborator.id);
    EXPECT_EQ(afx::client(*server, collaborator).post(path(bank), Json::object()).status, 200);
    EXPECT_EQ(afx::client(*server, owner).post(path(bank), Json::object()).status, 200);
    EXPECT_EQ(afx::admin(*server).post(path(bank), Json::object()).status, 200);
    // This client carries no token, so it gets 401, not the 403 of a known user without rights.
    EXPECT_EQ(server->client().post(path(bank), Json::object()).status, 401);

    // An admin auditing a bank that does not exist: an empty audit, even with a key.
    for (auto* s : {afx::env().noKey.get(), afx::env().server.get()}) {
        auto missing = afx::admin(*s).post(path(999999), Json::object());
        ASSERT_EQ(missing.status, 200);
        // All counters are present as zeros and the status is 200, so a caller can read the reply
        // like any other audit.
        EXPECT_EQ(missing.json(), (Json{{"results", Json::array()},
                                        {"stats", {{"total", 0}, {"errors", 0}, {"warnings", 0}, {"info", 0},
                                                   {"cannot_check", 0}, {"clean", 0}}},
                                        {"model_used", ""}}));
    }
    EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AuditSoal, TheKeyStaysOutOfLogsAndReplies) {
    int bank = bfx::bank(owner.id);
    question(bank, "essay", "Jelaskan fotosintesis", std::nullopt, R"(["poin"])");
    // The provider's error text repeats the key, so passing that text on unfiltered to a log or a
    // reply would expose it. The 500 leads to a second model, whose 401 ends the stage.
    standin.pushChat(AiReply::withStatus(500, std::string("echo ") + afx::kApiKey));
    standin.pushChat(AiReply::withStatus(401, "no"));
    auto r = afx::client(*afx::env().server, owner).post(path(bank), Json::object());
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find(afx::kApiKey), std::string::npos);
    EXPECT_EQ(afx::env().server->output().find(afx::kApiKey), std::string::npos);
    EXPECT_EQ(afx::env().server->errors().find(afx::kApiKey), std::string::npos);
    // Shows that the failure was in fact logged; without this, the searches above would also pass
    // on a server that logs nothing.
    EXPECT_NE(afx::env().server->errors().find("[Audit Soal] Model google/gemini-2.5-flash-lite failed"),
              std::string::npos);
}

}  // namespace
