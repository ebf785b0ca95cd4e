/*
 * Registers no photo routes: the function leaves the app unchanged.
 */
#include "handlers/routes.h"
#include "web/http.h"

void RegisterPhotoRoutes(web::App& app) {}
