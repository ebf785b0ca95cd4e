// Opening the pool from the DB_* settings: the console lines of each
// outcome, the session zone, and that the password is never shown.
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "config/console.h"
#include "db/pool.h"
#include "config/dbinit.h"
#include "kt.h"

namespace {

// Output is compared as whole strings below, so these escape codes have to match the console's
// bytes exactly.
constexpr const char* kRed = "\033[91m";
constexpr const char* kReset = "\033[0m";

// Built on the first call and kept until the process ends, so the tests in this file share one
// database.
kt::TestDatabase& database() {
    static kt::TestDatabase d;
    return d;
}

// The colour opens after the sign and closes before the newline, so the sign itself stays
// uncoloured.
std::string redLine(const std::string& msg) {
    return std::string(" ") + config::sign::DbFail + " " + kRed + msg + kReset + "\n";
}
std::string hintLine(const std::string& msg) { return "     💡 " + msg + "\n"; }
std::string dimLine(const std::string& msg) { return "     \033[2m" + msg + kReset + "\n"; }

// A run ends with either an error text or a pool; the captured output is filled in both cases.
struct Outcome {
    std::string output;
    std::string error;  // "" on success
    std::unique_ptr<db::Pool> pool;
};

// Runs InitDB with these settings (the suite database's where not given).
Outcome initWith(std::map<std::string, std::string> env) {
    auto s = database().settings();
    // The success test connects with yet another made-up password, so the suite database has to
    // accept a password it was never given.
    std::map<std::string, std::string> all = {{"DB_HOST", s.host},     {"DB_PORT", s.port},
                                              {"DB_USER", s.user},     {"DB_PASSWORD", "pw-not-checked"},
                                              {"DB_NAME", s.dbname},   {"DB_TIMEZONE", "Asia/Jakarta"}};
    // Settings passed by the test overwrite the defaults, and keys outside the six are added as
    // they are.
    for (const auto& [k, v] : env) all[k] = v;
    for (const auto& [k, v] : all) {
        // An empty value removes the variable, which is how a test asks for a missing setting. The
        // environment belongs to the whole process and is not restored, but the six defaults are
        // written again on each call, so an earlier test's values for them do not carry over.
        if (v.empty()) ::unsetenv(k.c_str());
        else ::setenv(k.c_str(), v.c_str(), 1);
    }
    Outcome out;
    // Capture starts after database() has run, so whatever the test database prints while being
    // built stays out of the compared text.
    testing::internal::CaptureStdout();
    try {
        out.pool = config::InitDB();
    } catch (const std::exception& e) {
        // When InitDB throws, the assignment above never happens and the pool stays null.
        out.error = e.what();
    }
    // Reached on both paths, because a capture left open would make the next CaptureStdout fail.
    out.output = testing::internal::GetCapturedStdout();
    return out;
}

TEST(InitDB, MissingSettingsAreNamedInOrder) {
    struct Case {
        std::vector<std::string> empty;
        std::string names;
    };
    // The expected order is fixed, neither the order given nor alphabetical: DB_NAME with DB_HOST
    // is reported host first, while DB_PASSWORD comes before DB_NAME.
    const std::vector<Case> cases = {
        {{"DB_PASSWORD", "DB_NAME"}, "DB_PASSWORD, DB_NAME"},
        {{"DB_NAME", "DB_HOST"}, "DB_HOST, DB_NAME"},
        {{"DB_HOST", "DB_PORT", "DB_USER", "DB_PASSWORD", "DB_NAME"}, "DB_HOST, DB_PORT, DB_USER, DB_PASSWORD, DB_NAME"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> env;
        for (const auto& k : c.empty) env[k] = "";
        auto o = initWith(env);
        // The exception carries the short text; the list of names appears in the console line
        // alone.
        EXPECT_EQ(o.error, "ENV database tidak lengkap");
        EXPECT_EQ(o.output, redLine("ENV database tidak lengkap: " + c.names) +
                                hintLine("Pastikan file .env ada dan berisi konfigurasi database yang benar."));
        EXPECT_FALSE(o.pool);
    }
}

TEST(InitDB, PortThatIsNoNumber) {
    // Covers letters, a space between digits, a number above the highest port 65535, and a
    // negative one.
    for (std::string port : {"abc", "54 32", "99999", "-1"}) {
        auto o = initWith({{"DB_PORT", port}});
        // The thrown text starts in lower case and the console line with a capital, so the two are
        // checked separately.
        EXPECT_EQ(o.error, "konfigurasi DSN tidak valid: invalid port \"" + port + "\"");
        EXPECT_EQ(o.output,
                  redLine("Konfigurasi DSN tidak valid: invalid port \"" + port + "\"") +
                      hintLine("Periksa format nilai DB_HOST, DB_PORT, DB_USER, DB_PASSWORD, DB_NAME di file .env"));
    }
}

TEST(InitDB, ConnectFailuresGetTheirHint) {
    auto s = database().settings();
    // The refused-connection case holds as long as nothing starts listening on this port before
    // InitDB tries it.
    std::string closedPort = std::to_string(kt::freePort());
    struct Case {
        std::map<std::string, std::string> env;
        std::string config;  // the "Konfigurasi:" detail
        std::string hint;
    };
    // Each case changes what it needs to fail in one way and leaves the rest at the suite's
    // values, which is why the expected detail mixes both. The .invalid ending is reserved, so
    // that host name never resolves.
    const std::vector<Case> cases = {
        {{{"DB_NAME", "kt_no_such_db"}},
         s.user + "@" + s.host + ":" + s.port + "/kt_no_such_db",
         "📦 Database 'kt_no_such_db' tidak ditemukan. Buat dulu: CREATE DATABASE kt_no_such_db;"},
        // An unknown role matches the same words and gets the same hint.
        {{{"DB_USER", "kt_no_such_role"}},
         "kt_no_such_role@" + s.host + ":" + s.port + "/" + s.dbname,
         "📦 Database '" + s.dbname + "' tidak ditemukan. Buat dulu: CREATE DATABASE " + s.dbname + ";"},
        {{{"DB_PORT", closedPort}, {"DB_HOST", "127.0.0.1"}},
         s.user + "@127.0.0.1:" + closedPort + "/" + s.dbname,
         "🔌 PostgreSQL tidak berjalan atau host/port salah. Cek 127.0.0.1:" + closedPort},
        {{{"DB_HOST", "kt-no-such-host.invalid"}},
         s.user + "@kt-no-such-host.invalid:" + s.port + "/" + s.dbname,
         "🌐 Host 'kt-no-such-host.invalid' tidak ditemukan. Cek DB_HOST di .env"},
    };
    for (const auto& c : cases) {
        auto env = c.env;
        // The quotes and the space would end the value early in a key=value connection string that
        // did not escape them.
        env["DB_PASSWORD"] = "Rahasia-'x y'-123";
        auto o = initWith(env);
        ASSERT_FALSE(o.error.empty()) << c.config;
        EXPECT_FALSE(o.pool);
        // The thrown error is copied into the expected text, so the driver's own wording is not
        // pinned, just that the console repeats it.
        std::string expected = redLine("Gagal terhubung ke database PostgreSQL!") + dimLine("Konfigurasi: " + c.config) +
                               dimLine("Error: " + o.error) + hintLine(c.hint);
        EXPECT_EQ(o.output, expected);
        // The comparison above would still pass if the error itself contained the password, since
        // that error is part of the expected text. This search covers that case.
        EXPECT_EQ(o.output.find("Rahasia"), std::string::npos);
    }
}

TEST(InitDB, SuccessLineAndSessionZone) {
    auto s = database().settings();
    struct Case {
        std::string setting;  // DB_TIMEZONE
        std::string zone;     // what the sessions and the line use
    };
    // The empty setting unsets DB_TIMEZONE and expects the fallback zone; the second differs from
    // the fallback, so it shows that the setting is really used.
    for (const Case& c : {Case{"", "Asia/Jakarta"}, Case{"America/New_York", "America/New_York"}}) {
        // A password that would add options if it were spliced into a
        // connection string.
        auto o = initWith({{"DB_TIMEZONE", c.setting}, {"DB_PASSWORD", "s3cr3t' host=nowhere.invalid '"}});
        ASSERT_EQ(o.error, "") << o.output;
        // Stops the test here, because the pool is dereferenced below.
        ASSERT_TRUE(o.pool);
        EXPECT_EQ(o.output, std::string(" ") + config::sign::DbOk + " \033[92mPostgreSQL terhubung \033[2m(" + s.user +
                                "@" + s.host + ":" + s.port + "/" + s.dbname + ", tz: " + c.zone + ")" + kReset + "\n");
        EXPECT_EQ(o.output.find("s3cr3t"), std::string::npos);
        // Asks the server session itself, since the printed line alone would not prove that the
        // zone was applied.
        EXPECT_EQ(o.pool->query("SHOW TimeZone")[0][0].str(), c.zone);
        EXPECT_EQ(o.pool->query("SELECT current_database()")[0][0].str(), s.dbname);
    }
}

}  // namespace
