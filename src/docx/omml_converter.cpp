/*
 * Reads Word documents and turns their Office Math formulas into LaTeX. The work has two separate
 * stages: a scanner that cuts tables, cells, paragraphs, runs and formulas out of the raw XML by
 * text search, and a converter that parses one formula with expat into a tree and walks it. The
 * scanner rests on matchEnd, which finds where an element ends, and most loops stop quietly at the
 * first element without an end, keeping what they have so far. List formats reach the paragraph
 * functions only through the NumDefs that extractDocxNumbering builds, so that has to run before
 * them.
 */
#include "docx/omml_converter.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "util/unicode_text.h"
#include "util/zip.h"

namespace omml {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Only two parts are read from one opened archive.
constexpr util::zip::Limits kDocxLimits{10000, kDocxPartBytes, 2 * kDocxPartBytes};

// First occurrence of a pattern at or after a position, remembered: scans
// move forward, so a pattern that is absent (or far ahead) is searched for
// once instead of once per step. Positions are indexes into the text given.
class Finder {
public:
    // Both views are kept, not copied, so the text and the pattern must outlive the finder.
    Finder(std::string_view text, std::string_view pattern) : text_(text), pattern_(pattern) {}
    std::size_t next(std::size_t from) {
        // A hit at 50 from a search begun at 10 answers every start from 10 to 50 without a new
        // search. Starting at 51, or going back to 5, searches again. A remembered npos answers
        // every start from from_ onwards.
        if (!known_ || from < from_ || (at_ != npos && from > at_)) {
            at_ = text_.find(pattern_, from);
            from_ = from;
            known_ = true;
        }
        return at_;
    }
    std::size_t length() const { return pattern_.size(); }

private:
    std::string_view text_;
    std::string_view pattern_;
    // Where the last real search began; the remembered answer says nothing about positions before
    // it.
    std::size_t from_ = 0;
    std::size_t at_ = npos;
    bool known_ = false;
};

// The slash is not in the list, so callers that also accept an empty element written without a
// space, such as findTagStart, test for it themselves.
bool endsTagName(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>'; }

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// npos is the largest size_t, so a pattern that was not found loses against any real position.
std::size_t earlier(std::size_t a, std::size_t b) { return std::min(a, b); }

// The end of the element of `name` that starts at `start` (see
// findMatchingClose), as an index into text, or npos. `close` finds
// "</name>" in text; a caller that matches many elements of one name in one
// text passes the same finder each time.
std::size_t matchEnd(std::string_view text, std::size_t start, std::string_view name, Finder& close) {
    // Walks from one closing tag to the next and counts the opening tags before each. For an
    // element a holding another a, the first closing tag is met at depth 2 and lowers it to 1; the
    // second is met at depth 1 and ends the search just past it. Without the count, a cell
    // containing a nested table would end at the inner cell's closing tag.
    const std::string open = "<" + std::string(name);
    Finder tagEnd(text, ">");
    std::size_t p = start;
    long depth = 0;
    while (p < text.size()) {
        const std::size_t c = close.next(p);
        if (c == npos) return npos;
        // An opening pattern cannot straddle c: its only "<" is its first character.
        std::size_t o = text.substr(p, c - p).find(open);
        // No further opening tag stands before this closing tag, so the tag closes the innermost
        // open element.
        if (o == npos) {
            p = c + close.length();
            if (depth == 1) return p;
            --depth;
            continue;
        }
        o += p;
        const std::size_t after = o + open.size();
        // The pattern for w:p also begins w:pPr and w:pStyle. Only a character that ends the name
        // makes it a real opening tag; otherwise the scan just moves on by one character.
        if (after < text.size() && endsTagName(text[after])) {
            const std::size_t gt = tagEnd.next(o);
            // An element closed within its own tag has no separate closing tag, so it must not
            // raise the depth. Met at depth 0, it is itself the element being measured.
            if (gt != npos && text[gt - 1] == '/') {
                if (depth == 0) return gt + 1;
                p = gt + 1;
                continue;
            }
            ++depth;
        }
        p = o + 1;
    }
    return npos;
}

std::size_t matchEnd(std::string_view text, std::size_t start, std::string_view name) {
    const std::string closing = "</" + std::string(name) + ">";
    Finder close(text, closing);
    return matchEnd(text, start, name, close);
}

// The earlier of "<name>" and "<name " from a position, searched by finders
// that the caller keeps for the whole scan.
struct StartTagFinder {
    // The finders keep views of bare and spaced. Those strings are therefore declared, and so
    // initialised, before a and b, and the object must stay where it was built.
    StartTagFinder(std::string_view text, std::string_view name)
        : bare("<" + std::string(name) + ">"), spaced("<" + std::string(name) + " "), a(text, bare), b(text, spaced) {}
    // Each finder remembers its own hit, so the pattern that lies further ahead is not searched
    // again while the nearer one is used up.
    std::size_t next(std::size_t from) { return earlier(a.next(from), b.next(from)); }
    std::string bare, spaced;
    Finder a, b;
};

std::string_view span(std::string_view text, std::size_t from, std::size_t to) { return text.substr(from, to - from); }

// Each element of `name` whose start tag begins with `start`, in order, up to
// the first one whose end is missing.
template <class F>
void eachElement(std::string_view text, std::string_view start, std::string_view name, F&& f) {
    // The closing text is a local that outlives the finder using it, and one finder serves the
    // whole scan.
    const std::string closing = "</" + std::string(name) + ">";
    Finder close(text, closing);
    for (std::size_t pos = 0;;) {
        const std::size_t begin = text.find(start, pos);
        if (begin == npos) return;
        const std::size_t end = matchEnd(text, begin, name, close);
        if (end == npos) return;
        f(span(text, begin, end));
        // Continuing after the element means that one of the same name nested inside it is seen by
        // f only as part of the outer text.
        pos = end;
    }
}

// Opens the document and reads the entry named exactly `name` (the import
// asks for the exact names, unlike the workbook reader).
enum class PartRead { Ok, NoArchive, Missing, OpenFailed, ReadFailed };

// The return value has to be checked first: with Missing, status still holds the Ok from opening
// the archive. For the other failures status holds the reason, which extractOMMLFromDocx puts into
// its message.
PartRead readDocxPart(const std::string& path, std::string_view name, std::string& out, util::zip::Status& status) {
    out.clear();
    std::unique_ptr<util::zip::Reader> zip;
    status = util::zip::Reader::openFile(path, kDocxLimits, zip);
    if (status != util::zip::Status::Ok) return PartRead::NoArchive;
    const std::optional<std::size_t> index = zip->find(name);
    if (!index) return PartRead::Missing;
    status = zip->read(*index, out);
    if (status == util::zip::Status::Ok) return PartRead::Ok;
    return status == util::zip::Status::OpenFailed ? PartRead::OpenFailed : PartRead::ReadFailed;
}

}  // namespace

// ---------------------------------------------------------------- scanner

std::ptrdiff_t findMatchingClose(std::string_view text, std::string_view name) {
    // The result is the index just past the closing tag, not the tag's own position, so it can
    // serve directly as the length of the element when text starts with it.
    const std::size_t end = matchEnd(text, 0, name);
    return end == npos ? -1 : static_cast<std::ptrdiff_t>(end);
}

std::ptrdiff_t findTagStart(std::string_view text, std::string_view name) {
    // Finds w:num but passes over w:numPr and w:numFmt, because the character after the name must
    // end it. Unlike StartTagFinder, it also accepts a slash directly after the name.
    const std::string open = "<" + std::string(name);
    for (std::size_t at = text.find(open); at != npos; at = text.find(open, at + 1)) {
        const std::size_t after = at + open.size();
        // The text stops right after the name, so the tag is incomplete, and no later match is
        // possible.
        if (after >= text.size()) return -1;
        const char c = text[after];
        if (endsTagName(c) || c == '/') return static_cast<std::ptrdiff_t>(at);
    }
    return -1;
}

// A plain text search over everything passed in, not over a single tag. Callers therefore cut the
// text down to the element they mean and give the attribute's name with its prefix, since a bare
// "val" would also match the end of "w:val". The value comes back as written, with entities not
// decoded.
std::string extractAttrVal(std::string_view text, std::string_view attr) {
    for (std::size_t at = text.find(attr); at != npos; at = text.find(attr, at + 1)) {
        const std::size_t valueStart = at + attr.size() + 2;
        // The name may also occur as an element name or inside a longer name; such a hit is not
        // followed by an equals sign and a double quote, and the search goes on.
        if (text.substr(at + attr.size(), 2) != "=\"") continue;
        const std::size_t quote = text.find('"', valueStart);
        if (quote == npos) return {};
        return std::string(span(text, valueStart, quote));
    }
    return {};
}

// Returns the whole text of word/document.xml; picking formulas out of it is left to the scanner
// functions.
DocxPart extractOMMLFromDocx(const std::string& docxPath) {
    DocxPart r;
    util::zip::Status status = util::zip::Status::Ok;
    switch (readDocxPart(docxPath, "word/document.xml", r.text, status)) {
    case PartRead::Ok: break;
    case PartRead::NoArchive: r.error = "gagal buka DOCX: " + std::string(util::zip::statusText(status)); break;
    case PartRead::Missing: r.error = "document.xml tidak ditemukan"; break;
    case PartRead::OpenFailed: r.error = "gagal buka document.xml: " + std::string(util::zip::statusText(status)); break;
    case PartRead::ReadFailed: r.error = "gagal baca document.xml: " + std::string(util::zip::statusText(status)); break;
    }
    // The caller gets either the text or an error, not a mixture of both.
    if (!r.error.empty()) r.text.clear();
    return r;
}

// Builds a map from "numId:level" to a format in three steps: read the abstract definitions, read
// the instances that refer to them, then join the two. If instance 3 refers to definition 1, whose
// level 0 is "decimal", the result holds "3:0" with "decimal". extractElementsFromParagraph looks
// up keys of exactly this form.
NumDefs extractDocxNumbering(const std::string& docxPath) {
    std::string text;
    util::zip::Status status = util::zip::Status::Ok;
    NumDefs numDefs;
    // A part that cannot be read only costs the number formats.
    if (readDocxPart(docxPath, "word/numbering.xml", text, status) != PartRead::Ok || text.empty()) return numDefs;
    const std::string_view xml = text;

    // Abstract definitions: id → (level → format).
    std::map<std::string, std::map<std::string, std::string>> definitions;
    // The space at the end of the pattern keeps w:abstractNumId, which the instances contain, from
    // being taken for a definition.
    eachElement(xml, "<w:abstractNum ", "w:abstractNum", [&](std::string_view def) {
        const std::string id = extractAttrVal(def, "w:abstractNumId");
        if (id.empty()) return;
        std::map<std::string, std::string> levels;
        eachElement(def, "<w:lvl ", "w:lvl", [&](std::string_view lvl) {
            const std::string ilvl = extractAttrVal(lvl, "w:ilvl");
            std::string format;
            if (const std::size_t nf = lvl.find("<w:numFmt"); nf != npos) {
                // The search is cut to the tag of w:numFmt itself; otherwise one without a value
                // would pick up the w:val of an element further on in the level.
                const std::size_t gt = lvl.find('>', nf);
                format = extractAttrVal(lvl.substr(nf, gt == npos ? npos : gt + 1 - nf), "w:val");
            } else {
                format = extractAttrVal(lvl, "w:val");
            }
            // A level lacking either its number or its format is left out, so a later lookup finds
            // nothing instead of an empty format.
            if (!ilvl.empty() && !format.empty()) levels[ilvl] = format;
        });
        definitions[id] = std::move(levels);
    });

    // Instances: numId → abstract definition id.
    std::vector<std::pair<std::string, std::string>> instances;
    // This finder works on positions in the whole xml, while findTagStart below gets a shortened
    // text. Its result must be moved back by pos before the two are used together.
    Finder numClose(xml, "</w:num>");
    for (std::size_t pos = 0;;) {
        const std::ptrdiff_t rel = findTagStart(xml.substr(pos), "w:num");
        if (rel < 0) break;
        const std::size_t start = pos + static_cast<std::size_t>(rel);
        std::size_t end = matchEnd(xml, start, "w:num", numClose);
        if (end == npos) {
            // With no matching end tag, the instance is taken to reach up to the next tag that
            // closes itself.
            const std::size_t slash = xml.find("/>", start);
            if (slash == npos) break;
            end = slash + 2;
        }
        const std::string_view inst = span(xml, start, end);
        pos = end;
        const std::string numId = extractAttrVal(inst, "w:numId");
        std::string abstractId = extractAttrVal(inst, "w:abstractNumId");
        // The reference is tried as an attribute first. Where w:abstractNumId is a child element,
        // its name is followed by a space and not an equals sign, so the first try gives nothing,
        // and the child's w:val is read here.
        if (abstractId.empty()) {
            if (const std::size_t a = inst.find("<w:abstractNumId"); a != npos)
                abstractId = extractAttrVal(inst.substr(a), "w:val");
        }
        if (!numId.empty() && !abstractId.empty()) instances.emplace_back(numId, abstractId);
    }

    // Joined only after both lists are complete, so the order of definitions and instances in the
    // part does not matter. An instance that refers to an unknown definition adds nothing. When
    // two instances share a numId, the later one overwrites the levels they have in common.
    for (const auto& [numId, abstractId] : instances) {
        auto def = definitions.find(abstractId);
        if (def == definitions.end()) continue;
        for (const auto& [level, format] : def->second) numDefs[numId + ":" + level] = format;
    }
    return numDefs;
}

namespace {

// The child elements of the element that starts `xml`, as (name, raw XML), in
// order; comments, processing instructions and text between them are passed
// over. Stops at the parent's end tag or at a child whose end is missing.
template <class F>
void eachChildElement(std::string_view xml, F&& f) {
    // This is the end of the parent's own start tag. A parent that closes itself there has no
    // children.
    std::size_t pos = xml.find('>');
    if (pos == npos || (pos > 0 && xml[pos - 1] == '/')) return;
    ++pos;
    while (true) {
        const std::size_t lt = xml.find('<', pos);
        // Each child is jumped over whole, so an end tag met at this level can only be the
        // parent's.
        if (lt == npos || startsWith(xml.substr(lt), "</")) return;
        const std::string_view rest = xml.substr(lt);
        if (startsWith(rest, "<!--") || startsWith(rest, "<?") || startsWith(rest, "<!")) {
            // Comments are tested before other declarations, because they share the first two
            // characters and a comment may contain ">" in its text.
            const std::string_view closer = startsWith(rest, "<!--") ? "-->" : startsWith(rest, "<?") ? "?>" : ">";
            const std::size_t e = xml.find(closer, lt);
            if (e == npos) return;
            pos = e + closer.size();
            continue;
        }
        std::size_t nameEnd = 1;
        while (nameEnd < rest.size() && !endsTagName(rest[nameEnd]) && rest[nameEnd] != '/') ++nameEnd;
        const std::string_view name = rest.substr(1, nameEnd - 1);
        const std::size_t gt = rest.find('>');
        if (name.empty() || gt == npos) return;
        std::size_t end = 0;
        // Handled apart from matchEnd, which does not count a tag as opening when the slash
        // follows the name directly.
        if (rest[gt - 1] == '/') {
            end = gt + 1;
        } else {
            end = matchEnd(rest, 0, name);
            if (end == npos) return;
        }
        f(name, rest.substr(0, end));
        // end counts from the start of rest, which is at lt in xml.
        pos = lt + end;
    }
}

}  // namespace

// Follows direct children only: body to table, table to row, row to cell. A table nested in a cell
// is therefore not listed by itself but stays within the text of its cell. The cells are collected
// as views into documentXml, so that text must outlive the result.
std::vector<BodyTable> extractBodyTables(std::string_view documentXml) {
    std::vector<BodyTable> tables;
    const std::ptrdiff_t body = findTagStart(documentXml, "w:body");
    if (body < 0) return tables;
    eachChildElement(documentXml.substr(static_cast<std::size_t>(body)), [&](std::string_view name, std::string_view xml) {
        if (name != "w:tbl") return;
        BodyTable table{xml, {}};
        eachChildElement(xml, [&](std::string_view rowName, std::string_view row) {
            if (rowName != "w:tr") return;
            std::vector<std::string_view> cells;
            eachChildElement(row, [&](std::string_view cellName, std::string_view cell) {
                if (cellName == "w:tc") cells.push_back(cell);
            });
            table.rows.push_back(std::move(cells));
        });
        tables.push_back(std::move(table));
    });
    return tables;
}

// Unlike extractBodyTables, this takes cells wherever they stand in the text, without regard to
// their table or row. A cell inside another cell gets no entry of its own, since the scan
// continues after the outer one.
std::vector<CellParagraphs> extractCellParagraphElements(std::string_view documentXml, const NumDefs& numDefs) {
    std::vector<CellParagraphs> cells;
    StartTagFinder cellStart(documentXml, "w:tc");
    Finder cellClose(documentXml, "</w:tc>");
    for (std::size_t pos = 0;;) {
        const std::size_t start = cellStart.next(pos);
        if (start == npos) break;
        const std::size_t end = matchEnd(documentXml, start, "w:tc", cellClose);
        if (end == npos) break;
        cells.push_back(extractParaElements(span(documentXml, start, end), &numDefs));
        pos = end;
    }
    return cells;
}

// Yields the paragraphs and tables of a piece of XML in document order. A table becomes a
// paragraph with a single element of type "table" holding its raw XML, and the paragraphs inside
// that table are not listed here.
CellParagraphs extractParaElements(std::string_view xml, const NumDefs* numDefs) {
    CellParagraphs paragraphs;
    StartTagFinder paraStart(xml, "w:p");
    StartTagFinder tableStart(xml, "w:tbl");
    Finder paraClose(xml, "</w:p>");
    Finder tableClose(xml, "</w:tbl>");
    for (std::size_t pos = 0;;) {
        const std::size_t p = paraStart.next(pos);
        const std::size_t t = tableStart.next(pos);
        if (p == npos && t == npos) break;
        // Whichever starts first is taken whole. A missing one is npos and so compares as later;
        // the two can only be equal when both are missing, and the loop has ended by then.
        if (t < p) {
            const std::size_t end = matchEnd(xml, t, "w:tbl", tableClose);
            if (end == npos) break;
            ParagraphElement table;
            table.type = "table";
            table.content = span(xml, t, end);
            paragraphs.push_back({std::move(table)});
            pos = end;
        } else {
            const std::size_t end = matchEnd(xml, p, "w:p", paraClose);
            if (end == npos) break;
            paragraphs.push_back(extractElementsFromParagraph(span(xml, p, end), numDefs));
            pos = end;
        }
    }
    return paragraphs;
}

// Reads the paragraph's numbering and alignment first, then collects its runs and formulas. Each
// element receives its own copy of those properties, so it can be used without its paragraph. A
// paragraph without runs or formulas gives an empty list, even if it has properties.
Paragraph extractElementsFromParagraph(std::string_view paragraphXml, const NumDefs* numDefs) {
    Paragraph elements;
    const std::size_t tagEnd = paragraphXml.find('>');
    if (tagEnd == npos) return elements;
    const std::string_view content = paragraphXml.substr(tagEnd + 1);

    std::string numID, numLevel, numFmt, align;
    if (const std::size_t ps = content.find("<w:pPr"); ps != npos) {
        const std::size_t pe = matchEnd(content, ps, "w:pPr");
        if (pe != npos) {
            const std::string_view props = span(content, ps, pe);
            // Searched for only within the paragraph properties, so a w:jc that belongs to
            // something later in the paragraph is not picked up.
            if (const std::size_t jc = props.find("<w:jc "); jc != npos) {
                align = extractAttrVal(props.substr(jc), "w:val");
                // WordprocessingML calls text aligned on both sides "both"; other values are
                // passed on as written.
                if (align == "both") align = "justify";
            }
            if (const std::size_t ns = props.find("<w:numPr"); ns != npos) {
                const std::size_t ne = matchEnd(props, ns, "w:numPr");
                if (ne != npos) {
                    const std::string_view numPr = span(props, ns, ne);
                    if (const std::size_t il = numPr.find("<w:ilvl"); il != npos)
                        numLevel = extractAttrVal(numPr.substr(il), "w:val");
                    if (const std::size_t ni = numPr.find("<w:numId"); ni != npos)
                        numID = extractAttrVal(numPr.substr(ni), "w:val");
                }
            }
        }
    }
    if (!numID.empty() && numDefs) {
        // A list paragraph that names no level is looked up at level 0, so numId 3 alone gives
        // "3:0". numLevel itself stays empty. With no such key, or without numDefs, just the
        // format is left empty.
        auto f = numDefs->find(numID + ":" + (numLevel.empty() ? "0" : numLevel));
        if (f != numDefs->end()) numFmt = f->second;
    }
    auto add = [&](const char* type, std::string_view xml) {
        elements.push_back(ParagraphElement{type, std::string(xml), numID, numLevel, numFmt, align});
    };

    // Runs and formulas are taken wherever they stand, so those inside
    // hyperlinks, content controls, fields and tracked insertions count too.
    for (std::size_t pos = 0;;) {
        const std::size_t lt = content.find('<', pos);
        if (lt == npos) break;
        const std::string_view rest = content.substr(lt);
        if (startsWith(rest, "<w:r>") || startsWith(rest, "<w:r ")) {
            const std::size_t end = matchEnd(rest, 0, "w:r");
            if (end == npos) break;
            // The run is taken whole and the scan continues after it, so nothing inside it is
            // reported a second time. The same holds for formulas.
            add("run", rest.substr(0, end));
            pos = lt + end;
        } else if (startsWith(rest, "<m:oMath>") || startsWith(rest, "<m:oMath ")) {
            const std::size_t end = matchEnd(rest, 0, "m:oMath");
            if (end == npos) break;
            add("eq", rest.substr(0, end));
            pos = lt + end;
        } else if (startsWith(rest, "<m:oMathPara>") || startsWith(rest, "<m:oMathPara ")) {
            const std::size_t end = matchEnd(rest, 0, "m:oMathPara");
            if (end == npos) break;
            // A math paragraph can hold several formulas; each becomes an "eq" element of its own.
            for (const std::string& eq : extractOMMLEquationsFromXML(rest.substr(0, end))) add("eq", eq);
            pos = lt + end;
        } else {
            // Any other tag is stepped into instead of over: moving just past its "<" lets the
            // next search reach the runs inside a hyperlink or an insertion.
            pos = lt + 1;
        }
    }
    return elements;
}

// Copies out each m:oMath in order. The name check in findTagStart keeps m:oMathPara from
// matching, so the wrapper can be passed in as it is. A formula ends at the first closing tag
// after its start; no depth is counted here, unlike in matchEnd.
std::vector<std::string> extractOMMLEquationsFromXML(std::string_view xml) {
    std::vector<std::string> equations;
    constexpr std::string_view closing = "</m:oMath>";
    for (std::size_t pos = 0;;) {
        const std::ptrdiff_t rel = findTagStart(xml.substr(pos), "m:oMath");
        if (rel < 0) break;
        const std::size_t start = pos + static_cast<std::size_t>(rel);
        const std::size_t close = xml.find(closing, start);
        if (close == npos) break;
        const std::size_t end = close + closing.size();
        equations.emplace_back(span(xml, start, end));
        pos = end;
    }
    return equations;
}

// ---------------------------------------------------------------- formulas

namespace {

// One decoded element. Names are compared by their local part only: a formula
// may use m:t or w:t alike, and the prefixes are not resolved.
struct OmathAttr {
    std::string name;   // as written, prefix included
    std::string local;  // after the colon
    std::string value;
};

// Text and children are stored apart, so where a piece of text stood between the children is not
// known afterwards. This suits formulas, whose visible text sits in leaf elements.
struct OmathNode {
    std::string name;
    std::string local;
    std::vector<OmathAttr> attrs;
    std::vector<OmathNode> children;
    std::string charData;  // the character data directly inside, concatenated
};

// Turns "m:sSup" into "sSup"; a name without a colon is returned unchanged.
std::string localPart(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return std::string(colon == npos ? name : name.substr(colon + 1));
}

// Builds the tree under expat without namespace processing, so a prefix the
// fragment leaves undeclared is just part of a name.
struct TreeBuilder {
    XML_Parser parser = nullptr;
    OmathNode root;
    // The path from the root to the innermost open element. The pointers lead into root, so the
    // builder must not be moved or copied during a parse.
    std::vector<OmathNode*> open;
    long elements = 0;
    bool tooLarge = false;

    static void onStart(void* data, const XML_Char* name, const XML_Char** atts) {
        auto* b = static_cast<TreeBuilder*>(data);
        // The first element is the wrapper that decodeFormula adds. It is represented by root
        // itself, and its name and attributes are not stored.
        if (b->open.empty()) {
            b->open.push_back(&b->root);
            return;
        }
        // The wrapping root is not part of the formula.
        if (static_cast<int>(b->open.size()) > kMaxNestingDepth || ++b->elements > kMaxFormulaElements) {
            b->tooLarge = true;
            // XML_FALSE makes the stop final, so XML_Parse reports an error and the half-built
            // tree is not used.
            XML_StopParser(b->parser, XML_FALSE);
            return;
        }
        OmathNode node;
        node.name = name;
        node.local = localPart(node.name);
        // expat passes names and values alternately and ends the list with a null pointer, hence
        // the step of two.
        for (std::size_t i = 0; atts[i]; i += 2) {
            OmathAttr a;
            a.name = atts[i];
            a.local = localPart(a.name);
            a.value = atts[i + 1];
            node.attrs.push_back(std::move(a));
        }
        // Only the innermost open element gets children, so the pointers to
        // its ancestors stay valid.
        auto& siblings = b->open.back()->children;
        siblings.push_back(std::move(node));
        b->open.push_back(&siblings.back());
    }
    static void onEnd(void* data, const XML_Char*) {
        auto* b = static_cast<TreeBuilder*>(data);
        if (!b->open.empty()) b->open.pop_back();
    }
    static void onText(void* data, const XML_Char* s, int len) {
        auto* b = static_cast<TreeBuilder*>(data);
        // expat may deliver one stretch of text in several calls, for example around an entity, so
        // the pieces are appended. They are not null-terminated, which is why the length is
        // needed.
        if (!b->open.empty()) b->open.back()->charData.append(s, static_cast<std::size_t>(len));
    }
};

// nullopt when the text is not well-formed XML, nests too deep or is too large.
std::optional<OmathNode> decodeFormula(std::string_view fragment) {
    // The wrapper gives the parser a single document element even if the fragment has several
    // elements side by side or none at all.
    std::string doc;
    doc.reserve(fragment.size() + 200);
    doc += "<root xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\""
           " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
    doc += fragment;
    doc += "</root>";
    // XML_Parse takes its length as an int, so a larger document cannot be passed in one call.
    if (doc.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;

    TreeBuilder b;
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                                          &XML_ParserFree);
    if (!parser) return std::nullopt;
    b.parser = parser.get();
    XML_SetUserData(b.parser, &b);
    XML_SetElementHandler(b.parser, &TreeBuilder::onStart, &TreeBuilder::onEnd);
    XML_SetCharacterDataHandler(b.parser, &TreeBuilder::onText);
    // XML_TRUE marks this as the last piece of input, so an element that is still open counts as
    // an error.
    if (XML_Parse(b.parser, doc.data(), static_cast<int>(doc.size()), XML_TRUE) != XML_STATUS_OK || b.tooLarge)
        return std::nullopt;
    return std::move(b.root);
}

std::string trim(std::string_view s) { return util::trimUnicodeSpace(s); }

std::string processNode(const OmathNode& n);

// Joins what the children give. The node's own text is used only when they give nothing, so line
// breaks and indentation between elements do not get into the formula.
std::string processChildren(const OmathNode& n) {
    std::string out;
    for (const OmathNode& c : n.children) out += processNode(c);
    if (out.empty()) return trim(n.charData);
    return out;
}

// The last child of that local name, or null.
const OmathNode* child(const OmathNode& n, std::string_view local) {
    const OmathNode* found = nullptr;
    for (const OmathNode& c : n.children)
        if (c.local == local) found = &c;
    return found;
}

// A missing child gives an empty text, not an error, so a fraction without a denominator still
// becomes a complete command with an empty second group.
std::string content(const OmathNode& n, std::string_view local) {
    const OmathNode* c = child(n, local);
    return c ? processChildren(*c) : std::string();
}

const std::string* attr(const OmathNode& n, std::string_view local) {
    for (const OmathAttr& a : n.attrs)
        if (a.local == local) return &a.value;
    return nullptr;
}

// The "val" of the property `name` inside the properties element `props`
// (e.g. fPr/type), or nullopt when any of them is missing.
std::optional<std::string> propVal(const OmathNode& n, std::string_view props, std::string_view name) {
    const OmathNode* p = child(n, props);
    if (!p) return std::nullopt;
    const OmathNode* c = child(*p, name);
    if (!c) return std::nullopt;
    const std::string* v = attr(*c, "val");
    if (!v) return std::nullopt;
    return *v;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Contents of every child of that name, in order.
std::vector<std::string> contents(const OmathNode& n, std::string_view local) {
    std::vector<std::string> out;
    for (const OmathNode& c : n.children)
        if (c.local == local) out.push_back(processChildren(c));
    return out;
}

// For a over b, "lin" gives {a}/{b}, "skw" gives ^{a}/_{b} and "noBar" stacks them without a line
// by setting its thickness to 0pt. A missing or different type gives \frac{a}{b}.
std::string processFraction(const OmathNode& n) {
    const std::string num = content(n, "num"), den = content(n, "den");
    const std::string type = propVal(n, "fPr", "type").value_or("");
    if (type == "lin") return "{" + num + "}/{" + den + "}";
    if (type == "skw") return "^{" + num + "}/_{" + den + "}";
    if (type == "noBar") return "\\genfrac{}{}{0pt}{}{" + num + "}{" + den + "}";
    return "\\frac{" + num + "}{" + den + "}";
}

std::string processRadical(const OmathNode& n) {
    const std::string e = content(n, "e"), deg = content(n, "deg");
    const bool hidden = propVal(n, "radPr", "degHide") == "1";
    // Without this an empty or hidden degree would print a pair of empty brackets. A visible
    // degree 3 over x gives \sqrt[3]{x}.
    if (deg.empty() || hidden) return "\\sqrt{" + e + "}";
    return "\\sqrt[" + deg + "]{" + e + "}";
}

std::string processSuperscript(const OmathNode& n) { return content(n, "e") + "^{" + content(n, "sup") + "}"; }

std::string processSubscript(const OmathNode& n) { return content(n, "e") + "_{" + content(n, "sub") + "}"; }

std::string processSubSup(const OmathNode& n) {
    return content(n, "e") + "_{" + content(n, "sub") + "}^{" + content(n, "sup") + "}";
}

std::string processPreSubSup(const OmathNode& n) {
    // The empty group gives the scripts something to attach to; without it they would hang on
    // whatever comes before them in the formula.
    return "{}_{" + content(n, "sub") + "}^{" + content(n, "sup") + "}" + content(n, "e");
}

std::string processNary(const OmathNode& n) {
    static const std::unordered_map<std::string_view, std::string_view> kOperators = {
        {"\u2211", "\\sum"},      {"\u220F", "\\prod"},      {"\u2210", "\\coprod"},    {"\u222B", "\\int"},
        {"\u222C", "\\iint"},     {"\u222D", "\\iiint"},     {"\u222E", "\\oint"},      {"\u2295", "\\bigoplus"},
        {"\u2297", "\\bigotimes"}, {"\u2299", "\\bigodot"},  {"\u22C0", "\\bigwedge"}, {"\u22C1", "\\bigvee"},
        {"\u22C2", "\\bigcap"},   {"\u22C3", "\\bigcup"},
    };
    // The integral sign stands both when no operator character is given and when the given one is
    // not in the table.
    std::string out = "\\int";
    if (auto chr = propVal(n, "naryPr", "chr")) {
        if (auto f = kOperators.find(*chr); f != kOperators.end()) out = f->second;
    }
    // Limits are written only if they have content. A sum with i=1 below, n above and the body i
    // gives \sum_{i=1}^{n}{i}.
    if (std::string sub = content(n, "sub"); !sub.empty()) out += "_{" + sub + "}";
    if (std::string sup = content(n, "sup"); !sup.empty()) out += "^{" + sup + "}";
    return out + "{" + content(n, "e") + "}";
}

// LaTeX requires a delimiter after both \left and \right, and a full stop is its invisible one.
// Characters not in the table, such as ordinary brackets, are returned as they are.
std::string mapDelimiter(const std::string& c) {
    static const std::unordered_map<std::string_view, std::string_view> kDelimiters = {
        {"", "."},
        {"{", "\\{"},
        {"}", "\\}"},
        {"\u27E8", "\\langle"},
        {"\u27E9", "\\rangle"},
        {"\u230A", "\\lfloor"},
        {"\u230B", "\\rfloor"},
        {"\u2308", "\\lceil"},
        {"\u2309", "\\rceil"},
        {"\u2016", "\\|"},
        {"\u2225", "\\|"},
    };
    auto f = kDelimiters.find(c);
    return f == kDelimiters.end() ? c : std::string(f->second);
}

std::string processDelimiter(const OmathNode& n) {
    // The defaults are applied before the mapping and count only for a property that is missing.
    // Two parts a and b without properties give \left( a | b \right).
    const std::string beg = mapDelimiter(propVal(n, "dPr", "begChr").value_or("("));
    const std::string end = mapDelimiter(propVal(n, "dPr", "endChr").value_or(")"));
    const std::string sep = mapDelimiter(propVal(n, "dPr", "sepChr").value_or("|"));
    // The spaces around the delimiters matter: without them a command such as \langle would run
    // together with a letter that follows it.
    return "\\left" + beg + " " + join(contents(n, "e"), " " + sep + " ") + " \\right" + end;
}

std::string processBar(const OmathNode& n) {
    if (propVal(n, "barPr", "pos") == "bot") return "\\underline{" + content(n, "e") + "}";
    return "\\overline{" + content(n, "e") + "}";
}

std::string processAccent(const OmathNode& n) {
    static const std::unordered_map<std::string_view, std::string_view> kAccents = {
        {"^", "\\hat"},         {"\u0302", "\\hat"},   {"~", "\\tilde"},      {"\u0303", "\\tilde"},
        {"`", "\\grave"},       {"\u0300", "\\grave"}, {"\u0301", "\\acute"}, {"\u00B4", "\\acute"},
        {"\u0304", "\\bar"},    {"\u00AF", "\\bar"},   {"\u0306", "\\breve"}, {"\u0307", "\\dot"},
        {"\u02D9", "\\dot"},    {"\u0308", "\\ddot"},  {"\u00A8", "\\ddot"},  {"\u030C", "\\check"},
        {"\u20D7", "\\vec"},    {"\u2192", "\\vec"},
    };
    // A missing accent character counts as the combining circumflex, and one not in the table also
    // ends as \hat. Most accents are listed in both their combining and their free-standing form.
    const std::string chr = propVal(n, "accPr", "chr").value_or("\u0302");
    auto f = kAccents.find(chr);
    const std::string_view command = f == kAccents.end() ? "\\hat" : f->second;
    return std::string(command) + "{" + content(n, "e") + "}";
}

std::string processLimLow(const OmathNode& n) {
    return "\\underset{" + content(n, "lim") + "}{" + content(n, "e") + "}";
}

std::string processLimUpp(const OmathNode& n) {
    return "\\overset{" + content(n, "lim") + "}{" + content(n, "e") + "}";
}

std::string processMatrix(const OmathNode& n) {
    std::vector<std::string> rows;
    for (const OmathNode& c : n.children)
        if (c.local == "mr") rows.push_back(join(contents(c, "e"), " & "));
    return "\\begin{matrix} " + join(rows, " \\\\ ") + " \\end{matrix}";
}

std::string processEqArray(const OmathNode& n) {
    return "\\begin{aligned} " + join(contents(n, "e"), " \\\\ ") + " \\end{aligned}";
}

// mapFuncName receives the name already converted to LaTeX. The space keeps the command apart from
// its argument: sin and x give \sin x.
std::string processFunc(const OmathNode& n) { return mapFuncName(content(n, "fName")) + " " + content(n, "e"); }

std::string processGroupChr(const OmathNode& n) {
    static const std::unordered_map<std::string_view, std::string_view> kGroups = {
        {"\u23DC", "\\overparen"},   {"\u23DD", "\\underparen"},   {"\u23DE", "\\overbrace"},
        {"\u23DF", "\\underbrace"},  {"\u23B4", "\\overbracket"},  {"\u23B5", "\\underbracket"},
    };
    const std::string chr = propVal(n, "groupChrPr", "chr").value_or("\u23DF");
    const std::string pos = propVal(n, "groupChrPr", "pos").value_or("bot");
    std::string_view command = pos == "top" ? "\\overbrace" : "\\underbrace";
    // A character from the table decides the command by itself; the position matters only for
    // characters that are not in it.
    if (auto f = kGroups.find(chr); f != kGroups.end()) command = f->second;
    return std::string(command) + "{" + content(n, "e") + "}";
}

std::string processText(const OmathNode& n) {
    std::string text = n.charData;
    if (text.empty()) {
        // When the element has no text of its own, the first child that has some supplies it.
        for (const OmathNode& c : n.children)
            if (!c.charData.empty()) {
                text = c.charData;
                break;
            }
    }
    // Matched by its local name, so this is the xml:space attribute.
    const std::string* space = attr(n, "space");
    std::string trimmed = trim(text);
    // Preserved spaces survive when there is nothing else: a run of one space
    // is how a formula spells a visible gap.
    if (!(space && *space == "preserve" && trimmed.empty())) text = std::move(trimmed);
    if (text.empty()) return {};
    // Escaping has to come before the mapping. The other way round, it would put backslashes
    // before the braces of LaTeX that the mapping wrote, such as ^{\circ} for the degree sign.
    const std::string escaped = escapeLatexSpecial(text);
    // LaTeX ignores a plain space in math mode, so a lone one is written as an explicit control
    // space.
    if (escaped == " ") return "\\ ";
    return mapToLatex(escaped);
}

std::string processRun(const OmathNode& n) {
    std::string out;
    for (const OmathNode& c : n.children)
        if (c.local == "t") out += processText(c);
    return out;
}

using Converter = std::string (*)(const OmathNode&);

std::string dropped(const OmathNode&) { return {}; }
std::string lineBreak(const OmathNode&) { return " \\\\ "; }
std::string alignMark(const OmathNode&) { return " & "; }

// Chooses the converter by local name. Elements without one, such as oMath itself, are
// transparent: their children are converted in place. Most converters call back into this function
// through content or contents, so nested structures are built from the inside out.
std::string processNode(const OmathNode& n) {
    static const std::unordered_map<std::string_view, Converter> kConverters = [] {
        std::unordered_map<std::string_view, Converter> m = {
            {"f", processFraction},      {"rad", processRadical},    {"sSup", processSuperscript},
            {"sSub", processSubscript},  {"sSubSup", processSubSup}, {"sPre", processPreSubSup},
            {"nary", processNary},       {"d", processDelimiter},    {"bar", processBar},
            {"acc", processAccent},      {"limLow", processLimLow},  {"limUpp", processLimUpp},
            {"m", processMatrix},        {"eqArr", processEqArray},  {"func", processFunc},
            {"groupChr", processGroupChr}, {"r", processRun},        {"t", processText},
            {"br", lineBreak},           {"aln", alignMark},
        };
        // Property elements need an entry that drops them, as they would otherwise count as
        // transparent. Their values are read by the converter of the parent through propVal.
        for (std::string_view props :
             {"rPr", "mPr", "mcs", "mc", "mcPr", "mcJc", "count", "dPr", "fPr", "accPr", "barPr", "boxPr", "radPr",
              "ctrlPr", "funcPr", "naryPr", "sPrePr", "sSubPr", "sSupPr", "sSubSupPr", "eqArrPr", "limLowPr",
              "limUppPr", "groupChrPr", "borderBoxPr"})
            m.emplace(props, dropped);
        return m;
    }();
    auto f = kConverters.find(n.local);
    return f == kConverters.end() ? processChildren(n) : f->second(n);
}

// Single characters and their LaTeX, in table order (the first entry for a
// character wins).
struct Symbol {
    // Commands made of letters end in a space, so that alpha followed by x becomes "\alpha x" and
    // not the unknown command \alphax. postProcessLatex removes the surplus spaces later.
    char32_t cp;
    std::string_view latex;
};

// Italic letters from the mathematical block are mapped to plain ones, because LaTeX sets letters
// in math mode in italics by itself. Capital Greek letters that look like Latin ones have no
// command in standard LaTeX and become the Latin letter.
constexpr Symbol kSymbols[] = {
    // Greek small letters
    {U'\u03B1', "\\alpha "}, {U'\u03B2', "\\beta "}, {U'\u03B3', "\\gamma "}, {U'\u03B4', "\\delta "},
    {U'\u03B5', "\\epsilon "}, {U'\u03B6', "\\zeta "}, {U'\u03B7', "\\eta "}, {U'\u03B8', "\\theta "},
    {U'\u03B9', "\\iota "}, {U'\u03BA', "\\kappa "}, {U'\u03BB', "\\lambda "}, {U'\u03BC', "\\mu "},
    {U'\u03BD', "\\nu "}, {U'\u03BE', "\\xi "}, {U'\u03C0', "\\pi "}, {U'\u03C1', "\\rho "},
    {U'\u03C3', "\\sigma "}, {U'\u03C4', "\\tau "}, {U'\u03C5', "\\upsilon "}, {U'\u03C6', "\\phi "},
    {U'\u03C7', "\\chi "}, {U'\u03C8', "\\psi "}, {U'\u03C9', "\\omega "},
    // Mathematical italic small Greek
    {U'\U0001D6FC', "\\alpha "}, {U'\U0001D6FD', "\\beta "}, {U'\U0001D6FE', "\\gamma "},
    {U'\U0001D6FF', "\\delta "}, {U'\U0001D700', "\\epsilon "}, {U'\U0001D701', "\\zeta "},
    {U'\U0001D702', "\\eta "}, {U'\U0001D703', "\\theta "}, {U'\U0001D704', "\\iota "},
    {U'\U0001D705', "\\kappa "}, {U'\U0001D706', "\\lambda "}, {U'\U0001D707', "\\mu "},
    {U'\U0001D708', "\\nu "}, {U'\U0001D709', "\\xi "}, {U'\U0001D70A', "\\omicron "},
    {U'\U0001D70B', "\\pi "}, {U'\U0001D70C', "\\rho "}, {U'\U0001D70D', "\\varsigma "},
    {U'\U0001D70E', "\\sigma "}, {U'\U0001D70F', "\\tau "}, {U'\U0001D710', "\\upsilon "},
    {U'\U0001D711', "\\phi "}, {U'\U0001D712', "\\chi "}, {U'\U0001D713', "\\psi "},
    {U'\U0001D714', "\\omega "},
    {U'\U0001D715', "\\partial "}, {U'\U0001D716', "\\varepsilon "}, {U'\U0001D717', "\\vartheta "},
    {U'\U0001D718', "\\varkappa "}, {U'\U0001D719', "\\varphi "}, {U'\U0001D71A', "\\varrho "},
    {U'\U0001D71B', "\\varpi "},
    // Greek capitals
    {U'\u0391', "A"}, {U'\u0392', "B"}, {U'\u0393', "\\Gamma "}, {U'\u0394', "\\Delta "}, {U'\u0395', "E"},
    {U'\u0396', "Z"}, {U'\u0397', "H"}, {U'\u0398', "\\Theta "}, {U'\u0399', "I"}, {U'\u039A', "K"},
    {U'\u039B', "\\Lambda "}, {U'\u039C', "M"}, {U'\u039D', "N"}, {U'\u039E', "\\Xi "}, {U'\u03A0', "\\Pi "},
    {U'\u03A1', "P"}, {U'\u03A3', "\\Sigma "}, {U'\u03A4', "T"}, {U'\u03A5', "\\Upsilon "},
    {U'\u03A6', "\\Phi "}, {U'\u03A7', "X"}, {U'\u03A8', "\\Psi "}, {U'\u03A9', "\\Omega "},
    // Mathematical italic Latin capitals and small letters (U+1D455, italic h, is not assigned)
    {U'\U0001D434', "A"}, {U'\U0001D435', "B"}, {U'\U0001D436', "C"}, {U'\U0001D437', "D"},
    {U'\U0001D438', "E"}, {U'\U0001D439', "F"}, {U'\U0001D43A', "G"}, {U'\U0001D43B', "H"},
    {U'\U0001D43C', "I"}, {U'\U0001D43D', "J"}, {U'\U0001D43E', "K"}, {U'\U0001D43F', "L"},
    {U'\U0001D440', "M"}, {U'\U0001D441', "N"}, {U'\U0001D442', "O"}, {U'\U0001D443', "P"},
    {U'\U0001D444', "Q"}, {U'\U0001D445', "R"}, {U'\U0001D446', "S"}, {U'\U0001D447', "T"},
    {U'\U0001D448', "U"}, {U'\U0001D449', "V"}, {U'\U0001D44A', "W"}, {U'\U0001D44B', "X"},
    {U'\U0001D44C', "Y"}, {U'\U0001D44D', "Z"},
    {U'\U0001D44E', "a"}, {U'\U0001D44F', "b"}, {U'\U0001D450', "c"}, {U'\U0001D451', "d"},
    {U'\U0001D452', "e"}, {U'\U0001D453', "f"}, {U'\U0001D454', "g"}, {U'\U0001D456', "i"},
    {U'\U0001D457', "j"}, {U'\U0001D458', "k"}, {U'\U0001D459', "l"}, {U'\U0001D45A', "m"},
    {U'\U0001D45B', "n"}, {U'\U0001D45C', "o"}, {U'\U0001D45D', "p"}, {U'\U0001D45E', "q"},
    {U'\U0001D45F', "r"}, {U'\U0001D460', "s"}, {U'\U0001D461', "t"}, {U'\U0001D462', "u"},
    {U'\U0001D463', "v"}, {U'\U0001D464', "w"}, {U'\U0001D465', "x"}, {U'\U0001D466', "y"},
    {U'\U0001D467', "z"},
    // Operators and relations
    {U'\u00B1', "\\pm "}, {U'\u2213', "\\mp "}, {U'\u00D7', "\\times "}, {U'\u00F7', "\\div "},
    {U'\u00B7', "\\cdot "}, {U'\u2219', "\\bullet "}, {U'\u2264', "\\leq "}, {U'\u2265', "\\geq "},
    {U'\u2266', "\\leqq "}, {U'\u2267', "\\geqq "}, {U'\u2268', "\\lneqq "}, {U'\u2269', "\\gneqq "},
    {U'\u226A', "\\ll "}, {U'\u226B', "\\gg "}, {U'\u2260', "\\neq "}, {U'\u2248', "\\approx "},
    {U'\u2261', "\\equiv "}, {U'\u221E', "\\infty "}, {U'\u221D', "\\propto "}, {U'\u2202', "\\partial "},
    {U'\u2207', "\\nabla "}, {U'\u2208', "\\in "}, {U'\u2209', "\\notin "}, {U'\u220B', "\\ni "},
    {U'\u220C', "\\nni "}, {U'\u2282', "\\subset "}, {U'\u2283', "\\supset "}, {U'\u2286', "\\subseteq "},
    {U'\u2287', "\\supseteq "}, {U'\u222A', "\\cup "}, {U'\u2229', "\\cap "}, {U'\u2205', "\\emptyset "},
    {U'\u2200', "\\forall "}, {U'\u2203', "\\exists "}, {U'\u00AC', "\\neg "}, {U'\u2227', "\\land "},
    {U'\u2228', "\\lor "},
    // Arrows
    {U'\u2192', "\\rightarrow "}, {U'\u2190', "\\leftarrow "}, {U'\u2191', "\\uparrow "},
    {U'\u2193', "\\downarrow "}, {U'\u2194', "\\leftrightarrow "}, {U'\u2195', "\\updownarrow "},
    {U'\u2196', "\\nwarrow "}, {U'\u2197', "\\nearrow "}, {U'\u2198', "\\searrow "}, {U'\u2199', "\\swarrow "},
    {U'\u21D2', "\\Rightarrow "}, {U'\u21D0', "\\Leftarrow "}, {U'\u21D4', "\\Leftrightarrow "},
    // Others
    {U'\u2234', "\\therefore "}, {U'\u2235', "\\because "}, {U'\u00B0', "^{\\circ}"}, {U'\u2032', "'"},
    {U'\u2033', "''"}, {U'\u2026', "\\ldots "}, {U'\u22EF', "\\cdots "}, {U'\u22EE', "\\vdots "},
    {U'\u22F0', "\\adots "}, {U'\u22F1', "\\ddots "},
};
// Adding or removing an entry means changing this number too.
static_assert(std::size(kSymbols) == 189);

// Built on the first call and deliberately not destroyed, so the reference stays valid until the
// process ends. The views in it point at string literals.
const std::unordered_map<char32_t, std::string_view>& symbolMap() {
    static const auto* m = [] {
        auto* map = new std::unordered_map<char32_t, std::string_view>();
        for (const Symbol& s : kSymbols) map->emplace(s.cp, s.latex);  // emplace keeps the earlier entry
        return map;
    }();
    return *m;
}

// The code point of the well-formed UTF-8 sequence at s[i] and its length;
// length 0 when the bytes there are not one.
std::pair<char32_t, std::size_t> codePointAt(std::string_view s, std::size_t i) {
    // The caller must pass an index inside the text. For the bytes CE B1 the first gives length 2
    // and the bits 0E; shifting by six and adding 31 from the second gives 3B1, the small alpha.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
    else return {0, 0};
    // The text ends in the middle of the sequence.
    if (i + len > s.size()) return {0, 0};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    // min refuses overlong forms, that is, a code point written with more bytes than it needs.
    // Surrogates and values above 10FFFF are not valid in UTF-8 either.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, len};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Parses, converts and tidies one formula. Only the first top-level element is converted. A
// failure is returned as the text kEquationParseError, not thrown, so a caller that must tell it
// apart has to compare. A fragment without any element gives an empty text.
std::string convertOMMLToLatex(std::string_view formulaXml) {
    const std::optional<OmathNode> root = decodeFormula(formulaXml);
    if (!root) return std::string(kEquationParseError);
    if (root->children.empty()) return {};
    return postProcessLatex(processNode(root->children.front()));
}

// "50%" becomes "50\%". Working byte by byte is enough, since the escaped characters are ASCII and
// such bytes do not occur inside longer UTF-8 sequences.
std::string escapeLatexSpecial(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '#' || c == '$' || c == '%' || c == '&' || c == '{' || c == '}') out += '\\';
        out += c;
    }
    return out;
}

std::string mapToLatex(std::string_view text) {
    const auto& symbols = symbolMap();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, len] = codePointAt(text, i);
        if (len == 0) {
            // A byte that starts no valid sequence is copied unchanged, and the scan advances by
            // just that byte, so a valid character right after it is still recognised.
            out += text[i++];
            continue;
        }
        if (auto f = symbols.find(cp); f != symbols.end()) out += f->second;
        else out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

// The whole trimmed name must match, in lower case. "sin" gives \sin, while a name that carries an
// exponent or is not in the list is wrapped in \operatorname.
std::string mapFuncName(std::string_view name) {
    static constexpr std::array<std::string_view, 26> kFunctions = {
        "sin", "cos", "tan", "sec", "csc", "cot", "sinh", "cosh", "tanh", "log",    "ln",     "exp",    "lim",
        "min", "max", "inf", "sup", "det", "dim", "gcd", "arg",  "deg",  "ker",  "arcsin", "arccos", "arctan"};
    const std::string trimmed = trim(name);
    if (std::find(kFunctions.begin(), kFunctions.end(), trimmed) != kFunctions.end()) return "\\" + trimmed;
    return "\\operatorname{" + trimmed + "}";
}

// The last step of a conversion: it closes up digit groups, reduces runs of spaces to one and
// trims the ends.
std::string postProcessLatex(std::string_view latex) {
    // Digit groups: the neighbours are those of the text as given, so each
    // space of "1 2 3" is judged on its own.
    std::string joined;
    joined.reserve(latex.size());
    for (std::size_t i = 0; i < latex.size(); ++i) {
        const char c = latex[i];
        if (c == ' ' && i > 0 && i + 1 < latex.size()) {
            const char before = latex[i - 1], after = latex[i + 1];
            // "1 000" becomes "1000" and "3, 5" becomes "3,5", while "x 2" keeps its space. Two
            // spaces between digits are both kept here, as neither has a digit on both sides, and
            // become one below.
            if ((isDigit(before) || before == ',' || before == '.') && isDigit(after)) continue;
        }
        joined += c;
    }
    std::string collapsed;
    collapsed.reserve(joined.size());
    for (char c : joined) {
        // Doubled spaces are common, because a symbol's own trailing space often meets one from a
        // separator or the next text.
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed += c;
    }
    return trim(collapsed);
}

}  // namespace omml
