// Reading typed fields out of a JSON request body (the readers of util/json.h;
// a BindError becomes the handler's "invalid body" reply) and ids out of
// paths and queries.
#pragma once

#include <optional>
#include <string_view>

#include "util/json.h"
#include "web/http.h"

namespace web {

using util::BindError;
using util::getBool;
using util::getInt;
using util::getIntList;
using util::getString;
using util::getStringList;
using util::kMaxJsonDepth;
using util::optBool;
using util::optInt;
using util::optNumber;
using util::optString;
using util::parseJson;

// Parses a whole decimal number ("12", "-3"); anything else gives nullopt.
std::optional<long long> parseInteger(std::string_view s);
// The form used for path and query ids: not a whole number → 0.
int toIntOrZero(std::string_view s);

}  // namespace web
