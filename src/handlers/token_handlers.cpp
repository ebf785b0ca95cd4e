/*
 * Holds a route hook with an empty body, which adds no routes.
 */
#include "handlers/routes.h"
#include "web/http.h"

void RegisterTokenRoutes(web::App& app) {}
