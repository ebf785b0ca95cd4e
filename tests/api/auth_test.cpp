// Staff login, the staff token check, the student session check and the
// activity tracker, against the real server and database.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "handlers/audit_log.h"
#include "kt.h"
#include "middleware/activity_tracker.h"
#include "middleware/auth.h"

using kt::Json;

namespace {
// Each test reaches the server, the pool and the database settings through this one shared object.
// The tests therefore give their accounts, student numbers and tokens names of their own, so that
// rows made by one do not collide with another's.
kt::Suite& S() { return kt::suite(); }

// Writes the session token straight into the row, so a test can act as this student with "Bearer "
// plus the token, without a student login. The id comes from the database and is what the activity
// tracker uses as its key.
int insertStudent(const std::string& nis, const std::string& status, const std::string& token) {
    auto r = S().pool().query(
        "INSERT INTO siswa (siswa_id, nama, password_plain, status, session_token, created_at, updated_at) "
        "VALUES ($1, $2, 'pw', $3, $4, NOW(), NOW()) RETURNING id",
        nis, "Siswa " + nis, status, token);
    return r[0][0].asInt();
}
}  // namespace

// Malformed bodies and wrong field types give 400 with one message, blank or absent fields give
// 400 with another, and well-formed but wrong credentials give 401. The unknown address, the wrong
// password and the upper-case address share one answer, so a caller cannot tell which part was
// wrong.
TEST(StaffLogin, RefusesBadInput) {
    auto c = S().server->client();
    // Nothing but brackets, nested far deeper than any request needs.
    const std::string deep =
        "{\"email\":" + std::string(200000, '[') + std::string(200000, ']') + ",\"password\":\"x\"}";
    struct Case {
        std::string body;
        int status;
        const char* error;
    } cases[] = {
        {deep, 400, "Invalid request body"},
        {"not json", 400, "Invalid request body"},
        {"{\"email\": 5, \"password\": \"x\"}", 400, "Invalid request body"},
        {"{\"email\": \"\", \"password\": \"x\"}", 400, "Email and password cannot be empty"},
        {"{\"email\": \"a@b\"}", 400, "Email and password cannot be empty"},
        {"{\"email\": \"nobody@test.local\", \"password\": \"x\"}", 401, "Invalid email or password"},
        {"{\"email\": \"admin@test.local\", \"password\": \"wrong\"}", 401, "Invalid email or password"},
        {"{\"email\": \"ADMIN@test.local\", \"password\": \"Adm1n-test-pass\"}", 401, "Invalid email or password"},
    };
    for (const auto& cs : cases) {
        // The body is sent as raw text because several cases are not valid JSON and could not be
        // built as a Json value.
        auto r = c.postRaw("/api/auth/admin/login", cs.body, "application/json");
        // The failure message is cut to 60 characters, since the nested case alone is over 400,000
        // characters long.
        EXPECT_EQ(r.status, cs.status) << cs.body.substr(0, 60);
        EXPECT_EQ(r.json()["error"], cs.error) << cs.body.substr(0, 60);
    }
}

// The account exists and the password is right, so the 401 can come only from the stored role.
TEST(StaffLogin, RoleOutsideTheThreeCannotLogIn) {
    kt::createStaff(S().pool(), "X", "siswa-role@test.local", "pw123456", "siswa");
    auto r = S().server->client().post("/api/auth/admin/login",
                                       Json{{"email", "siswa-role@test.local"}, {"password", "pw123456"}});
    EXPECT_EQ(r.status, 401);
}

// Logs in twice with the same account. The first login has no earlier one to report but stores its
// own time, which is what makes last_login appear in the second answer.
TEST(StaffLogin, SuccessCarriesClaimsAndPreviousLastLogin) {
    int id = kt::createStaff(S().pool(), "Bu Guru", "guru1@test.local", "rahasia1", "guru");
    auto c = S().server->client();
    auto first = c.post("/api/auth/admin/login", Json{{"email", "guru1@test.local"}, {"password", "rahasia1"}});
    ASSERT_EQ(first.status, 200);
    auto j = first.json();
    EXPECT_EQ(j["message"], "Login successful");
    EXPECT_EQ(j["user"]["id"], id);
    EXPECT_EQ(j["user"]["role"], "guru");
    EXPECT_EQ(j["user"]["nama"], "Bu Guru");
    // For an account that has not logged in before, the field is left out rather than sent as
    // null.
    EXPECT_FALSE(j["user"].contains("last_login"));
    EXPECT_FALSE(j["user"].contains("password_hash"));
    auto claims = middleware::Claims{};
    (void)claims;

    auto second = c.post("/api/auth/admin/login", Json{{"email", "guru1@test.local"}, {"password", "rahasia1"}});
    ASSERT_EQ(second.status, 200);
    auto j2 = second.json();
    // An ASSERT, because the rest of the test goes on to read this second answer. Only the
    // presence of the field is checked, not its value.
    ASSERT_TRUE(j2["user"].contains("last_login"));
    auto stored = S().pool().query("SELECT last_login IS NOT NULL FROM users WHERE id = $1", id);
    EXPECT_TRUE(stored[0][0].asBool());

    // The token's expiry is 24 hours after issue.
    std::string token = j2["token"];
    // A token is three parts joined by dots, and the payload is the middle one. For "aa.bbb.cc"
    // the dots are at 2 and 6, so the substring starts at 3 and is 6 - 2 - 1 = 3 characters long.
    auto dot1 = token.find('.');
    auto dot2 = token.rfind('.');
    std::string p = token.substr(dot1 + 1, dot2 - dot1 - 1);
    while (p.size() % 4) p += '=';
    // The URL form of base64 writes '-' and '_' where the standard alphabet has '+' and '/'. They
    // are mapped back so that one lookup string serves for decoding.
    for (auto& ch : p) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
    // The position of a character in this string is its six-bit value: 'A' is 0 and '/' is 63.
    static const std::string a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string dec;
    unsigned val = 0;
    // Holds how many bits are waiting beyond one whole byte, so it starts at -8. Over four
    // characters it goes to -2, then 4, 2 and 0. The last three each release a byte and take 8
    // off, which ends at -8 again: four characters in, three bytes out.
    int bits = -8;
    for (char ch : p) {
        // Padding carries no data, and looking it up in the alphabet would give npos instead of a
        // six-bit value.
        if (ch == '=') break;
        // The mask drops bits that have already been written out. At most 12 bits are needed at
        // once, so 24 leave ample room and the shift cannot overflow.
        val = ((val << 6) + static_cast<unsigned>(a.find(ch))) & 0xFFFFFFu;
        bits += 6;
        if (bits >= 0) {
            // The shift leaves out the low bits, which belong to the next byte.
            dec.push_back(static_cast<char>((val >> bits) & 0xFF));
            bits -= 8;
        }
    }
    auto payload = Json::parse(dec);
    // Both claims count seconds, so the difference must be exactly 86,400.
    EXPECT_EQ(payload["exp"].get<long long>() - payload["iat"].get<long long>(), 24 * 3600);
    EXPECT_EQ(payload["user_id"], id);
    EXPECT_EQ(payload["role"], "guru");
}

// Separates a header that yields no token from one whose token fails the check; the two have
// different messages. The scheme is case-sensitive and must be followed by a space and a token.
TEST(AdminAuth, HeaderForms) {
    auto c = S().server->client();
    // A working token, so the "bearer" case fails for its lower-case scheme alone and the last
    // case for the added "x" alone.
    std::string good = S().server->adminToken();
    struct Case {
        std::string header;
        int status;
        const char* error;
    } cases[] = {
        {"", 401, "Token tidak ditemukan"},
        {"Bearer", 401, "Token tidak ditemukan"},
        {"bearer " + good, 401, "Token tidak ditemukan"},
        {"Basic abc", 401, "Token tidak ditemukan"},
        {"Bearer garbage", 401, "Token tidak valid atau sudah expired"},
        {"Bearer " + good + "x", 401, "Token tidak valid atau sudah expired"},
    };
    for (const auto& cs : cases) {
        kt::HttpClient::Headers h;
        // An empty string in the table stands for sending no Authorization header at all, not for
        // an empty one.
        if (!cs.header.empty()) h.push_back({"Authorization", cs.header});
        auto r = c.get("/api/admin/privilege", h);
        EXPECT_EQ(r.status, cs.status) << cs.header;
        EXPECT_EQ(r.json()["error"], cs.error) << cs.header;
    }
    // The same token in the right form is accepted, which shows that the refusals above come from
    // the header and not from the token.
    auto ok = c.get("/api/admin/privilege", {{"Authorization", "Bearer " + good}});
    EXPECT_EQ(ok.status, 200);
}

// The token check answers before routing does: without a token, an unknown path under /api/admin
// gives 401 and not 404.
TEST(AdminAuth, AnswersEvenWhereNoRouteMatches) {
    auto r = S().server->client().get("/api/admin/no-such-route");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json()["error"], "Token tidak ditemukan");
}

// One token is used before and after its user's row is deleted. Its signature and expiry do not
// change in between, so the second answer shows that the check looks the user up again for the
// request.
TEST(AdminAuth, DeletedUserLosesAccessAtOnce) {
    kt::createStaff(S().pool(), "Tmp", "tmp@test.local", "rahasia2", "guru");
    std::string t = kt::tokenFor(*S().server, "tmp@test.local", "rahasia2");
    // Without a token the later 401 would prove nothing, so the test stops here.
    ASSERT_FALSE(t.empty());
    auto c = S().server->client();
    c.setToken(t);
    EXPECT_EQ(c.get("/api/admin/privilege").status, 200);
    S().pool().query("DELETE FROM users WHERE email = 'tmp@test.local'");
    auto r = c.get("/api/admin/privilege");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json()["error"], "Token tidak valid atau sudah expired");
}

TEST(AdminAuth, OperatorGroupsComeFromTheDatabase) {
    // A role change applies at once: the row decides, not the token.
    int id = kt::createStaff(S().pool(), "Op", "op@test.local", "rahasia3", "operator");
    // This token is issued while the role is operator and is kept for both requests below.
    std::string t = kt::tokenFor(*S().server, "op@test.local", "rahasia3");
    auto c = S().server->client();
    c.setToken(t);
    // Privilege changes are admin-only: the operator is refused...
    auto r = c.put("/api/admin/privilege", Json{{"config", Json::object()}});
    // 403 and not 401: the caller is known but not permitted.
    EXPECT_EQ(r.status, 403);
    // ...until promoted, without logging in again.
    S().pool().query("UPDATE users SET role = 'admin' WHERE id = $1", id);
    r = c.put("/api/admin/privilege", Json{{"config", Json::object()}});
    EXPECT_EQ(r.status, 200);
    // Sets the role back so that the test leaves no extra admin account behind.
    S().pool().query("UPDATE users SET role = 'operator' WHERE id = $1", id);
}

// The session token is matched against the siswa rows. An unknown token gives 401, a known one on
// a blocked account gives 403, and a bad header is refused with messages of its own.
TEST(SiswaAuth, HeaderFormsAndStatus) {
    insertStudent("A-001", "active", "tok-active-1");
    insertStudent("A-002", "blocked", "tok-blocked-1");
    insertStudent("A-003", "whatever", "tok-other-1");
    auto c = S().server->client();
    // The first row sends no header. The second holds a valid token after two spaces and is still
    // refused for its form. A lone "Bearer" counts as bad form here, whereas the staff check
    // reports it as a token not found.
    struct Case {
        std::string header;
        int status;
        const char* error;
    } cases[] = {
        {"", 401, "Unauthorized: Missing token"},
        {"Bearer  tok-active-1", 401, "Unauthorized: Invalid token format"},
        {"Token tok-active-1", 401, "Unauthorized: Invalid token format"},
        {"Bearer", 401, "Unauthorized: Invalid token format"},
        {"Bearer unknown", 401, "Sesi berakhir"},
        {"Bearer tok-blocked-1", 403, "Account is blocked"},
    };
    for (const auto& cs : cases) {
        kt::HttpClient::Headers h;
        if (!cs.header.empty()) h.push_back({"Authorization", cs.header});
        // The path has no route, so a 401 or 403 must come from the session check that runs before
        // routing.
        auto r = c.get("/api/peserta/no-such-route", h);
        EXPECT_EQ(r.status, cs.status) << cs.header;
        EXPECT_EQ(r.json()["error"], cs.error) << cs.header;
        // Made into a std::string so that == compares the text and not two pointers. The flag is
        // expected just for a token that matches no student.
        if (std::string(cs.error) == "Sesi berakhir") {
            EXPECT_EQ(r.json()["session_replaced"], true);
        }
    }
    // Any status but "blocked" is admitted (the route itself then answers 404).
    for (const char* tok : {"tok-active-1", "tok-other-1"}) {
        auto r = c.get("/api/peserta/no-such-route", {{"Authorization", std::string("Bearer ") + tok}});
        EXPECT_EQ(r.status, 404) << tok;
    }
}

TEST(ActivityTracker, RecordsWhatTheStudentDoesAndSyncs) {
    int id = insertStudent("A-010", "active", "tok-act-10");
    auto c = S().server->client();
    kt::HttpClient::Headers h = {{"Authorization", "Bearer tok-act-10"},
                                 {"User-Agent", "Mozilla/5.0 (Windows NT 10.0) Chrome/120 Safari/537.36"}};
    c.get("/api/peserta/ujian/12/start", h);
    // The tracker runs inside the server process; its sync task writes the
    // database every 30 seconds. Here the same code runs in-process against
    // the suite database to check the write itself.
    middleware::ClearAllSiswaActivity();
    // Stamped with the present time, so this entry is well inside the ten-minute limit and must be
    // written and kept.
    middleware::SetSiswaActivity(id, {std::chrono::system_clock::now(), "exam", "Windows - Chrome"});
    // Eleven minutes old, one past the limit. The shifted id keeps this entry apart from the fresh
    // one, so the two outcomes can be told apart below.
    middleware::SetSiswaActivity(id + 100000, {std::chrono::system_clock::now() - std::chrono::minutes(11),
                                               "online", "x"});
    middleware::syncActivityToDB(S().pool());
    auto r = S().pool().query("SELECT current_activity, last_activity IS NOT NULL FROM siswa WHERE id = $1", id);
    EXPECT_EQ(r[0][0].str(), "exam");
    EXPECT_TRUE(r[0][1].asBool());
    // Entries idle over ten minutes are dropped by the sync.
    auto active = middleware::GetActiveSiswa(60);
    // The sync writes a fresh entry without removing it from the cache, so the student still
    // counts as active afterwards.
    EXPECT_EQ(active.count(id), 1u);
    EXPECT_EQ(active.count(id + 100000), 0u);
}

// The sync writes many students in one statement; a row the database
// refuses keeps only its own old value, the others are still written.
TEST(ActivityTracker, ARefusedRowKeepsOnlyItsOwnOldValue) {
    std::vector<int> ids;
    // Makes A-020 to A-024. Index 2 is A-022, the row the trigger below refuses.
    for (int i = 0; i < 5; ++i) ids.push_back(insertStudent("A-02" + std::to_string(i), "active", "tok-act-2" + std::to_string(i)));
    // An exception raised in a trigger undoes the whole statement, not just one row. The other
    // four can therefore be stored only if the sync recovers from the failed statement and writes
    // them apart from the refused one.
    S().pool().query(
        "CREATE OR REPLACE FUNCTION refuse_activity() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.current_activity = 'exam' AND NEW.siswa_id = 'A-022' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$");
    S().pool().query("CREATE TRIGGER refuse_activity BEFORE UPDATE ON siswa FOR EACH ROW EXECUTE FUNCTION refuse_activity()");
    // Leaves just the five entries of this test in the cache, so no student from an earlier test
    // joins the write.
    middleware::ClearAllSiswaActivity();
    for (int id : ids) middleware::SetSiswaActivity(id, {std::chrono::system_clock::now(), "exam", "x"});
    middleware::syncActivityToDB(S().pool());
    // Dropped before the checks, so that a failed expectation cannot leave the trigger in place
    // for later tests.
    S().pool().query("DROP TRIGGER refuse_activity ON siswa");
    for (int i = 0; i < 5; ++i) {
        auto r = S().pool().query("SELECT current_activity FROM siswa WHERE id = $1", ids[static_cast<std::size_t>(i)]);
        // A-022 never had an activity stored, so its old value is NULL.
        if (i == 2) EXPECT_TRUE(r[0][0].isNull());
        else EXPECT_EQ(r[0][0].str(), "exam") << i;
    }
}

// A login reset clears the database columns and then the cache entry while
// holding the sync lock. A sync pass running beside it either writes before
// the reset or finds the entry gone; it never writes the old activity back.
TEST(ActivityTracker, ASyncPassBesideALoginResetNeverWritesTheOldActivityBack) {
    int id = insertStudent("A-011", "active", "tok-act-11");
    // Which side gets the lock first is up to the scheduler, so the race is repeated to let both
    // orders occur.
    for (int round = 0; round < 200; ++round) {
        // The entry is set again each round, because the reset removes it and the pass would
        // otherwise have nothing to write.
        middleware::SetSiswaActivity(id, {std::chrono::system_clock::now(), "exam", "x"});
        std::thread pass([] { middleware::syncActivityToDB(S().pool()); });
        {
            // The lock lasts until the end of this block, which must close before the join: a pass
            // waiting for the lock could otherwise never finish. Without the lock, a pass that had
            // already read the entry could write "exam" after the UPDATE.
            auto hold = middleware::holdActivitySync();
            S().pool().query("UPDATE siswa SET last_activity = NULL, current_activity = NULL WHERE id = $1", id);
            middleware::ClearSiswaActivity(id);
        }
        // The row is read only once the pass has ended, so a late write cannot slip past the
        // check.
        pass.join();
        auto r = S().pool().query("SELECT last_activity IS NULL AND current_activity IS NULL FROM siswa WHERE id = $1",
                                  id);
        ASSERT_TRUE(r[0][0].asBool()) << "round " << round;
    }
}

TEST(AuditLog, SortedDetailsAndIgnoredFailures) {
    int uid = kt::createStaff(S().pool(), "Aud", "aud@test.local", "rahasia4", "guru");
    // The keys are out of order at both levels, so sorting just the outer object would not be
    // enough.
    insertAuditLog(S().pool(), uid, "create_soal", "soal", 42, Json{{"zeta", 1}, {"alpha", Json{{"b", 2}, {"a", 1}}}},
                   "10.0.0.1");
    insertAuditLog(S().pool(), uid, "update_soal", "soal", 43, Json::object(), "10.0.0.1");
    auto r = S().pool().query(
        "SELECT details::text, ip_address, resource_id FROM audit_logs WHERE user_id = $1 ORDER BY id", uid);
    ASSERT_EQ(r.size(), 2);
    // Compared as parsed values, so spacing in the stored text does not matter. The order of keys
    // is checked on sortedJson below.
    EXPECT_EQ(nlohmann::json::parse(r[0][0].str()), nlohmann::json::parse("{\"alpha\":{\"a\":1,\"b\":2},\"zeta\":1}"));
    EXPECT_EQ(r[1][0].str(), "{}");
    EXPECT_EQ(sortedJson(Json{{"b", 1}, {"a", Json{{"d", 1}, {"c", 2}}}}), "{\"a\":{\"c\":2,\"d\":1},\"b\":1}");
    // A failing insert (no such table) never reaches the caller.
    db::ConnectSettings bad = S().database.settings();
    bad.dbname = "no_such_database_kt";
    db::PoolLimits lim;
    // No connection is asked for in advance, so that the failure arises inside insertAuditLog,
    // where the test expects it to be swallowed.
    lim.minConns = 0;
    // Bounds how long the test waits for a connection that cannot be made.
    lim.acquireTimeout = std::chrono::seconds(2);
    db::Pool broken(bad, lim);
    EXPECT_NO_THROW(insertAuditLog(broken, uid, "x", "soal", 1, Json::object(), ""));
}
