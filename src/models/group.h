// Group (class within a level) as the group list shows it, with its level.
#pragma once

#include <optional>
#include <string>

#include "web/http.h"

namespace db {
class Row;
}

namespace models {

struct GroupWithLevel {
    int id = 0;
    int levelID = 0;
    std::string code;
    std::string nama;
    std::string createdAt;  // database text
    std::string levelNama;  // "" when the level row is missing
    std::string levelCode;
};

// Columns id, level_id, code, nama, created_at, level_nama, level_code;
// nullopt when a group column is NULL (a missing level gives empty texts).
std::optional<GroupWithLevel> groupWithLevelFromRow(const db::Row& r);
web::Json toJson(const GroupWithLevel& g);

}  // namespace models
