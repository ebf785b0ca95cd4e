// Whole-file reads of private temporary files (spooled bodies, uploads).
#pragma once

#include <string>

namespace util {

// The file's bytes; throws std::system_error naming `what` when it cannot be
// opened or read.
std::string readWholeFile(const std::string& path, const char* what = "reading file");

}  // namespace util
