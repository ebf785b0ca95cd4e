// The device allow-list of the security settings, matched against a
// browser's User-Agent at student login.
#pragma once

#include <string_view>

// The list holds one rule a line; a rule is comma-separated conditions, each
// a text that must occur in the User-Agent or, after a leading "-", must not
// (both ignoring letter case). A line admits when all its non-empty
// conditions hold; the first admitting line admits the device. No admitting
// line (an empty list included) refuses it.
bool deviceAllowed(std::string_view allowList, std::string_view userAgent);
