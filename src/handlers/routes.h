// Route tables. Main calls the top-level tables in this order (first match
// answers); a parent table calls the tables of its handler files at the place
// their lines take in its group. Each table opens the file of its handlers.
#pragma once

namespace web {
class App;
class Context;
class Group;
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
void RegisterUploadSoalRoutes(web::App& app);  // Word document import
void RegisterLembagaRoutes(web::App& app);     // institution profile
void RegisterTampilanRoutes(web::App& app);    // appearance
void RegisterKeamananRoutes(web::App& app);    // security settings, violations, manual block
void RegisterBackupRoutes(web::App& app);      // backup and restore by sections
void RegisterHapusDataRoutes(web::App& app);  // deletion by sections
void RegisterPrivilegeRoutes(web::App& app);   // page privileges
void RegisterPhotoRoutes(web::App& app);       // student photos
void RegisterAIGenerateRoutes(web::App& app);  // AI question generation and saving
void RegisterAuditSoalRoutes(web::App& app);   // question audit
void RegisterVostrelRoutes(web::App& app);     // lockdown-client API

// Called by RegisterStudentsRoutes, in its /api/peserta group.
void RegisterStudentExamsRoutes(web::Group& g);       // student_exams.cpp: the exam lists
void RegisterPengumumanSiswaRoutes(web::Group& g);    // pengumuman.cpp: the announcement poll
void RegisterExamSessionRoutes(web::Group& g);        // exam_session.cpp: start, payload, answers, submit
void RegisterStudentResultsRoutes(web::Group& g);     // student_results.cpp: dashboard, results, progress

// Called by RegisterAdminRoutes, in its /api/admin group.
void RegisterPengumumanRoutes(web::Group& g);         // pengumuman.cpp: the broadcast
void RegisterUpdateRoutes(web::Group& g);             // update_handlers.cpp: self-update
void RegisterMasterDataRoutes(web::Group& g);         // master_data.cpp
void RegisterUsersRoutes(web::Group& g);              // users.cpp

// Called by RegisterAdminSiswaRoutes.
void RegisterSiswaLedgerRoutes(web::Group& g);        // siswa_ledger.cpp

// Called by RegisterExamRoutes.
void RegisterMonitorRoutes(web::Group& g);            // monitor.cpp: live monitor, proctor actions
void RegisterKoreksiRoutes(web::Group& g);            // koreksi.cpp: marking, AI grading, annulment
void RegisterNilaiRoutes(web::Group& g);              // nilai.cpp: answers, scores, extra scores
void RegisterStatistikRoutes(web::Group& g);          // statistik.cpp: item statistics

// Called by RegisterBankSoalRoutes.
void RegisterBankArchiveRoutes(web::Group& g);        // banksoal_backup.cpp: duplicate, export, import

// Called by RegisterKeamananRoutes with its /api/admin and /api/peserta groups.
void RegisterPelanggaranRoutes(web::Group& admin, web::Group& peserta);  // pelanggaran.cpp
