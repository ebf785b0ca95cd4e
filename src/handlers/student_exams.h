// The student's exam lists: the exams running now, the exams available now
// with the student's state of each, and the exams of the next twelve hours.
#pragma once

namespace web {
class Context;
}

void getJadwalUjianSiswa(web::Context& c);  // GET /api/peserta/jadwal
void getAvailableUjian(web::Context& c);    // GET /api/peserta/ujian/available
void getUpcomingUjian(web::Context& c);     // GET /api/peserta/ujian/upcoming

// Closes and scores the student's ongoing attempts whose own time
// (started_at plus durasi) has run out. An attempt whose scoring fails stays
// ongoing; no failure reaches the caller.
void autoFinishSiswaExpiredExams(web::Context& c, int siswaID);
