/*
 * Tests the reading and writing of xlsx packages. For the reading tests, small string builders put
 * the XML parts and the zip together by hand, so that a case can change or break one part while
 * the others stay valid. SheetVariants compares the rows read, and Refusals checks which step
 * reports a failure: opening the package, finding a sheet or parsing it. The writer tests save a
 * workbook and read it back through xlsx::Reader or readFirstSheet, and through kt::inspectXlsx
 * where layout, styles or stored escapes matter.
 */
#include "xlsx/xlsx.h"

#include <zip.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xlsx_inspect.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;
using xlsx::ReadError;
using xlsx::Rows;

// Just two outcomes exist: ZIP_CM_DEFLATE compresses the entries, and any other method value is
// passed on as no compression.
std::string makeZip(const Files& files, zip_int32_t method = ZIP_CM_DEFLATE) {
    return kt::makeZip(files, method == ZIP_CM_DEFLATE);
}

// These are plain character pointers, so each concatenation that uses them has to start from a
// std::string; two pointers cannot be added.
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// Builds the package-level relationship that leads to the workbook. The target may be relative to
// the package root or start with a slash; cases below use both.
std::string rootRels(const std::string& target = "xl/workbook.xml") {
    return std::string("<?xml version=\"1.0\"?><Relationships xmlns=\"") + kPkgRelNs +
           "\"><Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"" +
           target + "\"/></Relationships>";
}

// Takes pairs of sheet name and relationship id, in workbook order. The names go into the XML
// unescaped, so a caller must pass text that is already valid inside an attribute.
std::string workbookXml(const std::vector<std::pair<std::string, std::string>>& sheets) {
    std::string s = std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + kMainNs + "\" xmlns:r=\"" + kRelNs +
                    "\"><sheets>";
    int n = 0;
    // sheetId simply counts from 1 and is independent of the relationship id, so a case can list
    // rId2 before rId1.
    for (const auto& [name, rid] : sheets)
        s += "<sheet name=\"" + name + "\" sheetId=\"" + std::to_string(++n) + "\" r:id=\"" + rid + "\"/>";
    return s + "</sheets></workbook>";
}

// Builds the relationships of the workbook part. Targets are relative to the workbook's own folder
// unless they begin with a slash.
std::string workbookRels(const std::vector<std::pair<std::string, std::string>>& targets, bool shared = true,
                         const std::string& stylesTarget = "") {
    std::string s = std::string("<?xml version=\"1.0\"?><Relationships xmlns=\"") + kPkgRelNs + "\">";
    for (const auto& [rid, target] : targets)
        s += "<Relationship Id=\"" + rid +
             "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"" +
             target + "\"/>";
    // Packages made without a shared strings part pass false, so that no relationship points at a
    // part that is absent.
    if (shared)
        s += "<Relationship Id=\"rIdS\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
             "Target=\"sharedStrings.xml\"/>";
    // By default no styles relationship is written. The cases that add xl/styles.xml without one
    // still expect its formats to apply, so the reader must also find that part by its usual name.
    if (!stylesTarget.empty())
        s += "<Relationship Id=\"rIdT\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"" +
             stylesTarget + "\"/>";
    return s + "</Relationships>";
}

// The row markup is inserted as it is, which lets a case leave out references, use odd attributes
// or pad the part with blanks.
std::string sheetXml(const std::string& sheetData) {
    return std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + kMainNs + "\"><sheetData>" + sheetData +
           "</sheetData></worksheet>";
}

// The position of an item gives its index: a cell of type "s" with value 0 refers to the first
// one.
std::string sharedXml(const std::string& items) {
    return std::string("<?xml version=\"1.0\"?><sst xmlns=\"") + kMainNs + "\">" + items + "</sst>";
}

// A one-sheet package with the usual part names.
Files oneSheet(const std::string& sheetData, const std::string& sharedItems = "") {
    // The shared strings part is present even when it has no items, whereas there is no styles
    // part. The sheet is entry 4, counted from zero, and the PartSizeUnderstated case relies on
    // that position.
    return {{"[Content_Types].xml", "<Types/>"},
            {"_rels/.rels", rootRels()},
            {"xl/workbook.xml", workbookXml({{"Data", "rId1"}})},
            {"xl/_rels/workbook.xml.rels", workbookRels({{"rId1", "worksheets/sheet1.xml"}})},
            {"xl/worksheets/sheet1.xml", sheetXml(sheetData)},
            {"xl/sharedStrings.xml", sharedXml(sharedItems)}};
}

// A styles part: the workbook's own codes by id, and the number format id of
// each cell format in order.
std::string stylesXml(const std::vector<std::pair<int, std::string>>& codes, const std::vector<int>& cellFormats) {
    std::string s = std::string("<?xml version=\"1.0\"?><styleSheet xmlns=\"") + kMainNs + "\"><numFmts>";
    // Codes are placed in an attribute without escaping, so a quote inside one has to be passed as
    // &quot;.
    for (const auto& [id, code] : codes)
        s += "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + code + "\"/>";
    s += "</numFmts><cellXfs>";
    // A cell's s attribute is an index into this list, not a format id. With {0, 165, 166}, s="1"
    // selects id 165.
    for (int id : cellFormats) s += "<xf numFmtId=\"" + std::to_string(id) + "\" fontId=\"0\"/>";
    return s + "</cellXfs></styleSheet>";
}

// Works on its own copy of the list and returns it, so calls can be nested to change several
// parts.
Files replace(Files files, const std::string& name, const std::string& data) {
    for (auto& [n, d] : files)
        if (n == name) {
            d = data;
            return files;
        }
    // A name that is not in the list is added. This is how cases give oneSheet a styles part,
    // which it lacks.
    files.emplace_back(name, data);
    return files;
}

// Drops the entry with exactly this name; if there is none, the list comes back unchanged.
Files without(Files files, const std::string& name) {
    std::erase_if(files, [&](const auto& f) { return f.first == name; });
    return files;
}

// One package and the rows it must give. Trailing empty cells and rows are not expected in want,
// but gaps before a filled cell are, as empty strings or empty rows.
struct ReadCase {
    std::string name;
    Files files;
    Rows want;
    zip_int32_t method = ZIP_CM_DEFLATE;
};

class SheetVariants : public testing::TestWithParam<ReadCase> {};

TEST_P(SheetVariants, ReadsCellsAsShown) {
    const ReadCase& tc = GetParam();
    // Starts as a failure, so the check for None below passes only if a successful read really
    // sets it.
    ReadError kind = ReadError::NotWorkbook;
    std::string err;
    auto rows = xlsx::readFirstSheet(makeZip(tc.files, tc.method), &kind, &err);
    // Stops the test here on failure, because the rows are dereferenced below.
    ASSERT_TRUE(rows) << err;
    EXPECT_EQ(kind, ReadError::None);
    EXPECT_EQ(*rows, tc.want);
}

// The same sheet vocabulary under the prefix x. A1 refers to shared string 0, but the case using
// it has no shared items, so A1 reads as empty and only B1 shows a value.
const std::string kPrefixedSheet =
    std::string("<?xml version=\"1.0\"?><x:worksheet xmlns:x=\"") + kMainNs +
    "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B1\"><x:v>7</x:v></x:c>"
    "</x:row></x:sheetData></x:worksheet>";

// Binds the relationship namespace to rel in place of the usual r, so finding the sheet's id must
// not depend on the literal attribute name r:id.
const std::string kPrefixedWorkbook =
    std::string("<?xml version=\"1.0\"?><x:workbook xmlns:x=\"") + kMainNs + "\" xmlns:rel=\"" + kRelNs +
    "\"><x:sheets><x:sheet name=\"P\" sheetId=\"1\" rel:id=\"rId1\"/></x:sheets></x:workbook>";

// Rows worth tracing: a cell without a reference follows the one before it, so after C4 comes D4,
// and a row without a number after row 4 is row 5. "_x005F_x0041_" decodes once, to "_x0041_", and
// is not decoded again to "A". In NumbersInTheirCellFormats, s="4" selects id 14 and s="5" id 200,
// which has no code and shows General; s="99" and s="x" select nothing. J1 holds a formula's text
// and stays "42", while K1 is numeric and is padded.
INSTANTIATE_TEST_SUITE_P(
    Xlsx, SheetVariants,
    testing::Values(
        ReadCase{"SharedStringsWithRuns",
                 oneSheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>",
                          "<si><t>plain</t></si>"
                          "<si><r><rPr><b/></rPr><t>bold </t></r><r><t xml:space=\"preserve\">and more</t></r>"
                          "<rPh sb=\"0\" eb=\"1\"><t>phonetic</t></rPh></si>"),
                 {{"plain", "bold and more"}}},
        ReadCase{"InlineStrings",
                 oneSheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>inline</t></is></c>"
                          "<c r=\"B1\" t=\"inlineStr\"><is><r><t>ri</t></r><r><t>ch</t></r></is></c></row>"),
                 {{"inline", "rich"}}},
        ReadCase{"NamespacePrefixes",
                 replace(replace(oneSheet(""), "xl/worksheets/sheet1.xml", kPrefixedSheet), "xl/workbook.xml",
                         kPrefixedWorkbook),
                 {{"", "7"}}},
        ReadCase{"MissingReferencesFollowThePrevious",
                 oneSheet("<row><c><v>1</v></c><c><v>2</v></c></row>"
                          "<row r=\"4\"><c r=\"C4\"><v>3</v></c><c><v>4</v></c></row>"
                          "<row><c><v>5</v></c></row>"),
                 {{"1", "2"}, {}, {}, {"", "", "3", "4"}, {"5"}}},
        ReadCase{"SparseCellsAndRowsOutOfOrder",
                 oneSheet("<row r=\"3\"><c r=\"B3\"><v>b3</v></c></row>"
                          "<row r=\"1\"><c r=\"D1\" t=\"str\"><v>d1</v></c></row>"),
                 {{"", "", "", "d1"}, {}, {"", "b3"}}},
        ReadCase{"BooleansErrorsAndFormulaText",
                 oneSheet("<row r=\"1\"><c r=\"A1\" t=\"b\"><v>1</v></c><c r=\"B1\" t=\"b\"><v>0</v></c>"
                          "<c r=\"C1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
                          "<c r=\"D1\" t=\"str\"><f>A2&amp;\"x\"</f><v>ab&amp;x</v></c>"
                          "<c r=\"E1\"><f>1+1</f><v>2</v></c><c r=\"F1\"><f>1+1</f></c></row>"),
                 {{"TRUE", "FALSE", "#DIV/0!", "ab&x", "2"}}},
        ReadCase{"NumbersAsShown",
                 oneSheet("<row r=\"1\"><c r=\"A1\"><v>2024001</v></c><c r=\"B1\"><v>12.0</v></c>"
                          "<c r=\"C1\"><v>0.30000000000000004</v></c><c r=\"D1\"><v>-1.5</v></c>"
                          "<c r=\"E1\" t=\"n\"><v>45000.5</v></c><c r=\"F1\"><v>1E+20</v></c></row>"),
                 {{"2024001", "12", "0.3", "-1.5", "45000.5", "1E+20"}}},
        ReadCase{"AbsoluteRelationshipTarget",
                 replace(oneSheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>abs</t></is></c></row>"),
                         "xl/_rels/workbook.xml.rels", workbookRels({{"rId1", "/xl/worksheets/sheet1.xml"}})),
                 {{"abs"}}},
        ReadCase{"WorkbookElsewhereWithDotDotTarget",
                 Files{{"_rels/.rels", rootRels("/book/main.xml")},
                       {"book/main.xml", workbookXml({{"S", "rId1"}})},
                       {"book/_rels/main.xml.rels", workbookRels({{"rId1", "../sheets/one.xml"}}, false)},
                       {"sheets/one.xml", sheetXml("<row r=\"2\"><c r=\"A2\"><v>9</v></c></row>")}},
                 {{}, {"9"}}},
        ReadCase{"NoPackageRelationshipsFallsBackToXlWorkbook",
                 without(oneSheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), "_rels/.rels"),
                 {{"1"}}},
        ReadCase{"FirstSheetInWorkbookOrder",
                 Files{{"_rels/.rels", rootRels()},
                       {"xl/workbook.xml", workbookXml({{"Second", "rId2"}, {"First", "rId1"}})},
                       {"xl/_rels/workbook.xml.rels",
                        workbookRels({{"rId1", "worksheets/sheet1.xml"}, {"rId2", "worksheets/sheet2.xml"}}, false)},
                       {"xl/worksheets/sheet1.xml", sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")},
                       {"xl/worksheets/sheet2.xml", sheetXml("<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>")}},
                 {{"2"}}},
        ReadCase{"PartNamesIgnoreCase",
                 Files{{"_rels/.rels", rootRels()},
                       {"XL/Workbook.xml", workbookXml({{"S", "rId1"}})},
                       {"xl/_rels/workbook.xml.rels", workbookRels({{"rId1", "worksheets/Sheet1.xml"}}, false)},
                       {"xl/worksheets/sheet1.XML", sheetXml("<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>")}},
                 {{"5"}}},
        ReadCase{"EscapedCharactersAndEntities",
                 oneSheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\">"
                          "<is><t>&lt;a&gt; &#233;</t></is></c></row>",
                          "<si><t>line_x000D_break _x005F_x0041_</t></si>"),
                 {{"line\rbreak _x0041_", "<a> \xc3\xa9"}}},
        ReadCase{"BadSharedIndexIsEmpty",
                 oneSheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c><c r=\"B1\" t=\"s\"><v>-1</v></c>"
                          "<c r=\"C1\" t=\"s\"><v>x</v></c><c r=\"D1\"><v>ok</v></c></row>",
                          "<si><t>only</t></si>"),
                 {{"", "", "", "ok"}}},
        ReadCase{"TrailingEmptyCellsAndRowsLeftOut",
                 oneSheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" s=\"1\"/><c r=\"C1\" t=\"inlineStr\">"
                          "<is><t></t></is></c></row><row r=\"2\"><c r=\"A2\" s=\"1\"/></row>"
                          "<row r=\"3\" spans=\"1:3\"/>"),
                 {{"1"}}},
        ReadCase{"BlankTextIsKept",
                 oneSheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">  </t></is></c>"
                          "</row>"),
                 {{"  "}}},
        ReadCase{"EmptySheet", oneSheet(""), {}},
        ReadCase{"NumbersInTheirCellFormats",
                 replace(oneSheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>4612133</v></c><c r=\"B1\" s=\"2\"><v>7</v></c>"
                                  "<c r=\"C1\" s=\"3\"><v>1234.5</v></c><c r=\"D1\" s=\"4\"><v>45000</v></c>"
                                  "<c r=\"E1\" s=\"5\"><v>12.0</v></c><c r=\"F1\" s=\"6\"><v>4612133</v></c>"
                                  "<c r=\"G1\"><v>7</v></c><c r=\"H1\" s=\"99\"><v>7</v></c>"
                                  "<c r=\"I1\" s=\"1\" t=\"s\"><v>0</v></c><c r=\"J1\" s=\"1\" t=\"str\"><f>A1</f><v>42</v></c>"
                                  "<c r=\"K1\" s=\"1\"><f>A1</f><v>42</v></c><c r=\"L1\" s=\"x\"><v>7</v></c></row>",
                                  "<si><t>0123</t></si>"),
                         "xl/styles.xml",
                         stylesXml({{165, "000000000000"}, {166, "&quot;NIS-&quot;0000000"}, {167, "[DBNum1]0"}},
                                   {0, 165, 166, 2, 14, 200, 167})),
                 {{"000004612133", "NIS-0000007", "1234.50", "03-15-23", "12", "4612133", "7", "7", "0123", "42",
                   "000000000042", "7"}}},
        ReadCase{"WorkbookCodesRedefineBuiltInIds",
                 replace(oneSheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>5</v></c><c r=\"B1\"><v>5</v></c></row>"),
                         "xl/styles.xml", stylesXml({{1, "000"}, {164, "General"}}, {164, 1})),
                 {{"005", "5"}}},
        ReadCase{"DatesOfThe1904System",
                 replace(replace(oneSheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c></row>"), "xl/styles.xml",
                                 stylesXml({{164, "yyyy-mm-dd"}}, {0, 164})),
                         "xl/workbook.xml",
                         std::string("<workbook xmlns=\"") + kMainNs + "\" xmlns:r=\"" + kRelNs +
                             "\"><workbookPr date1904=\"true\"/><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                             "</sheets></workbook>"),
                 {{"1904-01-01"}}},
        ReadCase{"StylesNamedByTheirRelationship",
                 replace(replace(oneSheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>5</v></c></row>"), "xl/look.xml",
                                 stylesXml({{164, "00"}}, {0, 164})),
                         "xl/_rels/workbook.xml.rels",
                         workbookRels({{"rId1", "worksheets/sheet1.xml"}}, true, "look.xml")),
                 {{"05"}}},
        ReadCase{"StylesRelationshipToAMissingPart",
                 replace(oneSheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>5.50</v></c></row>"),
                         "xl/_rels/workbook.xml.rels",
                         workbookRels({{"rId1", "worksheets/sheet1.xml"}}, true, "gone.xml")),
                 {{"5.5"}}},
        ReadCase{"StoredWithoutCompression", oneSheet("<row r=\"1\"><c r=\"A1\"><v>3</v></c></row>"), {{"3"}},
                 ZIP_CM_STORE}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// One input and the step that must refuse it. The limits are given by position, as the cases show:
// bytes per part, entries, cells. {64u << 20, 10000, 2} thus allows two cells.
struct FailCase {
    std::string name;
    std::string bytes;
    ReadError want;
    xlsx::ReadLimits limits = {};
};

class Refusals : public testing::TestWithParam<FailCase> {};

// Takes the steps one at a time and names the first that fails, then expects readFirstSheet to
// report the same kind where the two can be compared.
TEST_P(Refusals, GiveTheFailingStep) {
    const FailCase& tc = GetParam();
    std::string err;
    auto reader = xlsx::Reader::open(tc.bytes, &err, tc.limits);
    ReadError got = ReadError::None;
    if (!reader) {
        // No reader at all means the package failed while being opened. Broken shared strings or
        // styles count here too, not as a bad sheet.
        got = ReadError::NotWorkbook;
    } else if (reader->sheetNames().empty()) {
        got = ReadError::NoSheet;
    } else if (!reader->sheet(std::size_t{0}, &err)) {
        // Sheet data is parsed on request, so a damaged sheet shows up only now, after open has
        // succeeded.
        got = ReadError::BadSheet;
    }
    EXPECT_EQ(got, tc.want) << err;
    // NoSheet is left out: open succeeded and no sheet was requested, so no call had an error to
    // describe.
    if (got == ReadError::NotWorkbook || got == ReadError::BadSheet) {
        EXPECT_FALSE(err.empty());
    }

    // readFirstSheet is called without limits, so a case that fails only under a lowered cap could
    // be read normally there. Such cases skip the comparison.
    if (tc.limits.maxPartBytes == xlsx::ReadLimits{}.maxPartBytes && tc.limits.maxCells == xlsx::ReadLimits{}.maxCells &&
        tc.limits.maxEntries == xlsx::ReadLimits{}.maxEntries) {
        // Starts as None, which no case expects, so the call itself has to set the kind.
        ReadError kind = ReadError::None;
        EXPECT_FALSE(xlsx::readFirstSheet(tc.bytes, &kind));
        EXPECT_EQ(kind, tc.want);
    }
}

// A zip keeps its directory at the end, so the first half alone cannot be opened as an archive,
// although its first entries are intact.
std::string truncated() {
    std::string z = makeZip(oneSheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
    return z.substr(0, z.size() / 2);
}

std::string corruptedData() {
    // The blanks are legal between the tag and the first row, so the sheet would be valid if its
    // compressed bytes were left alone.
    std::string z = makeZip(oneSheet(std::string(4000, ' ') + "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
    // The central directory stays; the sheet's compressed data, which
    // follows its name in the local header, changes.
    const std::string name = "xl/worksheets/sheet1.xml";
    // find returns the first occurrence, which is the name in the entry's local header; the copy
    // in the central directory comes later.
    std::size_t pos = z.find(name) + name.size();
    // XOR with a nonzero mask is certain to change each of the four bytes. The length stays the
    // same, so the offsets in the central directory still hold.
    for (std::size_t i = pos + 2; i < pos + 6; ++i) z[i] = static_cast<char>(z[i] ^ 0x55);
    return z;
}

// Gives 36 entries, the six of oneSheet and 30 extra, against the cap of 20 in its case.
Files manyEntries() {
    Files f = oneSheet("");
    for (int i = 0; i < 30; ++i) f.emplace_back("extra/" + std::to_string(i), "x");
    return f;
}

// Size cases traced: 1 << 16 blanks are 65536 bytes, over the cap of 60000. 5000 cell formats of
// 29 bytes each come to 145000. PartSizeUnderstated declares 100 bytes for entry 4, the sheet, so
// the cap has to count the bytes really unpacked and not trust the declared size. FarFlungCell
// holds one value in the last row and column, yet must be refused under a million cells, because
// the filled-out grid counts and not just the cells present.
INSTANTIATE_TEST_SUITE_P(
    Xlsx, Refusals,
    testing::Values(
        FailCase{"EmptyBytes", "", ReadError::NotWorkbook},
        FailCase{"CommaSeparatedText", "Nomor Ujian*,Nama*\n2024001,Budi\n", ReadError::NotWorkbook},
        FailCase{"OldBinaryFormat", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'),
                 ReadError::NotWorkbook},
        FailCase{"ZipWithoutWorkbook", makeZip({{"readme.txt", "hello"}}), ReadError::NotWorkbook},
        FailCase{"TruncatedZip", truncated(), ReadError::NotWorkbook},
        FailCase{"WorkbookNotXml", makeZip(replace(oneSheet(""), "xl/workbook.xml", "<workbook><sheets>")),
                 ReadError::NotWorkbook},
        FailCase{"WorkbookWrongRoot", makeZip(replace(oneSheet(""), "xl/workbook.xml", "<document/>")),
                 ReadError::NotWorkbook},
        FailCase{"DocumentPackage",
                 makeZip({{"_rels/.rels", rootRels("word/document.xml")}, {"word/document.xml", "<w:document/>"}}),
                 ReadError::NotWorkbook},
        FailCase{"BrokenSharedStrings", makeZip(replace(oneSheet(""), "xl/sharedStrings.xml", "<sst><si>")),
                 ReadError::NotWorkbook},
        FailCase{"BrokenStyles", makeZip(replace(oneSheet(""), "xl/styles.xml", "<styleSheet><cellXfs>")),
                 ReadError::NotWorkbook},
        FailCase{"StylesOverTheSizeCap",
                 makeZip(replace(oneSheet(""), "xl/styles.xml", stylesXml({}, std::vector<int>(5000, 0)))),
                 ReadError::NotWorkbook, xlsx::ReadLimits{60000, 10000, 4'000'000}},
        FailCase{"NoSheets",
                 makeZip(replace(oneSheet(""), "xl/workbook.xml",
                                 std::string("<workbook xmlns=\"") + kMainNs + "\"><sheets/></workbook>")),
                 ReadError::NoSheet},
        FailCase{"SheetPartMissing", makeZip(without(oneSheet(""), "xl/worksheets/sheet1.xml")), ReadError::BadSheet},
        FailCase{"SheetRelationshipMissing",
                 makeZip(replace(oneSheet(""), "xl/_rels/workbook.xml.rels", workbookRels({}, true))),
                 ReadError::BadSheet},
        FailCase{"SheetNotXml", makeZip(replace(oneSheet(""), "xl/worksheets/sheet1.xml", "<worksheet><sheetData>")),
                 ReadError::BadSheet},
        FailCase{"CorruptCompressedData", corruptedData(), ReadError::BadSheet},
        FailCase{"PartOverTheSizeCap",
                 makeZip(oneSheet(std::string(1 << 16, ' ') + "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")),
                 ReadError::BadSheet, xlsx::ReadLimits{60000, 10000, 4'000'000}},
        FailCase{"PartSizeUnderstated",
                 kt::withDeclaredSize(
                     makeZip(oneSheet(std::string(1 << 16, ' ') + "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")), 4,
                     100),
                 ReadError::BadSheet, xlsx::ReadLimits{60000, 10000, 4'000'000}},
        FailCase{"TooManyEntries", makeZip(manyEntries()), ReadError::NotWorkbook, xlsx::ReadLimits{64u << 20, 20, 4000}},
        FailCase{"FarFlungCell", makeZip(oneSheet("<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>")),
                 ReadError::BadSheet, xlsx::ReadLimits{64u << 20, 10000, 1'000'000}},
        FailCase{"TooManyCells",
                 makeZip(oneSheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c>"
                                  "<c r=\"C1\"><v>3</v></c></row>")),
                 ReadError::BadSheet, xlsx::ReadLimits{64u << 20, 10000, 2}}),
    [](const testing::TestParamInfo<FailCase>& info) { return info.param.name; });

TEST(XlsxReader, ReadsSheetsByNameIgnoringCase) {
    Files f{{"_rels/.rels", rootRels()},
            {"xl/workbook.xml", workbookXml({{"Data Siswa", "rId1"}, {"Referensi", "rId2"}})},
            {"xl/_rels/workbook.xml.rels",
             workbookRels({{"rId1", "worksheets/sheet1.xml"}, {"rId2", "worksheets/sheet2.xml"}}, false)},
            {"xl/worksheets/sheet1.xml", sheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")},
            {"xl/worksheets/sheet2.xml", sheetXml("<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>")}};
    // Neither an error string nor limits are passed, so this also covers the defaults of open.
    auto reader = xlsx::Reader::open(makeZip(f));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->sheetNames(), (std::vector<std::string>{"Data Siswa", "Referensi"}));
    // The workbook spells it "Referensi"; the lookup must match without regard to case.
    auto ref = reader->sheet(std::string_view("referensi"));
    ASSERT_TRUE(ref);
    EXPECT_EQ(*ref, (Rows{{"2"}}));
    // An unknown name gives an empty result, not an exception.
    EXPECT_FALSE(reader->sheet(std::string_view("Instruksi")));
    // Indexes start at zero, so 2 is the first one past these two sheets.
    EXPECT_FALSE(reader->sheet(std::size_t{2}));
}

TEST(XlsxReader, DisplayNumber) {
    // The expected text drops a trailing ".0", the sign of zero and digits beyond what a
    // spreadsheet shows, so 0.30000000000000004 becomes 0.3. A small value gets an exponent of at
    // least two digits: 1.5E-7 gives 1.5E-07. Input that is not wholly a number, such as "1.2.3",
    // comes back as it was, and so do "nan" and "inf", which C parsing functions would accept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0", "0"},         {"-0", "0"},      {"12.0", "12"},         {"2024001", "2024001"},
        {"1.5", "1.5"},     {" 7 ", "7"},     {"0.1", "0.1"},         {"0.30000000000000004", "0.3"},
        {"12.125", "12.125"}, {"1e3", "1000"}, {"6281234567890", "6281234567890"},
        {"1E+20", "1E+20"}, {"1.5E-7", "1.5E-07"}, {"abc", "abc"},     {"", ""},
        {"1.2.3", "1.2.3"}, {"nan", "nan"},   {"inf", "inf"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(xlsx::displayNumber(in), want) << in;
}

// ---------------------------------------------------------------- writer

TEST(XlsxWriter, RoundTripThroughTheReader) {
    xlsx::Workbook wb;
    xlsx::Sheet& a = wb.addSheet("Data");
    a.writeText(0, 0, "Nomor Ujian*");
    a.writeText(0, 1, "Nama \xe2\x9c\x93 \xc3\xa9");
    a.writeText(1, 0, "2024001");  // digits as text stay text
    a.writeNumber(1, 1, 12);
    // The sum is 0.30000000000000004 as a double. The reader shows 0.3, as it does for hand-made
    // sheets.
    a.writeNumber(1, 2, 0.1 + 0.2);
    a.writeBool(1, 3, true);
    // The formula is stored together with its result. B2 holds 12, so 24 is the right value, and
    // it is the stored result that the reader returns.
    a.writeFormula(1, 4, {"B2*2", 24});
    // Row index 2 is never written, so the expected rows contain an empty one at that place.
    a.writeText(3, 2, "gap");
    a.writeText(4, 0, "a<b & \"c\"");
    a.writeText(4, 1, "tab\there");
    a.writeText(4, 2, "   ");
    a.writeText(5, 0, "merged");
    // Merges A6 to C6. The covered cells hold no text, so the row reads back as a single cell.
    a.merge(5, 0, 5, 2);
    xlsx::Sheet& b = wb.addSheet("Second");
    b.writeText(0, 0, "other");

    auto reader = xlsx::Reader::open(wb.save());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->sheetNames(), (std::vector<std::string>{"Data", "Second"}));
    auto rows = reader->sheet(std::size_t{0});
    ASSERT_TRUE(rows);
    // Columns that a row never reaches are missing at its end, while the two before "gap" are
    // filled with empty strings.
    Rows want = {{"Nomor Ujian*", "Nama \xe2\x9c\x93 \xc3\xa9"},
                 {"2024001", "12", "0.3", "TRUE", "24"},
                 {},
                 {"", "", "gap"},
                 {"a<b & \"c\"", "tab\there", "   "},
                 {"merged"}};
    EXPECT_EQ(*rows, want);
    EXPECT_EQ(*reader->sheet(std::string_view("Second")), (Rows{{"other"}}));
}

TEST(XlsxWriter, TextXmlCannotCarryIsEscaped) {
    const std::string nonChars = "Ani \xef\xbf\xbe Budi \xef\xbf\xbf";  // U+FFFE, U+FFFF
    // The first string is written and the second must come back. They differ only in the last
    // pair, where each of the two invalid bytes turns into U+FFFD. Text that merely looks like an
    // escape, such as "_x0041_", must survive and not become "A".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {nonChars, nonChars},
        {"a\x01" "b\x0b" "c\x0c" "d\x1f", "a\x01" "b\x0b" "c\x0c" "d\x1f"},
        {"line\r\nnext", "line\r\nnext"},
        {"_x0041_ and _x00e9_ as typed", "_x0041_ and _x00e9_ as typed"},
        {"_x41_ _xZZZZ_ _x", "_x41_ _xZZZZ_ _x"},
        {"not utf-8 \xff\xc3", "not utf-8 \xef\xbf\xbd\xef\xbf\xbd"},
    };
    xlsx::Workbook wb;
    xlsx::Sheet& s = wb.addSheet("Data");
    // Each case gets its own row, so case 0 is cell A1 and case 3 is A4 in the checks below.
    for (std::size_t i = 0; i < cases.size(); ++i) s.writeText(static_cast<int>(i), 0, cases[i].first);
    // Comments are stored apart from the cells, so their text and author need the same escaping.
    s.comment(0, 0, nonChars, "Kel\xef\xbf\xbevara");
    const std::string bytes = wb.save();

    auto rows = xlsx::readFirstSheet(bytes);
    ASSERT_TRUE(rows);
    // Ends the test if a row is missing, since the loop below indexes rows by case number.
    ASSERT_EQ(rows->size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ((*rows)[i].at(0), cases[i].second) << i;

    // The independent reader opens it and sees the stored form where it
    // keeps escapes of characters it cannot hold.
    auto j = kt::inspectXlsx(bytes);
    auto& cells = j["sheets"][0]["cells"];
    EXPECT_EQ(cells["A1"], "Ani _xFFFE_ Budi _xFFFF_");
    // Unlike U+FFFE, plain text that resembles an escape is expected back exactly as typed from
    // this reader too.
    EXPECT_EQ(cells["A4"], "_x0041_ and _x00e9_ as typed");
    EXPECT_EQ(j["sheets"][0]["comments"]["A1"]["text"], "Ani _xFFFE_ Budi _xFFFF_");
}

// Names, list entries, formulas and format codes are refused where cell text would be escaped.
TEST(XlsxWriter, NamesAndCodesXmlCannotCarryAreRefused) {
    const std::string bad = "x\xef\xbf\xbf";
    xlsx::Workbook wb;
    EXPECT_THROW(wb.addSheet(bad), xlsx::Error);
    EXPECT_THROW(wb.addSheet("a\x01"), xlsx::Error);
    // A byte that is not valid UTF-8 is an error in a sheet name, whereas in cell text it is
    // replaced.
    EXPECT_THROW(wb.addSheet("bad \xff"), xlsx::Error);
    xlsx::Sheet& s = wb.addSheet("Data");
    EXPECT_THROW(s.listValidation(0, 0, 1, 0, {"Islam", bad}), xlsx::Error);
    // The formula is otherwise a well-formed quoted string, so the character inside it is the
    // cause. nullopt stands for no stored result.
    EXPECT_THROW(s.writeFormula(0, 0, {"\"" + bad + "\"", std::nullopt}), xlsx::Error);
    xlsx::Style style;
    style.numberFormat = "0" + bad;
    // A style's code is not examined when the cell is written; this call must not throw. The error
    // comes from save() below, so callers have to expect a failure there as well.
    s.writeNumber(0, 1, 1, style);
    EXPECT_THROW(wb.save(), xlsx::Error);
}

// XML numbers in a sheet have no form for these values, so they are written as text, and the
// finite neighbour must stay a number.
TEST(XlsxWriter, NonFiniteNumbersBecomeText) {
    xlsx::Workbook wb;
    xlsx::Sheet& a = wb.addSheet("Data");
    a.writeNumber(0, 0, std::nan(""));
    a.writeNumber(0, 1, HUGE_VAL);
    a.writeNumber(0, 2, -HUGE_VAL);
    a.writeNumber(0, 3, 1.5);
    auto reader = xlsx::Reader::open(wb.save());
    ASSERT_TRUE(reader);
    EXPECT_EQ(*reader->sheet(std::size_t{0}), (Rows{{"NaN", "Infinity", "-Infinity", "1.5"}}));
}

TEST(XlsxWriter, RewritingACellReplacesIt) {
    xlsx::Workbook wb;
    xlsx::Sheet& s = wb.addSheet("S");
    s.writeText(0, 0, "first");
    // The cell changes type as well as value, so nothing of the earlier text may remain.
    s.writeNumber(0, 0, 5);
    xlsx::Style bold;
    bold.bold = true;
    // Setting a style afterwards must keep the value, which is why 5 is still read below.
    s.setStyle(0, 0, bold);
    auto rows = xlsx::readFirstSheet(wb.save());
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (Rows{{"5"}}));
}

// Writes two styled sheets and checks them with kt::inspectXlsx, since the project's own reader
// returns only cell text.
TEST(XlsxWriter, IndependentReaderSeesLayoutAndStyles) {
    xlsx::Workbook wb;
    xlsx::Sheet& data = wb.addSheet("Data Siswa");
    // Writing through data continues after this call, so adding a sheet must leave references to
    // earlier ones valid.
    xlsx::Sheet& ref = wb.addSheet("Referensi");
    // Chooses the second sheet, so the check cannot pass merely because the first is active by
    // default.
    wb.setActive(ref);

    xlsx::Style header;
    header.bold = true;
    // Colours are given as 0xRRGGBB integers and read back as six hex digits, so 0x4472C4 returns
    // as "4472C4".
    header.fontColor = 0xFFFFFF;
    header.fillColor = 0x4472C4;
    header.hAlign = xlsx::HAlign::Center;
    header.vAlign = xlsx::VAlign::Center;
    xlsx::Style number;
    number.italic = true;
    number.fontSize = 9;
    number.numberFormat = "0.00";
    xlsx::Style boxed;
    boxed.wrap = true;
    boxed.border = xlsx::Border::Thin;
    boxed.borderColor = 0xAAAAAA;
    xlsx::Style black;
    // Zero is a real colour here and must be stored, not taken to mean that none was set.
    black.fontColor = 0x000000;
    xlsx::Style title;
    title.bold = true;
    title.fontSize = 14;

    data.writeText(0, 0, "Nomor Ujian*", header);
    data.writeText(0, 1, "Nama*", header);
    data.comment(0, 0, "No Ujian harus unik", "Kelvara");
    data.writeNumber(1, 0, 2.5, number);
    data.writeText(1, 1, "wrapped", boxed);
    data.writeText(1, 2, "black", black);
    data.columnWidth(0, 0, 15);
    // The arguments are first column, last column and width, so this covers B and C; the check
    // below looks at C, the far end.
    data.columnWidth(1, 2, 25);
    data.rowHeight(0, 25);
    // One frozen row and no frozen column: the first cell that scrolls is A2, which is how the
    // file records it.
    data.freezePanes(1, 0);
    // The order is first row, first column, last row, last column, counted from zero. Rows 1 to 10
    // of column 3 therefore become D2:D11.
    data.listValidation(1, 3, 10, 3, {"Islam", "Hindu"});

    ref.writeText(0, 0, "REFERENSI DATA MASTER", title);
    ref.merge(0, 0, 0, 5);
    ref.writeText(2, 0, "LEVEL", header);
    // B3 has no value but gets the header style of its own, because the merge below covers it as
    // well as A3.
    ref.setStyle(2, 1, header);
    ref.merge(2, 0, 2, 1);

    auto j = kt::inspectXlsx(wb.save());  // non-const: a missing key reads as null
    EXPECT_EQ(j["active"], "Referensi");
    ASSERT_EQ(j["sheets"].size(), 2u);
    auto& d = j["sheets"][0];
    EXPECT_EQ(d["name"], "Data Siswa");
    EXPECT_EQ(d["cells"]["A1"], "Nomor Ujian*");
    EXPECT_EQ(d["cells"]["A2"], 2.5);
    EXPECT_EQ(d["comments"]["A1"]["text"], "No Ujian harus unik");
    EXPECT_EQ(d["comments"]["A1"]["author"], "Kelvara");
    EXPECT_EQ(d["comments"].size(), 1u);
    EXPECT_EQ(d["freeze"], "A2");
    // The width in the file differs from the one requested, so the expected number goes through
    // the same conversion helper.
    EXPECT_DOUBLE_EQ(d["widths"]["A"].get<double>(), kt::storedColumnWidth(15));
    EXPECT_DOUBLE_EQ(d["widths"]["C"].get<double>(), kt::storedColumnWidth(25));
    // Rows are keyed by their number in the file, so row index 0 is found under "1".
    EXPECT_DOUBLE_EQ(d["heights"]["1"].get<double>(), 25);
    ASSERT_EQ(d["validations"].size(), 1u);
    EXPECT_EQ(d["validations"][0]["sqref"], "D2:D11");
    // The choices are joined with commas into one quoted string; the separator is part of the
    // stored form.
    EXPECT_EQ(d["validations"][0]["formula"], "\"Islam,Hindu\"");

    auto& h = d["styles"]["A1"];
    EXPECT_EQ(h["bold"], true);
    EXPECT_EQ(h["color"], "FFFFFF");
    EXPECT_EQ(h["fill"], "4472C4");
    EXPECT_EQ(h["h"], "center");
    EXPECT_EQ(h["v"], "center");
    // A1 and B1 were written with one style, so their whole records must agree, not just the
    // fields checked above.
    EXPECT_EQ(d["styles"]["B1"], h);
    auto& n = d["styles"]["A2"];
    EXPECT_EQ(n["italic"], true);
    EXPECT_DOUBLE_EQ(n["size"].get<double>(), 9);
    EXPECT_EQ(n["numfmt"], "0.00");
    auto& w = d["styles"]["B2"];
    EXPECT_EQ(w["wrap"], true);
    EXPECT_EQ(w["border"], "thin");
    EXPECT_EQ(w["border_color"], "AAAAAA");
    EXPECT_EQ(d["styles"]["C2"]["color"], "000000");

    auto& r = j["sheets"][1];
    // Merged ranges must come back in the order they were added.
    EXPECT_EQ(r["merges"], (nlohmann::ordered_json::array({"A1:F1", "A3:B3"})));
    EXPECT_EQ(r["cells"]["A1"], "REFERENSI DATA MASTER");
    EXPECT_DOUBLE_EQ(r["styles"]["A1"]["size"].get<double>(), 14);
    EXPECT_EQ(r["styles"]["A3"]["fill"], "4472C4");
}

// Limits that Excel sets on names, cell positions, text length, merges and lists are enforced when
// the call is made, not when the file is opened.
TEST(XlsxWriter, RefusesWhatExcelRefuses) {
    for (std::string bad : std::vector<std::string>{"", "a[b", "a]b", "a:b", "a*b", "a?b", "a/b", "a\\b", "'quoted", "quoted'",
                            std::string(32, 'x')}) {
        // A new workbook for each name, so that a refusal cannot come from a sheet added earlier.
        xlsx::Workbook wb;
        EXPECT_THROW(wb.addSheet(bad), xlsx::Error) << bad;
    }
    xlsx::Workbook wb;
    // 31 characters is the longest name allowed; the table above has 32.
    EXPECT_NO_THROW(wb.addSheet(std::string(31, 'x')));
    xlsx::Sheet& s = wb.addSheet("Data");
    // Sheet names clash without regard to case, which agrees with the reader's lookup by name.
    EXPECT_THROW(wb.addSheet("DATA"), xlsx::Error);
    EXPECT_THROW(s.writeText(-1, 0, "x"), xlsx::Error);
    // Columns run from 0 to 16383 and rows from 0 to 1048575, so this index and the one below are
    // the first outside.
    EXPECT_THROW(s.writeText(0, 16384, "x"), xlsx::Error);
    EXPECT_THROW(s.writeText(1048576, 0, "x"), xlsx::Error);
    // One character over the cell limit of 32767; the exact limit is accepted on the next line.
    EXPECT_THROW(s.writeText(0, 0, std::string(32768, 'x')), xlsx::Error);
    EXPECT_NO_THROW(s.writeText(0, 0, std::string(32767, 'x')));
    // A merge needs at least two cells, and its last corner may not lie before its first.
    EXPECT_THROW(s.merge(0, 0, 0, 0), xlsx::Error);
    EXPECT_THROW(s.merge(2, 2, 1, 1), xlsx::Error);
    s.merge(0, 0, 0, 2);
    // Shares only C1 with the range A1:C1 merged above; a single common cell is enough to refuse
    // it.
    EXPECT_THROW(s.merge(0, 2, 1, 3), xlsx::Error);
    EXPECT_THROW(s.listValidation(0, 0, 1, 0, {}), xlsx::Error);
    // A workbook must have at least one sheet before it can be saved.
    EXPECT_THROW(xlsx::Workbook().save(), xlsx::Error);
}

// Column letters have no zero digit: 26 one-letter and 676 two-letter names take up indexes 0 to
// 701, so 702 is the first with three letters. 16383 is the last column that writeText accepts.
TEST(XlsxWriter, ColumnNames) {
    EXPECT_EQ(xlsx::columnName(0), "A");
    EXPECT_EQ(xlsx::columnName(8), "I");
    EXPECT_EQ(xlsx::columnName(25), "Z");
    EXPECT_EQ(xlsx::columnName(26), "AA");
    EXPECT_EQ(xlsx::columnName(701), "ZZ");
    EXPECT_EQ(xlsx::columnName(702), "AAA");
    EXPECT_EQ(xlsx::columnName(16383), "XFD");
}

}  // namespace
