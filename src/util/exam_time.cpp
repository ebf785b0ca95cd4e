/*
 * Formats and reads exam time text by way of config::LocalTime; database text that does not parse
 * passes through unchanged.
 */
#include "util/exam_time.h"

#include <date/date.h>

namespace util {

std::string examTimeText(config::LocalTime t) {
    // Floored to whole seconds, since %S would print a finer time's fraction.
    return date::format("%Y-%m-%dT%H:%M:%S", std::chrono::floor<std::chrono::seconds>(t.t));
}

std::string examTimeText(std::string_view dbText) {
    if (dbText.empty()) return "0001-01-01T00:00:00";
    auto t = config::parseDbTimestamp(dbText);
    if (!t) return std::string(dbText);
    return examTimeText(*t);
}

std::optional<config::LocalTime> parseWaktu(std::string_view s) {
    return config::scanTimestamp(s, config::TimestampGrammar::Strict);
}

}  // namespace util
