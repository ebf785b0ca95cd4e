// Audit trail rows. A failure never reaches the caller.
#pragma once

#include <string>

#include "web/http.h"

namespace db {
class Pool;
}

void insertAuditLog(db::Pool& pool, int userID, const std::string& action, const std::string& resourceType,
                    int resourceID, const web::Json& details, const std::string& ipAddress);

// Details as a JSON object with keys in ascending order (nested objects too).
std::string sortedJson(const web::Json& j);
