// Workbook writer on libxlsxwriter. The sheets are recorded in memory and
// replayed into libxlsxwriter by save(), which writes a private temporary
// file (this libxlsxwriter cannot write to memory), reads it back and
// removes it.
#include "xlsx/xlsx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <xlsxwriter.h>

#include "util/unicode_text.h"

namespace xlsx {

namespace {

// Sheet methods check what they are given and record it; Workbook owns the sheets and one list of
// styles, which cells refer to by index. libxlsxwriter is not touched until save() replays the
// records sheet by sheet and returns the bytes of the finished file. save() changes no record, so
// it can run again after more edits. Bad positions and bad text throw Error while recording; a bad
// number format and the library's own errors throw from save(). Rows and columns count from 0.
constexpr int kMaxRows = 1048576;
constexpr int kMaxCols = 16384;
constexpr std::size_t kMaxText = 32767;  // characters a cell holds

void checkCell(int row, int col) {
    if (row < 0 || row >= kMaxRows || col < 0 || col >= kMaxCols)
        throw Error("cell outside the sheet: row " + std::to_string(row) + ", column " + std::to_string(col));
}

// Both corners belong to the range, so a single cell has equal corners and passes.
void checkRange(int r1, int c1, int r2, int c2) {
    checkCell(r1, c1);
    checkCell(r2, c2);
    if (r2 < r1 || c2 < c1) throw Error("range ends before it starts");
}

// The cast matters: tolower is undefined for negative values, which bytes above 0x7F become where
// char is signed.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// Number of UTF-8 code points (continuation bytes not counted).
std::size_t charCount(std::string_view s) {
    // Continuation bytes have the form 10xxxxxx. "é" is C3 A9: C3 masks to C0 and counts, A9 masks
    // to 80 and does not, which makes one character.
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }));
}

// Characters XML 1.0 cannot carry: C0 controls but tab, line feed and
// carriage return, and U+FFFE and U+FFFF (surrogates are no UTF-8).
bool outsideXml(char32_t cp) {
    return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF;
}

bool isHex(char32_t cp) { return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'f') || (cp >= 'A' && cp <= 'F'); }

// Cell and comment text as the workbook stores it: what XML cannot carry, and
// a carriage return (which XML reads back as a line feed), as _xHHHH_; an
// underscore that would open such a form as _x005F_, so the text reads back
// as written; bytes that are not UTF-8 as U+FFFD.
std::string escapeText(std::string_view text) {
    // Works on code points, so the look-ahead below counts characters and not bytes.
    const std::u32string cps = util::decodeUtf8(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        // The text "_x0041_" would read back as "A". Its first underscore is therefore stored as
        // "_x005F_", giving "_x005F_x0041_", which the reader's unescapeText turns back into
        // "_x0041_". An underscore that opens no complete form stays as it is.
        const bool opensEscape = cp == '_' && i + 6 < cps.size() && cps[i + 1] == 'x' && isHex(cps[i + 2]) &&
                                 isHex(cps[i + 3]) && isHex(cps[i + 4]) && isHex(cps[i + 5]) && cps[i + 6] == '_';
        // A NUL is among the escaped characters, so the stored text has none and c_str() in save()
        // passes it whole.
        if (outsideXml(cp) || cp == '\r' || opensEscape) {
            // Seven characters and the terminator fit exactly. The code points that get here are
            // at most 0xFFFF, so %04X never prints more than four digits.
            char buf[8];
            std::snprintf(buf, sizeof buf, "_x%04X_", static_cast<unsigned>(cp));
            out += buf;
        } else {
            util::appendUtf8(out, cp);
        }
    }
    return out;
}

// Names and codes have no escaped form: they must be UTF-8 text that XML
// carries as it is.
void checkPlain(std::string_view text, const char* what) {
    const std::u32string cps = util::decodeUtf8(text);
    // Bytes that are not UTF-8 decode to U+FFFD, so encoding them again gives a different text and
    // exposes them. A genuine U+FFFD in the input survives the round trip and is accepted.
    if (util::encodeUtf8(cps) != text || std::any_of(cps.begin(), cps.end(), outsideXml))
        throw Error(std::string(what) + " holds a character a workbook cannot store");
}

// Turns a library error code into an Error, with what naming the step that failed.
void check(lxw_error err, const char* what) {
    if (err != LXW_NO_ERROR) throw Error(std::string(what) + ": " + lxw_strerror(err));
}

// libxlsxwriter reads colour 0 as "unset"; black has its own value.
lxw_color_t colour(std::uint32_t rgb) {
    // Keeps the low 24 bits, so anything above them, such as an alpha byte, has no effect.
    rgb &= 0xFFFFFF;
    return rgb == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : rgb;
}

uint8_t borderKind(Border b) {
    switch (b) {
        case Border::Thin: return LXW_BORDER_THIN;
        case Border::Medium: return LXW_BORDER_MEDIUM;
        case Border::Thick: return LXW_BORDER_THICK;
        case Border::None: break;
    }
    return LXW_BORDER_NONE;
}

// The format belongs to the workbook and is freed with it; callers must neither free it nor keep
// it past the close. Attributes a Style leaves open are not set, so the library's defaults apply.
lxw_format* makeFormat(lxw_workbook* wb, const Style& s) {
    lxw_format* f = workbook_add_format(wb);
    if (!f) throw Error("cannot create a cell format");
    if (s.bold) format_set_bold(f);
    if (s.italic) format_set_italic(f);
    if (s.fontSize > 0) format_set_font_size(f, s.fontSize);
    if (s.fontColor) format_set_font_color(f, colour(*s.fontColor));
    if (s.fillColor) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, colour(*s.fillColor));
    }
    switch (s.hAlign) {
        case HAlign::Left: format_set_align(f, LXW_ALIGN_LEFT); break;
        case HAlign::Center: format_set_align(f, LXW_ALIGN_CENTER); break;
        case HAlign::Right: format_set_align(f, LXW_ALIGN_RIGHT); break;
        case HAlign::General: break;
    }
    switch (s.vAlign) {
        case VAlign::Top: format_set_align(f, LXW_ALIGN_VERTICAL_TOP); break;
        case VAlign::Center: format_set_align(f, LXW_ALIGN_VERTICAL_CENTER); break;
        // Bottom is what a spreadsheet uses when nothing is set.
        case VAlign::Bottom: break;
    }
    if (s.wrap) format_set_text_wrap(f);
    // A border colour without a border is ignored.
    if (s.border != Border::None) {
        format_set_border(f, borderKind(s.border));
        if (s.borderColor) format_set_border_color(f, colour(*s.borderColor));
    }
    if (!s.numberFormat.empty()) {
        // Styles are not checked when recorded, so a bad format code shows up here, during save().
        checkPlain(s.numberFormat, "number format");
        format_set_num_format(f, s.numberFormat.c_str());
    }
    return f;
}

// A private file in the system temporary directory, removed on destruction.
class TempFile {
public:
    TempFile() {
        std::error_code ec;
        std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
        // When the system names no usable temporary directory, /tmp is tried; if that fails too,
        // mkstemp reports it.
        if (ec) dir = "/tmp";
        path_ = (dir / "kelvara-xlsx-XXXXXX").string();
        // mkstemp creates the file with access for its owner only and writes the chosen name over
        // the X's, which is why it needs the string's writable buffer.
        int fd = ::mkstemp(path_.data());
        if (fd < 0) throw Error(std::string("cannot create a temporary file: ") + std::strerror(errno));
        ::close(fd);
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    // A copy would remove the same file a second time, perhaps while the other object still needs
    // it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

    std::string read() const {
        int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw Error(std::string("cannot read the workbook back: ") + std::strerror(errno));
        std::string out;
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            // A signal can interrupt the read before any byte arrives; that is no error, so it is
            // tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // close() may overwrite errno, so the cause is kept before the descriptor is
                // released.
                int e = errno;
                ::close(fd);
                throw Error(std::string("cannot read the workbook back: ") + std::strerror(e));
            }
            if (n == 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return out;
    }

private:
    std::string path_;
};

// Owns the libxlsxwriter workbook until it is closed.
struct LxwBook {
    lxw_workbook* wb = nullptr;
    ~LxwBook() {
        // Closing also frees; an unclosed workbook is closed to release it.
        if (wb) workbook_close(wb);
    }
    lxw_error close() {
        // workbook_close frees the workbook even when it reports an error, so the pointer is
        // cleared either way and the destructor does not close it again.
        lxw_error err = workbook_close(wb);
        wb = nullptr;
        return err;
    }
};

}  // namespace

std::string columnName(int col) {
    std::string out;
    // Letters form a base 26 number without a zero, built from the right. Column 27 starts with n
    // = 28: 27 % 26 = 1 gives B, then n = 27 / 26 = 1 gives A, so the name is "AB". Column 0 is
    // "A".
    for (int n = col + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
    return out;
}

// ---------------------------------------------------------------- Sheet

Sheet::Cell& Sheet::cell(int row, int col) {
    // The position is checked before the map is touched, so a refused one leaves no entry behind.
    checkCell(row, col);
    // An existing cell is returned unchanged, which lets setStyle alter the style and keep the
    // value.
    auto [it, fresh] = cells_.try_emplace({row, col});
    if (fresh) {
        it->second.row = row;
        it->second.col = col;
    }
    return it->second;
}

void Sheet::writeText(int row, int col, std::string_view text, const Style& style) {
    // libxlsxwriter counts the stored form, escapes included.
    std::string stored = escapeText(text);
    // Thrown before the cell is looked up, so a refused text changes nothing. Escapes add up: 5000
    // carriage returns are stored as 35000 characters and are refused.
    if (charCount(stored) > kMaxText) throw Error("text longer than a cell holds");
    Cell& c = cell(row, col);
    c.value = std::move(stored);
    // The style is replaced along with the value, so writing with a default Style clears one set
    // earlier.
    c.style = wb_->styleIndex(style);
}

void Sheet::writeNumber(int row, int col, double value, const Style& style) {
    Cell& c = cell(row, col);
    // A workbook has no NaN or infinity; written as numbers they make the
    // file unreadable, so they become text.
    if (std::isnan(value)) c.value = std::string("NaN");
    else if (std::isinf(value)) c.value = std::string(value > 0 ? "Infinity" : "-Infinity");
    else c.value = value;
    c.style = wb_->styleIndex(style);
}

void Sheet::writeBool(int row, int col, bool value, const Style& style) {
    Cell& c = cell(row, col);
    c.value = value;
    c.style = wb_->styleIndex(style);
}

void Sheet::writeFormula(int row, int col, Formula formula, const Style& style) {
    // Formulas are recorded without the sign, so "=SUM(A1:A3)" and "SUM(A1:A3)" are stored alike.
    // Only one leading sign is removed.
    if (!formula.text.empty() && formula.text.front() == '=') formula.text.erase(0, 1);
    checkPlain(formula.text, "formula");
    Cell& c = cell(row, col);
    c.value = std::move(formula);
    c.style = wb_->styleIndex(style);
}

// Replaces the whole style and leaves the value alone. An address not written before becomes a
// styled cell without a value.
void Sheet::setStyle(int row, int col, const Style& style) { cell(row, col).style = wb_->styleIndex(style); }

void Sheet::setStyle(int firstRow, int firstCol, int lastRow, int lastCol, const Style& style) {
    checkRange(firstRow, firstCol, lastRow, lastCol);
    // Each address in the range becomes a record in memory, hence the limit. The product is taken
    // in 64 bits, since a full sheet has 17,179,869,184 cells and would overflow an int.
    if (static_cast<long long>(lastRow - firstRow + 1) * (lastCol - firstCol + 1) > 1'000'000)
        throw Error("style range too large");
    // Looked up once for the whole range, as styleIndex searches its list from the start.
    int idx = wb_->styleIndex(style);
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = firstCol; c <= lastCol; ++c) cell(r, c).style = idx;
}

void Sheet::merge(int firstRow, int firstCol, int lastRow, int lastCol) {
    checkRange(firstRow, firstCol, lastRow, lastCol);
    if (firstRow == lastRow && firstCol == lastCol) throw Error("a merged range needs two cells");
    // Two ranges are apart when one lies wholly above, below, left or right of the other. A1:B2
    // and B2:C3 meet none of the four conditions, as they share B2, so the second is refused.
    for (const Range& m : merges_)
        if (!(lastRow < m.firstRow || firstRow > m.lastRow || lastCol < m.firstCol || firstCol > m.lastCol))
            throw Error("merged ranges overlap");
    merges_.push_back({firstRow, firstCol, lastRow, lastCol});
}

void Sheet::comment(int row, int col, std::string_view text, std::string_view author) {
    checkCell(row, col);
    notes_.push_back({row, col, escapeText(text), escapeText(author)});
}

void Sheet::columnWidth(int firstCol, int lastCol, double width) {
    // Row 0 stands in on both corners, so only the columns are really tested. rowHeight does the
    // same with column 0.
    checkRange(0, firstCol, 0, lastCol);
    widths_.push_back({firstCol, lastCol, width});
}

void Sheet::rowHeight(int row, double points) {
    checkCell(row, 0);
    heights_.emplace_back(row, points);
}

void Sheet::freezePanes(int row, int col) {
    checkCell(row, col);
    // The pair names the first cell that still scrolls: (1, 0) holds the top row in place. A later
    // call replaces it.
    freeze_ = {row, col};
}

void Sheet::listValidation(int firstRow, int firstCol, int lastRow, int lastCol, std::vector<std::string> choices) {
    checkRange(firstRow, firstCol, lastRow, lastCol);
    if (choices.empty()) throw Error("a choice list needs at least one choice");
    std::size_t total = 0;
    for (const auto& s : choices) {
        checkPlain(s, "choice");
        // Each choice counts its bytes and one separator, as the list is stored as one
        // comma-separated string. "Yes" and "No" add up to 4 + 3 = 7 for the six characters of
        // "Yes,No"; that one extra is why the test allows 256.
        total += s.size() + 1;
    }
    if (total > 256) throw Error("choice list longer than 255 characters");
    choices_.push_back({{firstRow, firstCol, lastRow, lastCol}, std::move(choices)});
}

// ---------------------------------------------------------------- Workbook

Workbook::Workbook() = default;
Workbook::~Workbook() = default;

Sheet& Workbook::addSheet(std::string_view name) {
    if (name.empty()) throw Error("sheet name is empty");
    // Counted in characters, so a name in accented or non-Latin letters gets the same 31 as an
    // ASCII one.
    if (charCount(name) > 31) throw Error("sheet name longer than 31 characters");
    if (name.find_first_of("[]:*?/\\") != std::string_view::npos) throw Error("sheet name holds a forbidden character");
    if (name.front() == '\'' || name.back() == '\'') throw Error("sheet name starts or ends with an apostrophe");
    checkPlain(name, "sheet name");
    // Spreadsheets treat names that differ only in case as the same, so "Data" and "data" cannot
    // both exist.
    for (const auto& s : sheets_)
        if (lower(s->name()) == lower(name)) throw Error("sheet name already used: " + std::string(name));
    // The list holds pointers, so a reference returned here stays valid as more sheets are added.
    // The sheet keeps a pointer to this workbook for styleIndex, so the workbook has to stay in
    // place.
    sheets_.push_back(std::unique_ptr<Sheet>(new Sheet(this, std::string(name))));
    return *sheets_.back();
}

// Only the address is kept, and save() compares it with each of its sheets. One from another
// workbook matches nothing there.
void Workbook::setActive(const Sheet& sheet) { active_ = &sheet; }

// -1 stands for the default style, which needs no format. Equal styles share one entry, and since
// entries are only added at the end, an index held by a cell stays right.
int Workbook::styleIndex(const Style& s) {
    if (s == Style{}) return -1;
    for (std::size_t i = 0; i < styles_.size(); ++i)
        if (styles_[i] == s) return static_cast<int>(i);
    styles_.push_back(s);
    return static_cast<int>(styles_.size() - 1);
}

std::string Workbook::save() const {
    if (sheets_.empty()) throw Error("a workbook needs a sheet");
    // Declared before the book, so it is destroyed after it. If something below throws, the book
    // closes first, which may still write to the path, and then the file is removed.
    TempFile file;

    LxwBook book;
    lxw_workbook_options opt{};
    // Constant-memory mode flushes each row once a later one is written. The merges below are
    // written ahead of the cells, so earlier rows have to stay open to changes.
    opt.constant_memory = LXW_FALSE;
    opt.use_zip64 = LXW_FALSE;
    book.wb = workbook_new_opt(file.path().c_str(), &opt);
    if (!book.wb) throw Error("cannot start the workbook");

    // Built in the order of styles_, so a cell's style index picks its format directly; fmt turns
    // -1 into null, meaning no format.
    std::vector<lxw_format*> formats;
    formats.reserve(styles_.size());
    for (const Style& s : styles_) formats.push_back(makeFormat(book.wb, s));
    auto fmt = [&](int idx) { return idx < 0 ? nullptr : formats[static_cast<std::size_t>(idx)]; };

    for (const auto& sp : sheets_) {
        const Sheet& sh = *sp;
        lxw_worksheet* ws = workbook_add_worksheet(book.wb, sh.name_.c_str());
        if (!ws) throw Error("cannot add the sheet " + sh.name_);
        if (&sh == active_) worksheet_activate(ws);

        for (const auto& w : sh.widths_)
            check(worksheet_set_column(ws, static_cast<lxw_col_t>(w.firstCol), static_cast<lxw_col_t>(w.lastCol),
                                       w.width, nullptr),
                  "column width");
        for (const auto& [row, h] : sh.heights_)
            check(worksheet_set_row(ws, static_cast<lxw_row_t>(row), h, nullptr), "row height");

        // Merges first: libxlsxwriter fills the range with blanks in the
        // first cell's format; the cells written below then take their place.
        for (const auto& m : sh.merges_) {
            auto it = sh.cells_.find({m.firstRow, m.firstCol});
            lxw_format* f = it == sh.cells_.end() ? nullptr : fmt(it->second.style);
            check(worksheet_merge_range(ws, static_cast<lxw_row_t>(m.firstRow), static_cast<lxw_col_t>(m.firstCol),
                                        static_cast<lxw_row_t>(m.lastRow), static_cast<lxw_col_t>(m.lastCol), "", f),
                  "merged range");
        }

        for (const auto& [key, c] : sh.cells_) {
            auto row = static_cast<lxw_row_t>(c.row);
            auto col = static_cast<lxw_col_t>(c.col);
            lxw_format* f = fmt(c.style);
            lxw_error err = LXW_NO_ERROR;
            if (const auto* s = std::get_if<std::string>(&c.value)) {
                err = worksheet_write_string(ws, row, col, s->c_str(), f);
            } else if (const auto* d = std::get_if<double>(&c.value)) {
                err = worksheet_write_number(ws, row, col, *d, f);
            } else if (const auto* b = std::get_if<bool>(&c.value)) {
                err = worksheet_write_boolean(ws, row, col, *b ? 1 : 0, f);
            } else if (const auto* fo = std::get_if<Formula>(&c.value)) {
                // A known result is stored beside the formula, so a program that does not
                // calculate, such as the reader here, can show it. Without one the library stores
                // 0.
                err = fo->result ? worksheet_write_formula_num(ws, row, col, fo->text.c_str(), f, *fo->result)
                                 : worksheet_write_formula(ws, row, col, fo->text.c_str(), f);
            } else {
                // A style without a value; inside a merge the blank is already there.
                if (f) err = worksheet_write_blank(ws, row, col, f);
            }
            check(err, "cell");
        }

        for (const auto& n : sh.notes_) {
            lxw_comment_options co{};
            // The library's struct takes a plain char pointer. The text belongs to the sheet's
            // record, which outlives the book.
            co.author = const_cast<char*>(n.author.c_str());
            check(worksheet_write_comment_opt(ws, static_cast<lxw_row_t>(n.row), static_cast<lxw_col_t>(n.col),
                                              n.text.c_str(), &co),
                  "comment");
        }

        for (const auto& v : sh.choices_) {
            // The library expects an array of pointers ended by a null one. The pointers borrow
            // the recorded strings, so nothing is copied or freed here.
            std::vector<char*> list;
            for (const auto& s : v.items) list.push_back(const_cast<char*>(s.c_str()));
            list.push_back(nullptr);
            lxw_data_validation dv{};
            dv.validate = LXW_VALIDATION_TYPE_LIST;
            dv.value_list = list.data();
            check(worksheet_data_validation_range(ws, static_cast<lxw_row_t>(v.range.firstRow),
                                                  static_cast<lxw_col_t>(v.range.firstCol),
                                                  static_cast<lxw_row_t>(v.range.lastRow),
                                                  static_cast<lxw_col_t>(v.range.lastCol), &dv),
                  "list validation");
        }

        if (sh.freeze_)
            worksheet_freeze_panes(ws, static_cast<lxw_row_t>(sh.freeze_->first),
                                   static_cast<lxw_col_t>(sh.freeze_->second));
    }

    // The library writes the file only on closing, so this has to come before read(). Closing
    // explicitly also lets a write error reach the caller, which the destructor's close would
    // drop.
    check(book.close(), "writing the workbook");
    return file.read();
}

}  // namespace xlsx
