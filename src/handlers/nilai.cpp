// Answer and score lists, re-scoring, the answer and score workbooks, and the
// difficulty-weighted and right/wrong/empty scores; the table is called by
// RegisterExamRoutes in its /api/admin group.
#include "handlers/placeholder.h"
#include "handlers/routes.h"
#include "web/http.h"

void getJawabanList(web::Context& c);
void exportJawaban(web::Context& c);
void getNilaiList(web::Context& c);
void regenerateNilai(web::Context& c);
void regenerateNilaiAll(web::Context& c);
void calculateIRTScores(web::Context& c);
void exportNilai(web::Context& c);
void getBSKConfig(web::Context& c);
void calculateBSK(web::Context& c);

void RegisterNilaiRoutes(web::Group& g) {
    g.get("/jawaban", getJawabanList);
    g.get("/jawaban/export", exportJawaban);
    g.get("/nilai", getNilaiList);
    g.post("/nilai/regenerate/:ujianId/:siswaId", regenerateNilai);
    g.post("/nilai/regenerate-all/:ujianId", regenerateNilaiAll);
    g.post("/nilai/calculate-irt/:ujianId", calculateIRTScores);
    g.get("/nilai/export", exportNilai);
    g.get("/ujian/:id/bsk-config", getBSKConfig);
    g.post("/ujian/:id/calculate-bsk", calculateBSK);
}

void getJawabanList(web::Context& c) { notYet(c); }
void exportJawaban(web::Context& c) { notYet(c); }
void getNilaiList(web::Context& c) { notYet(c); }
void regenerateNilai(web::Context& c) { notYet(c); }
void regenerateNilaiAll(web::Context& c) { notYet(c); }
void calculateIRTScores(web::Context& c) { notYet(c); }
void exportNilai(web::Context& c) { notYet(c); }
void getBSKConfig(web::Context& c) { notYet(c); }
void calculateBSK(web::Context& c) { notYet(c); }
