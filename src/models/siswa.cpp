/*
 * Maps student rows to Siswa records and those to JSON, and checks session names. The reader
 * serves queries with different column sets: required columns must hold a value, and three more
 * are looked up only if the row has them. Whatever ends up as an empty optional has its key
 * omitted by toJson.
 */
#include "models/siswa.h"

#include "db/result.h"
#include "config/timezone.h"

namespace models {

namespace {
// Compares each column name of the row in turn; the match is exact, including case.
bool hasColumn(const db::Row& r, std::string_view name) {
    for (int i = 0; i < r.columns(); ++i)
        if (std::string_view(r[i].name()) == name) return true;
    return false;
}

// Gives nullopt both for a column that was not selected and for one that is NULL. The test comes
// first so that the row is never asked for a column it lacks.
std::optional<std::string> optColumn(const db::Row& r, std::string_view name) {
    return hasColumn(r, name) ? r[name].optStr() : std::nullopt;
}
}  // namespace

std::optional<Siswa> siswaFromRow(const db::Row& r) {
    // These are the columns read below into plain, non-optional fields.
    for (const char* required : {"id", "siswa_id", "nama", "password_plain", "status", "created_at", "updated_at"})
        if (r[required].isNull()) return std::nullopt;
    Siswa s;
    s.id = r["id"].asInt();
    s.siswaID = r["siswa_id"].str();
    s.nama = r["nama"].str();
    s.passwordPlain = r["password_plain"].str();
    s.levelID = r["level_id"].optInt();
    s.groupID = r["group_id"].optInt();
    s.programID = r["program_id"].optInt();
    s.ruangID = r["ruang_id"].optInt();
    s.ruangNama = optColumn(r, "ruang_nama");
    s.agama = r["agama"].optStr();
    s.status = r["status"].str();
    s.blockedReason = optColumn(r, "blocked_reason");
    s.blockedAt = optColumn(r, "blocked_at");
    s.photoPath = r["photo_path"].optStr();
    s.createdAt = r["created_at"].str();
    s.updatedAt = r["updated_at"].str();
    s.sesi = r["sesi"].optStr();
    s.lastActivity = r["last_activity"].optStr();
    s.currentActivity = r["current_activity"].optStr();
    return s;
}

web::Json toJson(const Siswa& s) {
    web::Json j;
    j["id"] = s.id;
    j["siswa_id"] = s.siswaID;
    j["nama"] = s.nama;
    j["password_plain"] = s.passwordPlain;
    if (s.levelID) j["level_id"] = *s.levelID;
    if (s.groupID) j["group_id"] = *s.groupID;
    if (s.programID) j["program_id"] = *s.programID;
    if (s.ruangID) j["ruang_id"] = *s.ruangID;
    if (s.ruangNama) j["ruang_nama"] = *s.ruangNama;
    if (s.agama) j["agama"] = *s.agama;
    j["status"] = s.status;
    if (s.blockedReason) j["blocked_reason"] = *s.blockedReason;
    if (s.blockedAt) j["blocked_at"] = config::rfc3339FromDb(*s.blockedAt);
    if (s.photoPath) j["photo_path"] = *s.photoPath;
    j["created_at"] = config::rfc3339FromDb(s.createdAt);
    j["updated_at"] = config::rfc3339FromDb(s.updatedAt);
    if (s.sesi) j["sesi"] = *s.sesi;
    if (s.lastActivity) j["last_activity"] = config::rfc3339FromDb(*s.lastActivity);
    if (s.currentActivity) j["current_activity"] = *s.currentActivity;
    return j;
}

bool isValidSesi(std::string_view sesi) {
    constexpr std::string_view prefix = "Sesi ";
    if (!sesi.starts_with(prefix)) return false;
    std::string_view n = sesi.substr(prefix.size());
    // One character must be 1 to 9, so "Sesi 0" fails. Otherwise only "10" passes: "Sesi 01",
    // "Sesi 11" and "Sesi " with nothing after it all fail.
    if (n.size() == 1) return n[0] >= '1' && n[0] <= '9';
    return n == "10";
}

}  // namespace models
