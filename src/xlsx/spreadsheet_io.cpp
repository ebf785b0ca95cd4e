/*
 * Builds the header style and sample password that spreadsheet templates share, and reads cells
 * trimmed of Unicode white space, a missing cell counting as empty.
 */
#include "xlsx/spreadsheet_io.h"

#include "util/password.h"
#include "util/unicode_text.h"

xlsx::Style spreadsheetHeaderStyle() {
    xlsx::Style s;
    s.bold = true;
    s.fontColor = 0xFFFFFF;
    s.fillColor = 0x4472C4;
    s.hAlign = xlsx::HAlign::Center;
    s.vAlign = xlsx::VAlign::Center;
    return s;
}

namespace {
// One character of alphabet, drawn without modulo bias.
char randomFrom(std::string_view alphabet) {
    // For 26 letters the limit is 256 - 22 = 234: bytes from 234 up are drawn again, and each
    // letter keeps exactly 9 byte values. The alphabet must not be empty.
    const unsigned limit = 256 - 256 % alphabet.size();
    for (;;) {
        for (unsigned char b : util::secureRandomBytes(16))
            if (b < limit) return alphabet[b % alphabet.size()];
    }
}
}  // namespace

std::string sampleSpreadsheetPassword() {
    std::string out;
    for (int i = 0; i < 8; ++i) out += randomFrom("abcdefghijklmnopqrstuvwxyz");
    for (int i = 0; i < 3; ++i) out += randomFrom("0123456789");
    return out;
}

bool isBlankRow(const std::vector<std::string>& row) {
    for (const auto& cell : row)
        if (!util::trimUnicodeSpace(cell).empty()) return false;
    return true;
}

std::string trimmedCell(const std::vector<std::string>& row, std::size_t i) {
    return i < row.size() ? util::trimUnicodeSpace(row[i]) : std::string();
}
