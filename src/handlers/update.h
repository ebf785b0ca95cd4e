// Self-update handlers, routed by the administration table.
#pragma once

namespace web {
class Context;
}

void checkUpdate(web::Context& c);    // GET /api/admin/system/check-update
void executeUpdate(web::Context& c);  // POST /api/admin/system/execute-update
