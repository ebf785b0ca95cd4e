// Staff account as sent to clients. The password hash is never serialised.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "web/http.h"

namespace db {
class Row;
}

namespace models {

struct User {
    int id = 0;
    std::string nama;
    std::string email;
    std::string passwordHash;
    std::string role;
    std::string createdAt;                // database text
    std::optional<std::string> lastLogin; // database text
    std::vector<int> groupIDs;
};

// Reads the columns id, nama, email, role, created_at and, when present,
// password_hash and last_login.
User userFromRow(const db::Row& r);
web::Json toJson(const User& u);

}  // namespace models
