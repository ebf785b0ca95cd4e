// Whole-file reads and writes on plain descriptors (spooled bodies, uploads,
// stored media).
#pragma once

#include <string>
#include <string_view>

namespace util {

// The file's bytes; throws std::system_error naming `what` when it cannot be
// opened or read.
std::string readWholeFile(const std::string& path, const char* what = "reading file");

// Writes every byte of data, retrying short and interrupted writes. False
// with errno set when a write fails.
bool writeAll(int fd, std::string_view data);

}  // namespace util
