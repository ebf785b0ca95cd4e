// Placeholders until the violation handlers land: the routes already hold
// their places in the registration order.
#include "handlers/pelanggaran.h"

#include "web/http.h"

namespace {
void notYet(web::Context& c) { c.error(501, "Belum tersedia"); }
}  // namespace

void reportViolation(web::Context& c) { notYet(c); }
void getPelanggaranLog(web::Context& c) { notYet(c); }
void exportPelanggaranLog(web::Context& c) { notYet(c); }
void getPelanggaranDetail(web::Context& c) { notYet(c); }
void resetPelanggaran(web::Context& c) { notYet(c); }
void blockSiswaManual(web::Context& c) { notYet(c); }
void unblockSiswa(web::Context& c) { notYet(c); }
