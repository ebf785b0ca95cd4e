#include "util/unicode_upper.h"

#include <unordered_map>

#include "util/unicode_text.h"

namespace util {

namespace {
// Built once from the lower-case table, so both directions stay in step.
const std::unordered_map<char32_t, char32_t>& upperMap() {
    static const std::unordered_map<char32_t, char32_t> map = [] {
        std::unordered_map<char32_t, char32_t> m;
        for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            char32_t lower = lowerCodePoint(cp);
            if (lower != cp) m.emplace(lower, cp);  // ascending walk: the first is the smallest
        }
        return m;
    }();
    return map;
}
}  // namespace

char32_t upperCodePoint(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    const auto& m = upperMap();
    auto it = m.find(cp);
    return it == m.end() ? cp : it->second;
}

std::string upperUnicode(std::string_view s) {
    std::u32string cps = decodeUtf8(s);
    for (char32_t& cp : cps) cp = upperCodePoint(cp);
    return encodeUtf8(cps);
}

}  // namespace util
