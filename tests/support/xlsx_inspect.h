// Workbook test helpers: an independent reader (openpyxl, through the system
// Python) so tests do not check our writer with our own reader, and a zip
// builder for hand-made packages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kt {

// The workbook as JSON:
// {"active": sheet name, "sheets": [{"name", "cells": {"A1": value},
//   "merges": ["A1:F1"], "comments": {"A1": {"text", "author"}},
//   "widths": {"A": width}, "heights": {"1": points}, "freeze": "A2" | null,
//   "validations": [{"sqref", "formula"}],
//   "styles": {"A1": {"bold", "italic", "size", "color", "fill", "h", "v",
//                     "wrap", "border", "border_color", "numfmt"}}}]}
// Colours are "RRGGBB". Only cells with a non-default style appear in
// "styles". Throws std::runtime_error when the reader refuses the file.
nlohmann::ordered_json inspectXlsx(const std::string& bytes);

// Column width as libxlsxwriter stores it for a width given in characters
// (it adds the cell padding).
double storedColumnWidth(double chars);

// A zip archive of (name, content) entries, deflated or stored.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& files, bool deflate = true);

// The archive with the declared decompressed size of entry i rewritten in
// both of its headers, as an archive crafted to look harmless or huge would.
std::string withDeclaredSize(std::string zip, std::size_t i, std::uint32_t size);

}  // namespace kt
