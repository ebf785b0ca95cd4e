/*
 * Copies the settings row into a Keamanan and writes that as JSON, with the logout code included
 * only on request.
 */
#include "models/keamanan.h"

#include "db/result.h"

namespace models {

// Fields are looked up by column name, so a query must alias its COALESCE expressions as
// kKeamananColumns does.
Keamanan keamananFromRow(const db::Row& r) {
    Keamanan k;
    k.autoblockEnabled = r["autoblock_enabled"].asBool();
    k.maxViolations = r["max_violations"].asInt();
    k.logoutCodeEnabled = r["logout_code_enabled"].asBool();
    k.logoutCode = r["logout_code"].str();
    k.deviceRestrictionEnabled = r["device_restriction_enabled"].asBool();
    k.allowedUserAgents = r["allowed_user_agents"].str();
    return k;
}

web::Json toJson(const Keamanan& k, bool withLogoutCode) {
    web::Json j;
    j["autoblock_enabled"] = k.autoblockEnabled;
    j["max_violations"] = k.maxViolations;
    j["logout_code_enabled"] = k.logoutCodeEnabled;
    // Without the flag the key is missing altogether, not sent as an empty text.
    if (withLogoutCode) j["logout_code"] = k.logoutCode;
    j["device_restriction_enabled"] = k.deviceRestrictionEnabled;
    j["allowed_user_agents"] = k.allowedUserAgents;
    return j;
}

}  // namespace models
