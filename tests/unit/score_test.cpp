// Answer text and judging: the compact JSON of stored answers, the canonical
// and normalised text, compareArrays, damerauLevenshtein, judging and partial
// points of every question type, and the arithmetic of an attempt's score.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "exam/answer_text.h"
#include "exam/score_engine.h"
#include "util/unicode_text.h"

using nlohmann::json;

namespace {
// Throws on malformed text, unlike decodeStoredJson, whose result for bad input prints as <nil>.
// Use it just for literals known to be valid.
json J(const char* text) { return json::parse(text); }
}  // namespace

// Digits are the fewest that read back to the same double, hence 0.30000000000000004 for 0.1 +
// 0.2. In these cases the exponent form starts at one million and below 0.0001, and the exponent
// has at least two digits: 999999 stays plain, 1000000 becomes 1e+06.
TEST(CanonicalNumber, PlainAndExponentForms) {
    struct Case {
        double in;
        const char* out;
    } cases[] = {
        {3, "3"},
        {2.5, "2.5"},
        {-2.5, "-2.5"},
        {0, "0"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-0.00001, "-1e-05"},
        {1.5e-7, "1.5e-07"},
        {100000, "100000"},
        {999999, "999999"},
        {123456.7, "123456.7"},
        {1000000, "1e+06"},
        {1234567, "1.234567e+06"},
        {1e21, "1e+21"},
        {1e100, "1e+100"},
        {12345678901234567890.0, "1.2345678901234567e+19"},
    };
    for (const Case& c : cases) EXPECT_EQ(canonicalNumber(c.in), c.out) << c.out;
}

// Strings are written without quotes, list items are parted by a space, and objects become
// map[...] with sorted keys. Numbers follow canonicalNumber, so the stored 2.50 gives 2.5 and
// 12345678 gives 1.2345678e+07.
TEST(CanonicalText, DecodedValues) {
    struct Case {
        const char* stored;
        const char* out;
    } cases[] = {
        {R"("c")", "c"},
        {R"(["c"])", "[c]"},
        {R"([["a","b"],["c"]])", "[[a b] [c]]"},
        {R"({"b":1,"a":"x"})", "map[a:x b:1]"},
        {R"({"k":[1000000, 2.50]})", "map[k:[1e+06 2.5]]"},
        {R"([1, 2.50, true, false, null])", "[1 2.5 true false <nil>]"},
        {"[]", "[]"},
        {"{}", "map[]"},
        {"null", "<nil>"},
        {"12345678", "1.2345678e+07"},
        {R"("  spaced  ")", "  spaced  "},
        {"not json", "<nil>"},
        {"", "<nil>"},
        {R"(["a"] trailing)", "<nil>"},
        {"1e999", "<nil>"},
        {R"([{"z":null,"a":[]}])", "[map[a:[] z:<nil>]]"},
    };
    // Text that can't be decoded gives the same <nil> as a stored null. That covers the empty
    // string, trailing text after a valid value, and a number too large for a double such as
    // 1e999.
    for (const Case& c : cases) EXPECT_EQ(canonicalText(decodeStoredJson(c.stored)), c.out) << c.stored;
}

TEST(NormalizedText, LowerCaseAndTrim) {
    struct Case {
        const char* stored;
        const char* out;
    } cases[] = {
        {R"("  JaKarta  ")", "jakarta"},
        {R"(["C"])", "[c]"},
        {R"(["c "])", "[c ]"},  // only the whole text is trimmed
        {R"("ÀÉÎ Ñ")", "àéî ñ"},
        {R"("ΣΑΣ")", "σασ"},
        {R"("İstanbul")", "istanbul"},
        {R"("АБВ")", "абв"},
        {"\"\\u00a0x\\u3000\\t\"", "x"},
        {R"("TRUE")", "true"},
        {"true", "true"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizedText(decodeStoredJson(c.stored)), c.out) << c.stored;
}

TEST(UnicodeText, InvalidBytesAndTrimEdges) {
    // The literal is split because a hex escape takes in all hex digits that follow, and "B" is
    // one. The invalid byte is replaced by the UTF-8 form of U+FFFD.
    EXPECT_EQ(util::lowerUnicode("A\xff" "B"), "a\xEF\xBF\xBD" "b");
    // The three bytes are the ideographic space U+3000, so a text made up of blanks alone trims to
    // nothing.
    EXPECT_EQ(util::trimUnicodeSpace(" \xE3\x80\x80 "), "");
    EXPECT_EQ(util::trimUnicodeSpace("\xE2\x80\x83x y\xC2\xA0"), "x y");
    // Trimming leaves an invalid byte as it is, whereas lowerUnicode replaces it.
    EXPECT_EQ(util::trimUnicodeSpace("x\xff"), "x\xff");
    EXPECT_EQ(util::decodeUtf8("\xC0\xAF").size(), 2u);  // overlong: two replacement characters
    EXPECT_EQ(util::lowerCodePoint(0x1E9E), 0xDFu);       // capital sharp s
    EXPECT_EQ(util::lowerCodePoint(0x10400), 0x10428u);   // Deseret
    EXPECT_EQ(util::lowerCodePoint(0x0101), 0x0101u);     // already lower
}

// The form is fixed so that equal values give equal text: sorted keys at each depth, no white
// space, shortest numbers. The characters <, > and & and the two Unicode line separators are
// escaped, while other non-ASCII text stays readable. Exponents are written differently from
// canonicalNumber: 1e-7 here, not 1e-07, and 123456789012 stays plain.
TEST(CompactJson, Writer) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({ "b" : 1, "a" : [1, 2] })", R"({"a":[1,2],"b":1})"},
        {R"({"z":{"y":1,"x":2}})", R"({"z":{"x":2,"y":1}})"},
        {R"("<b>&</b>")", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
        {R"("a\"b\\c\n\t\r\u0001/")", R"("a\"b\\c\n\t\r\u0001/")"},
        {R"("\u2028\u2029")", R"("\u2028\u2029")"},
        {R"("é ü 中")", R"("é ü 中")"},
        {"1.50", "1.5"},
        {"1.0", "1"},
        {"-0.5", "-0.5"},
        {"1e-7", "1e-7"},
        {"0.000001", "0.000001"},
        {"1e21", "1e+21"},
        {"123456789012", "123456789012"},
        {"18446744073709551615", "18446744073709551615"},
        {"-42", "-42"},
        {"2.5e3", "2500"},
        {"null", "null"},
        {"[null]", "[null]"},
        {R"([""])", R"([""])"},
        {"[ ]", "[]"},
        {"{ }", "{}"},
        {"[true,false]", "[true,false]"},
    };
    for (const Case& c : cases) EXPECT_EQ(compactJson(json::parse(c.in)), c.out) << c.in;

    // ordered_json keeps keys in the order they were parsed, so here the writer has to sort by
    // itself; the plain json type already holds them sorted.
    nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(R"({"z":1,"a":{"k":2,"b":3}})");
    EXPECT_EQ(compactJson(ordered), R"({"a":{"b":3,"k":2},"z":1})");
    // The library's own dump() throws on invalid UTF-8 by default. This writer must put the
    // escaped replacement character there instead.
    EXPECT_EQ(compactJson(json("bad\xff" "byte")), R"("bad\ufffdbyte")");
    // Every written text reads back to the same value.
    for (const Case& c : cases) EXPECT_EQ(json::parse(compactJson(json::parse(c.in))), json::parse(c.in)) << c.in;
}

// For pg and isian a single value is wrapped in a list, and a pg answer that is already a list is
// not wrapped again. The other types keep the shape they were sent in, so a bare "a" for pgk stays
// a string. As a result null is stored as [null] for pg and isian but as null for essay.
TEST(StoredAnswer, FormsPerType) {
    struct Case {
        const char* tipe;
        const char* sent;
        const char* stored;
    } cases[] = {
        {"pg", R"("c")", R"(["c"])"},
        {"pg", R"(["c"])", R"(["c"])"},
        {"pg", "null", "[null]"},
        {"isian", R"("Jakarta")", R"(["Jakarta"])"},
        {"isian", "null", "[null]"},
        {"isian", R"("")", R"([""])"},
        {"pgk", R"(["a","c"])", R"(["a","c"])"},
        {"pgk", R"("a")", R"("a")"},
        {"essay", R"("<b>x</b> & y")", R"("\u003cb\u003ex\u003c/b\u003e \u0026 y")"},
        {"essay", "null", "null"},
        {"essay", R"("")", R"("")"},
        {"benar", R"("benar")", R"("benar")"},
        {"matriks", R"([["a"], ["b","c"], []])", R"([["a"],["b","c"],[]])"},
        {"menjodohkan", R"(["x", ""])", R"(["x",""])"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(storedAnswerText(c.tipe, json::parse(c.sent)), c.stored) << c.tipe << " " << c.sent;
        // Input with ordered keys must lead to the same stored text as the plain json type.
        EXPECT_EQ(storedAnswerText(c.tipe, nlohmann::ordered_json::parse(c.sent)), c.stored) << c.tipe << " " << c.sent;
    }
}

// The check compares exact text and does not parse: "[]" is unanswered but "[ ]" is not, although
// both are the same JSON. The accepted forms include those storedAnswerText produces for null and
// for an empty string. A list of several blanks, such as [[],[]], counts as answered, and so do 0
// and false.
TEST(StoredAnswer, UnansweredTexts) {
    EXPECT_TRUE(isUnansweredText(std::nullopt));
    for (const char* t : {"", "null", "\"\"", "[]", "[null]", "[\"\"]"}) EXPECT_TRUE(isUnansweredText(std::string(t))) << t;
    for (const char* t : {"[[],[]]", "[\"\",\"\"]", "[ ]", " []", "\"x\"", "[\"a\"]", "0", "false"})
        EXPECT_FALSE(isUnansweredText(std::string(t))) << t;
}

// Order is ignored but the number of copies counts: a,a,b and a,b,b have the same length and the
// same distinct items, yet differ. Items are compared by normalised text, which makes "A " equal
// to "a" and the number 1 equal to "1". If a side is not a list the result is false, even for two
// identical strings.
TEST(CompareArrays, Multisets) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {R"(["a","a","b"])", R"(["b","a","a"])", true},
        {R"(["a","a","b"])", R"(["a","b","b"])", false},
        {R"(["a"])", R"(["a","a"])", false},
        {"[]", "[]", true},
        {R"(["A "])", R"(["a"])", true},
        {R"([1])", R"(["1"])", true},
        {R"([1.0])", R"(["1"])", true},
        {R"([["x"]])", R"([["X"]])", true},
        {R"(["a","b"])", R"(["a","c"])", false},
        {R"("a")", R"("a")", false},
        {"null", "[]", false},
    };
    for (const Case& c : cases) EXPECT_EQ(compareArrays(J(c.a), J(c.b)), c.equal) << c.a << " vs " << c.b;
}

// Swapping two neighbours costs 1, like an insertion, deletion or replacement, but a swapped pair
// can't be edited again. From "ca" to "abc" the unrestricted distance would be 2, by swapping to
// "ac" and inserting "b"; here it is 3.
TEST(DamerauLevenshtein, OptimalStringAlignment) {
    struct Case {
        const char* a;
        const char* b;
        int d;
    } cases[] = {
        {"", "", 0},
        {"", "abc", 3},
        {"abc", "", 3},
        {"abc", "abc", 0},
        {"abc", "acb", 1},
        {"ab", "ba", 1},
        {"ca", "abc", 3},  // restricted: no edit of a swapped pair
        {"kitten", "sitting", 3},
        {"jakarta", "jakrta", 1},
        {"jakarta", "jakatra", 1},
        {"jakarta", "jakartaa", 1},
        {"abcd", "badc", 2},
        {"é", "e", 1},  // counted in code points, not bytes
        {"中文", "文中", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(damerauLevenshtein(std::string_view(c.a), std::string_view(c.b)), c.d) << c.a << " / " << c.b;
        // The distance must not depend on the order of its arguments, so each pair is run both
        // ways.
        EXPECT_EQ(damerauLevenshtein(std::string_view(c.b), std::string_view(c.a)), c.d) << c.b << " / " << c.a;
    }
}

// The types differ in strictness. For pg the whole texts are compared without regard to case, so
// ["c "] or a key that isn't a list fails. For pgk the items are compared as a multiset, for
// matriks row by row in the same way, and for menjodohkan position by position with equal lengths.
// Essay and unknown types are never correct here, even when answer and key are identical.
TEST(Judge, CorrectnessPerType) {
    struct Case {
        const char* tipe;
        const char* answer;
        // An isian key may list alternatives, split at "|" and "," or given as several list items;
        // one match is enough. Small typing errors pass depending on the length of the key part:
        // "abc" is accepted for the four-letter "abcd", at distance 1, but "Bali" is refused for
        // the three-letter "Bal", also at distance 1.
        const char* kunci;
        bool correct;
    } cases[] = {
        {"pg", R"(["c"])", R"(["c"])", true},
        {"pg", R"(["c"])", R"(["C"])", true},
        {"pg", R"(["c"])", R"(["c "])", false},
        {"pg", R"(["c"])", R"("c")", false},
        {"pg", R"(["c"])", R"(["d"])", false},
        {"pg", "null", "null", true},  // both <nil>; an unanswered [null] is not null
        {"pg", "[null]", R"(["c"])", false},
        {"benar", R"("benar")", R"("benar")", true},
        {"benar", R"("Benar")", R"("benar")", true},
        {"benar", R"(" benar ")", R"("benar")", true},
        {"benar", R"("salah")", R"("benar")", false},
        {"pgk", R"(["c","a"])", R"(["a","c"])", true},
        {"pgk", R"(["a"])", R"(["a","c"])", false},
        {"pgk", R"(["a","a"])", R"(["a","c"])", false},
        {"pgk", R"("a")", R"(["a"])", false},
        {"pgk", R"(["a"])", R"("a")", false},
        {"isian", R"([" jakarta "])", R"(["Jakarta|DKI Jakarta"])", true},
        {"isian", R"(["Jakrta"])", R"(["Jakarta|DKI Jakarta"])", true},
        {"isian", R"(["DKI jakarta"])", R"(["Jakarta|DKI Jakarta"])", true},
        {"isian", R"(["Batavai"])", R"(["Jakarta|DKI Jakarta, Batavia"])", true},
        {"isian", R"(["Bandung"])", R"(["Jakarta|DKI Jakarta, Batavia"])", false},
        {"isian", R"(["Bali"])", R"(["Bal"])", false},
        {"isian", R"(["bal"])", R"(["Bal"])", true},
        {"isian", R"(["abc"])", R"(["abcd"])", true},
        {"isian", R"(["abc"])", R"(["abd"])", false},
        {"isian", R"(["Jakarta"])", R"(["Surabaya", "Jakarta"])", true},
        {"isian", R"("jakarta")", R"(["jakarta"])", true},
        {"isian", R"(["xyz"])", R"("XYZ")", true},
        {"isian", R"([42])", R"(["42"])", true},
        {"isian", R"([])", R"(["x"])", false},
        {"isian", R"([""])", R"(["Jakarta,"])", false},   // an empty key part never matches
        {"isian", R"([" "])", R"(["a||b"])", false},
        {"isian", R"([""])", R"([""])", false},
        {"isian", "[null]", R"(["x"])", false},
        {"matriks", R"([["x"],["z","y"]])", R"([["x"],["y","z"]])", true},
        {"matriks", R"([["y"],["y","z"]])", R"([["x"],["y","z"]])", false},
        {"matriks", R"([["x"],"junk"])", R"([["x"],null])", true},  // a row without a key list is passed over
        {"matriks", R"([["x"],"junk"])", R"([["x"],[]])", true},    // a non-list answer row counts as []
        {"matriks", R"([["x"]])", R"([["x"],["y"]])", false},
        {"matriks", R"([["X "],["y"]])", R"([["x"],["y"]])", true},
        {"menjodohkan", R"(["p","q","r"])", R"(["p","q","r"])", true},
        {"menjodohkan", R"(["P ","q","R"])", R"(["p","q","r"])", true},
        {"menjodohkan", R"(["p","r","q"])", R"(["p","q","r"])", false},
        {"menjodohkan", R"(["p","q"])", R"(["p","q","r"])", false},
        {"essay", R"("anything")", R"(["anything"])", false},
        {"xyz", R"(["a"])", R"(["a"])", false},
    };
    // Both sides go through decodeStoredJson, as text from storage would, so unreadable text
    // reaches the judge as a null value and not as an exception.
    for (const Case& c : cases)
        EXPECT_EQ(judgeCorrect(c.tipe, decodeStoredJson(c.answer), decodeStoredJson(c.kunci)), c.correct)
            << c.tipe << " " << c.answer << " vs " << c.kunci;
}

// Points are the share of the key that was met, times bobot. For pgk, one right of two with weight
// 2 gives 1, a wrong choice beside it brings that to 0, and a repeated right choice counts once.
// An empty key gives 0 and no division by zero. For menjodohkan a short answer still earns its
// matching positions: two of three with weight 3 gives 2, though judgeCorrect calls it wrong.
TEST(Judge, PartialPoints) {
    struct Case {
        const char* tipe;
        const char* answer;
        const char* kunci;
        double bobot;
        double points;
    } cases[] = {
        {"pgk", R"(["a"])", R"(["a","c"])", 2, 1},
        {"pgk", R"(["a","b"])", R"(["a","c"])", 2, 0},
        {"pgk", R"(["a","a"])", R"(["a","c"])", 2, 1},
        {"pgk", R"(["A"])", R"(["a","c"])", 2, 1},
        {"pgk", R"([])", R"(["a","c"])", 2, 0},
        {"pgk", R"(["a","c"])", R"(["a","c","e"])", 3, 2},
        {"pgk", R"(["a"])", R"([])", 3, 0},
        {"pgk", R"("a")", R"(["a","c"])", 2, 0},
        {"menjodohkan", R"(["p","r","q"])", R"(["p","q","r"])", 3, 1},
        {"menjodohkan", R"(["p","q"])", R"(["p","q","r"])", 3, 2},
        {"menjodohkan", R"(["x","y","z"])", R"(["p","q","r"])", 3, 0},
        {"matriks", R"([["y"],["y","z"]])", R"([["x"],["y","z"]])", 2, 1},
        {"matriks", R"([["q"],["q"]])", R"([["x"],["y","z"]])", 2, 0},
        {"matriks", R"([["x"]])", R"([["x"],["y"]])", 4, 2},
        {"matriks", R"([["x"],"y"])", R"([["x"],null])", 4, 2},
        {"pg", R"(["a"])", R"(["b"])", 2, 0},
        {"isian", R"(["a"])", R"(["b"])", 2, 0},
    };
    // In matriks a row without a key list earns nothing but stays in the divisor, so one good row
    // of two with weight 4 gives 2. judgeCorrect passes over such a row instead. The comparison
    // allows for rounding, as the shares are fractions such as 2/3.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(partialPoints(c.tipe, decodeStoredJson(c.answer), decodeStoredJson(c.kunci), c.bobot),
                         c.points)
            << c.tipe << " " << c.answer << " vs " << c.kunci;
}

TEST(ScoreSoal, PointsOfOneQuestion) {
    auto soal = [](const char* tipe, const char* kunci, double bobot, bool parsial) {
        return SoalInfo{1, tipe, kunci, bobot, parsial};
    };
    // The two defaulted arguments are the mark and verdict already stored with the answer. Essays
    // take their points from there, since judging can't supply them.
    auto answer = [](std::optional<std::string> text, std::optional<double> nilai = std::nullopt,
                     std::optional<bool> correct = std::nullopt) {
        AnswerInfo a;
        a.answerText = std::move(text);
        a.nilai = nilai;
        a.isCorrect = correct;
        return a;
    };
    struct Case {
        const char* name;
        SoalInfo soal;
        // An empty optional means there is no answer row at all, which is different from a row
        // whose text is null or blank.
        std::optional<AnswerInfo> answer;
        bool judged, correct;
        double nilai;
    } cases[] = {
        {"no row", soal("pg", R"(["a"])", 2, false), std::nullopt, false, false, 0},
        {"null text", soal("pg", R"(["a"])", 2, false), answer(std::nullopt), false, false, 0},
        {"empty text", soal("pg", R"(["a"])", 2, false), answer(""), false, false, 0},
        {"correct pg", soal("pg", R"(["a"])", 2, false), answer(R"(["a"])"), true, true, 2},
        {"key read from jsonb text", soal("pgk", R"(["a", "c"])", 1.5, false), answer(R"(["c","a"])"), true, true, 1.5},
        {"partial off", soal("pgk", R"(["a","c"])", 2, false), answer(R"(["a"])"), true, false, 0},
        {"partial on", soal("pgk", R"(["a","c"])", 2, true), answer(R"(["a"])"), true, false, 1},
        {"invalid answer json", soal("pg", R"(["a"])", 2, false), answer("[a"), true, false, 0},
        {"missing key", soal("pgk", "", 2, true), answer(R"(["a"])"), true, false, 0},
        {"marked essay", soal("essay", "[]", 5, false), answer(R"("text")", 3, true), true, true, 3},
        {"unmarked essay", soal("essay", "[]", 5, false), answer(R"("text")"), true, false, 0},
        {"marked essay without text", soal("essay", "[]", 5, false), answer("", 3, true), false, false, 0},
        {"benar", soal("benar", R"("benar")", 1, false), answer(R"("benar")"), true, true, 1},
    };
    for (const Case& c : cases) {
        // scoreSoal takes a pointer, and null stands for the missing row. Blank text is checked
        // first: an essay marked with 3 but without text is not judged and gets 0. Broken JSON
        // such as "[a" is not blank, so it is judged and wrong. An essay with text but no mark
        // counts as judged with 0 points.
        SoalScore s = scoreSoal(c.soal, c.answer ? &*c.answer : nullptr);
        EXPECT_EQ(s.judged, c.judged) << c.name;
        EXPECT_EQ(s.correct, c.correct) << c.name;
        EXPECT_DOUBLE_EQ(s.nilai, c.nilai) << c.name;
        // hasRow follows the presence of the row alone, so it is true for a blank answer that was
        // not judged.
        EXPECT_EQ(s.hasRow, c.answer.has_value()) << c.name;
    }
}

TEST(ScoreDrawnSoal, Percentages) {
    // The key is the same for each question, so text(R"(["a"])") is the right answer everywhere
    // and only ids and weights vary.
    auto q = [](int id, const char* tipe, double bobot) { return SoalInfo{id, tipe, R"(["a"])", bobot, false}; };
    auto text = [](const char* t) {
        AnswerInfo a;
        a.answerText = t;
        return a;
    };
    std::vector<SoalInfo> three{q(1, "pg", 1), q(2, "pg", 2), q(3, "pg", 1)};

    EXPECT_DOUBLE_EQ(scoreDrawnSoal(three, {}).score, 0);
    // The weights add up to 4, and unanswered questions stay in that total. Question 2 alone earns
    // 2 of 4, hence 50 and not a third.
    EXPECT_DOUBLE_EQ(scoreDrawnSoal(three, {{2, text(R"(["a"])")}}).score, 50);
    EXPECT_DOUBLE_EQ(
        scoreDrawnSoal(three, {{1, text(R"(["a"])")}, {2, text(R"(["a"])")}, {3, text(R"(["a"])")}}).score, 100);
    // An answer to a question that is not drawn does not count.
    EXPECT_DOUBLE_EQ(scoreDrawnSoal(three, {{9, text(R"(["a"])")}}).score, 0);

    // With no weight at all the percentage would be 0 divided by 0; the score must come out as 0,
    // not NaN.
    std::vector<SoalInfo> zero{q(1, "pg", 0), q(2, "pg", 0)};
    ScoreReport z = scoreDrawnSoal(zero, {{1, text(R"(["a"])")}});
    EXPECT_DOUBLE_EQ(z.score, 0);
    EXPECT_FALSE(std::isnan(z.score));

    AnswerInfo essay = text(R"("my essay")");
    // Only the mark is set and isCorrect stays empty, yet the points count: 3 from the essay and 5
    // from the pg question make 8 of 10, which is 80.
    essay.nilai = 3;
    std::vector<SoalInfo> mixed{SoalInfo{1, "essay", "[]", 5, false}, q(2, "pg", 5)};
    ScoreReport m = scoreDrawnSoal(mixed, {{1, essay}, {2, text(R"(["a"])")}});
    EXPECT_DOUBLE_EQ(m.score, 80);
    EXPECT_DOUBLE_EQ(m.totalBobot, 10);
    EXPECT_DOUBLE_EQ(m.totalNilai, 8);
    // The report has one entry per drawn question, in the order they were drawn.
    ASSERT_EQ(m.soal.size(), 2u);
    EXPECT_EQ(m.soal[0].soalID, 1);
    EXPECT_EQ(m.soal[1].soalID, 2);
}
