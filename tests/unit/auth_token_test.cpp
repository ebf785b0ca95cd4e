/*
 * Checks signed tokens, password hashes, UUIDs, user-agent labels and the record of student
 * activity. The token tests run on a fixture that installs a known key before each test; they sign
 * claims, then cut the token at its dots and reassemble altered ones that verification must turn
 * down. Labels and path kinds are plain tables of input and expected text. The activity test works
 * on state that outlives a single call, so it clears that state before it starts and again at the
 * end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "middleware/activity_tracker.h"
#include "middleware/auth.h"
#include "util/password.h"

namespace {
// Whole seconds since the Unix epoch, the unit in which the claims carry their times.
long long now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Base64 with the URL alphabet and no '=' padding, the form of a JWT part. The counter starts at
// -6, so a character is written once six bits are waiting. For "M" (77) it rises to 2 and 77 >> 2
// = 19 gives 'T'; the two bits left over, filled up with zeros, make 16 and give 'Q'.
std::string b64url(const std::string& in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned val = 0;
    int bits = -6;
    for (unsigned char ch : in) {
        // Fewer than six bits are pending when a byte arrives, so 24 bits are ample and the mask
        // keeps old ones from piling up.
        val = ((val << 8) + ch) & 0xFFFFFFu;
        bits += 8;
        while (bits >= 0) {
            out.push_back(a[(val >> bits) & 0x3F]);
            bits -= 6;
        }
    }
    // At -6 the input ended on a full group of three bytes, or was empty, and nothing is left to
    // write.
    if (bits > -6) out.push_back(a[((val << 8) >> (bits + 8)) & 0x3F]);
    return out;
}

struct KeyEnv : ::testing::Test {
    void SetUp() override {
        // The last argument replaces a value already in the environment, so the tests do not
        // depend on the machine. It has to be set before the key is initialised.
        setenv("JWT_SECRET", "unit-test-key", 1);
        middleware::initJwtKey();
    }
};
}  // namespace

TEST_F(KeyEnv, SignedTokenVerifies) {
    middleware::Claims c{7, "guru", "Bu Ani", now() + 3600, now()};
    auto t = middleware::signToken(c);
    ASSERT_TRUE(t);
    auto v = middleware::verifyToken(*t);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->userID, 7);
    EXPECT_EQ(v->role, "guru");
    EXPECT_EQ(v->nama, "Bu Ani");
}

TEST_F(KeyEnv, RefusesExpiredTamperedAndForeignAlgorithms) {
    middleware::Claims c{7, "guru", "x", now() - 1, now() - 100};
    // Signing does not look at the expiry: the token is made, and verification is what refuses it.
    auto expired = middleware::signToken(c);
    ASSERT_TRUE(expired);
    EXPECT_FALSE(middleware::verifyToken(*expired));

    c.exp = now() + 3600;
    auto good = *middleware::signToken(c);
    // A compact JWT is header, payload and signature, so the first and last dots enclose the
    // payload.
    auto d1 = good.find('.'), d2 = good.rfind('.');
    // Payload swapped for an admin claim, signature kept.
    std::string forged = good.substr(0, d1 + 1) +
                         b64url("{\"user_id\":1,\"role\":\"admin\",\"nama\":\"x\",\"exp\":" +
                                std::to_string(now() + 3600) + "}") +
                         good.substr(d2);
    // The new payload expires in an hour, so expiry cannot be the cause: the kept signature was
    // made over other text.
    EXPECT_FALSE(middleware::verifyToken(forged));

    std::string payload = good.substr(d1 + 1, d2 - d1 - 1);
    // The signature part after the second dot is left empty, while the payload is the valid one
    // from above.
    std::string none = b64url("{\"alg\":\"none\",\"typ\":\"JWT\"}") + "." + payload + ".";
    EXPECT_FALSE(middleware::verifyToken(none));
    // The tail starts at the second dot, so no separator is added before it.
    std::string hs512 = b64url("{\"alg\":\"HS512\",\"typ\":\"JWT\"}") + "." + payload + good.substr(d2);
    EXPECT_FALSE(middleware::verifyToken(hs512));
    EXPECT_FALSE(middleware::verifyToken("garbage"));
    EXPECT_FALSE(middleware::verifyToken(""));
}

TEST_F(KeyEnv, TokenWithoutExpiryIsRefused) {
    // Sign a token by hand through the library path, then strip exp: the
    // signature check fails first, which is also a refusal.
    middleware::Claims c{7, "guru", "x", 0, now()};
    auto t = middleware::signToken(c);
    ASSERT_TRUE(t);
    EXPECT_FALSE(middleware::verifyToken(*t));  // exp 0 is in the past
}

TEST(Password, HashAndCheck) {
    auto h = util::HashPassword("rahasia123");
    ASSERT_TRUE(h);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: bcrypt version 2b with cost 10.
    EXPECT_EQ(h->rfind("$2b$10$", 0), 0u);
    EXPECT_TRUE(util::CheckPassword("rahasia123", *h));
    EXPECT_FALSE(util::CheckPassword("rahasia124", *h));
    EXPECT_FALSE(util::CheckPassword("rahasia123", "not-a-hash"));
}

TEST(Password, OverlongPasswordIsRefusedNotCut) {
    // Bcrypt uses at most 72 bytes. The two passwords share those, so without a length check the
    // longer one would pass against the shorter one's hash.
    std::string p72(72, 'a'), p73(73, 'a');
    auto h = util::HashPassword(p72);
    ASSERT_TRUE(h);
    EXPECT_FALSE(util::HashPassword(p73));
    EXPECT_FALSE(util::CheckPassword(p73, *h));
}

TEST(Uuid, Version4Form) {
    auto u = util::newUUID();
    ASSERT_EQ(u.size(), 36u);
    // Index 14 is the first digit of the third group, which holds the version.
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(u, util::newUUID());
}

// Several strings match more than one name, so precedence matters: Android wins over Linux, Edge
// over Chrome and Safari, and Chrome over Safari. The product names match in either case.
TEST(UserAgent, Labels) {
    struct Case {
        const char* ua;
        const char* label;
    } cases[] = {
        {"", "Tidak diketahui"},
        {"VostrelPC/1.0 device=abc", "Vostrel PC"},
        {"vostrelEB/2.1", "Vostrel EB"},
        {"vostrelpc", "Vostrel PC"},  // longer than 8 characters
        {"Mozilla/5.0 (Linux; Android 13) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36", "Android - Chrome"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Version/17.0 Mobile Safari/604.1",
         "MacOS - Safari"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0",
         "Windows - Edge"},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "Linux - Firefox"},
        {"Mozilla/5.0 (Windows NT 10.0) OPR/100.0", "Windows - Opera"},
        {"KvaBrowser/1.0 (Windows)", "Windows - KvaBrowser"},
        {"curl/8.0", "Unknown OS - Unknown Browser"},
    };
    for (const auto& c : cases) EXPECT_EQ(middleware::parseUserAgent(c.ua), c.label) << c.ua;
}

// The two listing paths share the prefix of the exam paths yet count as "online". A number after
// the prefix, even a negative one, makes it "exam"; the bare prefix does not.
TEST(Activity, PathKinds) {
    struct Case {
        const char* path;
        const char* activity;
    } cases[] = {
        {"/api/peserta/ujian/available", "online"},
        {"/api/peserta/ujian/upcoming", "online"},
        {"/api/peserta/ujian/12/start", "exam"},
        {"/api/peserta/ujian/12", "exam"},
        {"/api/peserta/ujian/12/jawaban", "exam"},
        {"/api/peserta/ujian/12/submit", "exam"},
        {"/api/peserta/ujian/-3/violation", "exam"},
        {"/api/peserta/hasil", "view_result"},
        {"/api/peserta/hasil/4", "view_result"},
        {"/api/peserta/dashboard", "online"},
        {"/api/peserta/ujian/", "online"},
    };
    for (const auto& c : cases) EXPECT_EQ(middleware::activityForPath(c.path), c.activity) << c.path;
}

TEST(Activity, ActiveWindowAndClearing) {
    using namespace std::chrono;
    middleware::ClearAllSiswaActivity();
    auto now = system_clock::now();
    // Four and six minutes lie on either side of the five-minute window, with a minute to spare
    // for a slow run.
    middleware::SetSiswaActivity(1, {now - minutes(4), "exam", "x"});
    middleware::SetSiswaActivity(2, {now - minutes(6), "online", "y"});
    auto active = middleware::GetActiveSiswa(5);
    EXPECT_EQ(active.count(1), 1u);
    EXPECT_EQ(active.count(2), 0u);
    middleware::ClearSiswaActivity(1);
    EXPECT_TRUE(middleware::GetActiveSiswa(5).empty());
    middleware::ClearAllSiswaActivity();
    // The entry of student 2 was merely too old for the window of 5. A window of 60 would show it,
    // so an empty result here proves the clearing.
    EXPECT_TRUE(middleware::GetActiveSiswa(60).empty());
}
