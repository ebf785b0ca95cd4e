// UTF-8 text by code point: decoding, simple Unicode lower case and trimming
// of Unicode white space. Invalid bytes read as U+FFFD, one per byte.
#pragma once

#include <string>
#include <string_view>

namespace util {

std::u32string decodeUtf8(std::string_view s);
void appendUtf8(std::string& out, char32_t cp);
std::string encodeUtf8(std::u32string_view s);

// Simple (one code point to one code point) lower-case mapping.
char32_t lowerCodePoint(char32_t cp);
std::string lowerUnicode(std::string_view s);

// Tab, line feed, vertical tab, form feed, carriage return, blank, U+0085,
// U+00A0 and the other code points of the White_Space property.
bool isUnicodeSpace(char32_t cp);
// Byte length of the white-space code point that starts at s[i]; 0 when none
// does (invalid bytes are never white space).
std::size_t unicodeSpaceAt(std::string_view s, std::size_t i);
std::string trimUnicodeSpace(std::string_view s);

}  // namespace util
