// Grade level (table levels).
#pragma once

#include <optional>
#include <string>

#include "web/http.h"

namespace db {
class Row;
}

namespace models {

struct Level {
    int id = 0;
    std::string code;
    std::string nama;
    std::string createdAt;  // database text
};

// Columns id, code, nama, created_at; nullopt when one of them is NULL.
std::optional<Level> levelFromRow(const db::Row& r);
web::Json toJson(const Level& l);

}  // namespace models
