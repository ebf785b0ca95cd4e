// Question audit pieces without a database: tag stripping, excerpts counted
// in code points, the LaTeX rules, a question's block of the model prompt,
// and the merging of the model's reply.
#include <gtest/gtest.h>

#include "ai/soal_audit.h"

namespace {

// Keeps just the codes, in list order, so a rule table can compare which rules fired and in what
// sequence. An empty list means that nothing fired.
std::vector<std::string> codes(const std::vector<AuditIssue>& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(i.code);
    return out;
}

// A tag or a known entity leaves a gap rather than nothing, then runs of whitespace shrink to one
// space and the ends are trimmed. That is how "&amp;" and "&#39;" vanish between x, y and z, while
// the hexadecimal reference stays as text. A '<' that is never closed is kept.
TEST(AuditSoal, StripHTMLTags) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<p>Hello&nbsp;<b>dunia</b></p>", "Hello dunia"},
        {"  a\n\n\tb  ", "a b"},
        {"x &amp; y &#39; z &#x27; w", "x y z &#x27; w"},
        {"<img src=\"a.png\">", ""},
        {"1 < 2 dan 3 > 2", "1 2"},  // a '<' … '>' stretch reads as a tag
        {"a<b", "a<b"},
    };
    for (const auto& tc : cases) EXPECT_EQ(stripHTMLTags(tc.in), tc.out) << tc.in;
}

TEST(AuditSoal, ExcerptCountsCodePoints) {
    std::string eighty;
    // Each é takes two bytes in UTF-8, so the text is 160 bytes long but 80 code points. A limit
    // counted in bytes would cut it in half.
    for (int i = 0; i < 80; ++i) eighty += "é";
    EXPECT_EQ(auditExcerpt("<p>" + eighty + "</p>", 80), eighty);
    // With 81 code points the first 80 are kept and the dots come on top of the limit, not out of
    // it.
    EXPECT_EQ(auditExcerpt(eighty + "ü", 80), eighty + "...");
    EXPECT_EQ(auditExcerpt("<p>pendek</p>", 80), "pendek");
}

// The lists are compared in order, so a rule that fires earlier must also report earlier. Plain
// parentheses and dollar signs do not count as delimiters, which is why those cases carry
// LATEX_NO_DELIMITER as well. Two prices with dollar signs hold no command and raise nothing.
TEST(AuditSoal, LatexRules) {
    struct Case {
        const char* html;
        std::vector<std::string> codes;
    } cases[] = {
        {"Hitung (\\frac{1}{2}) + 1", {"LATEX_PAREN_WRAP", "LATEX_NO_DELIMITER"}},
        {"(\\alpha) di awal", {"LATEX_PAREN_WRAP", "LATEX_NO_DELIMITER"}},
        {"Nilai $\\sqrt{4}$ adalah", {"LATEX_DOLLAR_SIGN", "LATEX_NO_DELIMITER"}},
        {"Harga $5 dan $10", {}},
        {"\\(x + \\(y\\)", {"LATEX_UNMATCHED_INLINE"}},
        {"\\[x\\] dan \\[y", {"LATEX_UNMATCHED_BLOCK"}},
        {"Hasil \\sqrt{9} adalah", {"LATEX_NO_DELIMITER"}},
        {"Hasil \\(\\sqrt{9}\\) adalah", {}},
        {"Teks \\(\\frac{1}{2}\\) lalu \\sqrt{2}", {}},  // a delimiter anywhere silences the bare-command rule
        {"\\inti bukan perintah", {}},                      // whole words only
        {"<p>\\sqrt</p>", {"LATEX_NO_DELIMITER"}},
        {"ab", {}},                                         // under 3 bytes: nothing to check
    };
    for (const auto& tc : cases) EXPECT_EQ(codes(checkLatexFormat(tc.html)), tc.codes) << tc.html;

    auto unmatched = checkLatexFormat("\\(x + \\(y\\)");
    // Stops the test here if the count is off, because the lines below index the first element.
    ASSERT_EQ(unmatched.size(), 1u);
    EXPECT_EQ(unmatched[0].message,
              "Delimiter LaTeX tidak berpasangan: 2 \"\\(\" dan 1 \"\\)\". Setiap \\( harus memiliki pasangan \\).");
    EXPECT_EQ(unmatched[0].severity, "error");
    EXPECT_EQ(unmatched[0].source, "pre_check");
}

TEST(AuditSoal, PromptBlock) {
    // The options are stored as b, a, z but come out as a, b, and the member z is not listed.
    rawSoal pg{7, "pg", "<p>Ibu kota <b>Indonesia</b>?</p>", R"({"b": "<i>Bandung</i>", "a": "Jakarta", "z": "Z"})",
               R"(["a"])", std::nullopt};
    // The closing b tag turns into a space, hence the gap before the question mark. Each option is
    // followed by its separator, the last one too.
    EXPECT_EQ(buildSoalForAIPrompt(pg),
              "[SOAL_ID:7] Tipe:pg\nPertanyaan: Ibu kota Indonesia ?\nOpsi: a) Jakarta | b) Bandung | \n"
              "Kunci: [\"a\"]\n");

    // Options stored under capitals, as the Word import names them.
    rawSoal imported{8, "pg", "Soal", R"({"A": "satu", "B": "dua", "I": "sembilan"})", R"(["A"])", std::nullopt};
    // Option labels are written in small letters whatever the stored case, while the key is copied
    // as stored. The member "I" is dropped just as "z" was above.
    EXPECT_EQ(buildSoalForAIPrompt(imported),
              "[SOAL_ID:8] Tipe:pg\nPertanyaan: Soal\nOpsi: a) satu | b) dua | \nKunci: [\"A\"]\n");

    // Options whose members are not all texts, and keys that say nothing.
    rawSoal matching{9, "menjodohkan", "Pasangkan", R"({"pernyataan": ["x"], "pilihan": ["y"]})", "[]", std::nullopt};
    EXPECT_EQ(buildSoalForAIPrompt(matching), "[SOAL_ID:9] Tipe:menjodohkan\nPertanyaan: Pasangkan\n");
    // The text "null" in the options or the key counts as absent, so both lines are left out. The
    // question is cut at 300 of its 310 characters.
    rawSoal essay{10, "essay", std::string(310, 'q'), "null", "null", std::nullopt};
    EXPECT_EQ(buildSoalForAIPrompt(essay),
              "[SOAL_ID:10] Tipe:essay\nPertanyaan: " + std::string(300, 'q') + "...\n");

    // One character past the option limit of 80, enough to bring in the dots. The missing key
    // leaves out its line.
    rawSoal longOption{11, "pg", "Soal", "{\"a\": \"" + std::string(81, 'o') + "\"}", std::nullopt, std::nullopt};
    EXPECT_EQ(buildSoalForAIPrompt(longOption),
              "[SOAL_ID:11] Tipe:pg\nPertanyaan: Soal\nOpsi: a) " + std::string(80, 'o') + "... | \n");
}

TEST(AuditSoal, ModelFindingsAreMerged) {
    std::vector<SoalAuditResult> results(2);
    results[0].soalID = 3;
    results[1].soalID = 5;
    // Question 5 already holds a finding from the rules, so the test can tell adding to a list
    // from replacing it.
    results[1].issues.push_back({"warning", "EMPTY_KUNCI_ESSAY", "m", "pre_check"});

    // The reply sits in a Markdown code fence, which has to be taken off before the JSON can be
    // parsed.
    const std::string reply = "```json\n" R"({"results": [
        {"soal_id": 3, "issues": [{"severity": "info", "code": "TYPO", "message": "ketik"},
                                  {"severity": "critical", "code": "WRONG_KEY", "message": "salah"}]},
        {"soal_id": 99, "issues": [{"severity": "error", "code": "WRONG_KEY", "message": "bukan bank ini"}]},
        {"soal_id": 5, "issues": []}]})" "\n```";
    ASSERT_TRUE(parseAIAuditResponse(reply, results));
    ASSERT_EQ(results[0].issues.size(), 2u);
    EXPECT_EQ(results[0].issues[0].severity, "info");
    // "critical" is not among the severities kept as given, so it is lowered to "warning" and the
    // finding itself survives.
    EXPECT_EQ(results[0].issues[1].severity, "warning");
    EXPECT_EQ(results[0].issues[1].code, "WRONG_KEY");
    EXPECT_EQ(results[0].issues[1].source, "ai");
    // The empty list for question 5 leaves the earlier finding in place. Question 99 matches no
    // result, so its finding goes nowhere and the reply is still accepted.
    EXPECT_EQ(results[1].issues.size(), 1u);

    // Refused are plain prose, an object where the list belongs, and an id given as text. A
    // refused reply must add nothing to the results.
    for (const char* bad : {"Maaf, tidak bisa.", R"({"results": {"soal_id": 3}})",
                            R"({"results": [{"soal_id": "3", "issues": []}]})"}) {
        auto before = results;
        EXPECT_FALSE(parseAIAuditResponse(bad, results)) << bad;
        EXPECT_EQ(results[0].issues.size(), before[0].issues.size());
    }
}

TEST(AuditSoal, WorstSeverityDecidesTheCount) {
    auto issue = [](const char* severity) { return AuditIssue{severity, "C", "m", "pre_check"}; };
    // Each question counts once, under its worst finding, ranked error, cannot_check, warning,
    // info. Index 4 gets no issues and is the clean one, so the counts 1 + 1 + 2 + 1 + 1 add up to
    // the total of 6.
    std::vector<SoalAuditResult> results(6);
    results[0].issues = {issue("warning"), issue("cannot_check")};
    results[1].issues = {issue("info"), issue("warning")};
    results[2].issues = {issue("cannot_check"), issue("error")};
    results[3].issues = {issue("info")};
    results[5].issues = {issue("warning")};
    auto s = auditStats(results);
    EXPECT_EQ(s.total, 6);
    EXPECT_EQ(s.errors, 1);
    EXPECT_EQ(s.cannotCheck, 1);
    EXPECT_EQ(s.warnings, 2);
    EXPECT_EQ(s.info, 1);
    EXPECT_EQ(s.clean, 1);
}

}  // namespace
