/*
 * Stores one audit_logs row, with the details serialized in ascending key order by way of a JSON
 * round trip. A standard exception from the serializing or from the insert ends here, so the
 * caller's own work goes on.
 */
#include "handlers/audit_log.h"

#include "db/pool.h"

namespace {
nlohmann::json sortKeys(const web::Json& j) {
    // nlohmann::json keeps objects in a std::map, so converting sorts every level.
    return nlohmann::json::parse(j.dump());
}
}  // namespace

std::string sortedJson(const web::Json& j) { return sortKeys(j).dump(); }

void insertAuditLog(db::Pool& pool, int userID, const std::string& action, const std::string& resourceType,
                    int resourceID, const web::Json& details, const std::string& ipAddress) {
    try {
        db::Param d;
        try {
            d = details.is_null() ? std::string("{}") : sortedJson(details);
        } catch (const std::exception&) {
            // Details that cannot be serialized, such as invalid UTF-8, still leave a row, with
            // NULL details.
            d = std::nullopt;
        }
        pool.query(
            "INSERT INTO audit_logs (user_id, action, resource_type, resource_id, details, ip_address, created_at) "
            "VALUES ($1, $2, $3, $4, $5::jsonb, $6, NOW())",
            userID, action, resourceType, resourceID, d, ipAddress);
    } catch (const std::exception&) {
        // secondary write: ignored
    }
}
