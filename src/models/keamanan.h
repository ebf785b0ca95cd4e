// The security settings (table keamanan, the single row with id 1).
#pragma once

#include <string>

#include "web/http.h"

namespace db {
class Row;
}

namespace models {

// Every field holds its default until the row is saved once; a NULL column
// reads as its default too.
struct Keamanan {
    bool autoblockEnabled = false;
    int maxViolations = 5;
    bool logoutCodeEnabled = false;
    std::string logoutCode;
    bool deviceRestrictionEnabled = false;
    std::string allowedUserAgents;
};

// Column list matching keamananFromRow, NULLs replaced by the defaults.
inline constexpr const char* kKeamananColumns =
    "COALESCE(autoblock_enabled, false) AS autoblock_enabled, COALESCE(max_violations, 5) AS max_violations, "
    "COALESCE(logout_code_enabled, false) AS logout_code_enabled, COALESCE(logout_code, '') AS logout_code, "
    "COALESCE(device_restriction_enabled, false) AS device_restriction_enabled, "
    "COALESCE(allowed_user_agents, '') AS allowed_user_agents";

Keamanan keamananFromRow(const db::Row& r);
// The six settings; the public read leaves the logout code out.
web::Json toJson(const Keamanan& k, bool withLogoutCode);

}  // namespace models
