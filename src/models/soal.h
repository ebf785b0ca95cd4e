// The question record (table soal), the body that creates and updates it,
// and the checks a new question passes.
//
// Shapes of opsi / kunci_jawaban by tipe_soal:
//   pg, pgk      {"a": "<html>", ...}        / ["a"] (pg exactly one, pgk one or more)
//   isian        none                         / ["accepted", ...]
//   essay        none                         / ["model answer"] or []
//   matriks      {"kolom_pernyataan": [..], "kolom_jawaban": [..],
//                 "input_type": "radio"|"checkbox", "baris": [{"pernyataan": [..]}]}
//                                             / one list of kolom_jawaban labels per row
//   menjodohkan  {"pernyataan": [..], "pilihan": [..]}
//                                             / one pilihan text per pernyataan
//   benar        none                         / "benar" or "salah" (a bare string)
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "web/http.h"

namespace db {
class Row;
}

namespace models {

// The codes a new question may carry; "benar" enters only through updates
// and restored data.
inline constexpr std::array<std::string_view, 6> kCreatableSoalTypes = {"pg",     "pgk",     "isian",
                                                                        "essay",  "matriks", "menjodohkan"};

struct Soal {
    int id = 0;
    int bankID = 0;
    std::string tipeSoal;
    std::optional<double> bobot;
    std::string pertanyaan;
    std::optional<web::Json> opsi;  // stored JSON; nullopt when the column is NULL
    std::optional<web::Json> kunciJawaban;
    std::optional<std::string> pembahasan;
    std::optional<std::string> tingkatKesulitan;
    bool isActive = false;
    bool parsial = false;
    int createdBy = 0;
};

// Column list matching soalFromRow, for "SELECT <kSoalColumns> FROM soal".
inline constexpr const char* kSoalColumns =
    "id, bank_id, tipe_soal, bobot, pertanyaan, opsi::text AS opsi, kunci_jawaban::text AS kunci_jawaban, "
    "pembahasan, tingkat_kesulitan, is_active, parsial, created_by";

// Reads the kSoalColumns (created_by optional); nullopt when a column the
// record needs is NULL or unreadable.
std::optional<Soal> soalFromRow(const db::Row& r);
web::Json toJson(const Soal& s);

// Body of create and update. opsi and kunci_jawaban are kept as sent: a JSON
// null is present (and stored as a JSON null), an absent key is nullopt.
struct SoalRequest {
    std::string tipeSoal;
    std::optional<std::string> bobot;  // decimal text for the NUMERIC column
    std::string pertanyaan;
    std::optional<web::Json> opsi;
    std::optional<web::Json> kunciJawaban;
    std::optional<std::string> pembahasan;
    std::optional<std::string> tingkatKesulitan;
    bool parsial = false;
};
// Throws web::BindError when the body is not such an object.
SoalRequest soalRequestFromJson(const web::Json& body);

// The weight as plain decimal text ("1.5", "10000"), or nullopt for null or
// absent. Anything but a finite JSON number throws web::BindError, so no
// NaN, infinity, exponent or hex form reaches the column; the database
// rounds to two places and refuses what NUMERIC(6,2) cannot hold.
std::optional<std::string> parseBobot(const web::Json& body);

// The checks of a new question, in order; the first failing message, or
// nullopt when the question may be created.
std::optional<std::string> checkNewSoal(const SoalRequest& r);
// The only check of an update.
std::optional<std::string> checkSoalUpdate(const SoalRequest& r);

}  // namespace models
