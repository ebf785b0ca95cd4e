// The exam time text: "YYYY-MM-DDTHH:MM:SS", application-zone wall clock,
// no zone and no fraction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/timezone.h"

namespace util {

// From the database text of a timestamp column ("" stays "").
std::string examTimeText(std::string_view dbText);
std::string examTimeText(config::LocalTime t);

// Reads the exam time text sent by staff pages as application-zone wall
// clock. Exactly "YYYY-MM-DDTHH:MM:SS", optionally followed by a fraction of
// a second (kept, to the microsecond); anything else — missing seconds, a
// zone suffix, a blank instead of "T", trailing text, out-of-range fields —
// gives nullopt.
std::optional<config::LocalTime> parseWaktu(std::string_view text);

}  // namespace util
