// Violation reports, the violation log and manual blocking of students.
#pragma once

namespace web {
class Context;
}

void reportViolation(web::Context& c);       // POST /api/peserta/ujian/:id/violation
void getPelanggaranLog(web::Context& c);     // GET /api/admin/pelanggaran
void exportPelanggaranLog(web::Context& c);  // GET /api/admin/pelanggaran/export
void getPelanggaranDetail(web::Context& c);  // GET /api/admin/pelanggaran/:siswaId/detail
void resetPelanggaran(web::Context& c);      // DELETE /api/admin/pelanggaran
void blockSiswaManual(web::Context& c);      // POST /api/admin/siswa/:id/block
void unblockSiswa(web::Context& c);          // POST /api/admin/siswa/:id/unblock
