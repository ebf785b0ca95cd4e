/*
 * Reads single parts of a DOCX archive and cuts their XML into paragraphs, runs, formulas and
 * tables by searching the text for tags, without building a document tree. A caller takes the
 * document text from extractOMMLFromDocx and the list formats from extractDocxNumbering, and gives
 * both to extractCellParagraphElements, which goes from cells to paragraphs to elements. All
 * scanners rest on matchEnd, which finds where an element ends even when elements of the same name
 * are nested. Positions are byte indexes whose end is exclusive, and a scanner that meets an
 * unclosed element stops and returns what it has so far.
 */
#include "handlers/omml_converter.h"

#include <algorithm>
#include <memory>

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
    // Only views are stored, so the text and the pattern must both outlive the finder; a pattern
    // built as a temporary string would leave it dangling.
    Finder(std::string_view text, std::string_view pattern) : text_(text), pattern_(pattern) {}
    // Searches again only if nothing is known yet, the position moved back before the last
    // searched one, or it passed the remembered hit. With a hit at 50 found from 10, next(30)
    // answers 50 without a search and next(51) searches anew. Once the pattern is known to be
    // absent, every later position gets npos at once.
    std::size_t next(std::size_t from) {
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
    std::size_t from_ = 0;
    std::size_t at_ = npos;
    bool known_ = false;
};

// Keeps a name from matching a longer one: after "<w:p" the letter P of "<w:pPr" is not in this
// set. The slash is left out, and findTagStart adds it where it wants it.
bool endsTagName(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>'; }

// substr shortens itself at the end of the text, so a text shorter than the prefix compares
// unequal and does not throw.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// npos is the largest value of its type, so a found position beats a missing one, and the result
// is npos only when both are missing.
std::size_t earlier(std::size_t a, std::size_t b) { return std::min(a, b); }

// The end of the element of `name` that starts at `start` (see
// findMatchingClose), as an index into text, or npos. `close` finds
// "</name>" in text; a caller that matches many elements of one name in one
// text passes the same finder each time.
std::size_t matchEnd(std::string_view text, std::size_t start, std::string_view name, Finder& close) {
    // Counts nesting: an opening tag raises depth, a closing tag lowers it, and the closing tag
    // met at depth 1 ends the element. In "<a><a></a></a>" the tags at 0 and 3 bring depth to 2,
    // the close at 6 lowers it to 1, and the close at 10 returns 14.
    const std::string open = "<" + std::string(name);
    Finder tagEnd(text, ">");
    std::size_t p = start;
    long depth = 0;
    while (p < text.size()) {
        const std::size_t c = close.next(p);
        if (c == npos) return npos;
        // An opening pattern cannot straddle c: its only "<" is its first character.
        std::size_t o = text.substr(p, c - p).find(open);
        // No opening tag stands before the next closing tag, so that closing tag is handled now
        // and the scan goes on behind it.
        if (o == npos) {
            p = c + close.length();
            if (depth == 1) return p;
            --depth;
            continue;
        }
        o += p;
        const std::size_t after = o + open.size();
        // A longer name with the same beginning fails this test and is stepped over without
        // changing depth; counting it would make the element seem to end too late.
        if (after < text.size() && endsTagName(text[after])) {
            const std::size_t gt = tagEnd.next(o);
            // A self-closing tag has no closing partner. At depth 0 it is the whole element and
            // ends it; deeper down it is skipped without being counted.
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

// For a single match. The closing string is a named local because the finder only views it during
// the call.
std::size_t matchEnd(std::string_view text, std::size_t start, std::string_view name) {
    const std::string closing = "</" + std::string(name) + ">";
    Finder close(text, closing);
    return matchEnd(text, start, name, close);
}

// The earlier of "<name>" and "<name " from a position, searched by finders
// that the caller keeps for the whole scan.
struct StartTagFinder {
    StartTagFinder(std::string_view text, std::string_view name)
        : bare("<" + std::string(name) + ">"), spaced("<" + std::string(name) + " "), a(text, bare), b(text, spaced) {}
    std::size_t next(std::size_t from) { return earlier(a.next(from), b.next(from)); }
    // Must stay declared before a and b: members are initialised in declaration order, and the
    // finders view these strings. For the same reason the object must not be copied or moved,
    // since the finders of the copy would still point into the original's strings.
    std::string bare, spaced;
    Finder a, b;
};

// The end is exclusive and must not lie before the start, or the unsigned length wraps and the
// view runs on to the end of the text.
std::string_view span(std::string_view text, std::size_t from, std::size_t to) { return text.substr(from, to - from); }

// Opens the document and reads one entry named exactly `name`.
enum class PartRead { Ok, NoArchive, Missing, OpenFailed, ReadFailed };

// The return value tells which step failed, and status carries the archive's own reason for the
// message. If several entries share the name, only the first is read.
PartRead readDocxPart(const std::string& path, std::string_view name, std::string& out, util::zip::Status& status) {
    out.clear();
    std::unique_ptr<util::zip::Reader> zip;
    status = util::zip::Reader::openFile(path, kDocxLimits, zip);
    if (status != util::zip::Status::Ok) return PartRead::NoArchive;
    const auto& entries = zip->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name != name) continue;
        status = zip->read(i, out);
        if (status == util::zip::Status::Ok) return PartRead::Ok;
        // Every failure other than OpenFailed is reported as ReadFailed, so an entry that is too
        // large is told apart only by the text made from status.
        return status == util::zip::Status::OpenFailed ? PartRead::OpenFailed : PartRead::ReadFailed;
    }
    return PartRead::Missing;
}

// The switch has no default so that a compiler can warn about a new status without a text; the
// last return serves values outside the enumeration.
std::string statusText(util::zip::Status s) {
    switch (s) {
    case util::zip::Status::Ok: return "ok";
    case util::zip::Status::NotZip: return "not a readable zip archive";
    case util::zip::Status::TooManyEntries: return "too many entries";
    case util::zip::Status::TooLarge: return "entry too large";
    case util::zip::Status::OpenFailed: return "entry cannot be opened";
    case util::zip::Status::ReadFailed: return "entry data damaged";
    }
    return "zip error";
}

}  // namespace

// ---------------------------------------------------------------- scanner

std::ptrdiff_t findMatchingClose(std::string_view text, std::string_view name) {
    // The text must begin at the element itself. "<a>x</a>y" gives 8, the index just behind the
    // closing tag, and -1 means that the element is not closed.
    const std::size_t end = matchEnd(text, 0, name);
    return end == npos ? -1 : static_cast<std::ptrdiff_t>(end);
}

// Accepts the name only when it is followed by white space, ">" or "/", so a search for "w:num"
// passes over "<w:numFmt" and "<w:numId".
std::ptrdiff_t findTagStart(std::string_view text, std::string_view name) {
    const std::string open = "<" + std::string(name);
    for (std::size_t at = text.find(open); at != npos; at = text.find(open, at + 1)) {
        const std::size_t after = at + open.size();
        // The text ends right behind the pattern, so the tag is cut off and no further match can
        // follow.
        if (after >= text.size()) return -1;
        const char c = text[after];
        if (endsTagName(c) || c == '/') return static_cast<std::ptrdiff_t>(at);
    }
    return -1;
}

// Returns the first value in the whole text given, including nested elements, so callers narrow
// the text to the tag they mean. The value is returned as written, without decoding entities. An
// absent attribute and an empty value both give an empty string.
std::string extractAttrVal(std::string_view text, std::string_view attr) {
    for (std::size_t at = text.find(attr); at != npos; at = text.find(attr, at + 1)) {
        const std::size_t valueStart = at + attr.size() + 2;
        // The match ends at or before the end of the text, so this substr cannot throw. A name
        // without =" directly behind it is no match, and the search continues.
        if (text.substr(at + attr.size(), 2) != "=\"") continue;
        const std::size_t quote = text.find('"', valueStart);
        if (quote == npos) return {};
        return std::string(span(text, valueStart, quote));
    }
    return {};
}

// Returns the complete document text, not just its formulas. An empty error means success; on
// failure the text is cleared so that no partly read data reaches the caller.
DocxPart extractOMMLFromDocx(const std::string& docxPath) {
    DocxPart r;
    util::zip::Status status = util::zip::Status::Ok;
    switch (readDocxPart(docxPath, "word/document.xml", r.text, status)) {
    case PartRead::Ok: break;
    case PartRead::NoArchive: r.error = "gagal buka DOCX: " + statusText(status); break;
    case PartRead::Missing: r.error = "document.xml tidak ditemukan"; break;
    case PartRead::OpenFailed: r.error = "gagal buka document.xml: " + statusText(status); break;
    case PartRead::ReadFailed: r.error = "gagal baca document.xml: " + statusText(status); break;
    }
    if (!r.error.empty()) r.text.clear();
    return r;
}

NumDefs extractDocxNumbering(const std::string& docxPath) {
    std::string text;
    util::zip::Status status = util::zip::Status::Ok;
    NumDefs numDefs;
    // A part that cannot be read only costs the number formats.
    if (readDocxPart(docxPath, "word/numbering.xml", text, status) != PartRead::Ok || text.empty()) return numDefs;
    // The scan below keeps views into text, so text must not change until the function returns.
    const std::string_view xml = text;

    // Abstract definitions: id → (level → format).
    std::map<std::string, std::map<std::string, std::string>> definitions;
    Finder defClose(xml, "</w:abstractNum>");
    for (std::size_t pos = 0;;) {
        // The space at the end of the pattern keeps "<w:abstractNumId" from being taken for a
        // definition.
        const std::size_t start = xml.find("<w:abstractNum ", pos);
        if (start == npos) break;
        const std::size_t end = matchEnd(xml, start, "w:abstractNum", defClose);
        if (end == npos) break;
        const std::string_view def = span(xml, start, end);
        pos = end;
        const std::string id = extractAttrVal(def, "w:abstractNumId");
        if (id.empty()) continue;
        std::map<std::string, std::string> levels;
        // Made anew for each definition because its positions count from the start of def, not of
        // the whole part.
        Finder lvlClose(def, "</w:lvl>");
        for (std::size_t lpos = 0;;) {
            const std::size_t ls = def.find("<w:lvl ", lpos);
            if (ls == npos) break;
            const std::size_t le = matchEnd(def, ls, "w:lvl", lvlClose);
            if (le == npos) break;
            const std::string_view lvl = span(def, ls, le);
            lpos = le;
            const std::string ilvl = extractAttrVal(lvl, "w:ilvl");
            std::string format;
            if (const std::size_t nf = lvl.find("<w:numFmt"); nf != npos) {
                // The text is cut at the end of the format tag so that its own w:val is read. In a
                // level with <w:start w:val="1"/> before <w:numFmt w:val="decimal"/> this gives
                // decimal and not 1.
                const std::size_t gt = lvl.find('>', nf);
                format = extractAttrVal(lvl.substr(nf, gt == npos ? npos : gt + 1 - nf), "w:val");
            } else {
                format = extractAttrVal(lvl, "w:val");
            }
            if (!ilvl.empty() && !format.empty()) levels[ilvl] = format;
        }
        definitions[id] = std::move(levels);
    }

    // Instances: numId → abstract definition id.
    std::vector<std::pair<std::string, std::string>> instances;
    Finder numClose(xml, "</w:num>");
    for (std::size_t pos = 0;;) {
        const std::ptrdiff_t rel = findTagStart(xml.substr(pos), "w:num");
        if (rel < 0) break;
        // findTagStart counts from the shortened text, so pos is added back: pos 100 and a result
        // of 20 mean index 120.
        const std::size_t start = pos + static_cast<std::size_t>(rel);
        std::size_t end = matchEnd(xml, start, "w:num", numClose);
        // matchEnd gives up when no closing tag follows, even if the element closes itself. The
        // last instances of a part can be of that kind, so the end is then taken from the next
        // "/>".
        if (end == npos) {
            const std::size_t slash = xml.find("/>", start);
            if (slash == npos) break;
            end = slash + 2;
        }
        const std::string_view inst = span(xml, start, end);
        pos = end;
        const std::string numId = extractAttrVal(inst, "w:numId");
        std::string abstractId = extractAttrVal(inst, "w:abstractNumId");
        // The definition id may stand in a child element, as in <w:num
        // w:numId="3"><w:abstractNumId w:val="1"/></w:num>. Starting the text at that child makes
        // its w:val the first one found.
        if (abstractId.empty()) {
            if (const std::size_t a = inst.find("<w:abstractNumId"); a != npos)
                abstractId = extractAttrVal(inst.substr(a), "w:val");
        }
        if (!numId.empty() && !abstractId.empty()) instances.emplace_back(numId, abstractId);
    }

    // Joined only after both lists are complete, so their order in the part does not matter. If
    // definition 1 has level 0 as decimal and instance 3 refers to 1, the entry is "3:0" with
    // decimal. Instances of an unknown definition are left out.
    for (const auto& [numId, abstractId] : instances) {
        auto def = definitions.find(abstractId);
        if (def == definitions.end()) continue;
        for (const auto& [level, format] : def->second) numDefs[numId + ":" + level] = format;
    }
    return numDefs;
}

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
        // Continues behind the whole cell, so a cell of a nested table gets no entry of its own;
        // its text stays inside the outer cell.
        pos = end;
    }
    return cells;
}

// Walks the text in document order and takes whichever starts first, a paragraph or a table. An
// empty paragraph still adds an empty entry, so the entries keep the sequence of the document.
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
        // A missing kind is npos and loses the comparison. The two can be equal only when both are
        // missing, which the line above has already handled.
        if (t < p) {
            const std::size_t end = matchEnd(xml, t, "w:tbl", tableClose);
            if (end == npos) break;
            ParagraphElement table;
            // A table becomes a paragraph with one element that holds its whole XML. The scan
            // continues behind it, so the paragraphs in its cells are not listed separately.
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

Paragraph extractElementsFromParagraph(std::string_view paragraphXml, const NumDefs* numDefs) {
    Paragraph elements;
    // Skips the paragraph's own start tag, so that the searches below see only what is inside it.
    const std::size_t tagEnd = paragraphXml.find('>');
    if (tagEnd == npos) return elements;
    const std::string_view content = paragraphXml.substr(tagEnd + 1);

    std::string numID, numLevel, numFmt, align;
    if (const std::size_t ps = content.find("<w:pPr"); ps != npos) {
        const std::size_t pe = matchEnd(content, ps, "w:pPr");
        if (pe != npos) {
            const std::string_view props = span(content, ps, pe);
            if (const std::size_t jc = props.find("<w:jc "); jc != npos) {
                align = extractAttrVal(props.substr(jc), "w:val");
                // The file format calls justified text "both"; the other alignment values are
                // passed on as they are.
                if (align == "both") align = "justify";
            }
            if (const std::size_t ns = props.find("<w:numPr"); ns != npos) {
                const std::size_t ne = matchEnd(props, ns, "w:numPr");
                if (ne != npos) {
                    // The level and the list id are both stored as w:val, so each is read from its
                    // own tag onward, within the numbering element.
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
        // A missing level is looked up as level 0, so list 3 uses the key "3:0", but the level
        // stored in the elements stays empty. An unknown key leaves the format empty.
        auto f = numDefs->find(numID + ":" + (numLevel.empty() ? "0" : numLevel));
        if (f != numDefs->end()) numFmt = f->second;
    }
    // Every element carries a copy of the paragraph's list and alignment data, so this must come
    // after they are read. The values are given by position and follow the member order of
    // ParagraphElement.
    auto add = [&](const char* type, std::string_view xml) {
        elements.push_back(ParagraphElement{type, std::string(xml), numID, numLevel, numFmt, align});
    };

    // Runs and formulas are taken wherever they stand, so those inside
    // hyperlinks, content controls, fields and tracked insertions count too.
    for (std::size_t pos = 0;;) {
        const std::size_t lt = content.find('<', pos);
        if (lt == npos) break;
        const std::string_view rest = content.substr(lt);
        // Both spellings are tested in full so that "<w:rPr" is not taken for a run. The scan then
        // jumps behind the run, so nothing nested in it is reported a second time.
        if (startsWith(rest, "<w:r>") || startsWith(rest, "<w:r ")) {
            const std::size_t end = matchEnd(rest, 0, "w:r");
            if (end == npos) break;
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
            // A formula paragraph is split into one "eq" element per formula, so callers see no
            // difference between inline and displayed formulas.
            for (const std::string& eq : extractOMMLEquationsFromXML(rest.substr(0, end))) add("eq", eq);
            pos = lt + end;
        } else {
            // Moving on by a single character enters the unknown element instead of skipping it,
            // which is how its runs and formulas are reached.
            pos = lt + 1;
        }
    }
    return elements;
}

std::vector<std::string> extractOMMLEquationsFromXML(std::string_view xml) {
    std::vector<std::string> equations;
    constexpr std::string_view closing = "</m:oMath>";
    for (std::size_t pos = 0;;) {
        // The character test in findTagStart passes over "<m:oMathPara", so only the formulas
        // inside it are found.
        const std::ptrdiff_t rel = findTagStart(xml.substr(pos), "m:oMath");
        if (rel < 0) break;
        const std::size_t start = pos + static_cast<std::size_t>(rel);
        // The formula ends at the first closing tag behind its start; nesting is not counted here.
        // "</m:oMathPara>" does not contain the pattern and cannot end it.
        const std::size_t close = xml.find(closing, start);
        if (close == npos) break;
        const std::size_t end = close + closing.size();
        equations.emplace_back(span(xml, start, end));
        pos = end;
    }
    return equations;
}

}  // namespace omml
