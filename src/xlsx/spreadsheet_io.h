// What the spreadsheet imports and exports share: the header style, the
// sample password of the templates, the reading of cells and the reply of an
// import.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/xlsx.h"
#include "util/json.h"

inline constexpr const char* kXlsxContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Bold white text on a solid 4472C4 fill, centred both ways.
xlsx::Style spreadsheetHeaderStyle();

// Eight lower-case letters and three digits from a secure random source,
// fresh on every call, so no template carries a password known in advance.
std::string sampleSpreadsheetPassword();

// True when every cell is empty after trimming white space.
bool isBlankRow(const std::vector<std::string>& row);
// Cell i of a row, trimmed; "" beyond the row's end.
std::string trimmedCell(const std::vector<std::string>& row, std::size_t i);

// The import replies' row lists: each row's own toJson, and null for none.
template <class Row>
util::Json rowsOrNull(const std::vector<Row>& rows) {
    if (rows.empty()) return nullptr;
    util::Json a = util::Json::array();
    for (const auto& r : rows) a.push_back(toJson(r));
    return a;
}

// The reply of an import: counts, the failed rows and the first rows as a
// preview.
inline constexpr std::size_t kImportPreviewRows = 10;

template <class Row>
struct ImportResult {
    int totalRows = 0;
    int successCount = 0;
    std::vector<Row> errors;
    std::vector<Row> previewData;

    // Counts a processed row: kept among the errors when it failed, and in
    // the preview while that has room.
    void record(Row r) {
        ++totalRows;
        if (!r.error.empty()) errors.push_back(r);
        if (previewData.size() < kImportPreviewRows) previewData.push_back(std::move(r));
    }
};

template <class Row>
util::Json toJson(const ImportResult<Row>& r) {
    return util::Json{{"total_rows", r.totalRows},
                     {"success_count", r.successCount},
                     {"error_count", r.errors.size()},
                     {"errors", rowsOrNull(r.errors)},
                     {"preview_data", rowsOrNull(r.previewData)}};
}
