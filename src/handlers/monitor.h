// Handlers of the live monitor, essay marking, answer and score lists,
// annulment and item statistics. RegisterExamRoutes registers them in its
// /api/admin group, so each runs behind AdminAuth.
#pragma once

namespace web {
class Context;
}

// Live monitor and proctor actions.
void getMonitorData(web::Context& c);
void kickPeserta(web::Context& c);
void forceFinishPeserta(web::Context& c);
void forceFinishAll(web::Context& c);
void resetPeserta(web::Context& c);
void bulkResetPeserta(web::Context& c);
void extendTimePeserta(web::Context& c);
void pauseUjian(web::Context& c);
void resumeUjian(web::Context& c);

// Essay marking.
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

// Answers and scores.
void getJawabanList(web::Context& c);
void exportJawaban(web::Context& c);
void getNilaiList(web::Context& c);
void regenerateNilai(web::Context& c);
void regenerateNilaiAll(web::Context& c);
void calculateIRTScores(web::Context& c);
void exportNilai(web::Context& c);

// Item statistics.
void getStatistikBankSoal(web::Context& c);
void exportStatistik(web::Context& c);

// Annulment and the right/wrong/empty score.
void getSoalListForAnulir(web::Context& c);
void getAnulirList(web::Context& c);
void saveAnulir(web::Context& c);
void getBSKConfig(web::Context& c);
void calculateBSK(web::Context& c);

// Diagnostics.
void testActivityCache(web::Context& c);
void testMyUA(web::Context& c);
