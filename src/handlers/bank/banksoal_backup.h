// The bank archive's media references (the archive routes' table is in
// banksoal_backup.cpp).
#pragma once

#include <map>
#include <string>

// The text with every reference to an archived media file (by its archive
// name, the base name of its entry) replaced by the file's new URL.
std::string replaceMediaURLs(const std::string& text, const std::map<std::string, std::string>& urlMap);
