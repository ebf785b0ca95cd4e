// Placeholders until the ledger handlers land: the routes already hold their
// places in the registration order.
#include "handlers/siswa_ledger.h"

#include "web/http.h"

void getLedgerSiswa(web::Context& c) { c.error(501, "Belum tersedia"); }
void getLedgerCounts(web::Context& c) { c.error(501, "Belum tersedia"); }
void exportLedgerExcel(web::Context& c) { c.error(501, "Belum tersedia"); }
