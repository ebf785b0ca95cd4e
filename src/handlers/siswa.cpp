// Student administration: records, status, login resets, bulk operations and
// the active-student list.
#include "handlers/routes.h"
#include "handlers/siswa_ledger.h"
#include "middleware/auth.h"
#include "web/http.h"

// Declared ahead because the route table names these handlers before their definitions at the end.
void getSiswaAktif(web::Context& c);
void getSiswaList(web::Context& c);
void getSiswaById(web::Context& c);
void createSiswa(web::Context& c);
void updateSiswa(web::Context& c);
void deleteSiswa(web::Context& c);
void toggleStatusSiswa(web::Context& c);
void bulkDeleteSiswa(web::Context& c);
void bulkBlockSiswa(web::Context& c);
void bulkUnblockSiswa(web::Context& c);
void resetLoginSiswa(web::Context& c);
void bulkResetLoginSiswa(web::Context& c);

// Puts fifteen routes behind AdminAuth: twelve lead to handlers defined below, three to the ledger
// handlers of siswa_ledger.h.
void RegisterAdminSiswaRoutes(web::App& app) {
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    // Must stay ahead of /siswa/:id: the first match answers, so in the other order GET
    // /siswa/aktif would reach getSiswaById with "aktif" as the id.
    g.get("/siswa/aktif", getSiswaAktif);
    g.get("/siswa", getSiswaList);
    g.get("/siswa/:id", getSiswaById);
    g.get("/siswa/:id/ledger", getLedgerSiswa);
    // A path segment of its own beside /siswa, so /siswa/:id can't take it for an id.
    g.get("/siswa-ledger-counts", getLedgerCounts);
    g.post("/siswa", createSiswa);
    g.put("/siswa/:id", updateSiswa);
    g.del("/siswa/:id", deleteSiswa);
    g.patch("/siswa/:id/toggle-status", toggleStatusSiswa);
    g.post("/siswa/bulk-delete", bulkDeleteSiswa);
    g.post("/siswa/bulk-block", bulkBlockSiswa);
    g.post("/siswa/bulk-unblock", bulkUnblockSiswa);
    g.patch("/siswa/:id/reset-login", resetLoginSiswa);
    g.post("/siswa/bulk-reset-login", bulkResetLoginSiswa);
    g.post("/siswa/ledger-export", exportLedgerExcel);
}

// Placeholders until the student handlers land.
namespace {
// Answers 501 without reading the request or the database. A handler that gets its real body drops
// this call and keeps its name, and the route table needs no change.
void notYet(web::Context& c) { c.error(501, "Belum tersedia"); }
}  // namespace

void getSiswaAktif(web::Context& c) { notYet(c); }
void getSiswaList(web::Context& c) { notYet(c); }
void getSiswaById(web::Context& c) { notYet(c); }
void createSiswa(web::Context& c) { notYet(c); }
void updateSiswa(web::Context& c) { notYet(c); }
void deleteSiswa(web::Context& c) { notYet(c); }
void toggleStatusSiswa(web::Context& c) { notYet(c); }
void bulkDeleteSiswa(web::Context& c) { notYet(c); }
void bulkBlockSiswa(web::Context& c) { notYet(c); }
void bulkUnblockSiswa(web::Context& c) { notYet(c); }
void resetLoginSiswa(web::Context& c) { notYet(c); }
void bulkResetLoginSiswa(web::Context& c) { notYet(c); }
