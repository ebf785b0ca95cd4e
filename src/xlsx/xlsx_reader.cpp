// Workbook reader on the capped archive reader and pugixml. It follows the
// package relationships to the workbook and its sheets, reads the shared
// strings and the cell formats, and gives each sheet as the texts its cells
// show. Every size it reads is capped, so a hostile upload costs bounded
// memory.
#include "xlsx/xlsx.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include <pugixml.hpp>

#include "util/unicode_text.h"
#include "util/zip.h"

namespace xlsx {

namespace {

// Reader::open runs load once on a fresh Impl: archive, workbook part, date system, shared
// strings, cell formats, then the list of sheets. A sheet's own XML is parsed only when sheet()
// asks for it, and again on each call; readSheet walks its rows and cellText turns each cell into
// text with the strings, formats and date flag load left behind. Those must therefore be in place
// first. Bad input comes back as false, null or nullopt, with a text in the error string if the
// caller gave one.
constexpr int kMaxRow = 1048576;
constexpr int kMaxCol = 16384;

// pugixml keeps about one 64-byte record per element or text and 40 bytes per
// attribute; a part whose markup promises more than this many is refused
// before it is parsed.
constexpr std::size_t kMaxXmlItems = 3'000'000;

// Changes ASCII letters only. The bytes of a multi-byte UTF-8 character pass through untouched, so
// the result stays valid UTF-8, but "É" and "é" remain different when sheet names are compared.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

// The length test comes first because a longer suffix would make the unsigned subtraction wrap.
// Relationship types are matched by ending since transitional and strict packages put different
// prefixes before the same last segment.
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Returns a view into the caller's characters, so it lasts no longer than they do. The four
// characters are the ones XML counts as white space.
std::string_view trim(std::string_view s) {
    auto ws = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Element and attribute names without their namespace prefix.
const char* localName(const char* name) {
    // "x:row" gives "row". The result points into name, and the namespace the prefix stands for is
    // not looked at.
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// The type test keeps out text, comments and the null node, so a failed lookup can be passed in
// and simply does not match.
bool is(const pugi::xml_node& n, const char* name) {
    return n.type() == pugi::node_element && std::strcmp(localName(n.name()), name) == 0;
}

// Looks at direct children and returns the first match. A null parent has no children and yields a
// null node, so lookups can be chained without a test between them.
pugi::xml_node child(const pugi::xml_node& parent, const char* name) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (is(n, name)) return n;
    return {};
}

// An attribute by local name; prefixed says whether it must carry a prefix
// (r:id) or must not (r, t).
const char* attr(const pugi::xml_node& n, const char* name, bool prefixed = false) {
    // In <sheet sheetId="1" r:id="rId4">, asking for "id" with prefixed set gives "rId4"; without
    // it the answer is null. The returned pointer belongs to the parsed document and dies with it.
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const char* full = a.name();
        bool hasPrefix = std::strchr(full, ':') != nullptr;
        if (hasPrefix == prefixed && std::strcmp(localName(full), name) == 0) return a.value();
    }
    return nullptr;
}

// The concatenated text and CDATA children of an element.
std::string textOf(const pugi::xml_node& n) {
    // Only direct children count, so text inside nested elements is left out. Pieces separated by
    // a comment or a CDATA section are joined in document order.
    std::string out;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    return out;
}

// -1 marks a character that is no hex digit; unescapeText relies on it to leave a malformed escape
// as it stands.
int hexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Spreadsheet text escapes characters XML cannot carry as _xHHHH_.
std::string unescapeText(std::string s) {
    if (s.find("_x") == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        // An escape takes seven characters, so its last one, at i + 6, must still lie inside the
        // string. An underscore that opens no complete form is copied as plain text further down.
        if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
            int h[4] = {hexValue(s[i + 2]), hexValue(s[i + 3]), hexValue(s[i + 4]), hexValue(s[i + 5])};
            if (h[0] >= 0 && h[1] >= 0 && h[2] >= 0 && h[3] >= 0) {
                // "_x0041_" gives the digits 0, 0, 4, 1, which shift and join to 0x41, the letter
                // A.
                unsigned cp = static_cast<unsigned>(h[0] << 12 | h[1] << 8 | h[2] << 4 | h[3]);
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate is no character
                util::appendUtf8(out, cp);
                // The closing underscore is consumed too, so it cannot open another escape.
                // "_x005F_x0041_" becomes an underscore followed by the plain text "x0041_", which
                // reads "_x0041_" and is not decoded a second time.
                i += 7;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

// Text of a shared or inline string item: its own <t>, or the <t> of its
// rich-text runs. Phonetic runs (<rPh>) are not shown and are skipped.
std::string stringItem(const pugi::xml_node& si) {
    // Runs are joined in document order and their formatting is dropped. Unescaping happens once,
    // on the joined text.
    std::string out;
    for (pugi::xml_node n = si.first_child(); n; n = n.next_sibling()) {
        if (is(n, "t")) {
            out += textOf(n);
        } else if (is(n, "r")) {
            for (pugi::xml_node t = n.first_child(); t; t = t.next_sibling())
                if (is(t, "t")) out += textOf(t);
        }
    }
    return unescapeText(std::move(out));
}

// "C12" → column 3 (1-based); 0 when the reference has no valid column.
int columnOf(std::string_view ref) {
    // Letters count in base 26 with A as 1 and no zero digit. "AB12" gives 1, then 1 * 26 + 2 =
    // 28, and the digit ends the loop. The row digits are not checked here; the row comes from the
    // enclosing element.
    int col = 0;
    std::size_t i = 0;
    for (; i < ref.size(); ++i) {
        char ch = ref[i];
        if (ch == '$' && i == 0) continue;
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        if (ch < 'A' || ch > 'Z') break;
        col = col * 26 + (ch - 'A' + 1);
        // Testing after each letter keeps col small, so a long run of letters cannot overflow the
        // int. "XFD" gives 16384 and passes; "XFE" gives 0.
        if (col > kMaxCol) return 0;
    }
    return col;
}

// A positive decimal number up to max; 0 otherwise.
int positive(std::string_view s, int max) {
    s = trim(s);
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be one number: "12a", "+5", an empty string and a value too big for int
    // all give 0. The caller reads 0 as "no number given" and counts on from the previous row.
    if (ec != std::errc() || p != s.data() + s.size() || v < 1 || v > max) return 0;
    return v;
}

// Path of a relationship target: relative to the source part's folder, or
// absolute from the package root; "." and ".." segments resolved.
std::string resolveTarget(std::string_view baseDir, std::string_view target) {
    std::string t(target);
    std::replace(t.begin(), t.end(), '\\', '/');
    // With the base "xl/", "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml", while
    // "/xl/styles.xml" ignores the base and loses its slash, since archive names carry none in
    // front.
    std::string full = (!t.empty() && t.front() == '/') ? t.substr(1) : std::string(baseDir) + t;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= full.size()) {
        std::size_t slash = full.find('/', start);
        if (slash == std::string::npos) slash = full.size();
        std::string seg = full.substr(start, slash - start);
        // A ".." with nothing left to remove is dropped, so the path cannot climb above the
        // package root: "xl/../../a.xml" ends as "a.xml".
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(std::move(seg));
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

// Keeps the trailing slash, so the result can be put straight in front of a file name. A part at
// the package root gives "".
std::string folderOf(std::string_view part) {
    std::size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". The empty name gives "_rels/.rels", which
// holds the relationships of the package itself.
std::string relsOf(std::string_view part) {
    std::size_t slash = part.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
    std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
    return std::string(dir) + "_rels/" + std::string(file) + ".rels";
}

// Values are kept as written: target is still unresolved and has to go through resolveTarget
// before it names a part. Code that looks for a part skips external entries, as their targets lie
// outside the package.
struct Relationship {
    std::string id, type, target;
    bool external = false;
};

// A parsed XML part and the text its nodes point into.
struct XmlPart {
    // The parser writes into text and the nodes keep pointers to it, so text must not be changed,
    // moved or released while doc is in use. Being declared first, it is destroyed after doc.
    std::string text;
    pugi::xml_document doc;
};

}  // namespace

// load fills this state once, and what runs for a sheet afterwards is const and only reads it. The
// zip reader stays open for the object's whole life, because sheet parts are decompressed on
// demand.
struct Reader::Impl {
    ReadLimits limits;
    std::unique_ptr<util::zip::Reader> zip;
    // A cell of type "s" holds a position in this list, so the order of the <si> elements must be
    // kept.
    std::vector<std::string> shared;
    // The number format of each cell format (cellXfs), by the index a cell's
    // s attribute gives.
    std::vector<NumberFormat> cellFormats;
    // Tells display whether serial day numbers count from the 1904 epoch instead of the 1900 one.
    // It applies to the whole workbook.
    bool date1904 = false;
    struct SheetRef {
        std::string name;
        std::string part;  // "" when the relationship names no part
    };
    // Kept in workbook order. Reader's names_ has the same order and length, so one index serves
    // both.
    std::vector<SheetRef> sheets;

    bool openZip(std::string bytes, std::string* error) {
        // Parts are capped one by one; what they add up to is bounded by the
        // entry count.
        const util::zip::Limits caps{limits.maxEntries, limits.maxPartBytes,
                                     std::numeric_limits<std::uint64_t>::max()};
        switch (util::zip::Reader::open(std::move(bytes), caps, zip)) {
            case util::zip::Status::Ok: return true;
            case util::zip::Status::TooManyEntries:
                if (error) *error = "too many archive entries";
                return false;
            default:
                if (error) *error = "not a zip archive";
                return false;
        }
    }

    // Tells only whether the archive lists the part; reading it can still fail.
    bool has(const std::string& name) const { return zip->find(name, true).has_value(); }

    // A part's decompressed bytes, or nullopt when absent, unreadable or over
    // the size cap.
    std::optional<std::string> readPart(const std::string& name, std::string* error) const {
        auto index = zip->find(name, true);
        if (!index) {
            if (error) *error = "missing part " + name;
            return std::nullopt;
        }
        std::string out;
        switch (zip->read(*index, out)) {
            case util::zip::Status::Ok: return out;
            case util::zip::Status::TooLarge:
                if (error) *error = "part too large: " + name;
                return std::nullopt;
            case util::zip::Status::ReadFailed:
                if (error) *error = "corrupt part " + name;
                return std::nullopt;
            default:
                if (error) *error = "unreadable part " + name;
                return std::nullopt;
        }
    }

    // Parses a part in place: the document points into the part's text.
    bool parsePart(const std::string& name, XmlPart& part, std::string* error) const {
        auto data = readPart(name, error);
        if (!data) return false;
        // Counted before parsing, because the parser's own records can outgrow the text. <c
        // r="A1"><v>5</v></c> has four '<' and one '=', so it counts 5. Closing tags and '=' signs
        // within text are included, so the count is never below elements plus attributes.
        std::size_t items = static_cast<std::size_t>(std::count(data->begin(), data->end(), '<')) +
                            static_cast<std::size_t>(std::count(data->begin(), data->end(), '='));
        if (items > kMaxXmlItems) {
            if (error) *error = "part too large: " + name;
            return false;
        }
        // The text must reach its final place before the parse. Moving a string later can move its
        // characters, above all those of a short one, and leave the nodes pointing at the old
        // place.
        part.text = std::move(*data);
        // By default pugixml drops text made of white space alone. The extra flag keeps it when it
        // is an element's only child, so <t> </t> still yields one space, while indentation
        // between elements adds no nodes.
        pugi::xml_parse_result r = part.doc.load_buffer_inplace(part.text.data(), part.text.size(),
                                                                pugi::parse_default | pugi::parse_ws_pcdata_single);
        if (!r) {
            if (error) *error = "bad XML in " + name + ": " + r.description();
            return false;
        }
        return true;
    }

    // A missing or unreadable relationship part gives an empty list and no error, so callers fall
    // back to the usual part names.
    std::vector<Relationship> relationships(const std::string& part) const {
        std::vector<Relationship> out;
        XmlPart doc;
        if (!parsePart(relsOf(part), doc, nullptr)) return out;
        pugi::xml_node root = doc.doc.document_element();
        if (!is(root, "Relationships")) return out;
        for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
            if (!is(n, "Relationship")) continue;
            Relationship r;
            if (const char* v = attr(n, "Id")) r.id = v;
            if (const char* v = attr(n, "Type")) r.type = v;
            if (const char* v = attr(n, "Target")) r.target = v;
            if (const char* v = attr(n, "TargetMode")) r.external = lower(v) == "external";
            out.push_back(std::move(r));
        }
        return out;
    }

    // The empty source name asks for the package's own relationships, and the first fitting one
    // wins. The fallback is not checked here; if the archive lacks it, parsePart in load reports
    // the missing part.
    std::string workbookPart() const {
        for (const auto& r : relationships(""))
            if (!r.external && endsWith(r.type, "/officeDocument") && !r.target.empty())
                return resolveTarget("", r.target);
        return "xl/workbook.xml";
    }

    // The order matters: other parts can be read only once the archive is open, and relationship
    // targets resolve against the workbook part's folder. After a failure the object may be half
    // filled; Reader::open discards it.
    bool load(std::string bytes, std::string* error) {
        if (!openZip(std::move(bytes), error)) return false;
        std::string wbPart = workbookPart();
        XmlPart wb;
        if (!parsePart(wbPart, wb, error)) return false;
        pugi::xml_node root = wb.doc.document_element();
        if (!is(root, "workbook")) {
            if (error) *error = "not a workbook part";
            return false;
        }

        // Without a workbookPr element, child gives a null node and attr a null pointer, so the
        // flag stays false.
        if (const char* v = attr(child(root, "workbookPr"), "date1904")) {
            std::string flag = lower(trim(v));
            date1904 = flag == "1" || flag == "true";
        }

        std::vector<Relationship> rels = relationships(wbPart);
        std::string base = folderOf(wbPart);
        std::string sharedPart = relatedPart(rels, base, "/sharedStrings", "sharedStrings.xml");
        // A related part missing from the archive fails the load here, unlike a missing styles
        // part below. Without the list, cells that refer to shared strings would come out empty.
        if (!sharedPart.empty() && !loadShared(sharedPart, error)) return false;
        // Without a styles part every number shows as General.
        std::string stylesPart = relatedPart(rels, base, "/styles", "styles.xml");
        if (!stylesPart.empty() && has(stylesPart) && !loadStyles(stylesPart, error)) return false;

        for (pugi::xml_node n = child(root, "sheets").first_child(); n; n = n.next_sibling()) {
            if (!is(n, "sheet")) continue;
            SheetRef ref;
            if (const char* v = attr(n, "name")) ref.name = v;
            const char* rid = attr(n, "id", true);
            // The loop does not stop at a match, so if two relationships share an id the later one
            // counts. A sheet without r:id keeps an empty part.
            for (const auto& r : rels)
                if (rid && !r.external && r.id == rid) ref.part = resolveTarget(base, r.target);
            // A sheet whose part is unknown is listed all the same, which keeps names and indexes
            // in step with the workbook. readSheet reports the problem when that sheet is asked
            // for.
            sheets.push_back(std::move(ref));
        }
        return true;
    }

    // The part a workbook relationship of this type names, else the usual
    // name when the package has it, else "".
    std::string relatedPart(const std::vector<Relationship>& rels, const std::string& base, std::string_view type,
                            const std::string& usual) const {
        // The first internal relationship of the type wins, and its target is returned without
        // looking whether the archive has it.
        for (const auto& r : rels)
            if (!r.external && endsWith(r.type, type)) return resolveTarget(base, r.target);
        return has(base + usual) ? base + usual : std::string();
    }

    // Runs in two passes: the workbook's own codes are gathered first, since the cell formats of
    // the second pass refer to them by id.
    bool loadStyles(const std::string& part, std::string* error) {
        XmlPart doc;
        if (!parsePart(part, doc, error)) return false;
        pugi::xml_node root = doc.doc.document_element();
        std::map<int, std::string> codes;  // the workbook's own, which may redefine built-in ids
        for (pugi::xml_node n = child(root, "numFmts").first_child(); n; n = n.next_sibling()) {
            // Each lookup hangs on the one before, so an element that is no numFmt, or lacks its
            // id or code, is passed over.
            const char* id = is(n, "numFmt") ? attr(n, "numFmtId") : nullptr;
            const char* code = id ? attr(n, "formatCode") : nullptr;
            if (code) codes[formatId(id)] = code;
        }
        // Cell formats often share a number format, so each id is compiled once and then copied:
        // twenty xf entries with id 14 build one NumberFormat.
        std::map<int, NumberFormat> compiled;
        for (pugi::xml_node xf = child(root, "cellXfs").first_child(); xf; xf = xf.next_sibling()) {
            if (!is(xf, "xf")) continue;
            const char* idText = attr(xf, "numFmtId");
            // An xf without numFmtId counts as id 0, General.
            int id = idText ? formatId(idText) : 0;
            auto it = compiled.find(id);
            if (it == compiled.end()) {
                // The workbook's own code is looked up first, so it wins over a built-in one with
                // the same id.
                auto own = codes.find(id);
                std::optional<std::string_view> code =
                    own != codes.end() ? std::optional<std::string_view>(own->second) : builtinNumberFormat(id);
                // An id with no code known here shows its numbers as General.
                it = compiled.emplace(id, code ? NumberFormat(*code) : NumberFormat()).first;
            }
            // Every xf adds one entry, whatever its id, because a cell's s attribute counts xf
            // elements by position.
            cellFormats.push_back(it->second);
        }
        return true;
    }

    // A number format id; -1 (no format) when it is not a whole number.
    static int formatId(std::string_view text) {
        std::string_view s = trim(text);
        int v = -1;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && p == s.data() + s.size() && v >= 0 ? v : -1;
    }

    const NumberFormat& formatOf(const pugi::xml_node& c) const {
        // Static, so the reference handed back stays valid; the other results refer to entries of
        // cellFormats.
        static const NumberFormat general;
        const char* s = attr(c, "s");
        // A cell without s uses format 0. An s that is malformed or past the end of the list falls
        // back to General.
        if (!s) return cellFormats.empty() ? general : cellFormats.front();
        int idx = formatId(s);
        return idx >= 0 && static_cast<std::size_t>(idx) < cellFormats.size() ? cellFormats[static_cast<std::size_t>(idx)]
                                                                               : general;
    }

    bool loadShared(const std::string& part, std::string* error) {
        XmlPart doc;
        if (!parsePart(part, doc, error)) return false;
        // An <si> with no text still adds an empty string; skipping it would shift the index of
        // those after it.
        for (pugi::xml_node si = doc.doc.document_element().first_child(); si; si = si.next_sibling())
            if (is(si, "si")) shared.push_back(stringItem(si));
        return true;
    }

    std::string cellText(const pugi::xml_node& c) const {
        const char* t = attr(c, "t");
        // A cell without a type attribute is a number.
        std::string type = t ? t : "n";
        pugi::xml_node v = child(c, "v");
        if (type == "inlineStr") {
            // Inline text normally sits in <is>. When that is absent, the text of <v> is used, or
            // "" if there is none either, because textOf finds no children in a null node.
            if (pugi::xml_node isNode = child(c, "is")) return stringItem(isNode);
            return unescapeText(textOf(v));
        }
        // A cell with no stored value, such as a formula saved without its result, shows nothing.
        // Formulas are not calculated here.
        if (!v) return "";
        std::string raw = textOf(v);
        // The value is a zero-based index: "2" picks the third shared string. Malformed, negative
        // or too large indexes give an empty text and not a failed sheet.
        if (type == "s") {
            int idx = 0;
            std::string_view s = trim(raw);
            auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), idx);
            if (ec != std::errc() || p != s.data() + s.size() || idx < 0 ||
                static_cast<std::size_t>(idx) >= shared.size())
                return "";
            return shared[static_cast<std::size_t>(idx)];
        }
        if (type == "b") {
            std::string_view s = trim(raw);
            if (s == "1") return "TRUE";
            if (s == "0") return "FALSE";
            return std::string(s);
        }
        // A formula's text result, stored in the cell itself and with the same escapes as shared
        // strings.
        if (type == "str") return unescapeText(std::move(raw));
        if (type == "n") return formatOf(c).display(raw, date1904);
        return raw;  // "e" (error text such as #DIV/0!) and "d" (ISO date text)
    }

    std::optional<Rows> readSheet(const SheetRef& ref, std::string* error) const {
        if (ref.part.empty()) {
            if (error) *error = "sheet has no part";
            return std::nullopt;
        }
        XmlPart doc;
        if (!parsePart(ref.part, doc, error)) return std::nullopt;
        pugi::xml_node data = child(doc.doc.document_element(), "sheetData");

        // Sparse and ordered, so memory follows the filled cells and not the highest address, and
        // rbegin() gives the last row or column.
        std::map<int, std::map<int, std::string>> cells;
        std::size_t stored = 0;
        int prevRow = 0;
        for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
            if (!is(row, "row")) continue;
            const char* rAttr = attr(row, "r");
            int r = rAttr ? positive(rAttr, kMaxRow) : 0;
            // A row without a usable number follows the one before: after r="5" comes 6. Only such
            // counting can pass the last row, and those rows are skipped below.
            if (r == 0) r = prevRow + 1;
            prevRow = r;
            if (r > kMaxRow) continue;
            int prevCol = 0;
            for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
                if (!is(c, "c")) continue;
                const char* ref = attr(c, "r");
                int col = ref ? columnOf(ref) : 0;
                // The same rule for cells: after "B1", a cell without a reference lands in column
                // 3. The count starts again at each row.
                if (col == 0) col = prevCol + 1;
                prevCol = col;
                if (col > kMaxCol) continue;
                std::string text = cellText(c);
                // Empty texts are not stored, so formatted but blank cells neither widen a row nor
                // lengthen the table.
                if (text.empty()) continue;
                auto& slot = cells[r][col];
                // A new slot is empty, since empty texts never get this far, so each address is
                // counted once. A second cell at the same address replaces the first. Checking
                // here stops the walk as soon as the cap is passed.
                if (slot.empty() && ++stored > limits.maxCells) {
                    if (error) *error = "sheet too large";
                    return std::nullopt;
                }
                slot = std::move(text);
            }
        }

        // Gaps count against the cap as well, so a few far-flung cells
        // cannot make a huge table.
        std::size_t total = cells.empty() ? 0 : static_cast<std::size_t>(cells.rbegin()->first);
        // The cost is the last row number plus each filled row's last column. Cells A1 and C5
        // alone cost 5 + 1 + 3 = 9, though only two are filled.
        for (const auto& [r, cols] : cells) total += static_cast<std::size_t>(cols.rbegin()->first);
        if (total > limits.maxCells) {
            if (error) *error = "sheet too large";
            return std::nullopt;
        }

        Rows rows;
        // An empty sheet is a valid result with no rows. Leaving here matters, because rbegin()
        // below needs at least one entry.
        if (cells.empty()) return rows;
        rows.resize(static_cast<std::size_t>(cells.rbegin()->first));
        for (auto& [r, cols] : cells) {
            // Numbers count from 1 in the file and from 0 in the result. Each row is only as long
            // as its last filled cell: A1 and C5 give five rows, the first with one text, the
            // fifth with three, the others empty.
            auto& out = rows[static_cast<std::size_t>(r - 1)];
            out.resize(static_cast<std::size_t>(cols.rbegin()->first));
            for (auto& [col, text] : cols) out[static_cast<std::size_t>(col - 1)] = std::move(text);
        }
        return rows;
    }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    // The parameter was emptied by the move, so the names are read through the member.
    for (const auto& s : impl_->sheets) names_.push_back(s.name);
}

// Impl is only declared in the header, and destroying it needs the complete type, so the
// destructor has to be defined here.
Reader::~Reader() = default;

std::unique_ptr<Reader> Reader::open(std::string bytes, std::string* error, ReadLimits limits) {
    auto impl = std::make_unique<Impl>();
    // Must come before load, which hands these limits to the archive reader as it opens.
    impl->limits = limits;
    std::string why;
    if (!impl->load(std::move(bytes), &why)) {
        if (error) *error = why.empty() ? "not a workbook" : why;
        return nullptr;
    }
    return std::unique_ptr<Reader>(new Reader(std::move(impl)));
}

// Index 0 is the first sheet in workbook order. The part is read and parsed anew on each call, so
// a caller that needs the rows twice should keep them.
std::optional<Rows> Reader::sheet(std::size_t index, std::string* error) {
    if (index >= impl_->sheets.size()) {
        if (error) *error = "no such sheet";
        return std::nullopt;
    }
    return impl_->readSheet(impl_->sheets[index], error);
}

// Case is ignored for ASCII letters only. If two names match, the first in workbook order is
// taken.
std::optional<Rows> Reader::sheet(std::string_view name, std::string* error) {
    std::string want = lower(name);
    for (const auto& s : impl_->sheets)
        if (lower(s.name) == want) return impl_->readSheet(s, error);
    if (error) *error = "no such sheet";
    return std::nullopt;
}

// Uses the default limits. kind, when given, is set on every way out, ReadError::None on success
// included, and both pointers may be null.
std::optional<Rows> readFirstSheet(std::string bytes, ReadError* kind, std::string* error) {
    auto set = [&](ReadError k) {
        if (kind) *kind = k;
    };
    auto reader = Reader::open(std::move(bytes), error);
    if (!reader) {
        set(ReadError::NotWorkbook);
        return std::nullopt;
    }
    if (reader->sheetNames().empty()) {
        if (error) *error = "workbook has no sheet";
        set(ReadError::NoSheet);
        return std::nullopt;
    }
    auto rows = reader->sheet(std::size_t{0}, error);
    set(rows ? ReadError::None : ReadError::BadSheet);
    return rows;
}

std::string displayNumber(std::string_view stored) {
    std::string_view s = trim(stored);
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Text that is not entirely one finite number comes back exactly as stored, surrounding spaces
    // included.
    if (s.empty() || ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::string(stored);
    char buf[64];
    // Whole numbers below 1e15 print in full, without exponent or decimals: "1e3" gives "1000" and
    // "42.0" gives "42". 1e15 itself takes the other branch and shows as "1E+15".
    if (v == std::trunc(v) && std::fabs(v) < 1e15) {
        if (v == 0) v = 0;  // no "-0"
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
    }
    // Fifteen significant digits, as spreadsheets show them: the binary noise
    // of 0.1 + 0.2 does not reach the text.
    std::snprintf(buf, sizeof buf, "%.15g", v);
    std::string out = buf;
    for (char& ch : out)
        if (ch == 'e') ch = 'E';
    return out;
}

}  // namespace xlsx
