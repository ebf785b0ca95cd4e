/*
 * Defines a route registration that leaves the app unchanged when called.
 */
#include "handlers/routes.h"
#include "web/http.h"

void RegisterAdminRoutes(web::App& app) {}
