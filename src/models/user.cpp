/*
 * Maps a database row to a User and a User to the JSON for clients; timestamps stay database text
 * in between and become RFC 3339 only in toJson.
 */
#include "models/user.h"

#include "db/result.h"
#include "config/timezone.h"

namespace models {

namespace {
bool hasColumn(const db::Row& r, const char* name) {
    for (int i = 0; i < r.columns(); ++i)
        if (std::string_view(r[i].name()) == name) return true;
    return false;
}
}  // namespace

User userFromRow(const db::Row& r) {
    User u;
    u.id = r["id"].asInt();
    u.nama = r["nama"].str();
    u.email = r["email"].str();
    u.role = r["role"].str();
    u.createdAt = r["created_at"].str();
    // These two columns may be absent from the row, so their names are looked for first; otherwise
    // the fields keep their defaults.
    if (hasColumn(r, "password_hash")) u.passwordHash = r["password_hash"].str();
    if (hasColumn(r, "last_login")) u.lastLogin = r["last_login"].optStr();
    return u;
}

web::Json toJson(const User& u) {
    web::Json j;
    j["id"] = u.id;
    j["nama"] = u.nama;
    j["email"] = u.email;
    j["role"] = u.role;
    j["created_at"] = config::rfc3339FromDb(u.createdAt);
    if (u.lastLogin) j["last_login"] = config::rfc3339FromDb(*u.lastLogin);
    if (!u.groupIDs.empty()) j["group_ids"] = u.groupIDs;
    return j;
}

}  // namespace models
