// Route registrations, called by main in this order (first match answers).
#pragma once

namespace web {
class App;
class Context;
}  // namespace web

void adminLogin(web::Context& c);              // POST /api/auth/admin/login
void RegisterStudentsRoutes(web::App& app);    // student login and portal
void RegisterAdminRoutes(web::App& app);       // dashboard, announcement, master data, users
void RegisterSiswaExcelRoutes(web::App& app);  // student template, import, export
void RegisterUserExcelRoutes(web::App& app);   // staff user template and import
void RegisterAdminSiswaRoutes(web::App& app);  // student administration, active students
void RegisterExamRoutes(web::App& app);        // exams, participants, monitor, marking, results
void RegisterBankSoalRoutes(web::App& app);    // question banks and bank archives
void RegisterSoalRoutes(web::App& app);        // questions
void RegisterTokenRoutes(web::App& app);       // token pool; student token check
void RegisterUploadRoutes(web::App& app);      // editor media
void RegisterLembagaRoutes(web::App& app);     // institution profile
void RegisterTampilanRoutes(web::App& app);    // appearance
void RegisterKeamananRoutes(web::App& app);    // security settings, violations, manual block
void RegisterPrivilegeRoutes(web::App& app);   // page privileges
void RegisterPhotoRoutes(web::App& app);       // student photos
void RegisterAIGenerateRoutes(web::App& app);  // AI question generation and saving
void RegisterAuditSoalRoutes(web::App& app);   // question audit
void RegisterVostrelRoutes(web::App& app);     // lockdown-client API
