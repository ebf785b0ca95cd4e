/*
 * Maps a programme row to a Program, or to nullopt when a column is NULL, and a Program to JSON.
 */
#include "models/program.h"

#include "db/result.h"

namespace models {

std::optional<Program> programFromRow(const db::Row& r) {
    if (r["id"].isNull() || r["code"].isNull() || r["nama"].isNull()) return std::nullopt;
    return Program{r["id"].asInt(), r["code"].str(), r["nama"].str()};
}

web::Json toJson(const Program& p) {
    web::Json j;
    j["id"] = p.id;
    j["code"] = p.code;
    j["nama"] = p.nama;
    return j;
}

}  // namespace models
