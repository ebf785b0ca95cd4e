#include "web/bind.h"

#include <charconv>
#include <limits>

namespace web {

std::optional<Json> parseJson(std::string_view text, int maxDepth) {
    bool tooDeep = false;
    // depth counts from 0 at the outermost value.
    auto depthCheck = [&](int depth, Json::parse_event_t event, Json&) {
        bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (!opens || depth < maxDepth) return true;
        tooDeep = true;
        return false;
    };
    Json j = Json::parse(text, depthCheck, false);
    if (tooDeep || j.is_discarded()) return std::nullopt;
    return j;
}

std::optional<long long> parseInteger(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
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
