// A participant row of an exam (table peserta_ujian): one student's
// assignment or attempt.
#pragma once

#include <optional>
#include <string>

#include "web/http.h"

namespace db {
class Row;
}

namespace models {

struct PesertaUjian {
    int id = 0;
    int ujianID = 0;
    int siswaID = 0;  // the student's row id (siswa.id)
    std::optional<std::string> token;
    std::string status;
    std::optional<std::string> startedAt;  // database text
    std::optional<std::string> submittedAt;
    std::string createdAt;  // database text; "" when not read
    std::optional<double> score;
    std::optional<double> scoreIRT;
};

// Column list matching pesertaUjianFromRow.
inline constexpr const char* kPesertaUjianColumns =
    "id, ujian_id, siswa_id, token, status, started_at, submitted_at, created_at, score, score_irt";

PesertaUjian pesertaUjianFromRow(const db::Row& r);
// Times in RFC 3339 form; token, times and scores left out when NULL; an
// unread created_at is the zero time.
web::Json toJson(const PesertaUjian& p);

// One line of an exam's participant list: the row with the student's exam
// number and name.
struct PesertaWithSiswa {
    PesertaUjian peserta;
    std::string nis;  // siswa.siswa_id
    std::string nama;
};

web::Json toJson(const PesertaWithSiswa& p);

}  // namespace models
