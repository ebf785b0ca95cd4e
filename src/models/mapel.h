// School subject (table mapel).
#pragma once

#include <optional>
#include <string>

#include "web/http.h"

namespace db {
class Row;
}

namespace models {

struct Mapel {
    int id = 0;
    std::string code;
    std::string nama;
    std::optional<std::string> kategori;
    std::optional<int> programID;
    std::string createdAt;  // database text
};

// Columns id, code, nama, kategori, program_id, created_at; nullopt when a
// column other than the two optional ones is NULL.
std::optional<Mapel> mapelFromRow(const db::Row& r);
// kategori and program_id are left out when absent.
web::Json toJson(const Mapel& m);

}  // namespace models
