// The plain text of question HTML, essay keys in prompts, and the reading of
// grading and key replies.
#include <gtest/gtest.h>

#include "ai/essay_grading.h"

namespace {

// Paragraph boundaries become a space, breaks a line feed and list items a bullet. Any other tag
// vanishes without a gap, so "te" and "bal" join. A tag needs at least one character between its
// brackets, which is why "<>" stays, and it runs from the first '<', so "<<b>" goes as one piece.
// Entities are not decoded.
TEST(EssayGrading, StripHTMLSimple) {
    struct Case {
        std::string html, plain;
    } cases[] = {
        {"<p>Satu</p><p>Dua</p>", "Satu Dua"},
        {"a<br>b<br/>c<br />d", "a\nb\nc\nd"},
        {"<ol><li>x</li><li>y</li></ol>", "\u2022 x\n\u2022 y"},
        {"<strong>te</strong><em>bal</em>", "tebal"},
        {"<P>Besar</P>", "Besar"},  // matched case-sensitively, then removed as tags
        {"<span class=\"m\">1 &lt; 2</span>", "1 &lt; 2"},
        {"a <> b", "a <> b"},
        {"x < y", "x < y"},
        {"<<b>c", "c"},
        {"  <p> spasi </p>  ", "spasi"},
        {"<br/ >a", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(stripHTMLSimple(c.html), c.plain) << c.html;
}

TEST(EssayGrading, KeyLineAndAnswers) {
    EXPECT_EQ(essayKeyLine(R"(["a", "b c"])"), "a; b c");
    // One empty key still yields a line, though an empty one; an empty array, a non-array or a
    // single non-string member yields nullopt instead. Callers can tell the two apart.
    EXPECT_EQ(essayKeyLine(R"([""])"), "");
    for (const char* none : {"[]", "null", "\"a\"", "[1]", "[\"a\", 2]", "{"})
        EXPECT_EQ(essayKeyLine(std::string(none)), std::nullopt) << none;
    EXPECT_EQ(essayKeyLine(std::nullopt), std::nullopt);

    EXPECT_EQ(essayAnswerForModel(R"("a\nb \u003c \"c\"")"), "a\nb < \"c\"");
    // Text that does not parse as JSON is taken as the answer itself, while the JSON forms of
    // emptiness below all turn into the fixed "not answered" text.
    EXPECT_EQ(essayAnswerForModel("teks lama tanpa JSON"), "teks lama tanpa JSON");
    for (const char* unanswered : {"", "null", "\"\"", "[]", "[null]", "[\"\"]"})
        EXPECT_EQ(essayAnswerForModel(std::string(unanswered)), "(Tidak dijawab)") << unanswered;
    EXPECT_EQ(essayAnswerForModel(std::nullopt), "(Tidak dijawab)");
    EXPECT_EQ(weightText(10), "10");
    EXPECT_EQ(weightText(2.5), "2.5");
    EXPECT_EQ(weightText(0.25), "0.25");
}

TEST(EssayGrading, KunjawReply) {
    struct Case {
        std::string reply, kunci, pembahasan;
    } cases[] = {
        {R"({"kunci_jawaban": "k", "pembahasan": "p"})", "k", "p"},
        {"```json\n{\"kunci_jawaban\": \"k\"}\n```", "k", ""},
        {"  Prosa saja \n", "", "Prosa saja"},
        {R"({"kunci_jawaban": "", "pembahasan": ""})", "", R"({"kunci_jawaban": "", "pembahasan": ""})"},
        // A member of another type fails the decode; the key read so far stays.
        {R"({"kunci_jawaban": "k", "pembahasan": 5})", "k", R"({"kunci_jawaban": "k", "pembahasan": 5})"},
        {R"(["k"])", "", R"(["k"])"},
        {R"({"kunci_jawaban": "<b onclick=\"x()\">k</b>", "pembahasan": "p<script>x()</script>"})", "<b>k</b>", "p"},
    };
    // When the reply cannot be decoded, or both fields come out empty, the trimmed reply itself
    // becomes the pembahasan. With a key present and pembahasan merely absent, it stays empty.
    // Both fields lose scripting markup, as the last case shows.
    for (const auto& c : cases) {
        auto k = readKunjawReply(c.reply);
        EXPECT_EQ(k.kunci, c.kunci) << c.reply;
        EXPECT_EQ(k.pembahasan, c.pembahasan) << c.reply;
    }
    // The key is stored as a one-element JSON array. Double quotes turn into single ones, while
    // the backslash and line feed are escaped the JSON way.
    EXPECT_EQ(kunjawKeyJSON("a \"b\" \\ c\nd"), R"(["a 'b' \\ c\nd"])");
}

TEST(EssayGrading, GradeReplyAndScore) {
    auto ok = parseGradeReply(R"([{"index": 2, "skor": 1.5, "alasan": "x"}, {"index": 1}])", "index");
    ASSERT_TRUE(ok.items);
    // The size must be settled before the elements are indexed, so this check aborts the test on
    // failure.
    ASSERT_EQ(ok.items->size(), 2u);
    EXPECT_EQ((*ok.items)[0].index, 2);
    EXPECT_EQ((*ok.items)[0].skor, 1.5);
    EXPECT_EQ((*ok.items)[1].alasan, "");
    EXPECT_EQ(parseGradeReply(R"([{"soal_index": 3}])", "soal_index").items->at(0).index, 3);
    // One unusable element refuses the whole reply: items stays empty and error is filled, even
    // where the brackets are well formed.
    for (const char* bad : {"Maaf", "{\"index\": 1}", "[{\"index\": \"1\"}]", "[{\"skor\": \"7\"}]", "[1]", "[{"}) {
        auto r = parseGradeReply(bad, "index");
        EXPECT_FALSE(r.items) << bad;
        EXPECT_FALSE(r.error.empty()) << bad;
    }
    // The score is limited to 0..bobot and rounded to two decimals. 7.125 is exact in binary, so
    // it is a true tie and shows that halves go up to 7.13; 12 of 10 becomes 10 and -1 becomes 0.
    struct Case {
        double skor, bobot, expected;
    } cases[] = {{7.125, 10, 7.13}, {12, 10, 10}, {-1, 10, 0}, {3, 2.5, 2.5}, {1.234, 2.5, 1.23}, {0, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(gradeScore(c.skor, c.bobot), c.expected) << c.skor << " / " << c.bobot;
}

}  // namespace
