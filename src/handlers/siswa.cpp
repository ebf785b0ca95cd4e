#include "handlers/routes.h"
#include "web/http.h"

void RegisterAdminSiswaRoutes(web::App& app) {}
