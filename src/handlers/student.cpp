/*
 * Registers nothing yet; main calls this empty hook before RegisterAdminRoutes.
 */
#include "handlers/routes.h"
#include "web/http.h"

void RegisterStudentsRoutes(web::App& app) {}
