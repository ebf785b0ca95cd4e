/*
 * Builds WordprocessingML by joining strings: paragraphs go into cells, cells into tables, and the
 * finished body into makeDocx(), which wraps it as a package. Plain text is escaped once, in
 * docxPara(), while properties, cell contents and the body are taken as raw XML, so callers must
 * pass well-formed fragments. The fragments use namespace prefixes that only the root element in
 * makeDocx() declares, so they can't be parsed by themselves.
 */
#include "docx_gen.h"

#include "xlsx_inspect.h"

namespace kt {

namespace {

// Works character by character, so the ampersands it writes aren't escaped again: a<b&c becomes
// a&lt;b&amp;c. Apostrophes pass through, which is fine in text and in the double-quoted
// attributes used here.
std::string escapeXml(const std::string& s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += ch;
        }
    }
    return out;
}

}  // namespace

std::string docxPara(const std::string& text, const std::string& runProps, const std::string& paraProps) {
    std::string p = "<w:p>";
    // Properties have to come first in their parent element, and are left out altogether when
    // empty.
    if (!paraProps.empty()) p += "<w:pPr>" + paraProps + "</w:pPr>";
    p += "<w:r>";
    if (!runProps.empty()) p += "<w:rPr>" + runProps + "</w:rPr>";
    // Without xml:space="preserve" a reader may drop spaces at the ends of the text.
    return p + "<w:t xml:space=\"preserve\">" + escapeXml(text) + "</w:t></w:r></w:p>";
}

std::string docxCell(const std::string& content, const std::string& cellProps) {
    std::string c = "<w:tc>";
    if (!cellProps.empty()) c += "<w:tcPr>" + cellProps + "</w:tcPr>";
    return c + (content.empty() ? "<w:p/>" : content) + "</w:tc>";
}

std::string docxTable(const std::vector<std::vector<std::string>>& rows) {
    std::string t = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>";
    for (const auto& row : rows) {
        t += "<w:tr>";
        // Cells get no properties here, so a table with merged cells has to be put together from
        // docxCell() directly.
        for (const auto& cell : row) t += docxCell(cell);
        t += "</w:tr>";
    }
    return t + "</w:tbl>";
}

std::string docxQuestion(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::vector<std::vector<std::string>> cells;
    for (const auto& [key, value] : rows) cells.push_back({docxPara(key), docxPara(value)});
    return docxTable(cells);
}

// Returns a bare run, which the caller must place inside a w:p. The relID must match that of a
// DocxPicture given to makeDocx() for the picture to resolve.
std::string docxPicture(const std::string& relID) {
    return "<w:r><w:drawing><wp:inline><wp:extent cx=\"952500\" cy=\"952500\"/><wp:docPr id=\"1\" name=\"Picture\"/>"
           "<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"" +
           relID + "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}

std::string makeDocx(const std::string& bodyXml, const std::vector<DocxPicture>& pictures,
                     const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::pair<std::string, std::string>> files;
    files.emplace_back("[Content_Types].xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override "
                       "PartName=\"/word/document.xml\" ContentType=\"application/"
                       "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
    files.emplace_back(
        "word/document.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>" +
            bodyXml + "<w:sectPr/></w:body></w:document>");
    // Without pictures no relationships part is written, so a test can supply its own through
    // extra; with pictures that would put the same name in the list twice.
    if (!pictures.empty()) {
        std::string rels =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
        for (const auto& p : pictures) {
            rels += "<Relationship Id=\"" + escapeXml(p.relID) +
                    "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"" +
                    escapeXml(p.target) + "\"/>";
            // The target is relative to word/, so media/image1.png goes with the entry
            // word/media/image1.png; nothing here checks that they agree. An empty entry leaves a
            // relationship pointing at a part that isn't there.
            if (!p.entry.empty()) files.emplace_back(p.entry, p.bytes);
        }
        files.emplace_back("word/_rels/document.xml.rels", rels + "</Relationships>");
    }
    for (const auto& e : extra) files.push_back(e);
    return makeZip(files);
}

}  // namespace kt
