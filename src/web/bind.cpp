/*
 * Turns whole decimal text into numbers: parseInteger parses strictly, and toIntOrZero narrows its
 * result to int.
 */
#include "web/bind.h"

#include <charconv>
#include <limits>

namespace web {

std::optional<long long> parseInteger(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        // from_chars takes "-" but no "+", so "+5" has its sign removed here and "+-5" must be
        // refused.
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

int toIntOrZero(std::string_view s) {
    auto v = parseInteger(s);
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(*v);
}

}  // namespace web
