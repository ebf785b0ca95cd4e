// The question table format and the cell readers of the Word import, on
// documents made by the test generator (no pictures: those are written to
// disk and tested over the API).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "docx/soal_docx.h"
#include "docx_gen.h"
#include "kt.h"
#include "web/http.h"
#include "xlsx_inspect.h"

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;
using kt::docxPara;
using kt::docxQuestion;

// Writes the document to a temporary file and parses it.
DocxParse parse(const std::string& docxBytes) {
    // The random part of the name keeps test processes that run at the same time from writing over
    // each other's document.
    const std::string path = (std::filesystem::temp_directory_path() / ("docx-" + kt::randomHex(8) + ".docx")).string();
    kt::writeFile(path, docxBytes);
    DocxParse r = parseDocxToSoals(path, 1);
    // The tests look at the result after this point, so nothing in it may depend on the file still
    // being there.
    std::filesystem::remove(path);
    return r;
}

// Takes only the body markup and lets the generator build the package around it. Tests that need
// broken file content call parse with raw bytes instead.
DocxParse parseBody(const std::string& body) { return parse(kt::makeDocx(body)); }

// Flattens a question into one JSON shape, so that the case tables can compare simple and matrix
// questions the same way. The option and key fields are first filled from the simple members and
// then replaced when the matrix members hold something.
web::Json asJson(const ParsedSoal& s) {
    web::Json j{{"tipe", s.tipeSoal},      {"bobot", s.bobot},        {"parsial", s.parsial},
                {"teks", s.pertanyaan},    {"opsi", s.opsi},          {"kunci", s.kunci},
                {"pembahasan", s.pembahasan}, {"tingkat", s.tingkatKesulitan}};
    if (!s.kunciMatriks.empty()) {
        web::Json k = web::Json::array();
        // A row without a key becomes null instead of being left out, so position i in the array
        // still belongs to statement i. With keys "benar" for P1 and " , " for P2 the result is
        // [["benar"], null].
        for (const auto& row : s.kunciMatriks) k.push_back(row ? web::Json(*row) : web::Json(nullptr));
        j["kunci"] = k;
    }
    // Matching questions come through here too: their expected options are an object with
    // "pernyataan" and "pilihan", not a map of letters.
    if (!s.matriksOpsi.is_null()) j["opsi"] = s.matriksOpsi;
    return j;
}

// The expected object's keys must match; other keys are not compared.
void expectFields(const ParsedSoal& s, const web::Json& expected) {
    const web::Json actual = asJson(s);
    // An expected key has to be one that asJson writes, because actual is const and a lookup
    // cannot add a missing entry. The whole object is printed on a mismatch, as the key alone
    // seldom explains it.
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(actual[key], value) << key << " of " << actual.dump();
}

// The smallest valid single-choice question, used as the base that other cases extend. Its key is
// a lower-case "b" on purpose: the parsed key is expected as "B".
const Rows kPg = {{"Tipe", "pg"}, {"Teks", "Soal"}, {"A", "satu"}, {"B", "dua"}, {"KJ", "b"}};

// Takes the base rows by value, so the shared constants stay unchanged. Added rows land at the end
// of the table, which matters for repeated keys: with TEKS added to kPg, the later "kedua"
// replaces "Soal".
Rows with(Rows rows, const Rows& more) {
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

// Runs one document per case and checks just the fields a case names, so a case shows the rule it
// is about and stays silent on the rest.
TEST(DocxTableFormat, ValuesByKey) {
    struct Case {
        const char* name;
        std::string body;
        web::Json expected;  // fields of the one question read
    };
    // The inner table has the same shape as a question and carries the value "kotak". If the
    // parser took it for a question, or counted it when pairing tables with their contents,
    // "kotak" would show up or the values of the real question would be lost.
    const std::string textBox =
        "<w:p><w:r><mc:AlternateContent><mc:Choice><w:drawing><wps:txbx><w:txbxContent>" +
        docxQuestion({{"Teks", "kotak"}, {"A", "kotak"}}) +
        "</w:txbxContent></wps:txbx></w:drawing></mc:Choice></mc:AlternateContent></w:r></w:p>";
    // Several cases fix rules that are easy to break. A weight is read from its leading number, so
    // "1.5e1x" gives 15 and "0x1A" gives 0, while text without a number falls back to 1.
    // Statements stop at the first gap: with P1, P2 and P4 there are two rows, and KJ4 is not
    // used. Matrix keys keep the spelling of the document ("benar"), but matching keys take that
    // of the choice ("MERAH" becomes "Merah"). The trailing comma in "Ya," leaves an empty column,
    // whereas the one in "Merah, Hijau," adds no choice.
    const Case cases[] = {
        {"skipped rows",
         kt::docxTable({{docxPara("No"), docxPara("1")},
                        {docxPara("  "), docxPara("kosong")},
                        {docxPara("Teks")},
                        {docxPara("Tipe"), docxPara("PG")},
                        {docxPara("Teks"), docxPara("Soal")},
                        {docxPara("NO"), docxPara("dibaca")},
                        {docxPara("A"), docxPara("satu"), docxPara("kolom ketiga")},
                        {docxPara("KJ"), docxPara("a")}}),
         {{"tipe", "pg"}, {"teks", "<p>Soal</p>"}, {"opsi", {{"A", "<p>satu</p>"}}}, {"kunci", {"A"}}}},
        {"repeated keys in other cases", docxQuestion(with(kPg, {{"TEKS", "kedua"}})), {{"teks", "<p>kedua</p>"}}},
        {"weight with a point", docxQuestion(with(kPg, {{"Bobot", "2.5"}})), {{"bobot", 2.5}}},
        {"weight followed by a word", docxQuestion(with(kPg, {{"Bobot", "3 poin"}})), {{"bobot", 3.0}}},
        {"weight without a number", docxQuestion(with(kPg, {{"Bobot", "tiga"}})), {{"bobot", 1.0}}},
        {"weight nan is no number", docxQuestion(with(kPg, {{"Bobot", "nan"}})), {{"bobot", 1.0}}},
        {"weight inf is no number", docxQuestion(with(kPg, {{"Bobot", "inf"}})), {{"bobot", 1.0}}},
        {"weight in hex reads its leading zero", docxQuestion(with(kPg, {{"Bobot", "0x1A"}})), {{"bobot", 0.0}}},
        {"weight with exponent", docxQuestion(with(kPg, {{"Bobot", "1.5e1x"}})), {{"bobot", 15.0}}},
        {"defaults", docxQuestion(kPg),
         {{"bobot", 1.0}, {"tingkat", "sedang"}, {"parsial", false}, {"pembahasan", ""}}},
        {"difficulty lower-cased, partial yes",
         docxQuestion(with(kPg, {{"Tingkat_Kesulitan", "SULIT"}, {"Parsial", " yes "}})),
         {{"tingkat", "sulit"}, {"parsial", true}}},
        {"pgk keys in written order",
         docxQuestion({{"Tipe", "PGK"}, {"Teks", "Soal"}, {"A", "1"}, {"C", "3"}, {"E", "5"}, {"KJ", " e, a ,c,"}}),
         {{"tipe", "pgk"}, {"kunci", {"E", "A", "C"}}}},
        {"isian with a comma only", docxQuestion({{"Tipe", "isian"}, {"Teks", "Soal"}, {"KJ", "Jakarta, DKI"}}),
         {{"kunci", {"Jakarta, DKI"}}}},
        {"isian alternatives", docxQuestion({{"Tipe", "isian"}, {"Teks", "Soal"}, {"KJ", " satu |dua|  tiga "}}),
         {{"kunci", {"satu", "dua", "tiga"}}}},
        {"essay without key", docxQuestion({{"Tipe", "essay"}, {"Teks", "Soal"}}), {{"kunci", web::Json::array()}}},
        {"essay key", docxQuestion({{"Tipe", "essay"}, {"Teks", "Soal"}, {"KJ", " model "}}), {{"kunci", {"model"}}}},
        {"matrix case, null keys and the gap",
         docxQuestion({{"Tipe", "matriks"},
                       {"Teks", "Soal"},
                       {"Kolom_Jawaban", "Benar, Salah"},
                       {"Input_Tipe", "CHECKBOX"},
                       {"P1", " satu "},
                       {"P2", "dua"},
                       {"P4", "empat"},
                       {"KJ1", "benar"},
                       {"KJ2", " , "},
                       {"KJ4", "Salah"}}),
         {{"opsi",
           {{"kolom_pernyataan", {"Pernyataan"}},
            {"kolom_jawaban", {"Benar", "Salah"}},
            {"input_type", "checkbox"},
            {"baris", {{{"pernyataan", {"satu"}}}, {{"pernyataan", {"dua"}}}}}}},
          {"kunci", {{"benar"}, nullptr}}}},
        {"matrix headers keep empty pieces",
         docxQuestion({{"Tipe", "matriks"},
                       {"Teks", "Soal"},
                       {"Kolom_Pernyataan", "A,,B"},
                       {"Kolom_Jawaban", "Ya,"},
                       {"Input_Type", "Radio"},
                       {"Input_Tipe", "checkbox"},
                       {"P1", ""}}),
         {{"opsi",
           {{"kolom_pernyataan", {"A", "", "B"}},
            {"kolom_jawaban", {"Ya", ""}},
            {"input_type", "radio"},
            {"baris", {{{"pernyataan", {""}}}}}}},
          {"kunci", {nullptr}}}},
        {"matching respelled as the choice",
         docxQuestion({{"Tipe", "menjodohkan"},
                       {"Teks", "Soal"},
                       {"Pilihan", "Merah, Hijau,"},
                       {"P1", "darah"},
                       {"P2", "daun"},
                       {"P3", "api"},
                       {"KJ1", "MERAH"},
                       {"KJ2", "hijau"},
                       {"KJ3", "merah"}}),
         {{"opsi", {{"pernyataan", {"darah", "daun", "api"}}, {"pilihan", {"Merah", "Hijau"}}}},
          {"kunci", {"Merah", "Hijau", "Merah"}}}},
        {"one-row table before does not shift",
         kt::docxTable({{docxPara("Tipe"), docxPara("pg")}}) + kt::docxTable({{docxPara("lone")}}) +
             docxQuestion(kPg),
         {{"teks", "<p>Soal</p>"}, {"opsi", {{"A", "<p>satu</p>"}, {"B", "<p>dua</p>"}}}}},
        {"table in a text box is no question and does not shift", textBox + docxQuestion(kPg),
         {{"teks", "<p>Soal</p>"}, {"opsi", {{"A", "<p>satu</p>"}, {"B", "<p>dua</p>"}}}}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        DocxParse r = parseBody(tc.body);
        // This has to stop the test on failure, since the first question is read below.
        ASSERT_EQ(r.soals.size(), 1u);
        // The one-row tables placed before a question are refused with this message, which is
        // expected here. Any other error means that the question itself was misread.
        for (const auto& e : r.errors) EXPECT_TRUE(e.find("minimal 2 baris") != std::string::npos) << e;
        expectFields(r.soals[0], tc.expected);
    }
}

// Puts the faulty tables into one document instead of parsing them one by one. That also shows
// that a refused table does not stop the reading of those after it and that the table numbers stay
// right.
TEST(DocxTableFormat, Refusals) {
    const Rows matriks = {{"Tipe", "matriks"}, {"Teks", "Soal"}, {"Kolom_Jawaban", "Benar, Salah"}};
    const Rows jodoh = {{"Tipe", "menjodohkan"}, {"Teks", "Soal"}, {"Pilihan", "x, y"}};
    struct Case {
        std::string body;
        std::string error;
    };
    // Some refusals depend on small differences. A statement P2 without P1 counts as no
    // statements, because the numbering has to start at 1. "x, ," leaves one choice, below the
    // minimum of two. A missing KJ1 is accepted for a matrix, where the complaint is about KJ2,
    // but a missing KJ2 is an error for a matching question. The weight in the message is the
    // trimmed text, '1,5' and not ' 1,5 '.
    const Case cases[] = {
        {kt::docxTable({{docxPara("Tipe"), docxPara("pg")}}), "tabel harus memiliki minimal 2 baris"},
        {docxQuestion({{"Teks", "Soal"}, {"KJ", "A"}}), "field 'Tipe' tidak ditemukan"},
        {kt::docxTable({{docxPara("Tipe"), docxPara("pg")}, {docxPara("Teks"), ""}}), "field 'teks' tidak ditemukan"},
        {docxQuestion(with(kPg, {{"Bobot", " 1,5 "}})),
         "bobot '1,5' tidak valid: gunakan tanda titik sebagai pemisah desimal, contoh: 1.5 bukan 1,5"},
        {docxQuestion({{"Tipe", "pgk"}, {"Teks", "Soal"}, {"K", "x"}, {"KJ", "A"}}),
         "tidak ada opsi (A/B/C/D/E) ditemukan untuk soal pgk"},
        {docxQuestion({{"Tipe", "pg"}, {"Teks", "Soal"}, {"A", "x"}}), "field 'kj' tidak ditemukan untuk soal pg"},
        {docxQuestion({{"Tipe", "pg"}, {"Teks", "Soal"}, {"A", "x"}, {"E", "y"}, {"KJ", "F"}}),
         "kunci jawaban 'F' tidak ada di opsi"},
        {docxQuestion({{"Tipe", "isian"}, {"Teks", "Soal"}}), "field 'kj' tidak ditemukan untuk soal isian"},
        {docxQuestion({{"Tipe", "isian"}, {"Teks", "Soal"}, {"KJ", " | | "}}), "kunci jawaban isian tidak boleh kosong"},
        {docxQuestion({{"Tipe", "benar"}, {"Teks", "Soal"}}), "tipe soal 'benar' tidak didukung"},
        {docxQuestion({{"Tipe", "matriks"}, {"Teks", "Soal"}, {"P1", "x"}}),
         "field 'kolom_jawaban' tidak ditemukan untuk soal matriks"},
        {docxQuestion(with(matriks, {{"P2", "x"}})),
         "tidak ada baris pernyataan (P1, P2, ...) ditemukan untuk soal matriks"},
        {docxQuestion(with(matriks, {{"P1", "x"}, {"P2", "y"}, {"KJ2", "Benar, Mungkin"}})),
         "KJ2: jawaban 'Mungkin' tidak ada di kolom_jawaban"},
        {docxQuestion({{"Tipe", "menjodohkan"}, {"Teks", "Soal"}, {"P1", "a"}}),
         "field 'Pilihan' tidak ditemukan untuk soal menjodohkan"},
        {docxQuestion({{"Tipe", "menjodohkan"}, {"Teks", "Soal"}, {"Pilihan", "x, ,"}}),
         "minimal 2 pilihan untuk soal menjodohkan"},
        {docxQuestion(with(jodoh, {{"P1", "a"}, {"KJ1", "x"}})),
         "minimal 2 pernyataan (P1, P2, ...) untuk soal menjodohkan"},
        {docxQuestion(with(jodoh, {{"P1", "a"}, {"P2", "b"}, {"KJ1", "x"}})), "KJ2: kunci jawaban tidak boleh kosong"},
        {docxQuestion(with(jodoh, {{"P1", "a"}, {"P2", "b"}, {"KJ1", "z"}, {"KJ2", "x"}})),
         "KJ1: jawaban 'z' tidak ada di daftar Pilihan"},
    };
    std::string body;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The empty paragraph keeps neighbouring tables apart in the body.
        body += cases[i].body + "<w:p/>";
        // Messages count tables from 1, so the case at index 3, the weight with a comma, must be
        // reported as "Tabel #4: ...". Inserting a case moves the numbers of those after it
        // without further edits.
        expected.push_back("Tabel #" + std::to_string(i + 1) + ": " + cases[i].error);
    }
    // One valid table at the end: its values are its own.
    body += docxQuestion(kPg);
    DocxParse r = parseBody(body);
    // Comparing the whole list checks the order and full wording, and also that no table reports a
    // second error.
    EXPECT_EQ(r.errors, expected);
    ASSERT_EQ(r.soals.size(), 1u);
    expectFields(r.soals[0], {{"teks", "<p>Soal</p>"}, {"kunci", {"B"}}});
}

// A document that cannot be opened is reported through the error list, with no exception reaching
// the caller and no table number in the message.
TEST(DocxTableFormat, UnreadableDocuments) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string errorStart;
    };
    // The first case fails because the bytes are no archive; the second is a proper archive that
    // lacks the main part. For the first, only the fixed start of the message is given, as the
    // detail after it is not part of the check.
    const Case cases[] = {
        {"plain text", "bukan dokumen", "Gagal membuka DOCX: "},
        {"archive without document.xml", kt::makeZip({{"word/other.xml", "<x/>"}}),
         "Gagal membuka DOCX: document.xml tidak ditemukan"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        DocxParse r = parse(tc.bytes);
        EXPECT_TRUE(r.soals.empty());
        ASSERT_EQ(r.errors.size(), 1u);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: 0 if the message begins with the text, npos otherwise.
        EXPECT_EQ(r.errors[0].rfind(tc.errorStart, 0), 0u) << r.errors[0];
    }
    // A document without tables reads nothing and refuses nothing.
    DocxParse none = parseBody(docxPara("hanya teks"));
    EXPECT_TRUE(none.soals.empty());
    EXPECT_TRUE(none.errors.empty());
}

TEST(DocxTableFormat, KunciJawaban) {
    // The text is cut at commas, the pieces are trimmed and upper-cased, and empty ones are
    // dropped, so the double comma leaves no gap between "C" and "E".
    EXPECT_EQ(parseKunciJawaban(" a, c ,,e "), (std::vector<std::string>{"A", "C", "E"}));
    // The letter takes two bytes in UTF-8, so upper-casing byte by byte with ASCII rules would
    // leave it as it was.
    EXPECT_EQ(parseKunciJawaban("ä"), (std::vector<std::string>{"Ä"}));
    EXPECT_TRUE(parseKunciJawaban(" , ").empty());
}

// ---------------------------------------------------------------- cell text

omml::CellParagraphs paras(const std::string& cellContent) {
    // The content is wrapped in a cell first, because the paragraph reader is given the XML of a
    // whole cell, not loose paragraphs.
    return omml::extractParaElements(kt::docxCell(cellContent), nullptr);
}

// The picture and relationship maps are empty, so these tests write no image files.
std::string html(const std::string& cellContent) { return getCellHTMLFromXML(1, {}, {}, paras(cellContent), nullptr); }

// Builds one run. The text is inserted as it stands, so callers must write XML escapes themselves,
// and empty properties leave out the w:rPr element altogether, which differs from an empty one for
// the Arabic cases below.
std::string run(const std::string& props, const std::string& text) {
    return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + props + "</w:rPr>") + "<w:t>" + text + "</w:t></w:r>";
}

TEST(DocxCellHtml, RunFormatting) {
    struct Case {
        std::string props;
        std::string text;
        std::string html;
    };
    // Text is decoded once and escaped again: "&amp;lt;" in the XML stands for the characters
    // "&lt;" and must come out as "&amp;lt;", not as a bare "<". Quotes stay plain in text but are
    // escaped inside the style attribute, where they would end the font name or the attribute.
    // Formats nest in a fixed order, with bold innermost and the font span outermost. Calibri and
    // Arial add no span. Arabic letters get a default font when the run has properties that name
    // none.
    const Case cases[] = {
        {"", "a &lt; b &amp; c", "a &lt; b &amp; c"},
        {"", "&amp;lt;", "&amp;lt;"},
        {"", "\"kutip\" &#39;satu&#39;", "\"kutip\" 'satu'"},
        {"<w:b/>", "x", "<strong>x</strong>"},
        {"<w:b w:val=\"0\"/>", "x", "x"},
        {"<w:b w:val=\"false\"/><w:i/>", "x", "<em>x</em>"},
        {"<w:u w:val=\"single\"/>", "x", "<u>x</u>"},
        {"<w:u w:val=\"none\"/>", "x", "x"},
        {"<w:strike w:val=\"0\"/>", "x", "<del>x</del>"},
        {"<w:vertAlign w:val=\"subscript\"/>", "2", "<sub>2</sub>"},
        {"<w:vertAlign w:val=\"baseline\"/>", "2", "2"},
        {"<w:rFonts w:ascii=\"Cambria\"/><w:b/><w:i/><w:vertAlign w:val=\"superscript\"/>", "x",
         "<span style=\"font-family: 'Cambria';\"><sup><em><strong>x</strong></em></sup></span>"},
        {"<w:rFonts w:hAnsi=\"Calibri\"/>", "x", "x"},
        {"<w:rFonts w:ascii=\"Arial\"/>", "x", "x"},
        {"<w:rFonts w:cs=\"Amiri\"/>", "x", "<span style=\"font-family: 'Amiri';\">x</span>"},
        {"<w:rFonts w:ascii=\"a&quot;b'c\"/>", "x", "<span style=\"font-family: 'a&quot;b&#39;c';\">x</span>"},
        {"<w:sz w:val=\"24\"/>", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
         "<span style=\"font-family: 'Traditional Arabic';\">\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85</span>"},
        {"", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"},
        {"<w:b/>", "", ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.props + tc.text);
        EXPECT_EQ(parseRunXMLToHTML(run(tc.props, tc.text), 1, {}, {}), tc.html);
    }
    // Text elements with and without attributes, tabs and breaks add nothing.
    EXPECT_EQ(parseRunXMLToPlainText("<w:r><w:t xml:space=\"preserve\">a </w:t><w:tab/><w:br/><w:t>b</w:t></w:r>"),
              "a b");
    // A picture whose relationship or bytes are unknown adds nothing.
    EXPECT_EQ(parseRunXMLToHTML(kt::docxPicture("rId9"), 1, {{"x.png", "bytes"}}, {{"rId8", "x.png"}}), "");
    // Here the relationship leads to a file name, but no bytes are stored under it; the check
    // before it covers the unknown relationship.
    EXPECT_EQ(parseRunXMLToHTML(kt::docxPicture("rId8"), 1, {}, {{"rId8", "x.png"}}), "");
}

TEST(DocxCellHtml, Paragraphs) {
    // The paragraph is left open on purpose: each use adds a run and the closing tag.
    const std::string lists = R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="3"/></w:numPr></w:pPr>)";
    EXPECT_EQ(html(""), "");
    // Empty paragraphs at the start and end of a cell are dropped, while one between two texts
    // becomes a line break.
    EXPECT_EQ(html("<w:p w:rsidR=\"1\"/>" + docxPara("satu") + "<w:p w:rsidR=\"2\"/>" + docxPara("dua") +
                   "<w:p w:rsidR=\"3\"/>"),
              "<p>satu</p><br><p>dua</p>");
    EXPECT_EQ(html(docxPara("tengah", "", "<w:jc w:val=\"center\"/>") + docxPara("rata", "", "<w:jc w:val=\"both\"/>")),
              "<p style=\"text-align: center;\">tengah</p><p style=\"text-align: justify;\">rata</p>");
    // Without number formats every list counts in decimal, per cell.
    const std::string three = lists + run("", "a") + "</w:p>" + lists + run("", "b") + "</w:p>" + lists +
                              run("", "c") + "</w:p>";
    // The same cell is converted twice in a row. Counters that outlived a call would make the
    // second result start at 4.
    EXPECT_EQ(html(three), "<p>1. a</p><p>2. b</p><p>3. c</p>");
    EXPECT_EQ(html(three), "<p>1. a</p><p>2. b</p><p>3. c</p>");
    // A formula between runs; one that cannot be read leaves the text.
    const std::string half =
        "<m:oMath><m:f><m:num><m:r><m:t>1</m:t></m:r></m:num><m:den><m:r><m:t>2</m:t></m:r></m:den></m:f></m:oMath>";
    // The spaces around the formula delimiters belong to the formula, so one also remains before
    // the closing tag.
    EXPECT_EQ(html("<w:p>" + run("", "Nilai") + half + "</w:p>"), "<p>Nilai \\( \\frac{1}{2} \\) </p>");
    // The entity is not defined in XML, so the formula cannot be parsed. It must vanish together
    // with its delimiters.
    EXPECT_EQ(html("<w:p>" + run("", "x") + "<m:oMath><m:r><m:t>&bogus;</m:t></m:r></m:oMath></w:p>"), "<p>x</p>");
}

TEST(DocxCellHtml, NumberingPrefixes) {
    struct Case {
        std::string fmt;
        int item;
        std::string prefix;
    };
    // Letters run out after 26 items, and item 27 goes on in decimal. An empty format counts as
    // decimal, and "none" still gives a bullet. 1994 exercises the subtractive Roman pairs: M, CM,
    // XC, IV.
    const Case cases[] = {
        {"", 1, "1. "},          {"decimal", 3, "3. "},     {"lowerLetter", 1, "a. "}, {"lowerLetter", 26, "z. "},
        {"lowerLetter", 27, "27. "}, {"upperLetter", 2, "B. "}, {"lowerRoman", 4, "iv. "}, {"upperRoman", 4, "IV. "},
        {"upperRoman", 1994, "MCMXCIV. "}, {"bullet", 5, "\xE2\x80\xA2 "}, {"none", 1, "\xE2\x80\xA2 "},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.fmt + " " + std::to_string(tc.item));
        // Fresh counters for each case, since the cases share list id "7" and would otherwise
        // continue each other's count.
        NumCounters counters;
        omml::ParagraphElement e{"run", "", "7", "", tc.fmt, ""};
        std::string prefix;
        // A call advances the counter itself, so item n is reached by n calls and the last prefix
        // is the one compared.
        for (int i = 0; i < tc.item; ++i) prefix = getNumberingPrefix(counters, e);
        EXPECT_EQ(prefix, tc.prefix);
    }
    // One counter per list and level; a second level does not reset the first.
    NumCounters counters;
    omml::ParagraphElement first{"run", "", "1", "0", "decimal", ""};
    omml::ParagraphElement second{"run", "", "1", "1", "lowerLetter", ""};
    EXPECT_EQ(getNumberingPrefix(counters, first), "1. ");
    EXPECT_EQ(getNumberingPrefix(counters, second), "a. ");
    EXPECT_EQ(getNumberingPrefix(counters, first), "2. ");
    // A default element belongs to no list and so gets no prefix.
    EXPECT_EQ(getNumberingPrefix(counters, omml::ParagraphElement{}), "");
    // Roman numerals have no zero or negative numbers; both give an empty string.
    EXPECT_EQ(toRoman(0, false), "");
    EXPECT_EQ(toRoman(-3, true), "");
}

TEST(DocxCellHtml, NestedTables) {
    const std::string nested =
        "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/><w:shd w:val=\"clear\" w:fill=\"FFFF00\"/></w:tcPr>" +
        docxPara("x") + "</w:tc></w:tr></w:tbl>";
    // The table stands between two paragraphs, so the result also shows that the order of the
    // cell's content is kept.
    const std::string got = html(docxPara("atas") + nested + docxPara("bawah"));
    EXPECT_EQ(got,
              "<p>atas</p><table border=\"1\" style=\"border-collapse: collapse; width: 100%; border: 1px solid #000; "
              "margin-bottom: 1em;\"><tr><td colspan=\"2\" style=\"border: 1px solid #000; padding: 4px; "
              "background-color: #FFFF00;\"><p>x</p></td></tr></table><p>bawah</p>");
    // A fill written with "#", "auto" and a span of 1 add nothing of their own.
    const std::string plain = "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"1\"/><w:shd w:fill=\"auto\"/></w:tcPr>" +
                              docxPara("y") + "</w:tc><w:tc><w:tcPr><w:shd w:fill=\"#00FF00\"/></w:tcPr>" +
                              docxPara("z") + "</w:tc></w:tr></w:tbl>";
    // The fill "#00FF00" must not gain a second "#", unlike the bare "FFFF00" above, which needs
    // one.
    EXPECT_EQ(convertNestedTableToHTML(plain, 1, {}, {}),
              "<table border=\"1\" style=\"border-collapse: collapse; width: 100%; border: 1px solid #000; "
              "margin-bottom: 1em;\"><tr><td style=\"border: 1px solid #000; padding: 4px;\"><p>y</p></td><td "
              "style=\"border: 1px solid #000; padding: 4px; background-color: #00FF00;\"><p>z</p></td></tr></table>");

    // Tables nested past the cap lose the deeper levels instead of the stack.
    std::string deep = docxPara("inti");
    // Each pass wraps the previous result, which leaves the text "inti" under 1000 tables.
    for (int i = 0; i < 1000; ++i) deep = "<w:tbl><w:tr><w:tc>" + deep + "</w:tc></w:tr></w:tbl>";
    const std::string capped = html(deep);
    std::size_t tables = 0;
    // Closing tags start with "</table" and do not match, so this counts opened tables.
    for (std::size_t at = capped.find("<table"); at != std::string::npos; at = capped.find("<table", at + 1)) ++tables;
    // The count must equal the cap exactly; a cut one level too early or too late fails.
    EXPECT_EQ(tables, static_cast<std::size_t>(omml::kMaxNestingDepth));
    EXPECT_EQ(capped.find("inti"), std::string::npos);
}

TEST(DocxCellText, PlainAndWithFormulas) {
    // Plain text: direct paragraphs only (not a nested table's), tabs kept,
    // content-control runs read, no separator between paragraphs.
    const std::string cell =
        kt::docxCell(docxPara("a") + "<w:p><w:r><w:t>b</w:t><w:tab/><w:t>c &amp;lt;</w:t></w:r>"
                                     "<w:sdt><w:sdtContent><w:r><w:t>d</w:t></w:r></w:sdtContent></w:sdt></w:p>" +
                     kt::docxTable({{docxPara("dalam")}}));
    // The nested "dalam" is absent, and "&amp;lt;" is decoded just once. The result is plain text,
    // so it is not escaped again.
    EXPECT_EQ(getCellText(cell), "ab\tc &lt;d");

    const std::string half =
        "<m:oMath><m:f><m:num><m:r><m:t>1</m:t></m:r></m:num><m:den><m:r><m:t>2</m:t></m:r></m:den></m:f></m:oMath>";
    const std::string withFormula = kt::docxCell("<w:p><w:r><w:t xml:space=\"preserve\">Nilai </w:t></w:r>" + half +
                                                 "</w:p>" + docxPara("lagi") + kt::docxTable({{docxPara("t")}}));
    // The double spaces have two sources: the formula brings one on either side, the text "Nilai "
    // ends in another, and the paragraph boundary adds the one before "lagi".
    EXPECT_EQ(getCellTextWithEquations(withFormula, omml::extractParaElements(withFormula, nullptr)),
              "Nilai  \\( \\frac{1}{2} \\)  lagi");
    // Without paragraph lists the cell's own text is used, formulas lost.
    EXPECT_EQ(getCellTextWithEquations(withFormula, {}), "Nilai  lagi");
    const std::string comparison = "<w:p><m:oMath><m:r><m:t>a&lt;b</m:t></m:r></m:oMath></w:p>";
    // Inside a formula "<" stays escaped in the result, and the spaces at the outer ends are
    // trimmed.
    EXPECT_EQ(getCellTextWithEquations(kt::docxCell(comparison), paras(comparison)), "\\( a&lt;b \\)");
}

// ---------------------------------------------------------------- pictures

TEST(DocxPictures, Rules) {
    struct Ext {
        std::string bytes;
        const char* ext;
    };
    // Strings with zero bytes are given a length, as a plain literal would end at the first zero.
    // RIFF alone does not make a WebP: the AVI header falls back to .png, as do the two-byte JPEG
    // start and the PDF.
    const Ext exts[] = {
        {"\xFF\xD8\xFF\xE0", ".jpg"},
        {"\x89PNG\r\n", ".png"},
        {"GIF89a", ".gif"},
        {std::string("BM\0\0", 4), ".bmp"},
        {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), ".webp"},
        {std::string("RIFF\0\0\0\0AVI ", 12), ".png"},
        {"\xFF\xD8", ".png"},
        {"%PDF-1.4", ".png"},
    };
    for (const auto& e : exts) EXPECT_EQ(guessImageExtension(e.bytes), e.ext) << e.bytes;

    // Widths up to 250 are kept, 251 to 499 shrink to 250, and from 500 on the result is 500, so a
    // picture is not enlarged.
    const std::pair<int, int> widths[] = {{1, 1}, {250, 250}, {251, 250}, {499, 250}, {500, 500}, {1200, 500}};
    for (auto [w, want] : widths) EXPECT_EQ(docxImageWidth(w), want) << w;
    // Up to 200000 bytes the quality is 95. Above that the values fit 200000 * 100 / size, rounded
    // down and not below 10: 600000 gives 33, and 3000000 would give 6 but is raised to 10.
    const std::pair<std::size_t, int> qualities[] = {
        {0, 95}, {200000, 95}, {200001, 99}, {600000, 33}, {2000000, 10}, {3000000, 10}, {50000000, 10}};
    for (auto [size, want] : qualities) EXPECT_EQ(docxJpegQuality(size), want) << size;
}

}  // namespace
