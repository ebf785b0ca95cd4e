// Staff login and the first staff account of a fresh installation.
#include <chrono>

#include "config/console.h"
#include "config/env.h"
#include "db/pool.h"
#include "handlers/routes.h"
#include "handlers/staff_bootstrap.h"
#include "middleware/auth.h"
#include "models/user.h"
#include "util/password.h"
#include "web/bind.h"
#include "web/http.h"

namespace {
// The role filter sits in the query, so an account with another role yields no row and gets the
// same 401 as an unknown email.
constexpr const char* kLoginUserSQL =
    "SELECT id, nama, email, password_hash, role, created_at, last_login FROM users "
    "WHERE email = $1 AND role IN ('admin', 'guru', 'operator')";
constexpr const char* kTouchLastLoginSQL = "UPDATE users SET last_login = NOW() WHERE id = $1";
}  // namespace

void adminLogin(web::Context& c) {
    auto body = c.jsonBody();
    std::string email, password;
    try {
        // A missing body and a non-object body join the bad-field case, so one catch answers 400
        // for all three.
        if (!body || !body->is_object()) throw web::BindError("body");
        email = web::getString(*body, "email");
        password = web::getString(*body, "password");
    } catch (const web::BindError&) {
        c.error(400, "Invalid request body");
        return;
    }
    if (email.empty() || password.empty()) {
        c.error(400, "Email and password cannot be empty");
        return;
    }
    db::Result r;
    try {
        r = c.db->query(kLoginUserSQL, email);
    } catch (const db::Error&) {
        c.error(500, "Database error");
        return;
    }
    if (r.empty()) {
        // Status and message match those of a wrong password below, so the reply does not tell
        // whether the email exists.
        util::DummyPasswordCheck(password);
        c.error(401, "Invalid email or password");
        return;
    }
    models::User u = models::userFromRow(r[0]);
    if (!util::CheckPassword(password, u.passwordHash)) {
        c.error(401, "Invalid email or password");
        return;
    }
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // Expiry comes before issue time, both in epoch seconds: issued at 1000000, the token expires
    // at 1086400, 24 hours later. Role and name are those read at login.
    middleware::Claims claims{u.id, u.role, u.nama, now + 24 * 3600, now};
    auto token = middleware::signToken(claims);
    if (!token) {
        c.error(500, "Gagal generate token");
        return;
    }
    // The token is already signed, so a failed update still logs the user in. The user in the
    // reply carries the last_login read before this update.
    try {
        c.db->query(kTouchLastLoginSQL, u.id);
    } catch (const db::Error&) {
        // secondary write
    }
    c.json(200, web::Json{{"message", "Login successful"}, {"token", *token}, {"user", models::toJson(u)}});
}

void ensureFirstAdmin(db::Pool& pool) {
    std::string email = config::env("ADMIN_EMAIL");
    std::string password = config::env("ADMIN_PASSWORD");
    try {
        // An existing admin ends the function here, so the two environment values matter only
        // while there is none.
        auto r = pool.query("SELECT 1 FROM users WHERE role = 'admin' LIMIT 1");
        if (!r.empty()) return;
        if (email.empty() || password.empty()) {
            config::warning("Belum ada akun admin. Atur ADMIN_EMAIL dan ADMIN_PASSWORD di .env untuk membuatnya");
            return;
        }
        auto hash = util::HashPassword(password);
        if (!hash) {
            config::failure("ADMIN_PASSWORD tidak dapat dipakai (maksimal 72 byte)");
            return;
        }
        // An email already held by a non-admin account hits the conflict clause: that account
        // keeps its role and password, and zero affected rows leads to the warning below.
        auto ins = pool.query(
            "INSERT INTO users (nama, email, password_hash, role, created_at) "
            "VALUES ('Administrator', $1, $2, 'admin', NOW()) ON CONFLICT (email) DO NOTHING",
            email, *hash);
        if (ins.affected() == 0) {
            config::warning("ADMIN_EMAIL " + email + " sudah dipakai akun lain; akun admin tidak dibuat");
            return;
        }
        config::success("Akun admin pertama dibuat: " + email);
    } catch (const std::exception& e) {
        config::failure(std::string("Gagal membuat akun admin pertama: ") + e.what());
    }
}
