// The exam record (table ujian).
#pragma once

#include <optional>
#include <string>

#include "web/http.h"

namespace db {
class Row;
}

namespace models {

struct Ujian {
    int id = 0;
    std::string title;
    std::optional<std::string> eventNama;
    std::optional<int> mapelID;
    int bankID = 0;
    std::string startTime;  // database text of the wall clock
    std::string endTime;
    int durasi = 0;
    std::string sesi;
    std::string pesertaType;
    std::optional<std::string> agama;
    bool useToken = false;
    int minDurasi = 0;
    bool isRandomized = false;
    bool randomizeOpsi = false;
    bool allowUnanswered = false;
    bool showScore = false;
    bool showExplanation = false;
    bool isActive = false;
    std::optional<double> passingGrade;  // no column; never filled
    int createdBy = 0;
    std::string createdAt;
    std::string updatedAt;
    std::string status;  // not part of the JSON form
};

// Column list matching ujianFromRow, for "SELECT <kUjianColumns> FROM ujian".
inline constexpr const char* kUjianColumns =
    "id, title, event_nama, mapel_id, bank_id, start_time, end_time, durasi, sesi, peserta_type, agama, "
    "use_token, min_durasi, is_randomized, randomize_opsi, allow_unanswered, show_score, show_explanation, "
    "is_active, created_by, created_at, updated_at, status";

Ujian ujianFromRow(const db::Row& r);
// Times first (exam time text), then the other fields; empty optionals left out.
web::Json toJson(const Ujian& u);

}  // namespace models
