#include "handlers/monitor.h"

#include "web/http.h"

namespace {
// Placeholder reply until the handler is written.
void notYet(web::Context& c) { c.error(501, "Belum tersedia"); }
}  // namespace

// Live monitor and proctor actions.
void getMonitorData(web::Context& c) { notYet(c); }
void kickPeserta(web::Context& c) { notYet(c); }
void forceFinishPeserta(web::Context& c) { notYet(c); }
void forceFinishAll(web::Context& c) { notYet(c); }
void resetPeserta(web::Context& c) { notYet(c); }
void bulkResetPeserta(web::Context& c) { notYet(c); }
void extendTimePeserta(web::Context& c) { notYet(c); }
void pauseUjian(web::Context& c) { notYet(c); }
void resumeUjian(web::Context& c) { notYet(c); }

// Essay marking.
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

// Answers and scores.
void getJawabanList(web::Context& c) { notYet(c); }
void exportJawaban(web::Context& c) { notYet(c); }
void getNilaiList(web::Context& c) { notYet(c); }
void regenerateNilai(web::Context& c) { notYet(c); }
void regenerateNilaiAll(web::Context& c) { notYet(c); }
void calculateIRTScores(web::Context& c) { notYet(c); }
void exportNilai(web::Context& c) { notYet(c); }

// Item statistics.
void getStatistikBankSoal(web::Context& c) { notYet(c); }
void exportStatistik(web::Context& c) { notYet(c); }

// Annulment and the right/wrong/empty score.
void getSoalListForAnulir(web::Context& c) { notYet(c); }
void getAnulirList(web::Context& c) { notYet(c); }
void saveAnulir(web::Context& c) { notYet(c); }
void getBSKConfig(web::Context& c) { notYet(c); }
void calculateBSK(web::Context& c) { notYet(c); }

// Diagnostics.
void testActivityCache(web::Context& c) { notYet(c); }
void testMyUA(web::Context& c) { notYet(c); }
