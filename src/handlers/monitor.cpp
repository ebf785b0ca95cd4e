// Live monitor, proctor actions and the activity diagnostics; the table is
// called by RegisterExamRoutes in its /api/admin group.
#include "handlers/placeholder.h"
#include "handlers/routes.h"
#include "web/http.h"

// Ties the monitor and diagnostics paths to their handlers, each of which passes its request
// context straight to notYet. The handlers are declared ahead of the table because it takes their
// addresses before their bodies appear. No state is kept here between requests.
void getMonitorData(web::Context& c);
void kickPeserta(web::Context& c);
void forceFinishPeserta(web::Context& c);
void forceFinishAll(web::Context& c);
void resetPeserta(web::Context& c);
void bulkResetPeserta(web::Context& c);
void extendTimePeserta(web::Context& c);
void pauseUjian(web::Context& c);
void resumeUjian(web::Context& c);
void testActivityCache(web::Context& c);
void testMyUA(web::Context& c);

// The paths are relative to the prefix of the group passed in, so under /api/admin the first one
// answers at /api/admin/monitor/7 for the value 7. The word after a colon is the name of that path
// value, so it has to match the name a handler asks for.
void RegisterMonitorRoutes(web::Group& g) {
    g.get("/monitor/:jadwalId", getMonitorData);
    g.post("/monitor/:jadwalId/kick/:siswaId", kickPeserta);
    g.post("/monitor/:jadwalId/force-finish/:siswaId", forceFinishPeserta);
    g.post("/monitor/:jadwalId/force-finish-all", forceFinishAll);
    g.post("/monitor/:jadwalId/reset/:siswaId", resetPeserta);
    g.post("/monitor/:jadwalId/bulk-reset", bulkResetPeserta);
    g.post("/monitor/:jadwalId/extend-time/:siswaId", extendTimePeserta);
    g.post("/monitor/:jadwalId/pause", pauseUjian);
    g.post("/monitor/:jadwalId/resume", resumeUjian);
    g.get("/test/cache", testActivityCache);
    g.get("/test/my-ua", testMyUA);
}

void getMonitorData(web::Context& c) { notYet(c); }
void kickPeserta(web::Context& c) { notYet(c); }
void forceFinishPeserta(web::Context& c) { notYet(c); }
void forceFinishAll(web::Context& c) { notYet(c); }
void resetPeserta(web::Context& c) { notYet(c); }
void bulkResetPeserta(web::Context& c) { notYet(c); }
void extendTimePeserta(web::Context& c) { notYet(c); }
void pauseUjian(web::Context& c) { notYet(c); }
void resumeUjian(web::Context& c) { notYet(c); }
void testActivityCache(web::Context& c) { notYet(c); }
void testMyUA(web::Context& c) { notYet(c); }
