// Security settings and the logout code; the violation and block table
// takes its place in this one.
#include <string>

#include "config/console.h"
#include "db/pool.h"
#include "handlers/admin/privilege.h"
#include "handlers/delivery/keamanan_settings.h"
#include "handlers/routes.h"
#include "middleware/activity_tracker.h"
#include "middleware/auth.h"
#include "util/unicode_text.h"
#include "util/unicode_upper.h"
#include "web/bind.h"
#include "web/http.h"

namespace {
void getKeamananPublic(web::Context& c);
void getKeamananStaff(web::Context& c);
void updateKeamanan(web::Context& c);
void verifyLogoutCode(web::Context& c);
}  // namespace

// The violation routes are registered on the same two groups, so they run behind the same staff
// and student middleware as the routes here. Only the plain settings read sits outside both
// groups.
void RegisterKeamananRoutes(web::App& app) {
    app.get("/api/keamanan", getKeamananPublic);
    auto admin = app.group("/api/admin", {middleware::AdminAuth});
    admin.get("/keamanan", getKeamananStaff);
    admin.put("/keamanan", updateKeamanan);
    auto peserta = app.group("/api/peserta", {middleware::SiswaAuth});
    peserta.post("/verify-logout-code", verifyLogoutCode);
    RegisterPelanggaranRoutes(admin, peserta);
}

namespace {

constexpr const char* kKeamananPage = "/admin/config/keamanan";
constexpr int kMinViolations = 1;
constexpr int kMaxViolations = 100;
// Both limits count bytes, not letters. A letter such as "É" takes two bytes in UTF-8, so four of
// them already fill the upper limit of 8.
constexpr std::size_t kLogoutCodeMinBytes = 4;
constexpr std::size_t kLogoutCodeMaxBytes = 8;

// Upper case, then without surrounding white space: the form the code is
// stored and compared in.
std::string normalizeLogoutCode(std::string_view code) { return util::trimUnicodeSpace(util::upperUnicode(code)); }

// A read never fails towards the caller: any error gives the defaults.
void getKeamanan(web::Context& c, bool withLogoutCode) {
    std::string error;
    auto k = loadKeamanan(*c.db, error);
    if (!k) config::logLine("getKeamanan error: " + error);
    c.json(200, models::toJson(k.value_or(models::Keamanan{}), withLogoutCode));
}

// This route needs no login, so it passes false for the logout code; the staff route behind
// AdminAuth passes true.
void getKeamananPublic(web::Context& c) { getKeamanan(c, false); }
void getKeamananStaff(web::Context& c) { getKeamanan(c, true); }

constexpr const char* kStoredDeviceRestrictionSQL =
    "SELECT COALESCE(device_restriction_enabled, false) FROM keamanan WHERE id = 1";
// The fixed id 1 keeps the table at a single row: the first save inserts it and each later one
// overwrites every setting. EXCLUDED stands for the values of the attempted insert, so a new
// column must be added to both halves.
constexpr const char* kUpsertKeamananSQL = R"(
INSERT INTO keamanan (id, autoblock_enabled, max_violations, logout_code_enabled, logout_code,
                      device_restriction_enabled, allowed_user_agents, updated_at)
VALUES (1, $1, $2, $3, $4, $5, $6, NOW())
ON CONFLICT (id) DO UPDATE SET
    autoblock_enabled = EXCLUDED.autoblock_enabled,
    max_violations = EXCLUDED.max_violations,
    logout_code_enabled = EXCLUDED.logout_code_enabled,
    logout_code = EXCLUDED.logout_code,
    device_restriction_enabled = EXCLUDED.device_restriction_enabled,
    allowed_user_agents = EXCLUDED.allowed_user_agents,
    updated_at = EXCLUDED.updated_at)";
constexpr const char* kResetStudentLoginsSQL =
    "UPDATE siswa SET last_activity = NULL, current_activity = NULL, updated_at = NOW()";

// The order matters: validate, read the old restriction flag, save, then compare. Nothing is
// written until the whole body has passed its checks.
void updateKeamanan(web::Context& c) {
    if (!checkPagePrivilege(c, kKeamananPage)) return;
    auto body = c.jsonBody();
    if (!body || !body->is_object()) {
        c.error(400, "Invalid request body");
        return;
    }
    models::Keamanan k;
    // Held wide so that the clamp runs before the value is narrowed to int. A missing field reads
    // as 0 and is raised to 1; 250 is lowered to 100.
    long long maxViolations = 0;
    try {
        k.autoblockEnabled = web::getBool(*body, "autoblock_enabled");
        maxViolations = web::optInt(*body, "max_violations").value_or(0);
        k.logoutCodeEnabled = web::getBool(*body, "logout_code_enabled");
        k.logoutCode = web::getString(*body, "logout_code");
        k.deviceRestrictionEnabled = web::getBool(*body, "device_restriction_enabled");
        k.allowedUserAgents = web::getString(*body, "allowed_user_agents");
    } catch (const web::BindError&) {
        c.error(400, "Invalid request body");
        return;
    }

    if (maxViolations < kMinViolations) maxViolations = kMinViolations;
    if (maxViolations > kMaxViolations) maxViolations = kMaxViolations;
    k.maxViolations = static_cast<int>(maxViolations);
    // Normalized before the length check, so " ab12 " is measured and stored as "AB12", 4 bytes.
    k.logoutCode = normalizeLogoutCode(k.logoutCode);
    // The length only matters while the code is in use; with the switch off, an empty or short
    // code is saved as it is.
    if (k.logoutCodeEnabled &&
        (k.logoutCode.size() < kLogoutCodeMinBytes || k.logoutCode.size() > kLogoutCodeMaxBytes)) {
        c.error(400, "Kode logout harus 4-8 karakter");
        return;
    }

    // Must be read before the upsert, which overwrites the value the later comparison needs. A
    // missing row counts as off too.
    bool wasRestricted = false;
    try {
        db::Result r = c.db->query(kStoredDeviceRestrictionSQL);
        wasRestricted = !r.empty() && r[0][0].asBool();
    } catch (const db::Error&) {
        // Counts as off.
    }

    try {
        c.db->query(kUpsertKeamananSQL, k.autoblockEnabled, k.maxViolations, k.logoutCodeEnabled, k.logoutCode,
                    k.deviceRestrictionEnabled, k.allowedUserAgents);
    } catch (const db::Error& e) {
        config::logLine(std::string("updateKeamanan error: ") + e.what());
        c.error(500, "Gagal menyimpan konfigurasi keamanan");
        return;
    }

    // Switching the restriction resets every student's login state; the
    // sessions stay and the list applies at each student's next login.
    if (k.deviceRestrictionEnabled != wasRestricted) {
        // The settings are already saved at this point, so a failed reset is only logged and the
        // reply still reports success.
        try {
            // The hold lasts to the end of this block and so spans both the table update and the
            // clearing call. If the update throws, the clearing is skipped.
            auto hold = middleware::holdActivitySync();
            c.db->query(kResetStudentLoginsSQL);
            middleware::ClearAllSiswaActivity();
            config::logLine("Device restriction changed. All student logins have been reset.");
        } catch (const db::Error& e) {
            config::logLine(std::string("Failed to reset student logins: ") + e.what());
        }
    }

    web::Json reply{{"message", "Konfigurasi keamanan berhasil disimpan"}};
    // The reply carries the values as saved, after clamping and normalizing, which may differ from
    // what the page sent.
    reply.update(models::toJson(k, true));
    c.json(200, reply);
}

void verifyLogoutCode(web::Context& c) {
    auto body = c.jsonBody();
    std::string code;
    try {
        // Thrown so that a missing body, a non-object and a field of the wrong type all end in the
        // same 400.
        if (!body || !body->is_object()) throw web::BindError("not an object");
        code = web::getString(*body, "code");
    } catch (const web::BindError&) {
        c.error(400, "Invalid request");
        return;
    }
    std::string error;
    auto k = loadKeamanan(*c.db, error);
    if (!k || !k->logoutCodeEnabled) {
        c.json(200, web::Json{{"valid", true}});
        return;
    }
    // The typed code gets the full normalization, the stored one only upper case because
    // updateKeamanan trimmed it when saving. Typing " ab12" matches a stored "AB12".
    if (normalizeLogoutCode(code) == util::upperUnicode(k->logoutCode)) {
        c.json(200, web::Json{{"valid", true}});
        return;
    }
    // A wrong code is a normal answer with status 200; the caller has to look at "valid", not at
    // the status.
    c.json(200, web::Json{{"valid", false}, {"error", "Kode logout salah"}});
}

}  // namespace
