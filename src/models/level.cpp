/*
 * Maps a level row to a Level, or to nullopt when a column is NULL, and a Level to JSON.
 */
#include "models/level.h"

#include "db/result.h"
#include "config/timezone.h"

namespace models {

std::optional<Level> levelFromRow(const db::Row& r) {
    if (r["id"].isNull() || r["code"].isNull() || r["nama"].isNull() || r["created_at"].isNull())
        return std::nullopt;
    // The values follow the field order of Level; swapping code and nama there would still
    // compile.
    return Level{r["id"].asInt(), r["code"].str(), r["nama"].str(), r["created_at"].str()};
}

web::Json toJson(const Level& l) {
    web::Json j;
    j["id"] = l.id;
    j["code"] = l.code;
    j["nama"] = l.nama;
    j["created_at"] = config::rfc3339FromDb(l.createdAt);
    return j;
}

}  // namespace models
