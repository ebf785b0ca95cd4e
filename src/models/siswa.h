// Student (table siswa). The session token is not a field, so it never
// reaches a reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/http.h"

namespace db {
class Row;
}

namespace models {

struct Siswa {
    int id = 0;
    std::string siswaID;  // exam number and login name
    std::string nama;
    std::string passwordPlain;
    std::optional<int> levelID;
    std::optional<int> groupID;
    std::optional<int> programID;
    std::optional<int> ruangID;
    std::optional<std::string> ruangNama;  // joined from ruang, not a column of siswa
    std::optional<std::string> agama;
    std::string status;
    std::optional<std::string> blockedReason;
    std::optional<std::string> blockedAt;  // database text
    std::optional<std::string> photoPath;
    std::string createdAt;  // database text
    std::string updatedAt;  // database text
    std::optional<std::string> sesi;
    std::optional<std::string> lastActivity;  // database text
    std::optional<std::string> currentActivity;
};

// Reads the columns of the record that the row carries (ruang_nama,
// blocked_reason and blocked_at only when selected); nullopt when a required
// column is NULL.
std::optional<Siswa> siswaFromRow(const db::Row& r);
// Optional fields are left out when they hold no value; times in RFC 3339.
web::Json toJson(const Siswa& s);

// True for exactly "Sesi 1" … "Sesi 10".
bool isValidSesi(std::string_view sesi);

}  // namespace models
