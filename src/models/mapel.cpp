/*
 * Maps a subject row to a Mapel and a Mapel to JSON. NULL in a required column rejects the row,
 * while the two optional columns carry their NULL through as an empty optional.
 */
#include "models/mapel.h"

#include "db/result.h"
#include "config/timezone.h"

namespace models {

std::optional<Mapel> mapelFromRow(const db::Row& r) {
    if (r["id"].isNull() || r["code"].isNull() || r["nama"].isNull() || r["created_at"].isNull())
        return std::nullopt;
    Mapel m;
    m.id = r["id"].asInt();
    m.code = r["code"].str();
    m.nama = r["nama"].str();
    m.kategori = r["kategori"].optStr();
    m.programID = r["program_id"].optInt();
    m.createdAt = r["created_at"].str();
    return m;
}

web::Json toJson(const Mapel& m) {
    web::Json j;
    j["id"] = m.id;
    j["code"] = m.code;
    j["nama"] = m.nama;
    // Tests presence, not content: an empty text or a 0 is still written.
    if (m.kategori) j["kategori"] = *m.kategori;
    if (m.programID) j["program_id"] = *m.programID;
    j["created_at"] = config::rfc3339FromDb(m.createdAt);
    return j;
}

}  // namespace models
