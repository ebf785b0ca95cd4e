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

}  // namespace util
