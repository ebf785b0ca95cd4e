// The document XML scanner: the end finder and tag search on their own, the
// cell, paragraph and element cuts of document.xml (tables nested, property
// elements that look like cells, lists, alignment, formulas, wrapped runs,
// truncated text), and the two parts read from a .docx archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "docx/omml_converter.h"
#include "util/zip.h"

namespace {

using namespace omml;

// Also supplies the expected text: element contents come back verbatim, so run("A1") serves as
// input and as the wanted result.
std::string run(const std::string& text) { return "<w:r><w:t>" + text + "</w:t></w:r>"; }
std::string para(const std::string& inner) { return "<w:p>" + inner + "</w:p>"; }
// Each cell carries w:tcPr and w:tcW, whose names begin with w:tc. A scanner that matched names by
// prefix would miscount in every test that uses this helper.
std::string cell(const std::string& inner) { return "<w:tc><w:tcPr><w:tcW w:w=\"100\"/></w:tcPr>" + inner + "</w:tc>"; }
std::string row(const std::string& inner) { return "<w:tr>" + inner + "</w:tr>"; }
// As in cell(), w:tblPr, w:tblW and w:tblGrid begin with the name of the element that holds them,
// so a prefix match on w:tbl would go wrong here.
std::string table(const std::string& rows) {
    return "<w:tbl><w:tblPr><w:tblW w:w=\"0\"/></w:tblPr><w:tblGrid/>" + rows + "</w:tbl>";
}
// The digits follow reading order, row by row: prefix "A" gives A1 and A2 in the first row, A3 and
// A4 in the second. A wrong order of cells then shows in the text itself.
std::string table2x2(const std::string& prefix) {
    return table(row(cell(para(run(prefix + "1"))) + cell(para(run(prefix + "2")))) +
                 row(cell(para(run(prefix + "3"))) + cell(para(run(prefix + "4")))));
}
std::string body(const std::string& inner) {
    return "<?xml version=\"1.0\"?><w:document xmlns:w=\"w\"><w:body>" + inner + "</w:body></w:document>";
}
const std::string kFormula = "<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>";

// Types of a paragraph's elements, e.g. "run,eq".
std::string types(const Paragraph& p) {
    std::string out;
    // The comma goes in only once something has been written, so a paragraph without elements
    // gives "" and one run gives "run" with no stray comma.
    for (const auto& e : p) out += (out.empty() ? "" : ",") + e.type;
    return out;
}

// The result is an offset from the start of the text to just past the end tag that closes the
// element opened there, or -1 when the tags never balance. Start tags of the same name raise the
// depth and end tags lower it.
TEST(OmmlScanner, FindMatchingClose) {
    struct Case {
        std::string text, name;
        std::ptrdiff_t want;
    };
    // The first end tag here closes only the inner element; the match is complete at the second,
    // at offset 23. The "x" added in the case shows that the result is the end of the tag and not
    // the end of the text.
    const std::string nested = "<w:r><w:r>a</w:r></w:r>";
    const std::string emptyTag = "<w:t xml:space=\"preserve\"/>";
    const Case cases[] = {
        {nested + "x", "w:r", static_cast<std::ptrdiff_t>(nested.size())},
        // An empty element is only seen when some end tag of its name follows.
        {emptyTag, "w:t", -1},
        {emptyTag + "<w:t>b</w:t>", "w:t", static_cast<std::ptrdiff_t>(emptyTag.size())},
        // Longer names with the same start are not counted.
        {"<w:tc><w:tcPr><w:tcW/></w:tcPr>a</w:tc>b", "w:tc", 39},
        {"<w:p w:rsidR=\"1\"><w:pPr/>a</w:p></w:p>", "w:p", 32},
        {"<w:tbl><w:tbl>a</w:tbl>", "w:tbl", -1},
        {"<w:r>", "w:r", -1},
        {"", "w:r", -1},
    };
    // In the w:tc case the start tag takes 6 characters, the property element 25, the letter 1 and
    // the end tag 7, which makes 39; the "b" behind it is left out. In the w:p case the surplus
    // second end tag is ignored.
    for (const auto& c : cases) EXPECT_EQ(findMatchingClose(c.text, c.name), c.want) << c.text;
}

// The result is the offset of the "<" of the first start tag with exactly this name. The character
// after the name decides: a space, a line break, "/" or ">" ends it, while a further letter makes
// it another element.
TEST(OmmlScanner, FindTagStart) {
    struct Case {
        std::string text;
        std::ptrdiff_t want;
    };
    // Both names in this lead begin with w:num, so a plain text search would stop at offset 0
    // instead of at the real w:num behind them.
    const std::string lead = "<w:numbering><w:numPicBullet w:numPicBulletId=\"0\"/>";
    const Case cases[] = {
        {lead + "<w:num w:numId=\"1\">", static_cast<std::ptrdiff_t>(lead.size())},
        {"<w:numbering>", -1},
        {"x<w:num/>", 1},
        {"<w:num>", 0},
        {"<w:num\n w:numId=\"1\">", 0},
        {"<w:numFmt/><w:num", -1},  // the name ends the text
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(findTagStart(c.text, "w:num"), c.want) << c.text;
}

TEST(OmmlScanner, ExtractAttrVal) {
    struct Case {
        std::string text, want;
    };
    // The search covers the whole text and not just its first tag: in the second case the value
    // comes from the inner element. A caller can't tell a missing attribute from an empty,
    // single-quoted or unterminated one, as they all give "".
    const Case cases[] = {
        {"<w:jc w:val=\"center\"/><w:x w:val=\"later\"/>", "center"},
        {"<w:lvl w:ilvl=\"1\"><w:numFmt w:valx=\"a\" w:val=\"b\"/>", "b"},  // w:valx is another name
        {"<w:jc w:val='center'/>", ""},
        {"<w:jc w:val=\"center", ""},
        {"<w:jc/>", ""},
        {"<w:jc w:val=\"\"/>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extractAttrVal(c.text, "w:val"), c.want) << c.text;
}

TEST(OmmlScanner, CellsInReadingOrder) {
    // The result nests three deep: cells, then the paragraphs of a cell, then the elements of a
    // paragraph. The paragraph between the tables lies in no cell and must not turn up, which
    // leaves two times four cells.
    const auto cells = extractCellParagraphElements(body(table2x2("A") + para(run("between")) + table2x2("B")), {});
    ASSERT_EQ(cells.size(), 4u * 2);
    const char* want[] = {"A1", "A2", "A3", "A4", "B1", "B2", "B3", "B4"};
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // These are ASSERTs because the next lines index into the lists; with an EXPECT a wrong
        // size would lead to a read past the end.
        ASSERT_EQ(cells[i].size(), 1u) << i;
        ASSERT_EQ(types(cells[i][0]), "run") << i;
        EXPECT_EQ(cells[i][0][0].content, run(want[i])) << i;
    }
    EXPECT_TRUE(extractCellParagraphElements("", {}).empty());
    EXPECT_TRUE(extractCellParagraphElements(body(para(run("no table"))), {}).empty());
}

// A table inside a cell takes a paragraph's place in the list, as an entry with a single element
// of type "table". Its own four cells are not added to the outer list, so the count stays at one.
TEST(OmmlScanner, NestedTableIsOneElementOfItsCell) {
    const std::string nested = table2x2("N");
    const auto cells = extractCellParagraphElements(
        body(table(row(cell(para(run("before")) + nested + para(run("after")))))), {});
    ASSERT_EQ(cells.size(), 1u);
    const CellParagraphs& c = cells[0];
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(types(c[0]), "run");
    ASSERT_EQ(types(c[1]), "table");
    // The content is the complete markup of the inner table, outer tags included, so it can be
    // given to the scanner again.
    EXPECT_EQ(c[1][0].content, nested);
    EXPECT_EQ(c[1][0].numID, "");
    EXPECT_EQ(types(c[2]), "run");
}

TEST(OmmlScanner, PropertyElementsAreNotCellsTablesOrParagraphs) {
    // The w:rPr stands directly in the paragraph properties, outside a run. Its name begins with
    // w:r, yet it must not be reported as a run.
    const std::string withProps =
        "<w:p><w:pPr><w:pStyle w:val=\"a\"/><w:rPr><w:b/></w:rPr></w:pPr>" + run("x") + "</w:p>";
    const auto cells = extractCellParagraphElements(
        body(table(row("<w:tc><w:tcPr><w:shd w:fill=\"FF0000\"/></w:tcPr>" + withProps + table2x2("N") +
                       "</w:tc>"))),
        {});
    ASSERT_EQ(cells.size(), 1u);
    ASSERT_EQ(cells[0].size(), 2u);
    EXPECT_EQ(types(cells[0][0]), "run");
    EXPECT_EQ(types(cells[0][1]), "table");
}

TEST(OmmlScanner, EmptyParagraphs) {
    // With attributes an empty paragraph is seen (and has no elements);
    // written bare it is not seen at all.
    const auto withAttr = extractParaElements("<w:p w:rsidR=\"00A1\"/>" + para(run("b")), nullptr);
    ASSERT_EQ(withAttr.size(), 2u);
    EXPECT_TRUE(withAttr[0].empty());
    EXPECT_EQ(types(withAttr[1]), "run");

    // Paragraph positions therefore depend on how an empty paragraph is written: "b" is entry 1 in
    // the case above and entry 0 here.
    const auto bare = extractParaElements("<w:p/>" + para(run("b")), nullptr);
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(types(bare[0]), "run");

    // A start tag that is cut off before its ">" gives an empty list and no error.
    EXPECT_TRUE(extractElementsFromParagraph("<w:p", nullptr).empty());
}

TEST(OmmlScanner, ParagraphProperties) {
    // Keys are the numbering id and the level joined by a colon, so "3:1" is level 1 of list 3.
    const NumDefs numDefs = {{"3:1", "lowerLetter"}, {"3:0", "decimal"}};
    struct Case {
        std::string pPr;
        std::string numID, numLevel, numFmt, align;
    };
    // The value "both" is renamed to "justify", while "center" and "right" pass through. Id 9 has
    // no entry in numDefs, so its id and level are kept and just the format is empty. In the case
    // without a level, numLevel stays "" even though the format was looked up under "3:0".
    const Case cases[] = {
        {"<w:jc w:val=\"both\"/>", "", "", "", "justify"},
        {"<w:jc w:val=\"center\"/>", "", "", "", "center"},
        {"<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"3\"/></w:numPr>", "3", "1", "lowerLetter", ""},
        {"<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"9\"/></w:numPr>", "9", "0", "", ""},
        // Without a level the first level's format is taken.
        {"<w:numPr><w:numId w:val=\"3\"/></w:numPr><w:jc w:val=\"right\"/>", "3", "", "decimal", "right"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const std::string xml = "<w:p><w:pPr>" + c.pPr + "</w:pPr>" + run("a") + kFormula + "</w:p>";
        const Paragraph p = extractElementsFromParagraph(xml, &numDefs);
        ASSERT_EQ(types(p), "run,eq") << c.pPr;
        // List and alignment values belong to the paragraph but are copied onto each of its
        // elements, so the formula must carry the same ones as the run.
        for (const auto& e : p) {
            EXPECT_EQ(e.numID, c.numID) << c.pPr;
            EXPECT_EQ(e.numLevel, c.numLevel) << c.pPr;
            EXPECT_EQ(e.numFmt, c.numFmt) << c.pPr;
            EXPECT_EQ(e.align, c.align) << c.pPr;
        }
        // Without numbering formats the ids stay, the format is empty.
        for (const auto& e : extractElementsFromParagraph(xml, nullptr)) EXPECT_EQ(e.numFmt, "") << c.pPr;
    }
}

TEST(OmmlScanner, ElementsOfAParagraph) {
    // A link is unwrapped: the result holds the inner run alone, and the r:id of the hyperlink is
    // not part of it.
    const std::string link = "<w:hyperlink r:id=\"rId4\">" + run("link") + "</w:hyperlink>";
    // One display block with two formulas gives two "eq" elements. Its own tag and its property
    // element both begin with m:oMath, so they also check that names are compared in full.
    const std::string display = "<m:oMathPara><m:oMathParaPr/><m:oMath><m:r><m:t>a</m:t></m:r></m:oMath>"
                                "<m:oMath><m:r><m:t>b</m:t></m:r></m:oMath></m:oMathPara>";
    const std::string wrapped = "<w:ins w:id=\"1\">" + run("ins") + "</w:ins><w:sdt><w:sdtContent>" + run("sdt") +
                                "</w:sdtContent></w:sdt><w:fldSimple w:instr=\"PAGE\">" + run("fld") +
                                "</w:fldSimple><w:smartTag>" + run("tag") + "</w:smartTag>";
    const Paragraph p = extractElementsFromParagraph(para(run("a") + link + kFormula + display + wrapped), nullptr);
    // In document order: the plain run and the link's run, then the inline formula and the two of
    // the display block, then one run from each of the four wrappers. That makes nine, so p[8] is
    // the last.
    ASSERT_EQ(types(p), "run,run,eq,eq,eq,run,run,run,run");
    EXPECT_EQ(p[1].content, run("link"));
    EXPECT_EQ(p[2].content, kFormula);
    EXPECT_EQ(p[3].content, "<m:oMath><m:r><m:t>a</m:t></m:r></m:oMath>");
    EXPECT_EQ(p[4].content, "<m:oMath><m:r><m:t>b</m:t></m:r></m:oMath>");
    EXPECT_EQ(p[8].content, run("tag"));

    // A run holding a nested run element of the same name is one element.
    const std::string outer = "<w:r w:rsidR=\"1\"><w:r><w:t>in</w:t></w:r><w:t>out</w:t></w:r>";
    const Paragraph q = extractElementsFromParagraph(para(outer), nullptr);
    ASSERT_EQ(q.size(), 1u);
    // The text "out" comes after the inner end tag. Stopping at the first end tag would lose it
    // and leave a broken piece.
    EXPECT_EQ(q[0].content, outer);
}

TEST(OmmlScanner, FormulasOfXml) {
    const auto eqs = extractOMMLEquationsFromXML("<m:oMathPara><m:oMath>1</m:oMath>x<m:oMath m:a=\"b\">2</m:oMath>"
                                                 "</m:oMathPara>");
    // Text between formulas is dropped, while attributes on the formula's own tag stay in the
    // returned piece.
    ASSERT_EQ(eqs.size(), 2u);
    EXPECT_EQ(eqs[0], "<m:oMath>1</m:oMath>");
    EXPECT_EQ(eqs[1], "<m:oMath m:a=\"b\">2</m:oMath>");
    EXPECT_TRUE(extractOMMLEquationsFromXML("<m:oMathPara></m:oMathPara>").empty());
    // The second formula never closes, so it is left out and the one before it is still returned.
    EXPECT_EQ(extractOMMLEquationsFromXML("<m:oMath>1</m:oMath><m:oMath>2").size(), 1u);
}

// A missing end tag stops the scan of the enclosing piece and keeps what came before.
TEST(OmmlScanner, TruncatedTextKeepsWhatWasFound) {
    // The cut keeps the "A" of "A3" and nothing more, so the text ends inside the third cell, with
    // its row and the table still open.
    const std::string full = body(table2x2("A"));
    const std::string cut = full.substr(0, full.find("A3") + 1);
    const auto cells = extractCellParagraphElements(cut, {});
    // Both cells of the first row are complete and survive although the table never closes; the
    // half-read third cell is dropped, not returned with partial content.
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[1][0][0].content, run("A2"));

    // A cell whose last paragraph is not closed.
    const auto paras = extractParaElements(para(run("one")) + "<w:p>" + run("two"), nullptr);
    // The run "two" is complete in itself, but its paragraph has no end tag, so the whole
    // paragraph is left out.
    ASSERT_EQ(paras.size(), 1u);

    // A run that is not closed ends the paragraph's elements.
    const Paragraph p = extractElementsFromParagraph(para(run("a") + kFormula + "<w:r><w:t>b</w:t>"), nullptr);
    EXPECT_EQ(types(p), "run,eq");

    // An unclosed formula.
    const Paragraph q = extractElementsFromParagraph(para(run("a") + "<m:oMath><m:r>" + run("b")), nullptr);
    // The closed run "b" inside the open formula isn't reported either: the scan stops at the
    // formula and does not go on behind its start tag.
    EXPECT_EQ(types(q), "run");
}

// ---------------------------------------------------------------- archives

class DocxFile : public ::testing::Test {
protected:
    // The process id keeps test processes that run at the same time off each other's file. Within
    // a test the path is reused, since each write replaces the old content.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("kelvara_omml_scanner_" + std::to_string(::getpid()) + ".docx");
    // Removing a file that does not exist is no error for std::filesystem::remove, so a test that
    // never wrote one still tears down normally.
    void TearDown() override { std::filesystem::remove(path); }
    // A failed ASSERT leaves only this helper and not the test that called it; the test goes on
    // with whatever file is there. ASSERT also requires the function to return void.
    void write(const std::vector<std::pair<std::string, std::string>>& entries) {
        util::zip::Writer w;
        for (const auto& [name, data] : entries) ASSERT_TRUE(w.add(name, data));
        auto bytes = w.finish();
        ASSERT_TRUE(bytes);
        // The stream is a temporary, destroyed at the end of the statement. That flushes and
        // closes the file before the code under test opens it.
        std::ofstream(path, std::ios::binary) << *bytes;
    }
    void writeRaw(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
};

TEST_F(DocxFile, DocumentPart) {
    const std::string doc = body(table2x2("A"));
    write({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", doc}});
    DocxPart r = extractOMMLFromDocx(path);
    // Failure is reported through the error text: it is empty on success, and in the failing cases
    // where the text is checked it is empty too.
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.text, doc);

    // The name is matched exactly.
    write({{"Word/document.xml", doc}, {"word/document.xml.bak", doc}});
    r = extractOMMLFromDocx(path);
    EXPECT_EQ(r.error, "document.xml tidak ditemukan");
    EXPECT_EQ(r.text, "");

    writeRaw("this is not an archive");
    r = extractOMMLFromDocx(path);
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    // The rest of the message is not fixed here.
    EXPECT_EQ(r.error.rfind("gagal buka DOCX: ", 0), 0u) << r.error;

    r = extractOMMLFromDocx((path.string() + ".missing"));
    EXPECT_EQ(r.error.rfind("gagal buka DOCX: ", 0), 0u) << r.error;
}

TEST_F(DocxFile, OversizedDocumentPartIsUnreadable) {
    // One byte above kDocxPartBytes makes the part fail to read; it is not cut down to the limit.
    // The message differs from the one for an archive that can't be opened.
    write({{"word/document.xml", std::string(kDocxPartBytes + 1, ' ')}, {"word/numbering.xml", "<w:numbering/>"}});
    const DocxPart r = extractOMMLFromDocx(path);
    EXPECT_EQ(r.error.rfind("gagal baca document.xml: ", 0), 0u) << r.error;
    EXPECT_EQ(r.text, "");
}

TEST_F(DocxFile, Numbering) {
    // Formats are reached in two steps: a w:num names a definition by id, and the definition holds
    // one format per level. The result is flattened to "numId:level" keys.
    const std::string numbering =
        "<?xml version=\"1.0\"?><w:numbering xmlns:w=\"w\">"
        "<w:numPicBullet w:numPicBulletId=\"0\"><w:pict/></w:numPicBullet>"
        "<w:abstractNum w:abstractNumId=\"0\">"
        "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl>"
        "<w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"lowerLetter\"/></w:lvl>"
        "</w:abstractNum>"
        // A level without a format element: the first w:val of the level is taken.
        "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:lvlText w:val=\"upperRoman\"/></w:lvl>"
        "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"\"/></w:lvl></w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"2\"></w:abstractNum>"
        // Instances: the definition id as an element, as an attribute, and
        // an instance written as an empty element.
        "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"0\"/></w:num>"
        "<w:num w:numId=\"4\" w:abstractNumId=\"1\"></w:num>"
        "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"2\"/></w:num>"
        "<w:num w:numId=\"6\"><w:abstractNumId w:val=\"7\"/></w:num>"
        "<w:num w:numId=\"8\"><w:lvlOverride w:ilvl=\"0\"/></w:num>"
        "<w:num w:numId=\"10\" w:abstractNumId=\"0\"/>"
        "</w:numbering>";
    write({{"word/document.xml", body("")}, {"word/numbering.xml", numbering}});
    // Ids 3 and 10 both lead to definition 0 and get its two levels. Id 4 gets only level 0,
    // because an empty format makes no entry. Ids 5, 6 and 8 add nothing: a definition without
    // levels, an unknown definition, and no definition id at all.
    const NumDefs want = {{"3:0", "decimal"}, {"3:1", "lowerLetter"}, {"4:0", "upperRoman"},
                          {"10:0", "decimal"}, {"10:1", "lowerLetter"}};
    EXPECT_EQ(extractDocxNumbering(path), want);

    // Through the scanner: numId 3 level 1 is lowerLetter, numId 9 unknown.
    const NumDefs numDefs = extractDocxNumbering(path);
    // The level is wrapped in std::string because two character pointers can't be joined with "+";
    // the rest of the chain then works on strings.
    const auto listItem = [](const char* id, const char* lvl) {
        return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::string(lvl) + "\"/><w:numId w:val=\"" + id +
               "\"/></w:numPr></w:pPr>" + run("item") + "</w:p>";
    };
    const auto cells = extractCellParagraphElements(
        body(table(row(cell(listItem("3", "1") + listItem("9", "0"))))), numDefs);
    ASSERT_EQ(cells.size(), 1u);
    ASSERT_EQ(cells[0].size(), 2u);
    EXPECT_EQ(cells[0][0][0].numFmt, "lowerLetter");
    EXPECT_EQ(cells[0][1][0].numID, "9");
    EXPECT_EQ(cells[0][1][0].numFmt, "");
}

// extractDocxNumbering has no way to report an error: a missing part, empty or cut-off XML, a
// broken archive and a missing file all give an empty map. List items then keep their ids and lose
// just the format.
TEST_F(DocxFile, NumberingNeverFails) {
    write({{"word/document.xml", body("")}});
    EXPECT_TRUE(extractDocxNumbering(path).empty());
    write({{"word/numbering.xml", ""}});
    EXPECT_TRUE(extractDocxNumbering(path).empty());
    write({{"word/numbering.xml", "<w:numbering><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\">"}});
    EXPECT_TRUE(extractDocxNumbering(path).empty());
    // The content begins with the signature of a zip entry, so looking at the first bytes alone
    // would not be enough to reject it.
    writeRaw("PK\x03\x04 broken");
    EXPECT_TRUE(extractDocxNumbering(path).empty());
    EXPECT_TRUE(extractDocxNumbering(path.string() + ".missing").empty());
}

}  // namespace
