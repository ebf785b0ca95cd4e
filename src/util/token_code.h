// Short printed codes for exam tokens, drawn from the operating system's
// secure random source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// Capital letters without I, O and Z, and the digits 3 to 9: 30 characters
// that are hard to misread on paper.
inline constexpr std::string_view kTokenAlphabet = "ABCDEFGHJKLMNPQRSTUVWXY3456789";

// Maps one random byte to an index below n (1 to 256) without modulo bias:
// bytes at or above the largest multiple of n are refused (nullopt) and the
// caller draws again.
std::optional<unsigned> indexFromByte(std::uint8_t b, unsigned n);

// A uniformly random index below n (1 to 256) from the secure source.
unsigned secureIndexBelow(unsigned n);

// Five characters of kTokenAlphabet, each drawn uniformly.
std::string generateToken5Char();

}  // namespace util
