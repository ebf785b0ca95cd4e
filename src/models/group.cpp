/*
 * Reads a group row joined with its level and writes the record as JSON. A row lacking one of the
 * group's own values becomes nullopt, so a record read here has a createdAt text for toJson to
 * convert.
 */
#include "models/group.h"

#include "db/result.h"
#include "config/timezone.h"

namespace models {

std::optional<GroupWithLevel> groupWithLevelFromRow(const db::Row& r) {
    if (r["id"].isNull() || r["level_id"].isNull() || r["code"].isNull() || r["nama"].isNull() ||
        r["created_at"].isNull())
        return std::nullopt;
    GroupWithLevel g;
    g.id = r["id"].asInt();
    g.levelID = r["level_id"].asInt();
    g.code = r["code"].str();
    g.nama = r["nama"].str();
    g.createdAt = r["created_at"].str();
    // The level texts are left out of the NULL check above, so a group without a level row still
    // yields a record.
    g.levelNama = r["level_nama"].str();
    g.levelCode = r["level_code"].str();
    return g;
}

web::Json toJson(const GroupWithLevel& g) {
    web::Json j;
    j["id"] = g.id;
    j["level_id"] = g.levelID;
    j["code"] = g.code;
    j["nama"] = g.nama;
    j["created_at"] = config::rfc3339FromDb(g.createdAt);
    j["level_nama"] = g.levelNama;
    j["level_code"] = g.levelCode;
    return j;
}

}  // namespace models
