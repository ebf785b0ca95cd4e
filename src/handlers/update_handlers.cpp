// Self-update: not available in this build yet; the routes hold their place
// in the administration table.
#include "handlers/update.h"

#include "web/http.h"

void checkUpdate(web::Context& c) { c.error(501, "Fitur pembaruan belum tersedia"); }

void executeUpdate(web::Context& c) { c.error(501, "Fitur pembaruan belum tersedia"); }
