// The student's dashboard, results and progress.
#pragma once

namespace web {
class Context;
}

void getSiswaDashboard(web::Context& c);   // GET /api/peserta/dashboard
void getHasilUjian(web::Context& c);       // GET /api/peserta/hasil
void getHasilDetail(web::Context& c);      // GET /api/peserta/hasil/:id
void getProgress(web::Context& c);         // GET /api/peserta/progress
void getProgressByMapel(web::Context& c);  // GET /api/peserta/progress/mapel
