// Self-update: not available in this build yet; the routes hold their place
// in the administration table.
#include "handlers/routes.h"
#include "web/http.h"

void checkUpdate(web::Context& c);
void executeUpdate(web::Context& c);

void RegisterUpdateRoutes(web::Group& g) {
    g.get("/system/check-update", checkUpdate);
    g.post("/system/execute-update", executeUpdate);
}

void checkUpdate(web::Context& c) { c.error(501, "Fitur pembaruan belum tersedia"); }

void executeUpdate(web::Context& c) { c.error(501, "Fitur pembaruan belum tersedia"); }
