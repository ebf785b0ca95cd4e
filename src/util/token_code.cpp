/*
 * Draws token characters from secure random bytes by rejection, so each character is equally
 * likely.
 */
#include "util/token_code.h"

#include <stdexcept>

#include "util/password.h"

namespace util {

std::optional<unsigned> indexFromByte(std::uint8_t b, unsigned n) {
    if (n == 0 || n > 256) throw std::invalid_argument("index range must be 1 to 256");
    // For n = 30 the limit is 256 - 16 = 240: byte 239 gives 29, and 240 to 255 are refused.
    unsigned limit = 256 - 256 % n;  // largest multiple of n not above 256
    if (b >= limit) return std::nullopt;
    return b % n;
}

unsigned secureIndexBelow(unsigned n) {
    for (;;) {
        std::string bytes = secureRandomBytes(16);
        for (unsigned char b : bytes)
            if (auto i = indexFromByte(b, n)) return *i;
    }
}

std::string generateToken5Char() {
    std::string out;
    out.reserve(5);
    for (int i = 0; i < 5; ++i) out.push_back(kTokenAlphabet[secureIndexBelow(kTokenAlphabet.size())]);
    return out;
}

}  // namespace util
