/*
 * Registers nothing yet; the empty hook keeps its place among main's route calls.
 */
#include "handlers/routes.h"
#include "web/http.h"

void RegisterUploadRoutes(web::App& app) {}
