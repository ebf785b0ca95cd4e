#include "handlers/routes.h"
#include "web/http.h"

// RegisterLembagaRoutes adds no routes; calling it leaves the app unchanged.
void RegisterLembagaRoutes(web::App& app) {}
