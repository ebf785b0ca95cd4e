/*
 * Converts question banks and their audit lines between database rows, request bodies and JSON
 * replies. The row readers fill plain structs, and the toJson overloads turn these into replies,
 * where a missing value becomes an omitted key, null or a zero time depending on the field.
 * Nothing here runs a query or keeps state: the caller's select list decides which joined fields
 * are filled.
 */
#include "models/bank_soal.h"

#include "db/result.h"
#include "config/timezone.h"
#include "models/id_list.h"
#include "web/bind.h"

namespace models {

namespace {
// Lets one reader serve statements with different select lists: a joined column is read only after
// its name was found in the row.
bool hasColumn(const db::Row& r, std::string_view name) {
    for (int i = 0; i < r.columns(); ++i)
        if (std::string_view(r[i].name()) == name) return true;
    return false;
}

constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";

// An empty text means that the time was not read, so the reply still carries a well-formed
// date-time.
std::string timeText(const std::string& dbText) {
    return dbText.empty() ? std::string(kZeroTime) : config::rfc3339FromDb(dbText);
}
}  // namespace

// Does not look for NULL in the required columns; bankSoalFromRow does that before calling it.
// mapel_id is the one column read as optional, since a bank may have no subject.
BankSoal bankColumnsFromRow(const db::Row& r) {
    BankSoal b;
    b.id = r["id"].asInt();
    b.code = r["code"].str();
    b.title = r["title"].str();
    b.ownerID = r["owner_id"].asInt();
    b.mapelID = r["mapel_id"].optInt();
    b.isActive = r["is_active"].asBool();
    b.quota.pg = r["soal_pg"].asInt64();
    b.quota.pgk = r["soal_pgk"].asInt64();
    b.quota.essay = r["soal_essay"].asInt64();
    b.quota.isian = r["soal_isian"].asInt64();
    b.quota.benar = r["soal_benar"].asInt64();
    b.quota.matriks = r["soal_matriks"].asInt64();
    b.quota.menjodohkan = r["soal_menjodohkan"].asInt64();
    return b;
}

std::optional<BankSoal> bankSoalFromRow(const db::Row& r) {
    // mapel_id is left out of this list on purpose of its optional field: a NULL there is valid,
    // while one NULL in a listed column rejects the whole record.
    for (const char* col : {"id", "code", "title", "owner_id", "is_active", "soal_pg", "soal_pgk", "soal_essay",
                            "soal_isian", "soal_benar", "soal_matriks", "soal_menjodohkan", "created_at",
                            "updated_at"})
        if (r[col].isNull()) return std::nullopt;
    BankSoal b = bankColumnsFromRow(r);
    b.createdAt = r["created_at"].str();
    b.updatedAt = r["updated_at"].str();
    if (hasColumn(r, "owner_nama")) b.ownerNama = r["owner_nama"].optStr();
    if (hasColumn(r, "mapel_nama")) b.mapelNama = r["mapel_nama"].optStr();
    // When the statement does not select a count, the field keeps its default 0, so a 0 in the
    // reply can also mean "not counted".
    if (hasColumn(r, "total_soal")) b.totalSoal = r["total_soal"].asInt64();
    if (hasColumn(r, "jumlah_dikerjakan")) b.jumlahDikerjakan = r["jumlah_dikerjakan"].asInt64();
    return b;
}

web::Json toJson(const CollabUser& u) { return web::Json{{"id", u.id}, {"nama", u.nama}, {"email", u.email}}; }

web::Json toJson(const BankSoal& b) {
    web::Json j;
    j["id"] = b.id;
    j["code"] = b.code;
    j["title"] = b.title;
    j["owner_id"] = b.ownerID;
    // The optional names and the subject are omitted from the reply when unset, unlike
    // collaborators below, whose key is always written.
    if (b.ownerNama) j["owner_nama"] = *b.ownerNama;
    if (b.mapelID) j["mapel_id"] = *b.mapelID;
    if (b.mapelNama) j["mapel_nama"] = *b.mapelNama;
    j["is_active"] = b.isActive;
    j["soal_pg"] = b.quota.pg;
    j["soal_pgk"] = b.quota.pgk;
    j["soal_essay"] = b.quota.essay;
    j["soal_isian"] = b.quota.isian;
    j["soal_benar"] = b.quota.benar;
    j["soal_matriks"] = b.quota.matriks;
    j["soal_menjodohkan"] = b.quota.menjodohkan;
    j["total_soal"] = b.totalSoal;
    j["jumlah_dikerjakan"] = b.jumlahDikerjakan;
    // Two cases stay distinct for the client: a list that was read but is empty gives [], and one
    // that was not read gives null.
    if (b.collaborators) {
        web::Json list = web::Json::array();
        for (const auto& u : *b.collaborators) list.push_back(toJson(u));
        j["collaborators"] = std::move(list);
    } else {
        j["collaborators"] = nullptr;
    }
    j["created_at"] = timeText(b.createdAt);
    j["updated_at"] = timeText(b.updatedAt);
    return j;
}

BankSoalRequest bankSoalRequestFromJson(const web::Json& body) {
    // Checked first, so the key lookups below work on an object; an array or a bare number ends in
    // BindError.
    if (!body.is_object()) throw web::BindError("body is not an object");
    BankSoalRequest r;
    r.code = web::getString(body, "code");
    r.title = web::getString(body, "title");
    // An absent subject stays unset, whereas an absent quota becomes 0 through the helper below. A
    // body with just "soal_pg": 10 therefore asks for 10 of that type and 0 of the other six.
    r.mapelID = web::optInt(body, "mapel_id");
    auto quota = [&](const char* key) { return web::optInt(body, key).value_or(0); };
    r.quota.pg = quota("soal_pg");
    r.quota.pgk = quota("soal_pgk");
    r.quota.essay = quota("soal_essay");
    r.quota.isian = quota("soal_isian");
    r.quota.benar = quota("soal_benar");
    r.quota.matriks = quota("soal_matriks");
    r.quota.menjodohkan = quota("soal_menjodohkan");
    r.collaboratorIDs = idListFromJson(body, "collaborator_ids");
    return r;
}

// details is the one column read as optional here; its text is kept unparsed until toJson.
LogEntry logEntryFromRow(const db::Row& r) {
    LogEntry e;
    e.id = r["id"].asInt();
    e.action = r["action"].str();
    e.resourceType = r["resource_type"].str();
    e.resourceID = r["resource_id"].asInt();
    e.details = r["details"].optStr();
    e.createdAt = r["created_at"].str();
    e.userNama = r["user_nama"].str();
    e.userRole = r["user_role"].str();
    return e;
}

web::Json toJson(const LogEntry& e) {
    web::Json j;
    j["id"] = e.id;
    j["action"] = e.action;
    j["resource_type"] = e.resourceType;
    j["resource_id"] = e.resourceID;
    web::Json details = nullptr;
    if (e.details) {
        // The stored text is parsed so that the reply nests it as JSON and not as a quoted string.
        // Text that does not parse becomes null instead of throwing, so one bad line does not fail
        // the reply.
        details = web::Json::parse(*e.details, nullptr, false);
        if (details.is_discarded()) details = nullptr;
    }
    j["details"] = std::move(details);
    j["created_at"] = config::rfc3339FromDb(e.createdAt);
    j["user_nama"] = e.userNama;
    j["user_role"] = e.userRole;
    return j;
}

}  // namespace models
