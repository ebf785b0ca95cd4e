/*
 * Turns the DB_* environment values into an opened connection pool, or into console lines followed
 * by a std::runtime_error. The values are checked for presence, the application time zone is set,
 * the port is checked and only then is the pool opened; a failed check ends the run before the
 * next step. When opening fails, the error text is matched against known phrases to choose the
 * hint printed last. A .env file has to be loaded beforehand, since the settings are read from the
 * process environment alone.
 */
#include "config/dbinit.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/console.h"
#include "db/pool.h"
#include "config/env.h"
#include "config/timezone.h"

namespace config {

namespace {

constexpr const char* kRed = "\033[91m";
constexpr const char* kGreen = "\033[92m";
constexpr const char* kDim = "\033[2m";
constexpr const char* kReset = "\033[0m";

std::string lower(std::string s) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which
    // non-ASCII bytes would give where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return s;
}

void detail(const std::string& text) {
    // Five blanks, the same indent that hint uses, so details and hint line up under the failure
    // line.
    std::string s = "     ";
    s += kDim;
    s += text;
    s += kReset;
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

// The settings go to the client library as separate values, so the only
// thing left to reject is a port that is not a number.
std::optional<std::string> checkSettings(const std::string& port) {
    // The length limit keeps the number at 99999 or less, so stoi below cannot overflow. Empty
    // text or a non-digit stops the condition before stoi, which would otherwise throw or read
    // only part of the text: "54a" is refused here, "70000" by the range check.
    bool digits = !port.empty() && port.size() <= 5 &&
                  std::all_of(port.begin(), port.end(), [](unsigned char ch) { return std::isdigit(ch); });
    if (!digits || std::stoi(port) > 65535) return "invalid port \"" + port + "\"";
    return std::nullopt;
}

// Picks the advice by looking for phrases in the lowercased error text. The tests run from top to
// bottom and the first match wins, so a new phrase that overlaps an older one has to be placed
// with that in mind. Text that matches nothing gets the general hint about .env.
std::string hintFor(const std::string& error, const std::string& host, const std::string& port,
                    const std::string& user, const std::string& dbname) {
    std::string e = lower(error);
    auto has = [&](const char* s) { return e.find(s) != std::string::npos; };
    if (has("connection refused")) return fmt::format("🔌 PostgreSQL tidak berjalan atau host/port salah. Cek {}:{}", host, port);
    if (has("password authentication failed"))
        return fmt::format("🔑 Username atau password salah. Cek DB_USER ({}) dan DB_PASSWORD", user);
    if (has("does not exist"))
        return fmt::format("📦 Database '{}' tidak ditemukan. Buat dulu: CREATE DATABASE {};", dbname, dbname);
    if (has("no pg_hba.conf entry")) return "🚫 Akses ditolak oleh pg_hba.conf. Tambahkan entry untuk mengizinkan koneksi.";
    if (has("timeout") || has("context deadline exceeded"))
        return fmt::format("⏱️ Timeout >10 detik. Periksa apakah {}:{} bisa dijangkau.", host, port);
    // libpq says "could not translate host name" where other clients say "no such host".
    if (has("getaddrinfow") || has("no such host") || has("could not translate host name"))
        return fmt::format("🌐 Host '{}' tidak ditemukan. Cek DB_HOST di .env", host);
    return "Periksa konfigurasi database di .env";
}

void logDBError(const std::string& error, const std::string& host, const std::string& port, const std::string& user,
                const std::string& dbname) {
    // The red text is reset before the dimmed details, which carry their own codes. The hint comes
    // last, so the advice stands below the raw error it was derived from.
    dbLog(sign::DbFail, std::string(kRed) + "Gagal terhubung ke database PostgreSQL!" + kReset);
    detail("Konfigurasi: " + user + "@" + host + ":" + port + "/" + dbname);
    detail("Error: " + error);
    hint(hintFor(error, host, port, user, dbname));
}

}  // namespace

std::unique_ptr<db::Pool> InitDB(long long openFiles) {
    // 1. Settings.
    const std::string host = env("DB_HOST"), port = env("DB_PORT"), user = env("DB_USER"),
                      password = env("DB_PASSWORD"), dbname = env("DB_NAME");
    // Gathers the names of all absent settings before failing, so one start reports them together.
    // env gives "" for an unset variable, so unset and empty count alike; an empty password is
    // therefore refused too.
    std::vector<std::string> missing;
    for (const auto& [name, value] : {std::pair{"DB_HOST", &host}, {"DB_PORT", &port}, {"DB_USER", &user},
                                      {"DB_PASSWORD", &password}, {"DB_NAME", &dbname}})
        if (value->empty()) missing.emplace_back(name);
    if (!missing.empty()) {
        std::string names;
        // The separator is added only once names holds something: two missing values give
        // "DB_HOST, DB_PORT".
        for (const auto& n : missing) names += (names.empty() ? "" : ", ") + n;
        dbLog(sign::DbFail, std::string(kRed) + "ENV database tidak lengkap: " + names + kReset);
        hint("Pastikan file .env ada dan berisi konfigurasi database yang benar.");
        throw std::runtime_error("ENV database tidak lengkap");
    }

    // 2. Application clock; every session gets the configured name itself.
    const std::string zone = env("DB_TIMEZONE", "Asia/Jakarta");
    // This may fall back to another zone when the name cannot be loaded; the connection settings
    // below still receive the name as configured.
    setAppTimezone(zone);

    // 3. Settings the client library would refuse.
    if (auto bad = checkSettings(port)) {
        dbLog(sign::DbFail, std::string(kRed) + "Konfigurasi DSN tidak valid: " + *bad + kReset);
        hint("Periksa format nilai DB_HOST, DB_PORT, DB_USER, DB_PASSWORD, DB_NAME di file .env");
        throw std::runtime_error("konfigurasi DSN tidak valid: " + *bad);
    }

    // 4. Pool and ping, within the connect time-out.
    db::ConnectSettings s{host, port, user, password, dbname, zone, 10};
    auto pool = std::make_unique<db::Pool>(s, db::PoolLimits{});
    // Whatever standard exception open throws leaves this function as a std::runtime_error with
    // the same text, so callers handle one type.
    try {
        pool->open();
    } catch (const std::exception& e) {
        // Copied because the text is needed for the report as well as for the new exception. The
        // pool is released before anything is printed.
        std::string error = e.what();
        pool.reset();
        logDBError(error, host, port, user, dbname);
        throw std::runtime_error(error);
    }

    // 5. Success.
    dbLog(sign::DbOk, std::string(kGreen) + "PostgreSQL terhubung " + kDim + "(" + user + "@" + host + ":" + port + "/" +
                          dbname + ", tz: " + zone +
                          (openFiles > 0 ? ", batas file terbuka: " + std::to_string(openFiles) : std::string()) +
                          ")" + kReset);
    return pool;
}

}  // namespace config
