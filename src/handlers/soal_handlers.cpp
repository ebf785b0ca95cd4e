/*
 * Registers nothing yet; main calls this empty hook after RegisterBankSoalRoutes.
 */
#include "handlers/routes.h"
#include "web/http.h"

void RegisterSoalRoutes(web::App& app) {}
