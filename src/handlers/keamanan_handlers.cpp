#include "handlers/routes.h"
#include "web/http.h"

// RegisterKeamananRoutes adds no routes; calling it leaves the app unchanged.
void RegisterKeamananRoutes(web::App& app) {}
