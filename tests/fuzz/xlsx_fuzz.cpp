// Fuzzer of the workbook reader. The first byte picks the input's shape:
// even → the rest is the uploaded file itself; odd → the rest is a shared
// strings part and a sheet part separated by a NUL byte, and after a second
// NUL a styles part, packed into a valid stored zip, so mutations reach the
// XML readers and the number formats rather than dying in the zip layer.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xlsx/xlsx.h"

namespace {

// This relationship leads from the package root to xl/workbook.xml, so the Target must stay equal
// to the entry name used in pack().
const char* kRootRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";
// The sheet's r:id is looked up in kWorkbookRels, so rId1 there must remain the worksheet
// relationship.
const char* kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
// Targets are relative to the folder of the workbook: worksheets/sheet1.xml means the entry
// xl/worksheets/sheet1.xml that pack() writes.
const char* kWorkbookRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
    "Target=\"sharedStrings.xml\"/></Relationships>";

// Builds the archive in memory and returns its bytes, or an empty string when the archive can't be
// opened or written. A null styles leaves xl/styles.xml out, whereas an empty string adds an empty
// part.
std::string pack(const std::string& shared, const std::string& sheet, const std::string* styles) {
    std::vector<std::pair<std::string, std::string>> files = {{"_rels/.rels", kRootRels},
                                                              {"xl/workbook.xml", kWorkbook},
                                                              {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                                                              {"xl/sharedStrings.xml", shared},
                                                              {"xl/worksheets/sheet1.xml", sheet}};
    if (styles) files.emplace_back("xl/styles.xml", *styles);
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &ze);
    zip_t* za = zip_open_from_source(buf, ZIP_TRUNCATE, &ze);
    if (!za) {
        zip_source_free(buf);
        return {};
    }
    // zip_close gives up the archive's reference to the source; this extra one keeps the written
    // bytes readable afterwards.
    zip_source_keep(buf);
    for (const auto& [name, data] : files) {
        // The last argument 0 leaves ownership with us and libzip reads the data only at
        // zip_close, so files must outlive that call. The binding is a reference for the same
        // reason.
        zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
        zip_int64_t idx = zip_file_add(za, name.c_str(), s, 0);
        if (idx >= 0) zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    std::string out;
    // The entries are written into buf during zip_close, so the size can be measured only after
    // it.
    if (zip_close(za) == 0 && zip_source_open(buf) == 0) {
        zip_source_seek(buf, 0, SEEK_END);
        zip_int64_t size = zip_source_tell(buf);
        zip_source_seek(buf, 0, SEEK_SET);
        if (size > 0) {
            out.resize(static_cast<std::size_t>(size));
            zip_source_read(buf, out.data(), static_cast<zip_uint64_t>(size));
        }
        zip_source_close(buf);
    }
    zip_source_free(buf);
    zip_error_fini(&ze);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without this check size - 1 below would wrap around.
    if (size == 0) return 0;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string bytes;
    if (data[0] % 2 == 0) {
        bytes = std::move(rest);
    } else {
        // "A\0B\0C" gives shared A, sheet B and styles C. Without a NUL the whole rest is the
        // sheet and shared is empty. Any third NUL stays inside styles.
        std::size_t nul = rest.find('\0');
        std::string shared = nul == std::string::npos ? std::string() : rest.substr(0, nul);
        std::string sheet = nul == std::string::npos ? rest : rest.substr(nul + 1);
        std::size_t nul2 = sheet.find('\0');
        std::string styles = nul2 == std::string::npos ? std::string() : sheet.substr(nul2 + 1);
        // The styles are copied out above before the sheet is shortened, since both come from the
        // same string.
        if (nul2 != std::string::npos) sheet.resize(nul2);
        bytes = pack(shared, sheet, nul2 == std::string::npos ? nullptr : &styles);
    }

    xlsx::ReadLimits limits;
    limits.maxPartBytes = 4u << 20;
    limits.maxCells = 200'000;
    auto reader = xlsx::Reader::open(std::move(bytes), nullptr, limits);
    if (!reader) return 0;
    // An upload may list many sheets, so at most four are read; a sheet that fails does not stop
    // the next one.
    for (std::size_t i = 0; i < reader->sheetNames().size() && i < 4; ++i) {
        auto rows = reader->sheet(i);
        if (rows)
            for (const auto& row : *rows)
                for (const auto& cell : row) (void)xlsx::displayNumber(cell);
    }
    return 0;
}
