// Whole-bank duplication and the bank archive (export and import); routes
// registered by RegisterBankSoalRoutes.
#pragma once

namespace web {
class Context;
}

void duplicateBankSoal(web::Context& c);  // POST /api/admin/banksoal/:id/duplicate
void exportBankSoal(web::Context& c);     // GET  /api/admin/banksoal/:id/export
void importBankSoal(web::Context& c);     // POST /api/admin/banksoal/import
