/*
 * Registers no routes: the function leaves the app it receives unchanged.
 */
#include "handlers/routes.h"
#include "web/http.h"

void RegisterBankSoalRoutes(web::App& app) {}
