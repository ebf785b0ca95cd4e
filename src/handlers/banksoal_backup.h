// Whole-bank duplication and the bank archive (export and import); routes
// registered by RegisterBankSoalRoutes.
#pragma once

#include <map>
#include <string>

namespace web {
class Context;
}

void duplicateBankSoal(web::Context& c);  // POST /api/admin/banksoal/:id/duplicate
void exportBankSoal(web::Context& c);     // GET  /api/admin/banksoal/:id/export
void importBankSoal(web::Context& c);     // POST /api/admin/banksoal/import

// The text with every reference to an archived media file (by its archive
// name, the base name of its entry) replaced by the file's new URL.
std::string replaceMediaURLs(const std::string& text, const std::map<std::string, std::string>& urlMap);
