/*
 * Registers nothing yet; the empty hook holds a place in main's route order.
 */
#include "handlers/routes.h"
#include "web/http.h"

void RegisterTampilanRoutes(web::App& app) {}
