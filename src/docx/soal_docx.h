// Word import of questions. Every table that stands directly in the body of
// a .docx is one question, written as rows of key and value; values are read
// as plain text, as text with inline LaTeX formulas, or as HTML (lists,
// run formatting, formulas, pictures, nested tables), and pictures become
// media files of the bank.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docx/omml_converter.h"
#include "util/json.h"

namespace re2 {
class RE2;
}

// The picture references of a Word run's XML: the relationship id is the
// first group, or the second when the first is empty.
const re2::RE2& blipRIdRegex();

// One question read from a table; owned by the request.
struct ParsedSoal {
    std::string tipeSoal;
    double bobot = 1;
    bool parsial = false;
    std::string pertanyaan;
    std::map<std::string, std::string> opsi;  // "A".."J" → option HTML (pg, pgk)
    std::vector<std::string> kunci;           // pg, pgk, essay, isian, menjodohkan
    // matriks: the labels of each statement row as written; nullopt for a
    // row without labels (stored as null).
    std::vector<std::optional<std::vector<std::string>>> kunciMatriks;
    util::Json matriksOpsi;  // the options object of matriks and menjodohkan
    std::string pembahasan;
    std::string tingkatKesulitan;
};

// Media file name (last path element under word/media/) → its bytes.
using ImageDataMap = std::map<std::string, std::string>;
// Relationship id of the main part ("rId5") → media file name.
using RelMap = std::map<std::string, std::string>;

// The questions of a document in table order and the refusals ("Tabel #n:
// ..."), or the single error "Gagal membuka DOCX: ..." for a document that
// cannot be read.
struct DocxParse {
    std::vector<ParsedSoal> soals;
    std::vector<std::string> errors;
};
DocxParse parseDocxToSoals(const std::string& path, int bankID);

// One body table as a question, or the refusal text in `error`. cellIdx is
// the position of the current row's first cell in cellParaElements (the
// table's cells in row order) and is advanced past every row read.
struct TableParse {
    std::optional<ParsedSoal> soal;
    std::string error;
};
TableParse parseTableToSoal(const omml::BodyTable& table, int bankID, const ImageDataMap& imageDataMap,
                            const RelMap& relMap, const std::vector<omml::CellParagraphs>& cellParaElements,
                            std::size_t& cellIdx);

// The key map of a table: lower-cased key → value as its kind reads it.
using SoalData = std::map<std::string, std::string>;
struct MatriksParse {
    util::Json opsi;
    std::vector<std::optional<std::vector<std::string>>> kunci;
    std::string error;  // empty on success
};
MatriksParse parseMatriksFromData(const SoalData& data);
struct MenjodohkanParse {
    util::Json opsi;
    std::vector<std::string> kunci;
    std::string error;
};
MenjodohkanParse parseMenjodohkanFromData(const SoalData& data);

// Trimmed, upper-cased, split at commas, pieces trimmed, empty ones dropped.
std::vector<std::string> parseKunciJawaban(std::string_view raw);

// ---------------------------------------------------------------- cell text

// The text of the runs of the paragraphs directly in the cell (tabs as "\t"),
// paragraphs joined with nothing between them; not trimmed.
std::string getCellText(std::string_view cellXml);
// The cell's text with each formula as inline LaTeX, paragraphs separated by
// one space, trimmed. Without paragraph lists the cell's own text is used
// (formulas are lost then).
std::string getCellTextWithEquations(std::string_view cellXml, const omml::CellParagraphs& paragraphs);
// The decoded text of a run's text elements.
std::string parseRunXMLToPlainText(std::string_view runXml);

// List counters of one cell value: "<numId>:<level>" → last number given.
using NumCounters = std::map<std::string, int>;

// The cell's paragraphs as HTML; pictures met are stored in the bank's media
// folder at once. counters may be null (a fresh map is used then).
std::string getCellHTMLFromXML(int bankID, const ImageDataMap& imageDataMap, const RelMap& relMap,
                               const omml::CellParagraphs& paragraphs, NumCounters* counters);
std::string parseRunXMLToHTML(std::string_view runXml, int bankID, const ImageDataMap& imageDataMap,
                              const RelMap& relMap);
std::string convertNestedTableToHTML(std::string_view tableXml, int bankID, const ImageDataMap& imageDataMap,
                                     const RelMap& relMap);
// The list prefix of a paragraph ("1. ", "b. ", "iv. ", "• ") or ""; advances
// the counter of its list and level.
std::string getNumberingPrefix(NumCounters& counters, const omml::ParagraphElement& element);
std::string toRoman(int n, bool upper);

// ---------------------------------------------------------------- pictures

struct ImageDataResult {
    ImageDataMap images;
    std::string error;
};
ImageDataResult extractImagesFromDocx(const std::string& path);
struct RelResult {
    RelMap rels;
    std::string error;  // "gagal buka rels: ...", "gagal baca rels: ...", "gagal parse rels: ..."
};
RelResult extractDocxRelationships(const std::string& path);
// ".jpg", ".png", ".gif", ".bmp" or ".webp" by signature; ".png" otherwise.
std::string guessImageExtension(std::string_view data);

struct SavedImage {
    std::string url;    // "/storage/<bank id>/<uuid><ext>"
    std::string error;  // empty on success
};
// Decodes, scales by width (to 250 from 251 to 499, to 500 from 500 on),
// encodes (PNG for ".png", else JPEG at a quality by the size of the bytes)
// and writes the picture under a fresh name with the given extension.
SavedImage saveImageFromDocx(std::string_view data, const std::string& ext, int bankID);
// The width rule and the JPEG quality rule of saveImageFromDocx.
int docxImageWidth(int width);
int docxJpegQuality(std::size_t byteSize);
