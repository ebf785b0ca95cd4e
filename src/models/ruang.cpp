/*
 * Maps a ruang row to a Ruang, or to nullopt when a column is NULL, and a Ruang to JSON.
 */
#include "models/ruang.h"

#include "db/result.h"
#include "config/timezone.h"

namespace models {

std::optional<Ruang> ruangFromRow(const db::Row& r) {
    if (r["id"].isNull() || r["code"].isNull() || r["nama"].isNull() || r["created_at"].isNull())
        return std::nullopt;
    // The values are positional and must follow the field order of Ruang.
    return Ruang{r["id"].asInt(), r["code"].str(), r["nama"].str(), r["created_at"].str()};
}

web::Json toJson(const Ruang& r) {
    web::Json j;
    j["id"] = r.id;
    j["code"] = r.code;
    j["nama"] = r.nama;
    j["created_at"] = config::rfc3339FromDb(r.createdAt);
    return j;
}

}  // namespace models
