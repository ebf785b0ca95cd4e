// Page privileges: which staff roles may use each staff page.
#pragma once

#include <string_view>

#include "web/http.h"

namespace db {
class Pool;
}

// The built-in 30-entry map.
const web::Json& defaultPrivilegeConfig();
// The stored map with every missing default key added; the defaults when
// nothing usable is stored.
web::Json mergedPrivilegeConfig(db::Pool& pool);

// The page check in front of every staff write: admin always passes, other
// roles when the merged map lists them for the page. A refused caller gets
// 403 {"error": "Akses ditolak"} and the function returns false.
bool checkPagePrivilege(web::Context& c, std::string_view page);
