/*
 * Answers duplicate, export and import requests alike with a 501 error, touching no data.
 */
#include "handlers/banksoal_backup.h"

#include "web/http.h"

void duplicateBankSoal(web::Context& c) { c.error(501, "Belum tersedia"); }
void exportBankSoal(web::Context& c) { c.error(501, "Belum tersedia"); }
void importBankSoal(web::Context& c) { c.error(501, "Belum tersedia"); }
