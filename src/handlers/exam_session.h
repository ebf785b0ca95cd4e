// One attempt of a student on an exam: starting or resuming it, the exam
// payload, saving answers and submitting.
#pragma once

namespace web {
class Context;
}

void startUjian(web::Context& c);    // POST /api/peserta/ujian/:id/start
void getUjianData(web::Context& c);  // GET /api/peserta/ujian/:id
void saveJawaban(web::Context& c);   // POST /api/peserta/ujian/:id/jawaban
void submitUjian(web::Context& c);   // POST /api/peserta/ujian/:id/submit
