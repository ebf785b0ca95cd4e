/*
 * Registers nothing yet; main calls this empty hook ahead of RegisterAdminSiswaRoutes.
 */
#include "handlers/routes.h"
#include "web/http.h"

void RegisterSiswaExcelRoutes(web::App& app) {}
