/*
 * Turns an uploaded spreadsheet into rows, and a built workbook into a download. readUploadedSheet
 * is a chain of checks, each of which answers the request and returns nullopt when it fails, so
 * the caller just stops when it gets nothing. sendWorkbook reports a failed save by throwing
 * instead of answering itself.
 */
#include "handlers/admin/spreadsheet_http.h"

#include <exception>
#include <string>

#include "util/unicode_text.h"
#include "xlsx/spreadsheet_io.h"

namespace {
// Extension from the last dot of the name's last path element, lower-cased.
std::string extensionOf(std::string_view fileName) {
    std::size_t slash = fileName.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    // The last dot decides, so "nilai.v2.XLSX" gives ".xlsx". Searching base rather than the whole
    // name keeps a dot in a directory part from counting.
    std::size_t dot = base.rfind('.');
    if (dot == std::string_view::npos) return "";
    return util::lowerUnicode(base.substr(dot));
}
}  // namespace

std::optional<xlsx::Rows> readUploadedSheet(web::Context& c) {
    const web::UploadedFile* file = c.formFile("file");
    if (!file) {
        c.error(400, "File tidak ditemukan");
        return std::nullopt;
    }
    std::string ext = extensionOf(file->fileName);
    if (ext != ".xlsx" && ext != ".xls") {
        c.error(400, "Format file harus .xlsx atau .xls");
        return std::nullopt;
    }
    std::string bytes;
    try {
        bytes = file->bytes();
    } catch (const std::exception&) {
        c.error(500, "Gagal membaca file");
        return std::nullopt;
    }
    auto reader = xlsx::Reader::open(std::move(bytes));
    if (!reader) {
        c.error(400, "File Excel corrupt atau tidak valid");
        return std::nullopt;
    }
    if (reader->sheetNames().empty()) {
        c.error(400, "File Excel kosong");
        return std::nullopt;
    }
    auto rows = reader->sheet(std::size_t{0});
    if (!rows) {
        c.error(400, "Gagal membaca data Excel");
        return std::nullopt;
    }
    // Row 0 is the header, so a size of 1 means headings only; 2 is the smallest size that passes.
    if (rows->size() < 2) {
        c.error(400, "File Excel tidak berisi data (minimal 1 baris data)");
        return std::nullopt;
    }
    return rows;
}

void sendWorkbook(web::Context& c, const xlsx::Workbook& wb, std::string_view fileName) {
    std::string bytes;
    try {
        // The workbook is saved in full before the download header is set, so a failed save leaves
        // no such header on the response.
        bytes = wb.save();
    } catch (const xlsx::Error& e) {
        throw web::HttpError(500, e.what());
    }
    c.setHeader("Content-Disposition", web::contentDisposition(fileName, web::NameQuotes::WhenNeeded));
    c.data(200, kXlsxContentType, std::move(bytes));
}
