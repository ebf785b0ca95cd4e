// A student's exam ledger, the ledger counts and the ledger workbook; routes
// registered by RegisterAdminSiswaRoutes.
#pragma once

namespace web {
class Context;
}

void getLedgerSiswa(web::Context& c);     // GET  /api/admin/siswa/:id/ledger
void getLedgerCounts(web::Context& c);    // GET  /api/admin/siswa-ledger-counts
void exportLedgerExcel(web::Context& c);  // POST /api/admin/siswa/ledger-export
