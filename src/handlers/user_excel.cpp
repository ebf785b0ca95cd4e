/*
 * Registers nothing yet; main calls this empty hook before the student routes.
 */
#include "handlers/routes.h"
#include "web/http.h"

void RegisterUserExcelRoutes(web::App& app) {}
