// Essay marking, AI answer keys and AI grading, and the annulment of
// questions; the table is called by RegisterExamRoutes in its /api/admin group.
#include "handlers/placeholder.h"
#include "handlers/routes.h"
#include "web/http.h"

// Declared ahead so that the route table can stand above the definitions; a handler's signature
// has to match in both places.
void getKoreksiList(web::Context& c);
void getKoreksiSiswaSummary(web::Context& c);
void getKoreksiSoalSummary(web::Context& c);
void getKoreksiByPeserta(web::Context& c);
void getKoreksiBySoal(web::Context& c);
void checkKunjaw(web::Context& c);
void generateKunjaw(web::Context& c);
void aiGradeEssay(web::Context& c);
void getKoreksiDetail(web::Context& c);
void submitNilaiEssay(web::Context& c);
void getSoalListForAnulir(web::Context& c);
void getAnulirList(web::Context& c);
void saveAnulir(web::Context& c);

// The paths are relative to the group passed in, so its prefix and checks apply to each of them.
// The function keeps no state and only fills the group.
void RegisterKoreksiRoutes(web::Group& g) {
    g.get("/koreksi", getKoreksiList);
    g.get("/koreksi/siswa-summary", getKoreksiSiswaSummary);
    g.get("/koreksi/soal-summary", getKoreksiSoalSummary);
    g.get("/koreksi/by-peserta", getKoreksiByPeserta);
    g.get("/koreksi/by-soal", getKoreksiBySoal);
    g.get("/koreksi/check-kunjaw", checkKunjaw);
    g.post("/koreksi/generate-kunjaw", generateKunjaw);
    g.post("/koreksi/ai-grade", aiGradeEssay);
    // Where the first match wins, an earlier place would let this pattern take "/koreksi/by-soal"
    // with "by-soal" as the id.
    g.get("/koreksi/:id", getKoreksiDetail);  // after the literal /koreksi/... paths
    // Stands below the literal POST paths generate-kunjaw and ai-grade for the same reason.
    g.post("/koreksi/:id", submitNilaiEssay);
    g.get("/ujian/:id/soal-list", getSoalListForAnulir);
    g.get("/ujian/:id/anulir", getAnulirList);
    g.post("/ujian/:id/anulir", saveAnulir);
}

// This handler and those below hand their context to notYet and read nothing from the request
// themselves.
void getKoreksiList(web::Context& c) { notYet(c); }
void getKoreksiSiswaSummary(web::Context& c) { notYet(c); }
void getKoreksiSoalSummary(web::Context& c) { notYet(c); }
void getKoreksiByPeserta(web::Context& c) { notYet(c); }
void getKoreksiBySoal(web::Context& c) { notYet(c); }
void checkKunjaw(web::Context& c) { notYet(c); }
void generateKunjaw(web::Context& c) { notYet(c); }
void aiGradeEssay(web::Context& c) { notYet(c); }
void getKoreksiDetail(web::Context& c) { notYet(c); }
void submitNilaiEssay(web::Context& c) { notYet(c); }
void getSoalListForAnulir(web::Context& c) { notYet(c); }
void getAnulirList(web::Context& c) { notYet(c); }
void saveAnulir(web::Context& c) { notYet(c); }
