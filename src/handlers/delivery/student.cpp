// The student portal: the student login, then the /api/peserta group with
// its session check and activity tracking, then the portal routes.
#include <optional>
#include <string>

#include "config/console.h"
#include "db/lookup_batch.h"
#include "db/pool.h"
#include "db/statement.h"
#include "exam/session_token.h"
#include "handlers/delivery/device_allowlist.h"
#include "handlers/routes.h"
#include "middleware/activity_tracker.h"
#include "middleware/auth.h"
#include "models/keamanan.h"
#include "util/password.h"
#include "web/bind.h"
#include "web/http.h"

namespace {
void loginSiswa(web::Context& c);
void logoutSiswa(web::Context& c);
}  // namespace

void RegisterStudentsRoutes(web::App& app) {
    app.post("/api/auth/peserta/login", loginSiswa);

    auto g = app.group("/api/peserta", {middleware::SiswaAuth, middleware::TrackSiswaActivity});
    RegisterStudentExamsRoutes(g);
    g.post("/logout", logoutSiswa);
    RegisterPengumumanSiswaRoutes(g);
    RegisterExamSessionRoutes(g);
    RegisterStudentResultsRoutes(g);
}

namespace {

constexpr const char* kLoginWrong = "Siswa ID atau password salah";
constexpr const char* kBlockedDefaultReason = "Akun Anda diblokir. Hubungi administrator.";
constexpr const char* kDeviceRefused =
    "Browser atau Perangkat yang Anda gunakan tidak diizinkan. Silakan gunakan browser resmi ujian.";

// Every byte compared whatever the first difference, so the time taken does
// not tell how much of a guess was right.
bool sameBytes(std::string_view a, std::string_view b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

web::Json optIntJson(const std::optional<int>& v) { return v ? web::Json(*v) : web::Json(nullptr); }

// The student with the security settings (their defaults when the row is
// missing), read in one statement.
const db::Statement kLoginSiswaSQL{"login_siswa",
                                   std::string("SELECT s.id, s.nama, s.password_plain, s.status, s.level_id, s.group_id, "
                                               "s.program_id, s.blocked_reason, ") +
                                       models::kKeamananColumns +
                                       " FROM siswa s LEFT JOIN keamanan ON keamanan.id = 1 WHERE s.siswa_id = $1"};
// The same for the exam numbers of many logins at once, each looked up
// through the index on its own.
const db::Statement kLoginSiswaBatchSQL{"login_siswa_batch",
                                        std::string("SELECT inp.n, s.*, ") + models::kKeamananColumns +
                                            " FROM unnest($1::text[]) WITH ORDINALITY AS inp(nis, n) "
                                            "CROSS JOIN LATERAL (SELECT id, nama, password_plain, status, level_id, group_id, "
                                            "program_id, blocked_reason FROM siswa WHERE siswa_id = inp.nis LIMIT 1) s "
                                            "LEFT JOIN keamanan ON keamanan.id = 1"};
const db::Statement kSetSessionTokenSQL{"login_siswa_token", "UPDATE siswa SET session_token = $1 WHERE id = $2"};

void loginSiswa(web::Context& c) {
    auto body = c.jsonBody();
    std::string nis, password;
    try {
        if (!body || !body->is_object()) throw web::BindError("not an object");
        nis = web::getString(*body, "siswa_id");
        password = web::getString(*body, "password");
    } catch (const web::BindError&) {
        c.error(400, "Invalid JSON");
        return;
    }

    db::FoundRow found;
    try {
        // Logins arriving together share the read.
        found = db::lookupShared(*c.db, kLoginSiswaBatchSQL, nis, kLoginSiswaSQL, {nis});
    } catch (const db::Error&) {
        c.error(401, kLoginWrong);
        return;
    }
    if (!found.found()) {
        c.error(401, kLoginWrong);
        return;
    }
    const db::Row row = found.row();
    const int id = row["id"].asInt();

    // A block answers before the password is looked at.
    if (row["status"].str() == "blocked") {
        std::string reason = row["blocked_reason"].str();
        if (reason.empty()) reason = kBlockedDefaultReason;
        c.json(403, web::Json{{"error", reason}, {"blocked", true}, {"blocked_reason", reason}});
        return;
    }

    const models::Keamanan k = models::keamananFromRow(row);
    if (k.deviceRestrictionEnabled && !deviceAllowed(k.allowedUserAgents, c.userAgent())) {
        c.json(403, web::Json{{"error", kDeviceRefused}, {"blocked", true}, {"blocked_reason", "Perangkat tidak diizinkan"}});
        return;
    }

    if (!sameBytes(password, row["password_plain"].view())) {
        c.error(401, kLoginWrong);
        return;
    }

    // One session per student: the new token replaces any earlier one.
    // Logins arriving together share the write; when their statement fails,
    // this login writes alone to learn why.
    const SessionTokenWrite write{id, util::newUUID()};
    std::optional<bool> written = writeSessionTokenBatched(*c.db, write);
    try {
        if (!written) written = c.db->query(kSetSessionTokenSQL, write.token, id).affected() == 1;
        if (!*written) throw db::Error("student row not found");
    } catch (const db::Error& e) {
        config::logLine("Failed to update session_token for siswa " + std::to_string(id) + ": " + e.what());
        c.error(500, "Gagal membuat sesi login");
        return;
    }
    const std::string& token = write.token;

    c.json(200, web::Json{{"message", "Login berhasil"},
                          {"data",
                           {{"token", token},
                            {"siswa_id", id},
                            {"nama", row["nama"].str()},
                            {"level_id", optIntJson(row["level_id"].optInt())},
                            {"group_id", optIntJson(row["group_id"].optInt())},
                            {"program_id", optIntJson(row["program_id"].optInt())}}}});
}

constexpr const char* kClearSessionTokenSQL = "UPDATE siswa SET session_token = NULL WHERE id = $1";

void logoutSiswa(web::Context& c) {
    const int id = c.siswaID.value_or(0);
    try {
        c.db->query(kClearSessionTokenSQL, id);
    } catch (const db::Error& e) {
        config::logLine("Failed to clear session_token for siswa " + std::to_string(id) + ": " + e.what());
        c.error(500, "Gagal logout");
        return;
    }
    c.json(200, web::Json{{"message", "Logout berhasil"}});
}

}  // namespace
