// Spreadsheets (XLSX, Office Open XML): a workbook writer that returns the
// file's bytes, and a reader of the cell texts of a workbook's sheets.
//
// Rows and columns are counted from 0 in both directions (row 0 is sheet
// row 1, column 0 is column A).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace xlsx {

// A workbook that cannot be written (bad sheet name, over-long text, I/O).
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- writing

enum class HAlign { General, Left, Center, Right };
enum class VAlign { Bottom, Top, Center };
enum class Border { None, Thin, Medium, Thick };

// A cell format. Colours are 0xRRGGBB. The default-constructed style is the
// workbook's default format.
struct Style {
    bool bold = false;
    bool italic = false;
    double fontSize = 0;  // points; 0 keeps the default
    std::optional<std::uint32_t> fontColor;
    std::optional<std::uint32_t> fillColor;  // solid pattern
    HAlign hAlign = HAlign::General;
    VAlign vAlign = VAlign::Bottom;
    bool wrap = false;
    Border border = Border::None;  // the same line on all four sides
    std::optional<std::uint32_t> borderColor;
    std::string numberFormat;  // e.g. "0.00"; "" is General

    bool operator==(const Style&) const = default;
};

struct Formula {
    std::string text;               // without the leading "="
    std::optional<double> result;   // cached value shown before recalculation
};

class Workbook;

class Sheet {
public:
    const std::string& name() const { return name_; }

    void writeText(int row, int col, std::string_view text, const Style& style = {});
    void writeNumber(int row, int col, double value, const Style& style = {});
    void writeBool(int row, int col, bool value, const Style& style = {});
    void writeFormula(int row, int col, Formula formula, const Style& style = {});
    // Gives a cell a style, keeping its value (an unwritten cell stays blank).
    void setStyle(int row, int col, const Style& style);
    void setStyle(int firstRow, int firstCol, int lastRow, int lastCol, const Style& style);
    // The range shows the first cell's value and style.
    void merge(int firstRow, int firstCol, int lastRow, int lastCol);
    // A note on a cell, in the default size.
    void comment(int row, int col, std::string_view text, std::string_view author);
    void columnWidth(int firstCol, int lastCol, double width);  // character units
    void rowHeight(int row, double points);
    void freezePanes(int row, int col);  // rows above and columns left of the cell stay
    // A drop-down of fixed choices on a range.
    void listValidation(int firstRow, int firstCol, int lastRow, int lastCol, std::vector<std::string> choices);

    // Recorded content, read by Workbook::save.
    struct Cell {
        int row, col;
        std::variant<std::monostate, std::string, double, bool, Formula> value;
        int style = -1;  // index in the workbook's style table, -1 = default
    };
    struct Range {
        int firstRow, firstCol, lastRow, lastCol;
    };
    struct Note {
        int row, col;
        std::string text, author;
    };
    struct Width {
        int firstCol, lastCol;
        double width;
    };
    struct Choices {
        Range range;
        std::vector<std::string> items;
    };

private:
    friend class Workbook;
    Sheet(Workbook* wb, std::string name) : wb_(wb), name_(std::move(name)) {}
    Cell& cell(int row, int col);  // throws Error outside the sheet

    Workbook* wb_;
    std::string name_;
    std::map<std::pair<int, int>, Cell> cells_;  // by (row, col)
    std::vector<Range> merges_;
    std::vector<Note> notes_;
    std::vector<Width> widths_;
    std::vector<std::pair<int, double>> heights_;
    std::optional<std::pair<int, int>> freeze_;
    std::vector<Choices> choices_;
};

class Workbook {
public:
    Workbook();
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Appends a sheet; throws Error for a name Excel refuses (empty, over 31
    // characters, one of []:*?/\, a leading or trailing apostrophe) or one
    // already used (ignoring case). The reference stays valid.
    Sheet& addSheet(std::string_view name);
    // The sheet the workbook opens on (the first one unless set).
    void setActive(const Sheet& sheet);

    // The .xlsx file's bytes; throws Error.
    std::string save() const;

private:
    friend class Sheet;
    int styleIndex(const Style& s);

    std::vector<std::unique_ptr<Sheet>> sheets_;
    std::vector<Style> styles_;
    const Sheet* active_ = nullptr;
};

// "A", "B", ... "Z", "AA" for column numbers from 0.
std::string columnName(int col);

// ---------------------------------------------------------------- reading

// Cell texts of one sheet as the sheet shows them: rows by their sheet row
// number (row 1 at index 0), cells by column; gaps are empty texts. Trailing
// empty cells of a row and trailing empty rows are left out.
using Rows = std::vector<std::vector<std::string>>;

struct ReadLimits {
    std::size_t maxPartBytes = 64u << 20;     // decompressed size of one part
    std::size_t maxEntries = 10000;           // entries of the archive
    std::size_t maxCells = 4'000'000;         // cells of one sheet, gaps included
};

enum class ReadError {
    None,
    NotWorkbook,   // not a zip, or no readable workbook part in it
    NoSheet,       // the workbook lists no sheet
    BadSheet,      // the sheet's part is missing, unreadable or too large
};

// An opened workbook package; each sheet is read on demand. Not thread safe.
class Reader {
public:
    // nullptr when the bytes are not a workbook; *error then says why.
    static std::unique_ptr<Reader> open(std::string bytes, std::string* error = nullptr,
                                        ReadLimits limits = {});
    ~Reader();

    // Sheet names in workbook order.
    const std::vector<std::string>& sheetNames() const { return names_; }
    std::optional<Rows> sheet(std::size_t index, std::string* error = nullptr);
    // By name, ignoring case.
    std::optional<Rows> sheet(std::string_view name, std::string* error = nullptr);

    struct Impl;

private:
    explicit Reader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::vector<std::string> names_;
};

// The first sheet in workbook order. *kind (when given) tells which step
// failed, so callers can pick their message.
std::optional<Rows> readFirstSheet(std::string bytes, ReadError* kind = nullptr, std::string* error = nullptr);

// The text a sheet shows for a number stored as text ("12" for "12.0",
// "0.3" for "0.30000000000000004"); other text comes back unchanged. This is
// the General format.
std::string displayNumber(std::string_view stored);

// A cell number format code (a workbook's numFmt formatCode, or a built-in
// one), compiled once. It shows numbers in the en-US forms the file format
// gives its built-in codes: "." before decimals, "," between thousands,
// English month and day names.
class NumberFormat {
public:
    NumberFormat() = default;  // General
    explicit NumberFormat(std::string_view code);

    // False when the code is one this reader cannot apply (it then shows
    // numbers as General does).
    bool readable() const { return impl_ != nullptr; }
    // The text a cell under this format shows for value; nullopt when the
    // code is not readable or cannot show the value (a date before 1900).
    std::optional<std::string> format(double value, bool date1904 = false) const;
    // The text for a number cell's stored value; displayNumber's text where
    // format gives none.
    std::string display(std::string_view stored, bool date1904 = false) const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

// The code of a built-in number format id; nullopt for the ids whose code
// depends on the reader's locale (East Asian dates, for one).
std::optional<std::string_view> builtinNumberFormat(int id);

}  // namespace xlsx
