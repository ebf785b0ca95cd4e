// Placeholders until the results handlers land: the routes already hold
// their places in the registration order.
#include "handlers/student_results.h"

#include "web/http.h"

namespace {
void notYet(web::Context& c) { c.error(501, "Belum tersedia"); }
}  // namespace

void getSiswaDashboard(web::Context& c) { notYet(c); }
void getHasilUjian(web::Context& c) { notYet(c); }
void getHasilDetail(web::Context& c) { notYet(c); }
void getProgress(web::Context& c) { notYet(c); }
void getProgressByMapel(web::Context& c) { notYet(c); }
