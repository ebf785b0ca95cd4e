// Lists of record ids in request bodies.
#pragma once

#include <string_view>
#include <vector>

#include "web/http.h"

namespace models {

// The integer list under key; absent or null gives an empty list. Elements
// must be JSON integers within the int range (a larger one is refused rather
// than wrapped onto another record); otherwise web::BindError.
std::vector<int> idListFromJson(const web::Json& body, std::string_view key);

}  // namespace models
