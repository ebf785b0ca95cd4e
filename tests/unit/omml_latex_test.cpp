// Office Math to LaTeX. Every NAME.xml under golden/omml is one formula
// fragment and NAME.tex its expected LaTeX (one trailing line feed of either
// file is not part of it). Besides the table: the depth cap, hostile and
// malformed input, and the text helpers on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "docx/omml_converter.h"

namespace {

using namespace omml;

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string withoutFinalNewline(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

TEST(OmmlLatex, GoldenTable) {
    const std::filesystem::path dir = std::filesystem::path(KELVARA_SOURCE_DIR) / "tests/unit/golden/omml";
    std::vector<std::filesystem::path> inputs;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".xml") inputs.push_back(e.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_GE(inputs.size(), 40u) << "golden cases missing under " << dir;
    for (const auto& xml : inputs) {
        auto tex = xml;
        tex.replace_extension(".tex");
        ASSERT_TRUE(std::filesystem::exists(tex)) << "no " << tex;
        EXPECT_EQ(convertOMMLToLatex(withoutFinalNewline(readFile(xml))), withoutFinalNewline(readFile(tex)))
            << xml.filename();
    }
}

// m:oMath, then `levels` nested m:e, then a run: depth levels + 3.
std::string nestedFormula(int levels) {
    std::string xml = "<m:oMath>";
    for (int i = 0; i < levels; ++i) xml += "<m:e>";
    xml += "<m:r><m:t>x</m:t></m:r>";
    for (int i = 0; i < levels; ++i) xml += "</m:e>";
    return xml + "</m:oMath>";
}

TEST(OmmlLatex, DepthCap) {
    EXPECT_EQ(convertOMMLToLatex(nestedFormula(kMaxNestingDepth - 3)), "x");
    EXPECT_EQ(convertOMMLToLatex(nestedFormula(kMaxNestingDepth - 2)), kEquationParseError);
    // Far past the cap: refused, not walked.
    EXPECT_EQ(convertOMMLToLatex(nestedFormula(200000)), kEquationParseError);
    std::string open;
    for (int i = 0; i < 100000; ++i) open += "<m:f><m:num>";
    EXPECT_EQ(convertOMMLToLatex(open), kEquationParseError);
}

TEST(OmmlLatex, ElementCap) {
    // m:oMath and its runs of two elements each.
    const auto runs = [](long count) {
        std::string xml = "<m:oMath>";
        for (long i = 0; i < count; ++i) xml += "<m:r><m:t>1</m:t></m:r>";
        return xml + "</m:oMath>";
    };
    static_assert(kMaxFormulaElements % 2 == 0);
    const long count = kMaxFormulaElements / 2 - 1;
    const std::string tail = "</m:oMath>";
    std::string xml = runs(count);
    xml.insert(xml.size() - tail.size(), "<m:e/>");  // exactly the cap
    EXPECT_EQ(convertOMMLToLatex(xml), std::string(static_cast<std::size_t>(count), '1'));
    xml.insert(xml.size() - tail.size(), "<m:e/>");
    EXPECT_EQ(convertOMMLToLatex(xml), kEquationParseError);
}

TEST(OmmlLatex, MalformedInputGivesTheMarker) {
    const std::string cases[] = {
        "<m:oMath><m:r><m:t>\xff\xfe</m:t></m:r></m:oMath>",  // not UTF-8
        "<m:oMath><m:t>\x01</m:t></m:oMath>",                  // not an XML character
        "<m:oMath><m:t>&#0;</m:t></m:oMath>",
        "<!DOCTYPE m [<!ENTITY a \"b\">]><m:oMath><m:t>&a;</m:t></m:oMath>",
        "<m:oMath a=\"1\" a=\"2\"/>",
        "<m:oMath/></root><m:oMath/>",
        "</m:oMath>",
        "<m:oMath",
    };
    for (const auto& c : cases) EXPECT_EQ(convertOMMLToLatex(c), kEquationParseError) << c;
}

TEST(OmmlLatex, OnlyTheFirstElementIsConverted) {
    EXPECT_EQ(convertOMMLToLatex("<m:oMath><m:r><m:t>a</m:t></m:r></m:oMath><m:oMath><m:r><m:t>b</m:t></m:r></m:oMath>"),
              "a");
}

TEST(OmmlLatex, MapToLatex) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"", ""},
        {"abc 123", "abc 123"},
        {"\u03B5\u03C6\U0001D716\U0001D719", "\\epsilon \\phi \\varepsilon \\varphi "},
        {"\u2032\u2033", "'''"},
        {"\u2264x\u2260\u2205", "\\leq x\\neq \\emptyset "},
        // Replacements are not scanned again; a backslash stays.
        {"\\alpha", "\\alpha"},
        // Bytes that are not UTF-8 pass unchanged, around a symbol.
        {"\xff\u00D7\xe2\x88", "\xff\\times \xe2\x88"},
        {"\u039F\u03BF\u03C2", "\u039F\u03BF\u03C2"},  // omicron and final sigma have no entry
    };
    for (const auto& c : cases) EXPECT_EQ(mapToLatex(c.in), c.want) << c.in;
}

TEST(OmmlLatex, EscapeAndFunctionNames) {
    EXPECT_EQ(escapeLatexSpecial("#$%&{}\\_^~"), "\\#\\$\\%\\&\\{\\}\\_^~");
    EXPECT_EQ(mapFuncName(" arctan "), "\\arctan");
    EXPECT_EQ(mapFuncName("\\sin"), "\\operatorname{\\sin}");
    EXPECT_EQ(mapFuncName("Sin"), "\\operatorname{Sin}");
    EXPECT_EQ(mapFuncName(""), "\\operatorname{}");
}

TEST(OmmlLatex, PostProcess) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"1 000 000", "1000000"},
        {"1 2 3", "123"},  // each space is judged in the text as given
        {"3, 5", "3,5"},
        {"x 1", "x 1"},
        {"1 x", "1 x"},
        {" 1  2 ", "1 2"},  // a space beside a space is no digit gap
        {"a    b", "a b"},
        {"  \t", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(postProcessLatex(c.in), c.want) << c.in;
}

}  // namespace
