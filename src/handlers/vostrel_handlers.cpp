/*
 * Registers nothing yet; main calls this empty hook last among the route tables.
 */
#include "handlers/routes.h"
#include "web/http.h"

void RegisterVostrelRoutes(web::App& app) {}
