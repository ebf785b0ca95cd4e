#include "util/exam_time.h"

#include <date/date.h>

namespace util {

std::string examTimeText(config::LocalTime t) {
    return date::format("%Y-%m-%dT%H:%M:%S", std::chrono::floor<std::chrono::seconds>(t.t));
}

std::string examTimeText(std::string_view dbText) {
    if (dbText.empty()) return "0001-01-01T00:00:00";
    auto t = config::parseDbTimestamp(dbText);
    if (!t) return std::string(dbText);
    return examTimeText(*t);
}

std::optional<config::LocalTime> parseWaktu(std::string_view s) {
    auto digits = [&](std::size_t pos, std::size_t n, int& out) {
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            char ch = s[pos + i];
            if (ch < '0' || ch > '9') return false;
            v = v * 10 + (ch - '0');
        }
        out = v;
        return true;
    };
    int y, mo, d, h, mi, se;
    if (s.size() < 19 || !digits(0, 4, y) || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' ||
        !digits(8, 2, d) || s[10] != 'T' || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) ||
        s[16] != ':' || !digits(17, 2, se))
        return std::nullopt;
    long us = 0;
    std::size_t pos = 19;
    if (pos < s.size()) {
        // Only a fraction may follow the seconds: "." and 1 to 9 digits.
        if (s[pos] != '.') return std::nullopt;
        ++pos;
        std::size_t n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (n < 6) us = us * 10 + (s[pos] - '0');
            ++n;
            ++pos;
        }
        if (n == 0 || n > 9 || pos != s.size()) return std::nullopt;
        for (; n < 6; ++n) us *= 10;
    }
    auto ymd = date::year(y) / date::month(static_cast<unsigned>(mo)) / date::day(static_cast<unsigned>(d));
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
    auto tp = date::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(se) +
              std::chrono::microseconds(us);
    return config::LocalTime{std::chrono::time_point_cast<std::chrono::microseconds>(tp)};
}

}  // namespace util
