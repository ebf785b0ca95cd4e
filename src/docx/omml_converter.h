// Word documents read as raw XML text: the scanner that cuts document.xml
// into cells, paragraphs and their runs, formulas and nested tables, the list
// numbering formats of numbering.xml, and the conversion of one Office Math
// formula to LaTeX.
//
// The scanner works on text with plain searches and a nesting count, not on
// an XML tree: the pieces it hands out are the raw XML of each element, which
// the question import turns into text and HTML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace omml {

// A document's main and numbering parts are read up to this size
// (decompressed); a larger part counts as unreadable.
inline constexpr std::uint64_t kDocxPartBytes = 64ull << 20;

// Formulas (and the nested tables of a cell) deeper than this many elements
// are refused instead of being walked: each level costs a recursion.
inline constexpr int kMaxNestingDepth = 200;

// A formula of more elements than this is refused like an unreadable one:
// its tree would take a few hundred bytes per element.
inline constexpr long kMaxFormulaElements = 100000;

// The text a formula that cannot be decoded converts to; callers drop it.
inline constexpr std::string_view kEquationParseError = "[equation parse error]";

// One element of a paragraph. numID, numLevel, numFmt and align repeat the
// paragraph's properties on each of its elements ("table" elements have
// them empty).
struct ParagraphElement {
    std::string type;      // "run", "eq" (one m:oMath) or "table" (a table nested in a cell)
    std::string content;   // the element's raw XML, start tag to end tag
    std::string numID;     // list numbering id and level as written; empty when not a list item
    std::string numLevel;
    std::string numFmt;    // the level's format from NumDefs; empty when unknown
    std::string align;     // w:jc value, "both" given as "justify"; empty when none
};
using Paragraph = std::vector<ParagraphElement>;
using CellParagraphs = std::vector<Paragraph>;

// "<numId>:<ilvl>" (as written in numbering.xml, e.g. "3:0") → format name
// ("decimal", "lowerLetter", "bullet", ...).
using NumDefs = std::map<std::string, std::string>;

// The text of word/document.xml, or the error: "gagal buka DOCX: ...",
// "gagal buka document.xml: ...", "gagal baca document.xml: ..." or
// "document.xml tidak ditemukan".
struct DocxPart {
    std::string text;
    std::string error;  // empty on success
};
DocxPart extractOMMLFromDocx(const std::string& docxPath);

// The numbering formats of word/numbering.xml; empty when the archive or the
// part is missing or unreadable.
NumDefs extractDocxNumbering(const std::string& docxPath);

// A table that stands directly in the document body, as its raw XML, and
// the raw XML of each cell (w:tc) of each of its rows (w:tr). Rows and cells
// are the table's and the rows' own child elements, so cells of nested
// tables, and tables in text boxes, belong to the cell that holds them.
struct BodyTable {
    std::string_view xml;
    std::vector<std::vector<std::string_view>> rows;
};
// The tables of w:body in document order; the views point into documentXml.
std::vector<BodyTable> extractBodyTables(std::string_view documentXml);

// Every table cell of document.xml that is not inside another cell, in
// document order, as its paragraphs.
std::vector<CellParagraphs> extractCellParagraphElements(std::string_view documentXml, const NumDefs& numDefs);
// The paragraphs and nested tables of a piece of XML; numDefs may be null
// (no number formats are looked up then).
CellParagraphs extractParaElements(std::string_view xml, const NumDefs* numDefs);
// The runs and formulas of one paragraph's XML (its start tag first).
Paragraph extractElementsFromParagraph(std::string_view paragraphXml, const NumDefs* numDefs);
// The raw text of each m:oMath element (not m:oMathPara), in order.
std::vector<std::string> extractOMMLEquationsFromXML(std::string_view xml);

// For text that starts with an element of the given name: the index just
// past that element's end tag (elements of the same name inside it are
// counted), or just past its own tag when it is empty ("<w:t .../>"); -1
// when no end is found.
std::ptrdiff_t findMatchingClose(std::string_view text, std::string_view name);
// Index of the first start tag of exactly that name ("<w:num" does not match
// "<w:numbering"), or -1.
std::ptrdiff_t findTagStart(std::string_view text, std::string_view name);
// The value of the first attr="..." in the text; empty when none is found or
// the value is not closed. Single-quoted values are not read.
std::string extractAttrVal(std::string_view text, std::string_view attr);

// One m:oMath element as LaTeX (best effort, never throws): empty when the
// fragment holds no element, kEquationParseError when it is not well-formed
// XML (an entity other than the five predefined ones, mismatched tags, ...),
// nests deeper than kMaxNestingDepth or holds more than kMaxFormulaElements.
std::string convertOMMLToLatex(std::string_view formulaXml);

// A backslash before each # $ % & { }.
std::string escapeLatexSpecial(std::string_view text);
// Unicode math letters and symbols to LaTeX, in one pass; other bytes stay.
std::string mapToLatex(std::string_view text);
// "sin" → "\sin" for the 26 standard function names, any other name (trimmed)
// → "\operatorname{name}".
std::string mapFuncName(std::string_view name);
// Joins digit groups split by a space ("1 000", "3, 5"), collapses runs of
// spaces and trims.
std::string postProcessLatex(std::string_view latex);

}  // namespace omml
