// Word documents for tests, written from a description of their tables:
// word/document.xml with the body given, the relationships of the pictures
// and any further parts, zipped with makeZip.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kt {

// A paragraph of one run holding the text (escaped for XML); runProps is the
// raw content of the run's w:rPr, paraProps that of the paragraph's w:pPr.
std::string docxPara(const std::string& text, const std::string& runProps = "", const std::string& paraProps = "");
// A cell with the given content (paragraphs and nested tables as raw XML);
// an empty content gets one empty paragraph, as Word writes it.
std::string docxCell(const std::string& content, const std::string& cellProps = "");
// A table; each row is a list of cell contents (raw XML, see docxCell).
std::string docxTable(const std::vector<std::vector<std::string>>& rows);
// A question table: one row per (key, value), each a one-paragraph cell.
std::string docxQuestion(const std::vector<std::pair<std::string, std::string>>& rows);
// A run holding an inline picture that refers to the relationship id.
std::string docxPicture(const std::string& relID);

struct DocxPicture {
    std::string relID;   // "rId7"
    std::string target;  // relationship target, "media/image1.png"
    std::string entry;   // package entry holding the bytes ("" to leave the bytes out)
    std::string bytes;
};

// The package: body XML inside w:document/w:body, the pictures' entries and
// relationships, and any extra entries (numbering.xml, ...) as given.
std::string makeDocx(const std::string& bodyXml, const std::vector<DocxPicture>& pictures = {},
                     const std::vector<std::pair<std::string, std::string>>& extra = {});

}  // namespace kt
