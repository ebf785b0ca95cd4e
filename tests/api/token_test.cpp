// The exam token pool: generation with lifetime and the 50-token cap, the list
// with its limit and sweep, toggle and delete, and the students' token check.
#include <gtest/gtest.h>

#include "exam_fixtures.h"
#include "util/token_code.h"

using fx::Json;

namespace {

// Tests here reshape the whole pool; each starts from an empty one.
class TokenPool : public ::testing::Test {
protected:
    void SetUp() override { fx::pool().query("DELETE FROM token"); }
};

// A token written directly: minutes of life left (negative: expired).
int putToken(const std::string& code, bool active, int minutesLeft, int createdMinutesAgo = 0) {
    // Both times are offsets from the database's own clock, so the test process's clock plays no
    // part. Passing -5 and 300 gives a token created five hours ago that ran out five minutes ago.
    // With active true as well, that is an expired token nothing has switched off yet.
    return fx::pool()
        .query("INSERT INTO token (token, pemakai, is_active, created_at, expired_at) "
               "VALUES ($1, 0, $2, NOW() - make_interval(mins => $3), NOW() + make_interval(mins => $4)) RETURNING id",
               code, active, createdMinutesAgo, minutesLeft)[0][0]
        .asInt();
}

int poolSize() { return fx::pool().query("SELECT COUNT(*) FROM token")[0][0].asInt(); }

bool tokenExists(int id) { return fx::pool().query("SELECT COUNT(*) FROM token WHERE id = $1", id)[0][0].asInt() == 1; }

// Subtracts two columns of the same row, so neither the time zone nor the time the request took
// enters the result.
double lifetimeSeconds(int id) {
    return fx::pool()
        .query("SELECT EXTRACT(EPOCH FROM expired_at - created_at)::float8 FROM token WHERE id = $1", id)[0][0]
        .asDouble();
}

// Writes i after the "T" as four base-30 digits, lowest first, so different numbers below 30^4
// give different codes. For 61 the indexes are 1, 2, 0, 0. A negative i would index outside the
// alphabet.
std::string code(int i) {
    std::string s = "T";
    for (int k = 0; k < 4; ++k) {
        s.push_back(util::kTokenAlphabet[i % 30]);
        i /= 30;
    }
    return s;
}

}  // namespace

TEST_F(TokenPool, GenerateGivesAFreshCodeWithItsLifetime) {
    auto admin = kt::suite().admin();
    // Bodies are raw text because one of them is not JSON at all. Only a positive number changes
    // the lifetime; a missing, zero, negative, textual or unreadable value gives 60 minutes, never
    // an error.
    struct Case {
        const char* body;  // raw request body
        double minutes;
    } cases[] = {
        {"", 60}, {"{}", 60}, {"{\"durasi_menit\": 0}", 60}, {"{\"durasi_menit\": -5}", 60},
        {"{\"durasi_menit\": \"abc\"}", 60}, {"{\"durasi_menit\": 90}", 90}, {"not json", 60},
    };
    for (const auto& tc : cases) {
        auto r = admin.postRaw("/api/admin/token/generate", tc.body, "application/json");
        ASSERT_EQ(r.status, 200) << tc.body << " " << r.body;
        auto j = r.json();
        EXPECT_EQ(j["message"], "Token berhasil dibuat");
        std::string t = j["data"]["token"];
        ASSERT_EQ(t.size(), 5u);
        for (char ch : t) EXPECT_NE(util::kTokenAlphabet.find(ch), std::string_view::npos) << t;
        int id = j["data"]["id"];
        // Five seconds of tolerance around the expected length, so 90 minutes must come out
        // between 5395 and 5405 seconds.
        EXPECT_NEAR(lifetimeSeconds(id), tc.minutes * 60, 5) << tc.body;

        // The reply's expiry is the stored wall clock with the zone's offset.
        std::string stored = fx::pool().query("SELECT to_char(expired_at, 'YYYY-MM-DD\"T\"HH24:MI:SS') FROM token "
                                              "WHERE id = $1",
                                              id)[0][0]
                                 .str();
        std::string expiry = j["data"]["expired_at"];
        // The first 19 characters are date and time down to the second, which leaves any fraction
        // and the offset out of the comparison.
        EXPECT_EQ(expiry.substr(0, 19), stored);
        EXPECT_EQ(expiry.substr(expiry.size() - 6), "+07:00") << expiry;
    }
    // The pool started empty and holds every code made in the loop, so equal counts mean that no
    // code was given twice.
    auto res = fx::pool().query("SELECT COUNT(DISTINCT token), COUNT(*) FROM token");
    auto codes = res[0];
    EXPECT_EQ(codes[0].asInt(), codes[1].asInt());
}

TEST_F(TokenPool, AFullPoolGivesUpItsOldestSpentToken) {
    auto admin = kt::suite().admin();
    // Fifty tokens aged 100 down to 51 minutes, all switched on with an hour left. None is expired
    // or inactive, so generation finds nothing it may remove.
    for (int i = 0; i < 50; ++i) putToken(code(i), true, 60, 100 - i);
    auto r = admin.post("/api/admin/token/generate", Json::object());
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(poolSize(), 51) << "no spent token: the pool grows past 50";

    // Three spent tokens, created 300, 200 and 150 minutes ago. The inactive one still has an hour
    // to live, yet it goes before the one that expired a minute ago, which fits the order of
    // creation and not the order of expiry.
    int oldestExpired = putToken(code(60), true, -5, 300);
    int inactive = putToken(code(61), false, 60, 200);
    int expired = putToken(code(62), true, -1, 150);
    ASSERT_EQ(poolSize(), 54);
    r = admin.post("/api/admin/token/generate", Json::object());
    ASSERT_EQ(r.status, 200);
    // One token added and one removed leaves 54. The pool is not cut back to 50; a request frees a
    // single place.
    EXPECT_EQ(poolSize(), 54) << "one spent token made room";
    EXPECT_FALSE(tokenExists(oldestExpired));
    EXPECT_TRUE(tokenExists(inactive));
    EXPECT_TRUE(tokenExists(expired));

    r = admin.post("/api/admin/token/generate", Json::object());
    EXPECT_FALSE(tokenExists(inactive)) << "next the oldest inactive one";
    EXPECT_TRUE(tokenExists(expired));
}

TEST_F(TokenPool, ListSweepsExpiredTokensAndHonoursTheLimit) {
    auto admin = kt::suite().admin();
    // With the two spent tokens below there are 57 rows, more than both the default page of ten
    // and the largest page of 50.
    for (int i = 0; i < 55; ++i) putToken(code(i), true, 60, 100 - i);
    int expired = putToken(code(70), true, -1, 0);
    int inactive = putToken(code(71), false, 60, 0);

    auto r = admin.get("/api/admin/token");
    ASSERT_EQ(r.status, 200);
    auto j = r.json();
    EXPECT_EQ(j["data"].size(), 10u) << "ten by default";
    EXPECT_EQ(j["stats"]["total_active"], 55);
    // The expired token and the switched-off one both count here, although the latter still has an
    // hour left.
    EXPECT_EQ(j["stats"]["total_expired"], 2);
    EXPECT_FALSE(fx::pool().query("SELECT is_active FROM token WHERE id = $1", expired)[0][0].asBool())
        << "the list switches expired tokens off";
    // Both strings are ISO times with the same offset, so comparing them as text compares them in
    // time.
    std::string newest = j["data"][0]["created_at"], next = j["data"][1]["created_at"];
    EXPECT_GE(newest, next) << "newest first";
    for (const char* key : {"id", "token", "pemakai", "is_active", "created_at", "expired_at"})
        EXPECT_TRUE(j["data"][0].contains(key)) << key;
    (void)inactive;

    // A limit above 50 is cut to 50. Text and an empty value behave like zero and give an empty
    // list, not the default ten, while a negative limit makes the request fail with 500.
    struct Case {
        const char* query;
        int status;
        size_t rows;
    } cases[] = {
        {"?limit=500", 200, 50}, {"?limit=3", 200, 3}, {"?limit=abc", 200, 0}, {"?limit=", 200, 0},
        {"?limit=-1", 500, 0},
    };
    for (const auto& tc : cases) {
        auto lr = admin.get(std::string("/api/admin/token") + tc.query);
        EXPECT_EQ(lr.status, tc.status) << tc.query;
        if (tc.status == 200)
            EXPECT_EQ(lr.json()["data"].size(), tc.rows) << tc.query;
        else
            EXPECT_EQ(lr.json()["error"], "Gagal memuat token");
    }

    auto viaExam = admin.get("/api/admin/jadwal/12345/tokens?limit=2");
    EXPECT_EQ(viaExam.status, 404) << "an exam's token list is its participants', not the pool";
}

TEST_F(TokenPool, ListTimesAreTheStoredWallClock) {
    auto admin = kt::suite().admin();
    // The times lie far in the future so that the list's sweep leaves the row alone. The offset is
    // appended without shifting the hour, 03:04:05.25 becoming 03:04:05.25+07:00, and a whole
    // second is written with no fraction.
    fx::pool().query(
        "INSERT INTO token (token, pemakai, is_active, created_at, expired_at) "
        "VALUES ('WALL1', 0, true, '2099-01-02 03:04:05.25', '2099-01-02 04:04:05')");
    auto j = admin.get("/api/admin/token?limit=1").json();
    ASSERT_EQ(j["data"].size(), 1u);
    EXPECT_EQ(j["data"][0]["created_at"], "2099-01-02T03:04:05.25+07:00");
    EXPECT_EQ(j["data"][0]["expired_at"], "2099-01-02T04:04:05+07:00");
}

TEST_F(TokenPool, ToggleAndDelete) {
    auto admin = kt::suite().admin();
    int id = putToken("ABCDE", true, 60);
    std::string path = "/api/admin/token/" + std::to_string(id);

    // Toggle flips whatever is stored, so two calls bring the token back to active, and the
    // message names the new state.
    auto r = admin.patch(path + "/toggle");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["message"], "Token berhasil dinonaktifkan");
    EXPECT_EQ(r.json()["is_active"], false);
    r = admin.patch(path + "/toggle");
    EXPECT_EQ(r.json()["message"], "Token berhasil diaktifkan");
    EXPECT_EQ(r.json()["is_active"], true);
    // An unknown id is a 500 here, while delete answers 404 for one. Clients see that difference,
    // so keep the two apart.
    r = admin.patch("/api/admin/token/999999/toggle");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"], "Gagal mengubah status token");

    r = admin.del(path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["message"], "Token berhasil dihapus");
    // The same path again: the 404 shows that the first call really removed the row.
    r = admin.del(path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "Token tidak ditemukan");
}

TEST_F(TokenPool, WritesNeedTheTokenPagePrivilege) {
    auto guru = fx::staff("guru");
    int id = putToken("PRIVA", true, 60);
    // Has to be set before the requests below, since it leaves the guru role out of those allowed
    // on the page.
    fx::PagePrivilege only("/admin/token", {"admin"});
    std::string path = "/api/admin/token/" + std::to_string(id);
    // The braces send all three requests before the loop body runs once, so the loop only inspects
    // finished replies.
    for (auto r : {guru.http.post("/api/admin/token/generate", Json::object()), guru.http.patch(path + "/toggle"),
                   guru.http.del(path)}) {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.json()["error"], "Akses ditolak");
    }
    // The token still exists and is the only one, so the delete removed nothing and generate added
    // nothing.
    EXPECT_TRUE(tokenExists(id));
    EXPECT_EQ(poolSize(), 1);
    EXPECT_EQ(guru.http.get("/api/admin/token").status, 200) << "the list stays open";
}

TEST_F(TokenPool, ValidateToken) {
    auto admin = kt::suite().admin();
    int bank = fx::bank(fx::adminID());
    Json body = fx::jadwalBody(bank);
    // Two exams on the same bank differ only in this flag, which decides whether the token is
    // looked at.
    body["use_token"] = true;
    int withToken = fx::createJadwal(admin, body);
    int withoutToken = fx::createJadwal(admin, fx::jadwalBody(bank));
    auto student = fx::siswaClient(fx::siswa());

    // One usable token and three refused for different reasons. OLD44 is both switched off and
    // expired, EXP55 is expired but still switched on, so together they show which reason is
    // reported first.
    int good = putToken("KM7PQ", true, 30);
    putToken("OFF33", false, 30);
    putToken("OLD44", false, -10);
    int stale = putToken("EXP55", true, -1);

    // Input is trimmed and its case ignored, so "  km7pq \t" finds KM7PQ. For OLD44 the
    // switched-off message wins over the expired one. EXP55 is tried once only, because the check
    // switches it off and a second try would get the other message.
    struct Case {
        Json request;
        int status;
        bool valid;
        const char* message;
    } cases[] = {
        {{{"ujian_id", withToken}, {"token", "  km7pq \t"}}, 200, true, "Token valid"},
        {{{"ujian_id", withToken}, {"token", "KM7PQ"}}, 200, true, "Token valid"},
        {{{"ujian_id", withToken}, {"token", "ZZZZZ"}}, 401, false, "Token tidak valid"},
        {{{"ujian_id", withToken}, {"token", ""}}, 401, false, "Token tidak valid"},
        {{{"ujian_id", withToken}, {"token", "OFF33"}}, 401, false, "Token sudah dinonaktifkan"},
        {{{"ujian_id", withToken}, {"token", "old44"}}, 401, false, "Token sudah dinonaktifkan"},
        {{{"ujian_id", withToken}, {"token", "EXP55"}}, 401, false, "Token sudah expired"},
        {{{"ujian_id", withoutToken}, {"token", ""}}, 200, true, "Ujian tidak memerlukan token"},
    };
    for (const auto& tc : cases) {
        auto r = student.post("/api/peserta/validate-token", tc.request);
        EXPECT_EQ(r.status, tc.status) << tc.request.dump();
        auto j = r.json();
        EXPECT_EQ(j["valid"], tc.valid) << tc.request.dump();
        EXPECT_EQ(j["message"], tc.message) << tc.request.dump();
        EXPECT_FALSE(j.contains("error")) << "a refusal is not an ended session";
    }
    // Two is the number of cases that used KM7PQ with success; the refusals and the exam without a
    // token add nothing to it.
    EXPECT_EQ(fx::pool().query("SELECT pemakai FROM token WHERE id = $1", good)[0][0].asInt(), 2)
        << "each successful check counts";
    EXPECT_FALSE(fx::pool().query("SELECT is_active FROM token WHERE id = $1", stale)[0][0].asBool())
        << "an expired token is switched off by the check";
    auto listed = admin.get("/api/admin/token?limit=50").json()["data"];
    for (const auto& t : listed)
        if (t["id"] == stale) {
            EXPECT_EQ(t["is_active"], false);
        }

    // The token is valid here, so the 404 is about the exam alone.
    auto r = student.post("/api/peserta/validate-token", Json{{"ujian_id", 999999}, {"token", "KM7PQ"}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "Ujian tidak ditemukan");
    r = student.post("/api/peserta/validate-token", Json{{"ujian_id", "x"}, {"token", "KM7PQ"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Invalid request");
    r = student.postRaw("/api/peserta/validate-token", "{", "application/json");
    EXPECT_EQ(r.status, 400);

    auto anon = kt::suite().server->client();
    r = anon.post("/api/peserta/validate-token", Json{{"ujian_id", withToken}, {"token", "KM7PQ"}});
    EXPECT_EQ(r.status, 401);
    EXPECT_TRUE(r.json().contains("error")) << "refused by the session check before the token check";
    // Still two: the unknown exam, the malformed bodies and the request without a session did not
    // use the token up.
    EXPECT_EQ(fx::pool().query("SELECT pemakai FROM token WHERE id = $1", good)[0][0].asInt(), 2);
}

TEST_F(TokenPool, ACheckJustAfterExpiryFails) {
    auto admin = kt::suite().admin();
    Json body = fx::jadwalBody(fx::bank(fx::adminID()));
    body["use_token"] = true;
    int exam = fx::createJadwal(admin, body);
    auto student = fx::siswaClient(fx::siswa());
    // Expired by one second but still switched on, so the refusal must come from comparing times
    // and not from the flag. LOCALTIMESTAMP carries no time zone, so the value is the wall clock
    // the column stores.
    int id = fx::pool()
                 .query("INSERT INTO token (token, pemakai, is_active, created_at, expired_at) "
                        "VALUES ('JUST6', 0, true, NOW() - interval '1 hour', LOCALTIMESTAMP - interval '1 second') "
                        "RETURNING id")[0][0]
                 .asInt();
    auto r = student.post("/api/peserta/validate-token", Json{{"ujian_id", exam}, {"token", "JUST6"}});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json()["message"], "Token sudah expired");
    auto list = admin.get("/api/admin/token").json()["data"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], id);
    // The check and the list both switch expired tokens off, so this holds whichever of them did
    // it.
    EXPECT_EQ(list[0]["is_active"], false);
}
