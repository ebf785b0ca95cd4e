// Word import of questions: the upload route, the question table format,
// the readers of cell text and HTML, and the pictures of the document.
#include "docx/soal_docx.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include <pugixml.hpp>
#include <re2/re2.h>

#include "config/console.h"
#include "config/paths.h"
#include "util/file_io.h"
#include "util/image_resize.h"
#include "util/password.h"
#include "util/unicode_text.h"
#include "util/unicode_upper.h"
#include "util/zip.h"

// Finds the relationship id of a picture reference inside a run. The pattern has two alternatives,
// so the id lands in either the first or the second group and a caller takes the one that is not
// empty. The static object is compiled once, on the first call. Only ids of the form rId followed
// by digits match.
const re2::RE2& blipRIdRegex() {
    static const re2::RE2 re(R"re(<a:blip[^>]+r:embed="(rId\d+)"[^>]*/?>|<a:blip[^>]+r:embed="(rId\d+)"[^>]*>.*?</a:blip>)re");
    return re;
}

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Media are read whole before any table: the total is capped, and a picture
// past the cap is skipped like an unreadable one.
constexpr util::zip::Limits kMediaLimits{10000, omml::kDocxPartBytes, 256ull << 20};
constexpr util::zip::Limits kRelsLimits{10000, omml::kDocxPartBytes, omml::kDocxPartBytes};

std::string trim(std::string_view s) { return util::trimUnicodeSpace(s); }
std::string lower(std::string_view s) { return util::lowerUnicode(s); }
// substr clamps to the length of s, so a text shorter than the prefix compares unequal instead of
// being read past its end.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != npos; }

// Splits at every occurrence of sep; pieces trimmed; empty pieces kept or dropped.
std::vector<std::string> splitTrimmed(std::string_view s, char sep, bool keepEmpty) {
    // With keepEmpty, "a,,b" gives "a", "", "b" and an empty text gives one empty piece. Without
    // it, the same inputs give "a", "b" and an empty list. The text after the last separator is a
    // piece too, which is why the loop ends only after the push.
    std::vector<std::string> out;
    for (std::size_t start = 0;;) {
        const std::size_t at = s.find(sep, start);
        std::string piece = trim(s.substr(start, at == npos ? npos : at - start));
        if (keepEmpty || !piece.empty()) out.push_back(std::move(piece));
        if (at == npos) break;
        start = at + 1;
    }
    return out;
}

bool equalFold(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// The five XML references in one pass; what a reference produces is never
// read again, and other references stay as written.
std::string decodeXmlText(std::string_view s) {
    // "&amp;lt;" decodes to "&lt;" and not to "<": the index jumps past the whole reference, so
    // the "lt;" that follows is copied as plain text.
    static constexpr std::array<std::pair<std::string_view, char>, 5> refs = {
        {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}}};
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '&') {
            bool done = false;
            for (const auto& [ref, ch] : refs) {
                if (startsWith(s.substr(i), ref)) {
                    out += ch;
                    i += ref.size();
                    done = true;
                    break;
                }
            }
            if (done) continue;
        }
        // Reached for ordinary bytes and also for an ampersand that starts none of the five
        // references, which is then copied alone and scanning goes on behind it.
        out += s[i++];
    }
    return out;
}

// Text for HTML: &, < and > always; quotes too for double-quoted attributes.
std::string escapeHtml(std::string_view s, bool quotes) {
    // Working byte by byte is fine for UTF-8, because the bytes of a multi-byte character never
    // equal one of these ASCII characters.
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += quotes ? "&quot;" : "\""; break;
        case '\'': out += quotes ? "&#39;" : "'"; break;
        default: out += ch;
        }
    }
    return out;
}

std::string escapeHtmlText(std::string_view s) { return escapeHtml(s, false); }
std::string escapeHtmlAttr(std::string_view s) { return escapeHtml(s, true); }

// An attribute value of the document's XML, as HTML attribute text.
std::string attrFromXml(std::string_view xmlValue) { return escapeHtmlAttr(decodeXmlText(xmlValue)); }

// The earlier of "<name>" and "<name " at or after from.
std::size_t findStartTag(std::string_view s, std::string_view name, std::size_t from = 0) {
    // The character after the name is part of the search, so "w:t" finds neither "<w:tab/>" nor
    // "<w:tbl>". A self-closed tag without attributes, such as "<w:t/>", is not found either.
    const std::string bare = "<" + std::string(name) + ">";
    const std::string spaced = "<" + std::string(name) + " ";
    // npos is the largest size_t, so a form that does not occur loses to the one that does, and
    // npos comes back only when both are missing.
    return std::min(s.find(bare, from), s.find(spaced, from));
}

// The end of the element that starts at `at`, as an index into s, or npos.
std::size_t elementEnd(std::string_view s, std::size_t at, std::string_view name) {
    // findMatchingClose wants text that begins with the element and counts from there, hence the
    // cut at the start tag and the offset added back. The position must come from a successful
    // search: npos here would make substr throw.
    const std::ptrdiff_t len = omml::findMatchingClose(s.substr(at), name);
    return len < 0 ? npos : at + static_cast<std::size_t>(len);
}

// A run's text elements, decoded, concatenated.
std::string runText(std::string_view run) {
    // Walks the w:t elements from left to right. An element without an end stops the walk, and the
    // text gathered up to there is still returned.
    std::string out;
    for (std::size_t pos = 0;;) {
        const std::size_t start = findStartTag(run, "w:t", pos);
        if (start == npos) break;
        const std::size_t end = elementEnd(run, start, "w:t");
        if (end == npos) break;
        const std::string_view element = run.substr(start, end - start);
        const std::size_t gt = element.find('>');
        const std::size_t lt = element.rfind('<');
        // For "<w:t>a</w:t>" gt is 4 and lt is 6, which leaves one character. An empty element
        // "<w:t .../>" has its only "<" before its ">", so the lt > gt test fails and it adds
        // nothing.
        if (gt != npos && lt != npos && lt > gt) out += decodeXmlText(element.substr(gt + 1, lt - gt - 1));
        pos = end;
    }
    return out;
}

// A formula as it stands in text and HTML: " \( latex \) ", or "" when it
// converts to nothing.
std::string formulaText(std::string_view formulaXml) {
    // Both failure results of the converter, empty text and the error marker, turn into "", so a
    // formula that cannot be read disappears from the value without an error. A formula a<b comes
    // out as " \( a&lt;b \) "; the spaces at both ends keep it apart from the words around it.
    const std::string latex = omml::convertOMMLToLatex(formulaXml);
    if (latex.empty() || latex == omml::kEquationParseError) return "";
    std::string escaped;
    escaped.reserve(latex.size());
    for (char ch : latex) {
        if (ch == '<')
            escaped += "&lt;";
        else if (ch == '>')
            escaped += "&gt;";
        else
            escaped += ch;
    }
    return " \\( " + escaped + " \\) ";
}

// --------------------------------------------------------- cell object model

std::string localName(const char* name) {
    // Drops everything up to the last colon, so the relationships part is read the same way with
    // or without a namespace prefix on its elements.
    std::string_view n = name;
    const std::size_t colon = n.rfind(':');
    return std::string(colon == npos ? n : n.substr(colon + 1));
}

// Compares the name with its prefix exactly as written, since pugixml does not resolve namespaces.
bool named(const pugi::xml_node& n, const char* qualified) { return std::string_view(n.name()) == qualified; }

// Only text and tabs are taken. Other children of the run, its properties or a drawing for
// example, add nothing.
std::string objectRunText(const pugi::xml_node& run) {
    std::string out;
    for (const pugi::xml_node& child : run.children()) {
        if (named(child, "w:t"))
            out += child.text().get();
        else if (named(child, "w:tab"))
            out += '\t';
    }
    return out;
}

// The texts of the paragraphs that stand directly in the cell: their direct
// runs and the runs of their inline content controls.
std::vector<std::string> cellParagraphTexts(std::string_view cellXml) {
    std::vector<std::string> texts;
    pugi::xml_document doc;
    // parse_ws_pcdata keeps text nodes made of white space alone. Without it a run holding a
    // single space would read as empty and the words on both sides would join. XML that does not
    // parse gives an empty list, the same result as a cell without paragraphs.
    if (!doc.load_buffer(cellXml.data(), cellXml.size(), pugi::parse_default | pugi::parse_ws_pcdata)) return texts;
    const pugi::xml_node cell = doc.first_child();
    // Only direct children are visited, so paragraphs of a nested table are left out, and so are
    // formulas, which are not w:r children.
    for (const pugi::xml_node& p : cell.children("w:p")) {
        std::string text;
        for (const pugi::xml_node& child : p.children()) {
            if (named(child, "w:r")) {
                text += objectRunText(child);
            } else if (named(child, "w:sdt")) {
                for (const pugi::xml_node& r : child.child("w:sdtContent").children("w:r")) text += objectRunText(r);
            }
        }
        // A paragraph without text is pushed as well, so the list has one entry for each direct
        // paragraph of the cell.
        texts.push_back(std::move(text));
    }
    return texts;
}

// ----------------------------------------------------------------- HTML

// Picture extensions a media name may keep; any other is replaced by the one
// its bytes show, since the name ends up in a file name and a src attribute.
bool isImageExtension(const std::string& ext) {
    static constexpr std::array<std::string_view, 8> exts = {".jpg", ".jpeg", ".png", ".gif",
                                                             ".bmp", ".webp", ".tif", ".tiff"};
    const std::string l = lower(ext);
    return std::find(exts.begin(), exts.end(), l) != exts.end();
}

// The extension is returned as spelled, so "image1.JPG" keeps ".JPG". A name without a dot, or one
// ending in something like ".emf", gets its extension from the leading bytes of the data instead.
std::string mediaExtension(const std::string& name, std::string_view data) {
    const std::string_view base = util::zip::baseName(name);
    const std::size_t dot = base.rfind('.');
    if (dot != npos) {
        std::string ext(base.substr(dot));
        if (isImageExtension(ext)) return ext;
    }
    return guessImageExtension(data);
}

// The range is the Unicode Arabic block. Markup already present in the text does not disturb the
// test, because tags are ASCII.
bool holdsArabic(std::string_view html) {
    for (char32_t cp : util::decodeUtf8(html))
        if (cp >= 0x0600 && cp <= 0x06FF) return true;
    return false;
}

// Reads an on/off property: "<w:b/>" and "<w:b w:val="1"/>" are on, "<w:b w:val="0"/>" is off, and
// a missing element is off. Requiring "/>" or a space after the name keeps "w:b" from matching
// "w:bCs".
bool switchedOn(std::string_view props, std::string_view name) {
    const std::string n(name);
    if (!contains(props, "<" + n + "/>") && !contains(props, "<" + n + " ")) return false;
    return !contains(props, "<" + n + " w:val=\"0\"") && !contains(props, "<" + n + " w:val=\"false\"");
}

std::string wrap(std::string_view open, const std::string& inner, std::string_view close) {
    return std::string(open) + inner + std::string(close);
}

// Each level of nested tables copies and walks its table's text again: a
// value converts at most this many bytes of nested tables in all, and at
// most kMaxNestingDepth levels, so a crafted document loses its deeper
// tables instead of the memory or the stack.
constexpr std::size_t kNestedTableBytes = omml::kDocxPartBytes;

// One object serves a whole value and is passed by reference, so sibling tables and deeper ones
// draw on the same amount. Bytes spent are not given back when a table is finished.
struct NestedBudget {
    std::size_t bytesLeft = kNestedTableBytes;
};

// Declared ahead because the two functions call each other: a cell may hold tables and each table
// holds cells.
std::string cellHTML(int bankID, const ImageDataMap& images, const RelMap& rels, const omml::CellParagraphs& paragraphs,
                     NumCounters* counters, int depth, NestedBudget& budget);

// Turns one table into HTML by cutting rows and cells out of its raw XML and handing each cell to
// cellHTML. The level is 1 for the outermost nested table; it goes to the cells as their depth,
// and cellHTML adds one for each table it meets.
std::string nestedTableHTML(std::string_view tableXml, int bankID, const ImageDataMap& images, const RelMap& rels,
                            int level, NestedBudget& budget) {
    // Checked before any work, so a table over either limit costs nothing and leaves no trace in
    // the output. The whole XML of the table is charged, including the tables inside it, which are
    // charged again when they are converted.
    if (level > omml::kMaxNestingDepth || tableXml.size() > budget.bytesLeft) return "";
    budget.bytesLeft -= tableXml.size();
    std::string html =
        "<table border=\"1\" style=\"border-collapse: collapse; width: 100%; border: 1px solid #000; margin-bottom: "
        "1em;\">";
    for (std::size_t pos = 0;;) {
        const std::size_t rowStart = findStartTag(tableXml, "w:tr", pos);
        if (rowStart == npos) break;
        // elementEnd counts rows of the same name inside this one, so the rows of a nested table
        // stay within the row that holds them. Continuing from rowEnd then skips them here. The
        // cell loop below works the same way.
        const std::size_t rowEnd = elementEnd(tableXml, rowStart, "w:tr");
        if (rowEnd == npos) break;
        const std::string_view row = tableXml.substr(rowStart, rowEnd - rowStart);
        html += "<tr>";
        for (std::size_t cpos = 0;;) {
            const std::size_t cellStart = findStartTag(row, "w:tc", cpos);
            if (cellStart == npos) break;
            const std::size_t cellEnd = elementEnd(row, cellStart, "w:tc");
            if (cellEnd == npos) break;
            const std::string_view cell = row.substr(cellStart, cellEnd - cellStart);
            std::string span;
            std::string style = "border: 1px solid #000; padding: 4px;";
            if (const std::size_t pr = cell.find("<w:tcPr"); pr != npos) {
                if (const std::size_t prEnd = elementEnd(cell, pr, "w:tcPr"); prEnd != npos) {
                    const std::string_view props = cell.substr(pr, prEnd - pr);
                    if (const std::size_t gs = props.find("<w:gridSpan"); gs != npos) {
                        const std::string v = omml::extractAttrVal(props.substr(gs), "w:val");
                        // A span of 1 is the HTML default and is left out. The value is raw XML
                        // text, so it is decoded and escaped again for the attribute.
                        if (!v.empty() && v != "1") span = " colspan=\"" + attrFromXml(v) + "\"";
                    }
                    if (const std::size_t shd = props.find("<w:shd"); shd != npos) {
                        // A fill of "FFFF00" becomes the colour "#FFFF00"; "auto" names no colour
                        // and keeps the plain style.
                        const std::string fill = omml::extractAttrVal(props.substr(shd), "w:fill");
                        if (!fill.empty() && fill != "auto")
                            style = "border: 1px solid #000; padding: 4px; background-color: " +
                                    std::string(startsWith(fill, "#") ? "" : "#") + fill + ";";
                    }
                }
            }
            // The style is escaped as a whole because it may contain the raw fill value of the
            // document.
            html += "<td" + span + " style=\"" + attrFromXml(style) + "\">";
            // Each nested cell numbers its lists from 1. The null numDefs leaves the number format
            // of the paragraphs empty, and getNumberingPrefix treats that as decimal, so letters,
            // Roman numerals and bullets are not reproduced inside nested tables.
            NumCounters fresh;
            html += cellHTML(bankID, images, rels, omml::extractParaElements(cell, nullptr), &fresh, level, budget);
            html += "</td>";
            cpos = cellEnd;
        }
        html += "</tr>";
        pos = rowEnd;
    }
    return html + "</table>";
}

// depth: the number of tables around the cell.
std::string cellHTML(int bankID, const ImageDataMap& images, const RelMap& rels, const omml::CellParagraphs& paragraphs,
                     NumCounters* counters, int depth, NestedBudget& budget) {
    // A caller that passes no counters gets a set that lives for this call only, so numbering
    // starts at 1.
    NumCounters own;
    if (!counters) counters = &own;
    // Empty paragraphs at both ends are dropped and those in between become line breaks: empty, A,
    // empty, B, empty gives A, one break, B. When every paragraph is empty, first meets last and
    // the result is an empty string, which the import treats as a missing field.
    std::size_t first = 0, last = paragraphs.size();
    while (first < last && paragraphs[first].empty()) ++first;
    while (last > first && paragraphs[last - 1].empty()) --last;
    std::string html;
    for (std::size_t i = first; i < last; ++i) {
        const omml::Paragraph& para = paragraphs[i];
        if (para.empty()) {
            html += "<br>";
            continue;
        }
        // The first element decides: when it is a table, the entry is converted as a table and
        // gets no paragraph tag.
        if (para.front().type == "table") {
            html += nestedTableHTML(para.front().content, bankID, images, rels, depth + 1, budget);
            continue;
        }
        // Alignment and numbering are repeated on each element of a paragraph, so reading them
        // from the first one is enough.
        html += para.front().align.empty() ? "<p>"
                                           : "<p style=\"text-align: " + attrFromXml(para.front().align) + ";\">";
        // The call advances the list counter, so it has to happen exactly once per paragraph,
        // outside the loop over its elements.
        if (!para.front().numID.empty()) html += getNumberingPrefix(*counters, para.front());
        for (const omml::ParagraphElement& e : para) {
            if (e.type == "eq")
                html += formulaText(e.content);
            else if (e.type == "run")
                html += parseRunXMLToHTML(e.content, bankID, images, rels);
        }
        html += "</p>";
    }
    return html;
}

// ------------------------------------------------------------ table format

enum class ValueKind { Plain, Formulas, Html };

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Decides how a value cell is read, from its lower-case key. Settings and the main answer key are
// plain text, statements and their keys (p1, kj1) are text with formulas, and everything else,
// such as the question text and the options a to j, becomes HTML with pictures.
ValueKind valueKind(const std::string& key) {
    static constexpr std::array<std::string_view, 10> plain = {
        "tipe",          "bobot",         "kj",         "tingkat_kesulitan", "parsial",
        "kolom_pernyataan", "kolom_jawaban", "input_type", "input_tipe",        "pilihan"};
    if (std::find(plain.begin(), plain.end(), key) != plain.end()) return ValueKind::Plain;
    // The digit test separates the numbered statements from words that merely begin with p, such
    // as "pembahasan", which has to stay HTML.
    if (key.size() >= 2 && key[0] == 'p' && isDigit(key[1])) return ValueKind::Formulas;
    if (key.size() >= 3 && startsWith(key, "kj") && isDigit(key[2])) return ValueKind::Formulas;
    return ValueKind::Html;
}

// A missing key and an empty value look the same to callers, which is why their checks only test
// for empty. Reading through find also leaves the map without new entries.
std::string value(const SoalData& data, const std::string& key) {
    auto it = data.find(key);
    return it == data.end() ? std::string() : it->second;
}

// The number a weight text starts with (sign, digits, point, exponent), or
// nullopt when it starts with none; NaN, infinity and hex are no numbers
// here, and a number beyond double's range is kept as the largest double so
// that the column refuses it.
std::optional<double> leadingNumber(std::string_view s) {
    // Scans by hand which characters belong to the number and converts only those: "1.5 poin"
    // gives 1.5, ".5" gives 0.5, and "0x10" gives 0 because the scan stops at the x.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    }
    // A lone sign or point is no number. Digits on either side of the point are enough.
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // The exponent is looked at with a second index and accepted only if a digit follows, so
        // "2e" and "2e+" both read as 2.
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j])) ++j;
            i = j;
        }
    }
    // strtod needs a terminated string, and the copy also limits it to the characters accepted
    // above; on the full text it would read hex, NaN and infinity itself.
    const std::string number(s.substr(0, i));
    double v = std::strtod(number.c_str(), nullptr);
    // "1e999" overflows to infinity and becomes the largest double; copysign keeps a negative
    // value negative.
    if (!std::isfinite(v)) v = std::copysign(std::numeric_limits<double>::max(), v);
    return v;
}

// Replaces the first %s only and does not scan the inserted text, so percent signs in a value
// taken from the document have no effect.
std::string fmtError(std::string_view format, std::string_view arg) {
    std::string out(format);
    const std::size_t at = out.find("%s");
    if (at != npos) out.replace(at, 2, arg);
    return out;
}

std::string errorText(int err) { return std::generic_category().message(err); }

}  // namespace

// ---------------------------------------------------------------- document

DocxParse parseDocxToSoals(const std::string& path, int bankID) {
    // Reads the parts of the document one after another, then turns each body table into either a
    // question or an error line. A refused table does not stop the ones after it, so the result
    // can hold both questions and errors.
    DocxParse out;
    std::unique_ptr<util::zip::Reader> archive;
    // Opened only to report a damaged or oversized archive with one clear message before any part
    // is read.
    if (auto st = util::zip::Reader::openFile(path, {10000, omml::kDocxPartBytes, omml::kDocxPartBytes}, archive);
        st != util::zip::Status::Ok) {
        out.errors.push_back("Gagal membuka DOCX: " + std::string(util::zip::statusText(st)));
        return out;
    }
    // The reader is released first because each step below opens the file again by its path.
    archive.reset();
    // Without its main part the document has no body to read.
    omml::DocxPart main = omml::extractOMMLFromDocx(path);
    if (!main.error.empty()) {
        out.errors.push_back("Gagal membuka DOCX: " + main.error);
        return out;
    }
    const omml::NumDefs numDefs = omml::extractDocxNumbering(path);
    // Either map failing only costs the pictures.
    ImageDataResult images = extractImagesFromDocx(path);
    RelResult rels = extractDocxRelationships(path);
    if (!images.error.empty()) config::logLine("Word import pictures: " + images.error);
    if (!rels.error.empty()) config::logLine("Word import relationships: " + rels.error);

    // Each table's cells are cut from the table's own rows, so the cell list
    // and the row walk cannot disagree (a table in a text box, say).
    const std::vector<omml::BodyTable> tables = omml::extractBodyTables(main.text);
    // The tables are views into main.text, so that string must stay alive and unchanged until the
    // loop ends. The number in an error message counts all body tables from 1, including those
    // that became questions.
    for (std::size_t t = 0; t < tables.size(); ++t) {
        std::vector<omml::CellParagraphs> cells;
        for (const auto& row : tables[t].rows)
            for (std::string_view cell : row) cells.push_back(omml::extractParaElements(cell, &numDefs));
        // The cell list holds this table only, so the index starts at 0 each time.
        std::size_t cellIdx = 0;
        TableParse r = parseTableToSoal(tables[t], bankID, images.images, rels.rels, cells, cellIdx);
        if (r.soal)
            out.soals.push_back(std::move(*r.soal));
        else
            out.errors.push_back("Tabel #" + std::to_string(t + 1) + ": " + r.error);
    }
    return out;
}

// Works in two steps: the rows are first collected as key and value, then the fields are checked
// and assembled according to the question type. cellIdx is the position in cellParaElements of the
// first cell of the current row, and on return it has moved past every cell of the table.
TableParse parseTableToSoal(const omml::BodyTable& table, int bankID, const ImageDataMap& imageDataMap,
                            const RelMap& relMap, const std::vector<omml::CellParagraphs>& cellParaElements,
                            std::size_t& cellIdx) {
    TableParse out;
    if (table.rows.size() < 2) {
        // The cells of a refused table are counted too, so a caller that walks several tables with
        // one shared list stays in step.
        for (const auto& row : table.rows) cellIdx += row.size();
        out.error = "tabel harus memiliki minimal 2 baris";
        return out;
    }
    static const omml::CellParagraphs kNoParagraphs;
    SoalData data;
    for (const auto& row : table.rows) {
        // Rows with fewer than two cells carry no pair and are ignored, though their cells still
        // count in cellIdx. Cells after the second are not read.
        if (row.size() >= 2) {
            // Only "No" as written is a row number; "NO" and "no" are keys.
            const std::string rawKey = trim(getCellText(row[0]));
            if (!rawKey.empty() && rawKey != "No") {
                // Keys are matched without regard to case. When a key occurs twice, the later row
                // replaces the earlier value.
                const std::string key = lower(rawKey);
                const omml::CellParagraphs& valueParas =
                    cellIdx + 1 < cellParaElements.size() ? cellParaElements[cellIdx + 1] : kNoParagraphs;
                switch (valueKind(key)) {
                case ValueKind::Plain: data[key] = trim(getCellText(row[1])); break;
                case ValueKind::Formulas: data[key] = getCellTextWithEquations(row[1], valueParas); break;
                case ValueKind::Html: {
                    // New counters for each value make the lists in every cell start at 1.
                    NumCounters counters;
                    data[key] = getCellHTMLFromXML(bankID, imageDataMap, relMap, valueParas, &counters);
                    break;
                }
                }
            }
        }
        // Must run for every row, skipped ones included; otherwise all later values would be taken
        // from the wrong cell.
        cellIdx += row.size();
    }

    ParsedSoal s;
    s.tipeSoal = lower(value(data, "tipe"));
    if (s.tipeSoal.empty()) {
        out.error = "field 'Tipe' tidak ditemukan";
        return out;
    }
    s.pertanyaan = value(data, "teks");
    if (s.pertanyaan.empty()) {
        out.error = "field 'teks' tidak ditemukan";
        return out;
    }
    if (const std::string bobot = trim(value(data, "bobot")); !bobot.empty()) {
        // A comma has to be refused here, because leadingNumber would stop at it and read "1,5" as
        // 1.
        if (contains(bobot, ",")) {
            out.error = fmtError(
                "bobot '%s' tidak valid: gunakan tanda titik sebagai pemisah desimal, contoh: 1.5 bukan 1,5", bobot);
            return out;
        }
        // Text that does not start with a number leaves the weight at its default and raises no
        // error.
        if (auto n = leadingNumber(bobot)) s.bobot = *n;
    }
    s.pembahasan = value(data, "pembahasan");
    s.tingkatKesulitan = lower(value(data, "tingkat_kesulitan"));
    if (s.tingkatKesulitan.empty()) s.tingkatKesulitan = "sedang";
    const std::string parsial = util::upperUnicode(trim(value(data, "parsial")));
    // Any other text, including an empty or missing field, means no partial scoring.
    s.parsial = parsial == "Y" || parsial == "YES" || parsial == "TRUE" || parsial == "1";

    const std::string kj = value(data, "kj");
    if (s.tipeSoal == "pg" || s.tipeSoal == "pgk") {
        // Options may have gaps: a letter without content is left out and the others keep their
        // own letter. The arithmetic gives the upper-case key, so 'c' is stored under "C".
        for (char letter = 'a'; letter <= 'j'; ++letter) {
            const std::string v = value(data, std::string(1, letter));
            if (!v.empty()) s.opsi[std::string(1, static_cast<char>(letter - 'a' + 'A'))] = v;
        }
        if (s.opsi.empty()) {
            out.error = fmtError("tidak ada opsi (A/B/C/D/E) ditemukan untuk soal %s", s.tipeSoal);
            return out;
        }
        if (kj.empty()) {
            out.error = fmtError("field 'kj' tidak ditemukan untuk soal %s", s.tipeSoal);
            return out;
        }
        // The keys come back in upper case, matching the option letters stored above: "a, c" gives
        // "A" and "C". Each of them must name an option that has content.
        s.kunci = parseKunciJawaban(kj);
        for (const std::string& k : s.kunci) {
            if (!s.opsi.count(k)) {
                out.error = fmtError("kunci jawaban '%s' tidak ada di opsi", k);
                return out;
            }
        }
    } else if (s.tipeSoal == "essay") {
        // The model answer of an essay is optional, so an empty key is accepted here.
        if (std::string model = trim(kj); !model.empty()) s.kunci.push_back(std::move(model));
    } else if (s.tipeSoal == "isian") {
        if (kj.empty()) {
            out.error = "field 'kj' tidak ditemukan untuk soal isian";
            return out;
        }
        // Several accepted answers are separated by a bar, so an answer may contain commas. Their
        // case is kept as typed.
        s.kunci = splitTrimmed(kj, '|', false);
        if (s.kunci.empty()) {
            out.error = "kunci jawaban isian tidak boleh kosong";
            return out;
        }
    } else if (s.tipeSoal == "matriks") {
        MatriksParse m = parseMatriksFromData(data);
        if (!m.error.empty()) {
            out.error = m.error;
            return out;
        }
        s.matriksOpsi = std::move(m.opsi);
        s.kunciMatriks = std::move(m.kunci);
    } else if (s.tipeSoal == "menjodohkan") {
        MenjodohkanParse m = parseMenjodohkanFromData(data);
        if (!m.error.empty()) {
            out.error = m.error;
            return out;
        }
        s.matriksOpsi = std::move(m.opsi);
        s.kunci = std::move(m.kunci);
    } else {
        out.error = fmtError("tipe soal '%s' tidak didukung", s.tipeSoal);
        return out;
    }
    // Set only after every check has passed; each earlier return leaves it empty and fills the
    // error, which is how the caller tells the two outcomes apart.
    out.soal = std::move(s);
    return out;
}

// Builds the column headers, the answer labels and the rows, with one entry in kunci for each
// entry in baris, in the same order.
MatriksParse parseMatriksFromData(const SoalData& data) {
    MatriksParse out;
    const std::string headersText = trim(value(data, "kolom_pernyataan"));
    // Without headers there is one column named "Pernyataan". Empty pieces are kept for headers
    // and labels alike, so "A,,C" still makes three columns.
    const std::vector<std::string> headers =
        headersText.empty() ? std::vector<std::string>{"Pernyataan"} : splitTrimmed(headersText, ',', true);
    const std::string labelsText = trim(value(data, "kolom_jawaban"));
    if (labelsText.empty()) {
        out.error = "field 'kolom_jawaban' tidak ditemukan untuk soal matriks";
        return out;
    }
    const std::vector<std::string> labels = splitTrimmed(labelsText, ',', true);
    std::string inputType = trim(value(data, "input_type"));
    // Both spellings of the field are accepted, and input_type wins when both are filled.
    if (inputType.empty()) inputType = trim(value(data, "input_tipe"));
    inputType = inputType.empty() ? "radio" : lower(inputType);

    util::Json baris = util::Json::array();
    // Rows are numbered from 1 and the first missing number ends the list: with P1, P2 and P4 only
    // two rows are read.
    for (int n = 1;; ++n) {
        const std::string n_ = std::to_string(n);
        auto p = data.find("p" + n_);
        if (p == data.end()) break;
        // The statement is stored as an array with one text, whatever the number of statement
        // columns.
        baris.push_back(util::Json{{"pernyataan", util::Json::array({trim(p->second)})}});
        // A row may have several answers separated by commas. They are compared with the labels
        // without regard to case and stored as the document spells them.
        std::vector<std::string> keys = splitTrimmed(trim(value(data, "kj" + n_)), ',', false);
        for (const std::string& k : keys) {
            const bool known =
                std::any_of(labels.begin(), labels.end(), [&](const std::string& l) { return equalFold(l, k); });
            if (!known) {
                out.error = "KJ" + n_ + ": jawaban '" + k + "' tidak ada di kolom_jawaban";
                return out;
            }
        }
        // A row without an answer is allowed. Its empty entry keeps the keys lined up with the
        // rows.
        if (keys.empty())
            out.kunci.push_back(std::nullopt);
        else
            out.kunci.push_back(std::move(keys));
    }
    if (baris.empty()) {
        out.error = "tidak ada baris pernyataan (P1, P2, ...) ditemukan untuk soal matriks";
        return out;
    }
    out.opsi = util::Json{{"kolom_pernyataan", headers},
                         {"kolom_jawaban", labels},
                         {"input_type", inputType},
                         {"baris", std::move(baris)}};
    return out;
}

// Collects the choices and the numbered statements with their keys, then checks that each key
// names one of the choices.
MenjodohkanParse parseMenjodohkanFromData(const SoalData& data) {
    MenjodohkanParse out;
    const std::string pilihanText = trim(value(data, "pilihan"));
    if (pilihanText.empty()) {
        out.error = "field 'Pilihan' tidak ditemukan untuk soal menjodohkan";
        return out;
    }
    // Empty pieces are dropped before counting, so "A, ,B" has two choices. A comma always
    // separates, so a choice cannot contain one.
    const std::vector<std::string> pilihan = splitTrimmed(pilihanText, ',', false);
    if (pilihan.size() < 2) {
        out.error = "minimal 2 pilihan untuk soal menjodohkan";
        return out;
    }
    std::vector<std::string> pernyataan, keys;
    // The loop stops at the first missing statement. A statement without a key is still added,
    // with an empty key, so that position i in both lists means the same row and the check below
    // can name it.
    for (int n = 1;; ++n) {
        auto p = data.find("p" + std::to_string(n));
        if (p == data.end()) break;
        pernyataan.push_back(trim(p->second));
        keys.push_back(trim(value(data, "kj" + std::to_string(n))));
    }
    if (pernyataan.size() < 2) {
        out.error = "minimal 2 pernyataan (P1, P2, ...) untuk soal menjodohkan";
        return out;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        if (keys[i].empty()) {
            out.error = "KJ" + n + ": kunci jawaban tidak boleh kosong";
            return out;
        }
        auto match =
            std::find_if(pilihan.begin(), pilihan.end(), [&](const std::string& p) { return equalFold(p, keys[i]); });
        if (match == pilihan.end()) {
            out.error = "KJ" + n + ": jawaban '" + keys[i] + "' tidak ada di daftar Pilihan";
            return out;
        }
        // Stores the spelling of the choice instead of that of the key: with "Jakarta" among the
        // choices, a key "jakarta" is saved as "Jakarta". If two choices differ only in case, the
        // first one is taken.
        keys[i] = *match;
    }
    out.opsi = util::Json{{"pernyataan", pernyataan}, {"pilihan", pilihan}};
    out.kunci = std::move(keys);
    return out;
}

// Upper case is applied before splitting, and empty pieces are dropped, so "a,,b" gives "A" and
// "B".
std::vector<std::string> parseKunciJawaban(std::string_view raw) {
    return splitTrimmed(util::upperUnicode(trim(raw)), ',', false);
}

// ---------------------------------------------------------------- cell text

std::string getCellText(std::string_view cellXml) {
    // Paragraphs are joined with nothing between them, so a key broken over two lines reads as one
    // word. getCellTextWithEquations puts a space there instead.
    std::string out;
    for (const std::string& t : cellParagraphTexts(cellXml)) out += t;
    return out;
}

// Uses the prepared paragraphs when there are any, since only they contain the formulas. The plain
// text of the cell is the fallback.
std::string getCellTextWithEquations(std::string_view cellXml, const omml::CellParagraphs& paragraphs) {
    std::string out;
    if (!paragraphs.empty()) {
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
            const omml::Paragraph& para = paragraphs[i];
            // Empty paragraphs and nested tables add neither text nor a separating space.
            if (para.empty() || para.front().type == "table") continue;
            for (const omml::ParagraphElement& e : para) {
                if (e.type == "eq")
                    out += formulaText(e.content);
                else if (e.type == "run")
                    out += parseRunXMLToPlainText(e.content);
            }
            // The space follows each paragraph that was used unless it is the last entry. One left
            // at the end because only skipped entries follow is removed by the final trim.
            if (i + 1 < paragraphs.size()) out += ' ';
        }
    } else {
        const std::vector<std::string> texts = cellParagraphTexts(cellXml);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            out += texts[i];
            if (i + 1 < texts.size()) out += ' ';
        }
    }
    return trim(out);
}

std::string parseRunXMLToPlainText(std::string_view runXml) { return runText(runXml); }

// Creates the budget for nested tables, so the limit applies to each value separately and not to
// the whole document.
std::string getCellHTMLFromXML(int bankID, const ImageDataMap& imageDataMap, const RelMap& relMap,
                               const omml::CellParagraphs& paragraphs, NumCounters* counters) {
    NestedBudget budget;
    return cellHTML(bankID, imageDataMap, relMap, paragraphs, counters, 0, budget);
}

// Builds the HTML of a run from the inside out: escaped text, then its pictures, then the
// formatting around both. Pictures are written to disk on the way, so converting the same run
// twice stores them twice under different names.
std::string parseRunXMLToHTML(std::string_view runXml, int bankID, const ImageDataMap& imageDataMap,
                              const RelMap& relMap) {
    std::string html = escapeHtmlText(runText(runXml));

    re2::StringPiece input(runXml.data(), runXml.size());
    std::string first, second;
    // Each match moves the input past itself, so the loop visits all pictures of the run in order
    // and ends after the last one.
    while (RE2::FindAndConsume(&input, blipRIdRegex(), &first, &second)) {
        const std::string& rid = first.empty() ? second : first;
        // Two lookups lead from the id to the bytes: id to media file name, then file name to
        // data. If either is missing, or saving fails, only this picture is left out and the text
        // stays.
        auto rel = relMap.find(rid);
        if (rel == relMap.end()) continue;
        auto image = imageDataMap.find(rel->second);
        if (image == imageDataMap.end()) continue;
        SavedImage saved = saveImageFromDocx(image->second, mediaExtension(rel->second, image->second), bankID);
        if (!saved.error.empty()) continue;
        html += "<img src=\"" + escapeHtmlAttr(saved.url) + "\" alt=\"image\" style=\"max-width:100%;\"/>";
    }
    // Stops before the formatting, so a run without text or pictures leaves no empty tags behind.
    if (html.empty()) return html;

    std::size_t propsAt = runXml.find("<w:rPr>");
    if (propsAt == npos) propsAt = runXml.find("<w:rPr ");
    if (propsAt == npos) return html;
    const std::size_t propsEnd = elementEnd(runXml, propsAt, "w:rPr");
    if (propsEnd == npos) return html;
    const std::string_view props = runXml.substr(propsAt, propsEnd - propsAt);

    // Each step wraps what the previous ones produced, so a bold and italic x becomes strong
    // inside em. The font span, added last, is outermost.
    if (switchedOn(props, "w:b")) html = wrap("<strong>", html, "</strong>");
    if (switchedOn(props, "w:i")) html = wrap("<em>", html, "</em>");
    if (const std::size_t u = props.find("<w:u "); u != npos) {
        // An underline element without a value counts as underlined; only "none" turns it off.
        if (omml::extractAttrVal(props.substr(u), "w:val") != "none") html = wrap("<u>", html, "</u>");
    }
    if (contains(props, "<w:strike/>") || contains(props, "<w:strike ")) html = wrap("<del>", html, "</del>");
    if (const std::size_t va = props.find("<w:vertAlign "); va != npos) {
        const std::string v = omml::extractAttrVal(props.substr(va), "w:val");
        if (v == "superscript")
            html = wrap("<sup>", html, "</sup>");
        else if (v == "subscript")
            html = wrap("<sub>", html, "</sub>");
    }
    const std::size_t fonts = props.find("<w:rFonts");
    if (fonts == npos) {
        // Arabic text gets this font only when the run names none; an rFonts element takes
        // precedence even if it leads to no span.
        if (holdsArabic(html)) html = wrap("<span style=\"font-family: 'Traditional Arabic';\">", html, "</span>");
    } else {
        const std::string_view from = props.substr(fonts);
        std::string font = omml::extractAttrVal(from, "w:ascii");
        if (font.empty()) font = omml::extractAttrVal(from, "w:hAnsi");
        if (font.empty()) font = omml::extractAttrVal(from, "w:cs");
        // These three common fonts get no span, so ordinary text takes the font of the page.
        if (!font.empty() && font != "Calibri" && font != "Times New Roman" && font != "Arial")
            html = "<span style=\"font-family: '" + attrFromXml(font) + "';\">" + html + "</span>";
    }
    return html;
}

// Starts at level 1 with a budget of its own, as a table directly inside a cell would.
std::string convertNestedTableToHTML(std::string_view tableXml, int bankID, const ImageDataMap& imageDataMap,
                                     const RelMap& relMap) {
    NestedBudget budget;
    return nestedTableHTML(tableXml, bankID, imageDataMap, relMap, 1, budget);
}

// Returns the label of a list item and advances its counter, so it must be called once per item
// and in document order. Items outside a list return early and touch no counter.
std::string getNumberingPrefix(NumCounters& counters, const omml::ParagraphElement& e) {
    if (e.numID.empty()) return "";
    const std::string format = e.numFmt.empty() ? "decimal" : e.numFmt;
    // Each list and level counts separately. A missing level means the top one, so list 3 without
    // a level counts under "3:0".
    const std::string key = e.numID + ":" + (e.numLevel.empty() ? "0" : e.numLevel);
    if (format == "decimal") return std::to_string(++counters[key]) + ". ";
    if (format == "lowerRoman" || format == "upperRoman") return toRoman(++counters[key], format == "upperRoman") + ". ";
    if (format == "lowerLetter" || format == "upperLetter") {
        const int n = ++counters[key];
        // Letters end at 26; the next item is labelled "27. ". Below that, item 3 gives 'a' + 3 -
        // 1, which is c.
        if (n < 1 || n > 26) return std::to_string(n) + ". ";
        return std::string(1, static_cast<char>((format == "upperLetter" ? 'A' : 'a') + n - 1)) + ". ";
    }
    // Any remaining format, bullets included, gets a bullet and uses no counter.
    return "\xE2\x80\xA2 ";
}

// Takes the largest symbol that still fits until nothing is left: 1994 gives m, cm, xc, iv. The
// pairs such as cm and iv must stand in the table in descending order for this to work. Zero and
// negative numbers give an empty string.
std::string toRoman(int n, bool upper) {
    static constexpr std::array<std::pair<int, std::string_view>, 13> symbols = {{{1000, "m"},
                                                                                  {900, "cm"},
                                                                                  {500, "d"},
                                                                                  {400, "cd"},
                                                                                  {100, "c"},
                                                                                  {90, "xc"},
                                                                                  {50, "l"},
                                                                                  {40, "xl"},
                                                                                  {10, "x"},
                                                                                  {9, "ix"},
                                                                                  {5, "v"},
                                                                                  {4, "iv"},
                                                                                  {1, "i"}}};
    std::string out;
    for (const auto& [value, symbol] : symbols) {
        while (n >= value) {
            out += symbol;
            n -= value;
        }
    }
    if (upper)
        for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

// ---------------------------------------------------------------- pictures

ImageDataResult extractImagesFromDocx(const std::string& path) {
    // Collects the media files by their bare file name, the same key that extractDocxRelationships
    // stores as its target. The two maps only fit together as long as both use baseName.
    ImageDataResult out;
    std::unique_ptr<util::zip::Reader> zip;
    if (auto st = util::zip::Reader::openFile(path, kMediaLimits, zip); st != util::zip::Status::Ok) {
        out.error = std::string(util::zip::statusText(st));
        return out;
    }
    for (std::size_t i = 0; i < zip->entries().size(); ++i) {
        const util::zip::Entry& e = zip->entries()[i];
        if (e.isDir || !startsWith(e.name, "word/media/")) continue;
        std::string data;
        // An entry that cannot be read is passed over, so one damaged picture does not cost the
        // others.
        if (zip->read(i, data) != util::zip::Status::Ok) continue;
        out.images[std::string(util::zip::baseName(e.name))] = std::move(data);
    }
    return out;
}

RelResult extractDocxRelationships(const std::string& path) {
    RelResult out;
    std::unique_ptr<util::zip::Reader> zip;
    if (auto st = util::zip::Reader::openFile(path, kRelsLimits, zip); st != util::zip::Status::Ok) {
        out.error = std::string(util::zip::statusText(st));
        return out;
    }
    const std::optional<std::size_t> index = zip->find("word/_rels/document.xml.rels");
    // A document without this part has no relationships, which is an empty result and not an
    // error.
    if (!index) return out;
    std::string text;
    if (auto st = zip->read(*index, text); st != util::zip::Status::Ok) {
        out.error = std::string(st == util::zip::Status::OpenFailed ? "gagal buka rels: " : "gagal baca rels: ") +
                    std::string(util::zip::statusText(st));
        return out;
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    const pugi::xml_node root = doc.document_element();
    if (!parsed || localName(root.name()) != "Relationships") {
        out.error = std::string("gagal parse rels: ") + (parsed ? "no Relationships element" : parsed.description());
        return out;
    }
    for (const pugi::xml_node& rel : root.children()) {
        if (localName(rel.name()) != "Relationship") continue;
        const std::string target = rel.attribute("Target").value();
        // Keeps only targets inside the media folder; links, styles and other relationships are
        // dropped. "media/image1.png" is stored as "image1.png".
        if (!startsWith(target, "media/")) continue;
        out.rels[rel.attribute("Id").value()] = std::string(util::zip::baseName(target));
    }
    return out;
}

// Recognises a picture by its first bytes and answers ".png" when nothing matches or fewer than
// four bytes are given.
std::string guessImageExtension(std::string_view b) {
    if (b.size() < 4) return ".png";
    if (startsWith(b, "\xFF\xD8")) return ".jpg";
    if (startsWith(b, "\x89PNG")) return ".png";
    if (startsWith(b, "GIF")) return ".gif";
    if (startsWith(b, "BM")) return ".bmp";
    // RIFF is a container that other formats use too, so the type at offset 8 has to be checked as
    // well, which takes at least 12 bytes.
    if (b.size() >= 12 && startsWith(b, "RIFF") && b.substr(8, 4) == "WEBP") return ".webp";
    return ".png";
}

// Maps the width of a picture to its stored width: 800 becomes 500, 300 becomes 250, and anything
// up to 250 stays. The result is never wider than the original.
int docxImageWidth(int w) {
    if (w >= 500) return 500;
    if (w > 250) return 250;
    return w;
}

int docxJpegQuality(std::size_t size) {
    if (size <= 200000) return 95;
    // The quality falls as the file grows: 400000 bytes give 50, and 4000000 bytes would give 5
    // and are raised to 10.
    const int q = static_cast<int>(std::floor(200000.0 / static_cast<double>(size) * 100.0));
    return std::max(q, 10);
}

// Re-encodes the picture, then writes it under a new random name in the directory of the question
// bank. On success url is set; on every failure error is set and url stays empty.
SavedImage saveImageFromDocx(std::string_view data, const std::string& ext, int bankID) {
    SavedImage out;
    util::ShrinkOptions options;
    options.asPng = lower(ext) == ".png";
    options.jpegQuality = docxJpegQuality(data.size());
    options.width = docxImageWidth;
    util::ShrunkImage img = util::shrinkImage(data, options);
    if (!img.decoded) {
        out.error = "gagal decode image: not a picture decoded here";
        return out;
    }
    if (!img.data) {
        out.error = "gagal save image: encoding failed";
        return out;
    }
    const std::string bank = std::to_string(bankID);
    const std::string name = util::newUUID() + ext;
    const std::string dir = config::UploadsPath({bank});
    // The error_code forms report failure through ec instead of throwing. A directory that already
    // exists is not an error.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        out.error = ec.message();
        return out;
    }
    // Sets the mode explicitly, because the mode of a new directory depends on the umask. A
    // failure here is ignored and the write below is still tried.
    std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);
    const std::string target = config::UploadsPath({bank, name});
    // O_EXCL makes the call fail if the name already exists, so a stored picture is never
    // overwritten. O_CLOEXEC keeps the descriptor from programs started meanwhile.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        out.error = errorText(errno);
        return out;
    }
    bool ok = util::writeAll(fd, *img.data);
    // Saved at once, because close and unlink may change errno before the message is built.
    const int writeErr = errno;
    // A write error can surface only at close, so a failed close counts as a failed write and the
    // file is removed.
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        // No question refers to a half-written file.
        ::unlink(target.c_str());
        out.error = "gagal save image: " + errorText(writeErr);
        return out;
    }
    out.url = "/storage/" + bank + "/" + name;
    return out;
}
