/*
 * RegisterExamRoutes adds no routes; calling it leaves the app unchanged.
 */
#include "handlers/routes.h"
#include "web/http.h"

void RegisterExamRoutes(web::App& app) {}
