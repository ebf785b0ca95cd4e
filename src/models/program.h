// Study programme (table programs).
#pragma once

#include <optional>
#include <string>

#include "web/http.h"

namespace db {
class Row;
}

namespace models {

struct Program {
    int id = 0;
    std::string code;
    std::string nama;
};

// Columns id, code, nama; nullopt when one of them is NULL.
std::optional<Program> programFromRow(const db::Row& r);
web::Json toJson(const Program& p);

}  // namespace models
