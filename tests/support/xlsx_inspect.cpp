/*
 * Reads workbooks back through a Python script and builds or alters zip archives in memory, so
 * tests can check and forge packages. The reading path writes the bytes and the embedded script to
 * temporary files, runs the interpreter on them, and parses the JSON it prints. The zip path
 * writes through libzip into a memory source, then copies the finished archive out. The size
 * patcher works on such archive bytes directly, using small little-endian helpers.
 */
#include "xlsx_inspect.h"

#include <sys/wait.h>
#include <zip.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kt {

namespace {

// A merged range keeps its value and comment in its top-left cell, so the covered cells are passed
// over for those two but can still report a style. The border entry is taken from the left edge
// alone. One column record may span several columns, so a record with min 2 and max 4 gives widths
// for B, C and D.
constexpr const char* kScript = R"PY(
import json, sys
import openpyxl
from openpyxl.utils import get_column_letter

def rgb(color):
    if color is None or getattr(color, "type", None) != "rgb" or not isinstance(color.rgb, str):
        return None
    return color.rgb[-6:].upper()

wb = openpyxl.load_workbook(sys.argv[1])
out = {"active": wb.active.title, "sheets": []}
for ws in wb.worksheets:
    s = {"name": ws.title, "cells": {}, "merges": sorted(str(r) for r in ws.merged_cells.ranges),
         "comments": {}, "widths": {}, "heights": {}, "freeze": ws.freeze_panes,
         "validations": [], "styles": {}}
    for row in ws.iter_rows():
        for c in row:
            merged = type(c).__name__ == "MergedCell"
            if not merged and c.value is not None:
                s["cells"][c.coordinate] = c.value
            if not merged and c.comment is not None:
                s["comments"][c.coordinate] = {"text": c.comment.text, "author": c.comment.author}
            if c.has_style and c.style_id != 0:
                s["styles"][c.coordinate] = {
                    "bold": bool(c.font.b), "italic": bool(c.font.i), "size": c.font.sz,
                    "color": rgb(c.font.color),
                    "fill": rgb(c.fill.fgColor) if c.fill.fill_type == "solid" else None,
                    "h": c.alignment.horizontal, "v": c.alignment.vertical,
                    "wrap": bool(c.alignment.wrap_text),
                    "border": c.border.left.style, "border_color": rgb(c.border.left.color),
                    "numfmt": c.number_format}
    for key, d in ws.column_dimensions.items():
        if d.customWidth and d.width:
            lo, hi = d.min or 0, d.max or 0
            if lo and hi:
                for i in range(lo, hi + 1):
                    s["widths"][get_column_letter(i)] = d.width
            else:
                s["widths"][key] = d.width
    for key, d in ws.row_dimensions.items():
        if d.customHeight and d.height:
            s["heights"][str(key)] = d.height
    for dv in ws.data_validations.dataValidation:
        s["validations"].append({"sqref": str(dv.sqref), "formula": dv.formula1})
    out["sheets"].append(s)
print(json.dumps(out, default=str))
)PY";

// Hands back the raw wait status from pclose, which the caller must decode with the W* macros;
// reading to end of file first lets the child finish writing.
std::string runCapture(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("cannot start " + cmd);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = ::pclose(p);
    return out;
}

}  // namespace

nlohmann::ordered_json inspectXlsx(const std::string& bytes) {
    namespace fs = std::filesystem;
    // The process id keeps parallel test processes apart, and the counter below separates calls
    // within one process.
    fs::path dir = fs::temp_directory_path() / ("kt-xlsx-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    static int counter = 0;
    std::string stem = std::to_string(++counter);
    fs::path book = dir / (stem + ".xlsx");
    fs::path script = dir / (stem + ".py");
    {
        // Both streams are temporaries, destroyed at the end of their statements, so the files are
        // flushed and closed before Python opens them.
        std::ofstream(book, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(script) << kScript;
    }
    // The system interpreter, where the distribution's openpyxl lives.
    int status = 0;
    // Standard error joins the captured text so that a Python traceback ends up in the exception
    // message below.
    std::string out = runCapture("/usr/bin/python3 " + script.string() + " " + book.string() + " 2>&1", &status);
    // Both files go before the status check, so a refused workbook leaves neither behind.
    fs::remove(book);
    fs::remove(script);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("openpyxl refused the workbook: " + out);
    return nlohmann::ordered_json::parse(out);
}

double storedColumnWidth(double chars) {
    // Excel's column width includes 5 pixels of padding on a 7-pixel digit.
    if (chars < 1) return chars;
    // Truncates to 1/256 of a character: 10 gives 75 / 7 * 256 = 2742.86, cut to 2742, so
    // 10.7109375.
    return static_cast<int>((chars * 7 + 5) / 7 * 256) / 256.0;
}

std::string makeZip(const std::vector<std::pair<std::string, std::string>>& files, bool deflate) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &ze);
    zip_t* za = zip_open_from_source(buf, ZIP_TRUNCATE, &ze);
    if (!za) throw std::runtime_error("zip_open_from_source");
    // zip_close releases the archive's reference to the source; this extra one keeps the buffer
    // readable afterwards.
    zip_source_keep(buf);
    for (const auto& [name, data] : files) {
        // The final 0 leaves ownership with the caller. libzip reads the data during zip_close, so
        // the entries in files must stay alive and unchanged until then.
        zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
        zip_int64_t idx = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
        if (idx < 0) throw std::runtime_error("zip_file_add");
        zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (zip_close(za) != 0) throw std::runtime_error("zip_close");
    // The finished archive exists in the buffer only after zip_close; seeking to the end gives its
    // length for the copy.
    zip_source_open(buf);
    zip_source_seek(buf, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(buf);
    zip_source_seek(buf, 0, SEEK_SET);
    std::string out(static_cast<std::size_t>(size), '\0');
    zip_source_read(buf, out.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(buf);
    zip_source_free(buf);
    zip_error_fini(&ze);
    return out;
}

namespace {

// Starts at the highest byte and shifts down to the lowest, so bytes 01 02 00 00 give 513. The
// at() call throws when the field runs past the end.
std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
    return v;
}

void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::string withDeclaredSize(std::string zip, std::size_t i, std::uint32_t size) {
    // Finds central directory records by their signature. For i = 1 the first search lands on
    // entry 0 and one pass of the loop moves to entry 1.
    std::size_t cd = zip.find("PK\x01\x02");
    for (std::size_t k = 0; k < i && cd != std::string::npos; ++k) cd = zip.find("PK\x01\x02", cd + 4);
    if (cd == std::string::npos) throw std::runtime_error("no such entry");
    put32(zip, cd + 24, size);
    // Offset 24 of the central record holds the uncompressed size, and offset 42 the position of
    // the local header, whose own size field is at offset 22. The compressed data and its checksum
    // stay as they were.
    put32(zip, le32(zip, cd + 42) + 22, size);
    return zip;
}

}  // namespace kt
