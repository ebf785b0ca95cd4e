// Student login: the order of its checks (block before device before
// password), the device allow-list, exact comparison of exam number and
// password, one session per student, logout and the route order.
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "delivery_fixtures.h"

namespace {

using dfx::Json;

// Builds the request by hand so that a test can choose the User-Agent; with an empty string no
// such header is added here. Each call uses a new client, so no token from an earlier login is
// carried along.
kt::HttpResponse login(const std::string& nis, const std::string& password, const std::string& userAgent = "") {
    kt::HttpClient::Headers h;
    if (!userAgent.empty()) h.emplace_back("User-Agent", userAgent);
    return kt::suite().server->client().request("POST", "/api/auth/peserta/login",
                                                 Json{{"siswa_id", nis}, {"password", password}}.dump(),
                                                 std::move(h));
}

// The settings live in the single row with id 1, so a further call replaces the earlier setting
// instead of adding a second one. An empty optional stands for a NULL list, which the tests tell
// apart from an empty text.
void restrictDevices(bool enabled, const std::optional<std::string>& list) {
    dfx::pool().query(
        "INSERT INTO keamanan (id, device_restriction_enabled, allowed_user_agents) VALUES (1, $1, $2) "
        "ON CONFLICT (id) DO UPDATE SET device_restriction_enabled = $1, allowed_user_agents = $2",
        enabled, list);
}

// The same reply is expected for an unknown exam number and for a wrong password, so it does not
// tell which of the two was wrong.
const Json kWrong{{"error", "Siswa ID atau password salah"}};
// The reply says `blocked`, yet the account itself stays active; DeviceAllowList checks the stored
// status for this.
const Json kDeviceRefused{
    {"error", "Browser atau Perangkat yang Anda gunakan tidak diizinkan. Silakan gunakan browser resmi ujian."},
    {"blocked", true},
    {"blocked_reason", "Perangkat tidak diizinkan"}};

// The samples overlap on purpose of the matching tests: this one also contains "Safari", and the
// Edge one contains all of this text plus "Edg". An entry "Chrome" alone therefore matches both,
// and only an exclusion separates them.
constexpr const char* kChrome =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
constexpr const char* kEdge =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 "
    "Edg/120.0";
constexpr const char* kFirefox = "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";
constexpr const char* kVostrel = "Mozilla/5.0 (Linux; Android 13) VostrelExamBrowser/2.1 DeviceID/abc123";

class StudentLoginTest : public ::testing::Test {
protected:
    // Removes the settings row before each test, so a restriction set by an earlier test cannot
    // refuse the logins of the next one.
    void SetUp() override { dfx::pool().query("DELETE FROM keamanan"); }
};

// Accepts only the lower-case text form: 36 characters with hyphens at indexes 8, 13, 18 and 23
// and hex digits everywhere else.
bool isUuidV4(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(s[i])) || std::isupper(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    // Index 14 is the version digit and index 19 the variant digit, which for this kind of UUID is
    // 8, 9, a or b. The length was checked above, so both indexes exist.
    return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

TEST_F(StudentLoginTest, SuccessIssuesAStoredSessionToken) {
    int g = dfx::group();
    auto s = dfx::siswa({.groupID = g, .password = "Rahasia 1"});
    auto r = login(s.nis, "Rahasia 1");
    ASSERT_EQ(r.status, 200) << r.body;
    Json body = r.json();
    EXPECT_EQ(body["message"], "Login berhasil");
    const Json& d = body["data"];
    // The keys are collected in reply order and the expected list is not alphabetical, so the
    // comparison fixes the order of the fields as well as their names.
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"token", "siswa_id", "nama", "level_id", "group_id", "program_id"}));
    EXPECT_EQ(d["siswa_id"], s.id) << "the row id, not the exam number";
    EXPECT_EQ(d["nama"], "Siswa " + s.nis);
    EXPECT_EQ(d["group_id"], g);
    EXPECT_TRUE(d["level_id"].is_null());
    EXPECT_TRUE(d["program_id"].is_null());
    std::string token = d["token"];
    EXPECT_TRUE(isUuidV4(token)) << token;
    // The token in the reply must be the very one stored for the student; the request below then
    // shows that the portal accepts it.
    EXPECT_EQ(dfx::pool().query("SELECT session_token FROM siswa WHERE id = $1", s.id)[0][0].str(), token);

    auto client = kt::suite().server->client();
    client.setToken(token);
    EXPECT_EQ(client.get("/api/peserta/ujian/upcoming").status, 200);
}

TEST_F(StudentLoginTest, ExamNumberAndPasswordCompareExactly) {
    auto s = dfx::siswa({.password = "Rahasia"});
    // This case only tests something if the fixture's exam number contains a capital letter.
    // Without one the text would be unchanged and the login would succeed.
    std::string lowerNis = s.nis;
    for (char& ch : lowerNis) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Each case differs from the valid pair in one value only: letter case, a space before or
    // after, a missing character, an empty password or an unknown number. A server that trimmed or
    // folded its input would let some of them in.
    struct Case {
        std::string nis, password;
    } cases[] = {
        {lowerNis, "Rahasia"},       {s.nis, "rahasia"},  {s.nis, "RAHASIA"}, {s.nis, "Rahasia "},
        {s.nis, " Rahasia"},         {s.nis, "Rahasi"},   {s.nis, ""},        {s.nis + " ", "Rahasia"},
        {"tidak-ada-" + s.nis, "Rahasia"},
    };
    for (const auto& tc : cases) {
        auto r = login(tc.nis, tc.password);
        EXPECT_EQ(r.status, 401) << tc.nis << " / " << tc.password;
        EXPECT_EQ(r.json(), kWrong);
    }
    // None of the failed logins may leave a token behind.
    EXPECT_TRUE(dfx::pool().query("SELECT session_token FROM siswa WHERE id = $1", s.id)[0][0].isNull());
}

TEST_F(StudentLoginTest, BlockAnswersBeforeThePassword) {
    // The wrong password "salah" gets the same reply as the right one, which shows that the block
    // is answered first. A missing reason and an empty one both fall back to the general text.
    struct Case {
        std::optional<std::string> reason;
        std::string password;
        std::string shown;
    } cases[] = {
        {std::string("Terlalu banyak pelanggaran"), "pw", "Terlalu banyak pelanggaran"},
        {std::string("Terlalu banyak pelanggaran"), "salah", "Terlalu banyak pelanggaran"},
        {std::nullopt, "pw", "Akun Anda diblokir. Hubungi administrator."},
        {std::string(""), "salah", "Akun Anda diblokir. Hubungi administrator."},
    };
    for (const auto& tc : cases) {
        auto s = dfx::siswa({.status = "blocked", .password = "pw", .blockedReason = tc.reason});
        // With a known token already stored, the last check of the loop can tell that the refused
        // login neither cleared nor replaced it.
        dfx::pool().query("UPDATE siswa SET session_token = 'lama' WHERE id = $1", s.id);
        auto r = login(s.nis, tc.password);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.json(), (Json{{"error", tc.shown}, {"blocked", true}, {"blocked_reason", tc.shown}}));
        EXPECT_EQ(dfx::pool().query("SELECT session_token FROM siswa WHERE id = $1", s.id)[0][0].str(), "lama");
    }
}

TEST_F(StudentLoginTest, BlockAnswersBeforeTheDeviceCheck) {
    // An enabled restriction with an empty list refuses every device, as the first case of
    // DeviceAllowList shows. Getting the block reason here therefore proves that the block is
    // looked at earlier.
    restrictDevices(true, "");
    auto s = dfx::siswa({.status = "blocked", .password = "pw", .blockedReason = std::string("Diblokir")});
    EXPECT_EQ(login(s.nis, "pw", kChrome).json()["error"], "Diblokir");
}

TEST_F(StudentLoginTest, DeviceAllowList) {
    // The cases fix these rules: lines are alternatives, and within a line the comma-separated
    // entries must all hold. An entry must occur in the User-Agent whatever its letter case,
    // spaces around it are ignored, and a leading minus means it must not occur. Edge fails
    // "Chrome, -Edg" through the second entry and "Firefox" on the next line, so it is refused.
    struct Case {
        std::optional<std::string> list;
        std::string userAgent;
        // Blank input has two meanings. A list that is NULL, empty or made of blank lines has no
        // rule and refuses everybody, while a line of bare commas is a rule without demands and
        // admits everybody, as does a lone minus.
        bool admitted;
    } cases[] = {
        {std::string(""), kChrome, false},
        {std::nullopt, kChrome, false},
        {std::string("\n  \n"), kChrome, false},
        {std::string(",,"), kChrome, true},
        {std::string(" , ,"), "", true},
        {std::string("Chrome, -Edg\nFirefox"), kChrome, true},
        {std::string("Chrome, -Edg\nFirefox"), kEdge, false},
        {std::string("Chrome, -Edg\nFirefox"), kFirefox, true},
        {std::string("chrome, -EDG"), kChrome, true},
        {std::string("CHROME"), kChrome, true},
        {std::string("-Edg"), kChrome, true},
        {std::string("-Edg"), kEdge, false},
        {std::string("-Edg"), "", true},
        {std::string("Chrome"), "", false},
        {std::string("-"), kChrome, true},
        {std::string("Vostrel, Android"), kVostrel, true},
        {std::string("Vostrel, iOS"), kVostrel, false},
        {std::string("Safari\n\nFirefox"), kFirefox, true},
        {std::string("  firefox  ,  linux  "), kFirefox, true},
        {std::string("Opera\nVostrel"), kChrome, false},
    };
    for (const auto& tc : cases) {
        // The list is replaced on every pass and a new student is made, so no session or setting
        // of an earlier case affects the next.
        restrictDevices(true, tc.list);
        auto s = dfx::siswa({.password = "pw"});
        auto r = login(s.nis, "pw", tc.userAgent);
        std::string label = (tc.list ? *tc.list : "<null>") + " | " + tc.userAgent;
        if (tc.admitted) {
            EXPECT_EQ(r.status, 200) << label << " " << r.body;
            // An admitted device still needs the password.
            EXPECT_EQ(login(s.nis, "salah", tc.userAgent).json(), kWrong) << label;
        } else {
            EXPECT_EQ(r.status, 403) << label;
            EXPECT_EQ(r.json(), kDeviceRefused) << label;
            // A refused device is told so even with a wrong password.
            EXPECT_EQ(login(s.nis, "salah", tc.userAgent).json(), kDeviceRefused) << label;
            EXPECT_EQ(dfx::pool().query("SELECT status FROM siswa WHERE id = $1", s.id)[0][0].str(), "active")
                << "refusing a device does not block the account";
        }
    }
}

TEST_F(StudentLoginTest, RestrictionOffOrMissingAdmitsEveryDevice) {
    auto s = dfx::siswa({.password = "pw"});
    EXPECT_EQ(login(s.nis, "pw", kEdge).status, 200) << "no settings row";
    // The list names only Firefox, so Edge would be refused if the list were applied despite the
    // switch being off. A NULL switch below has to behave like off.
    restrictDevices(false, "Firefox");
    EXPECT_EQ(login(s.nis, "pw", kEdge).status, 200);
    dfx::pool().query("UPDATE keamanan SET device_restriction_enabled = NULL WHERE id = 1");
    EXPECT_EQ(login(s.nis, "pw", kEdge).status, 200);
}

TEST_F(StudentLoginTest, ASecondLoginReplacesTheSession) {
    auto s = dfx::siswa({.password = "pw"});
    auto first = kt::suite().server->client();
    first.setToken(login(s.nis, "pw").json()["data"]["token"]);
    // The first session must work before the second login; otherwise the 401 below could have
    // another cause.
    ASSERT_EQ(first.get("/api/peserta/ujian/upcoming").status, 200);

    auto second = kt::suite().server->client();
    second.setToken(login(s.nis, "pw").json()["data"]["token"]);
    auto r = first.get("/api/peserta/ujian/upcoming");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json(), (Json{{"error", "Sesi berakhir"}, {"session_replaced", true}}));
    EXPECT_EQ(second.get("/api/peserta/ujian/upcoming").status, 200);
}

// Logins of many students at once share their token writes; each still
// gets a session of its own, a row the database refuses to write fails only
// its own login, and of one student's two logins in flight together the
// token stored is that of one of them.
TEST_F(StudentLoginTest, ConcurrentLoginsEachGetTheirOwnSession) {
    // The trigger makes the database itself refuse a token for marked students. It acts only when
    // the new row has a token, so the renaming below, done while the token is still NULL, passes.
    dfx::pool().query(
        "CREATE OR REPLACE FUNCTION refuse_marked_login() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.nama LIKE '%tolak%' AND NEW.session_token IS NOT NULL THEN RAISE EXCEPTION 'login refused'; END IF; "
        "RETURN NEW; END $$");
    dfx::pool().query("CREATE TRIGGER refuse_marked_login BEFORE UPDATE ON siswa "
                      "FOR EACH ROW EXECUTE FUNCTION refuse_marked_login()");
    struct Attempt {
        dfx::Siswa siswa;
        std::string password;
        bool refused;
        kt::HttpResponse reply;
    };
    std::vector<Attempt> attempts;
    for (int i = 0; i < 40; ++i) {
        const std::string pw = "pw" + std::to_string(i);
        auto s = dfx::siswa({.password = pw});
        // Students 3, 13, 23 and 33 are refused, and students 5, 15, 25 and 35 log in twice, which
        // makes 44 attempts for 40 students.
        const bool refused = i % 10 == 3;
        if (refused) dfx::pool().query("UPDATE siswa SET nama = 'tolak ' || nama WHERE id = $1", s.id);
        attempts.push_back({s, pw, refused, {}});
        if (i % 10 == 5) attempts.push_back({s, pw, false, {}});  // the same student twice
    }
    // Each call writes only the reply of its own element, and the vector has reached its final
    // size before the calls start, so no lock is needed.
    kt::allAtOnce(attempts.size(), [&](std::size_t i) {
        auto& a = attempts[i];
        a.reply = login(a.siswa.nis, a.password);
    });
    // Dropped before the checks, because a failing ASSERT leaves the test at once and the trigger
    // would otherwise stay in the database for later tests.
    dfx::pool().query("DROP TRIGGER refuse_marked_login ON siswa");

    // Collects the tokens per student: one for most, two for those who logged in twice.
    std::map<int, std::set<std::string>> issued;
    for (const auto& a : attempts) {
        SCOPED_TRACE(a.siswa.nis);
        if (a.refused) {
            EXPECT_EQ(a.reply.status, 500);
            EXPECT_EQ(a.reply.json(), (Json{{"error", "Gagal membuat sesi login"}}));
            // The failed write must leave the row without a token, even if other logins were
            // written together with it.
            EXPECT_TRUE(dfx::pool().query("SELECT session_token FROM siswa WHERE id = $1", a.siswa.id)[0][0].isNull());
            continue;
        }
        ASSERT_EQ(a.reply.status, 200) << a.reply.body;
        EXPECT_EQ(a.reply.json()["data"]["siswa_id"], a.siswa.id);
        issued[a.siswa.id].insert(a.reply.json()["data"]["token"].get<std::string>());
    }
    std::set<std::string> all;
    for (const auto& [id, tokens] : issued) {
        const std::string stored = dfx::pool().query("SELECT session_token FROM siswa WHERE id = $1", id)[0][0].str();
        // For two logins in flight either may be written last, so the stored token only has to be
        // one of those issued.
        EXPECT_EQ(tokens.count(stored), 1u) << id;
        all.insert(tokens.begin(), tokens.end());
    }
    // 40 students less 4 refused make 36 logins, plus the 4 second ones. A token given out twice
    // would make the set smaller.
    EXPECT_EQ(all.size(), 36u + 4u);  // every login its own token
}

TEST_F(StudentLoginTest, LogoutEndsTheSession) {
    auto s = dfx::siswa({.password = "pw"});
    auto client = kt::suite().server->client();
    client.setToken(login(s.nis, "pw").json()["data"]["token"]);
    auto r = client.post("/api/peserta/logout", Json::object());
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), (Json{{"message", "Logout berhasil"}}));
    // Logout clears the stored token, so the client, which still sends the old one, is refused on
    // the routes below.
    EXPECT_TRUE(dfx::pool().query("SELECT session_token FROM siswa WHERE id = $1", s.id)[0][0].isNull());
    for (const char* path : {"/api/peserta/ujian/available", "/api/peserta/pengumuman", "/api/peserta/jadwal"}) {
        auto after = client.get(path);
        EXPECT_EQ(after.status, 401) << path;
        EXPECT_EQ(after.json()["error"], "Sesi berakhir") << path;
    }
}

TEST_F(StudentLoginTest, UnreadableBody) {
    auto client = kt::suite().server->client();
    // Three kinds of bad input get the same 400: text that is not JSON, JSON that is not an
    // object, and an object whose exam number is a number instead of a string.
    for (const std::string& body : {std::string("{"), std::string("[1]"), std::string(R"({"siswa_id": 12, "password": "x"})")}) {
        auto r = client.request("POST", "/api/auth/peserta/login", body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.json(), (Json{{"error", "Invalid JSON"}})) << body;
    }
}

TEST_F(StudentLoginTest, PortalRoutesNeedASession) {
    auto client = kt::suite().server->client();
    auto r = client.get("/api/peserta/ujian/available");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json(), (Json{{"error", "Unauthorized: Missing token"}}));
    // The fixture gives this student a session directly, since the login route refuses blocked
    // accounts. The block must thus be checked on each portal request too, and answers 403 rather
    // than 401.
    auto blocked = dfx::siswa({.status = "blocked"});
    auto b = dfx::sessionOf(blocked.id).get("/api/peserta/ujian/available");
    EXPECT_EQ(b.status, 403);
    EXPECT_EQ(b.json(), (Json{{"error", "Account is blocked"}}));
}

TEST_F(StudentLoginTest, LiteralExamPathsComeBeforeTheExamId) {
    auto s = dfx::siswa();
    auto client = dfx::sessionOf(s.id);
    // Served by the lists, not read as exam ids.
    auto available = client.get("/api/peserta/ujian/available");
    ASSERT_EQ(available.status, 200);
    EXPECT_TRUE(available.json()["data"].is_array());
    auto upcoming = client.get("/api/peserta/ujian/upcoming");
    ASSERT_EQ(upcoming.status, 200);
    EXPECT_TRUE(upcoming.json()["data"].is_array());
    // A word that is not one of the fixed paths does reach the route with the exam id, and is
    // answered like an exam session that does not exist.
    EXPECT_EQ(client.get("/api/peserta/ujian/abc").json(), (Json{{"error", "Sesi ujian tidak ditemukan"}}));
}

}  // namespace
