// Item statistics of a bank and their workbook; the table is called by
// RegisterExamRoutes in its /api/admin group.
#include "handlers/placeholder.h"
#include "handlers/routes.h"
#include "web/http.h"

void getStatistikBankSoal(web::Context& c);
void exportStatistik(web::Context& c);

void RegisterStatistikRoutes(web::Group& g) {
    g.get("/statistik/:bankId", getStatistikBankSoal);
    g.get("/statistik/:bankId/export", exportStatistik);
}

void getStatistikBankSoal(web::Context& c) { notYet(c); }
void exportStatistik(web::Context& c) { notYet(c); }
