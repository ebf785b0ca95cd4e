// Simple Unicode upper case, the inverse of the simple lower-case mapping.
#pragma once

#include <string>
#include <string_view>

namespace util {

// The code point whose simple lower case is cp (the smallest one when
// several are, so "k" gives "K" and not the Kelvin sign); cp itself when
// none is.
char32_t upperCodePoint(char32_t cp);
std::string upperUnicode(std::string_view s);

}  // namespace util
