// Files of uploads and stored media: whole-file reads and writes on plain
// descriptors, and the extension of an uploaded name.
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

// The extension of the name's last path element, from its last "." on, in
// lower case; "" when it has none.
std::string lowerExtension(const std::string& name);

}  // namespace util
