// Security settings: the defaults without a row, the public read without the
// logout code, clamping and code rules on save, the login reset when the
// device restriction switches, and the logout-code check.
#include <gtest/gtest.h>

#include "delivery_fixtures.h"

namespace {

using dfx::Json;

Json settingsBody(Json overrides = Json::object()) {
    Json b{{"autoblock_enabled", false},       {"max_violations", 5},           {"logout_code_enabled", false},
           {"logout_code", ""},               {"device_restriction_enabled", false}, {"allowed_user_agents", ""}};
    b.update(overrides);
    return b;
}

void dropRow() { dfx::pool().query("DELETE FROM keamanan"); }

class KeamananTest : public ::testing::Test {
protected:
    void SetUp() override { dropRow(); }
    kt::HttpClient admin = kt::suite().admin();
    kt::HttpClient anon = kt::suite().server->client();
};

TEST_F(KeamananTest, WithoutRowBothReadsAnswerTheDefaults) {
    auto pub = anon.get("/api/keamanan");
    ASSERT_EQ(pub.status, 200);
    EXPECT_EQ(pub.json(), (Json{{"autoblock_enabled", false},
                                {"max_violations", 5},
                                {"logout_code_enabled", false},
                                {"device_restriction_enabled", false},
                                {"allowed_user_agents", ""}}));
    auto staff = admin.get("/api/admin/keamanan");
    ASSERT_EQ(staff.status, 200);
    EXPECT_EQ(staff.json()["logout_code"], "");
    EXPECT_EQ(staff.json()["max_violations"], 5);
}

TEST_F(KeamananTest, NullColumnsReadAsDefaults) {
    dfx::pool().query("INSERT INTO keamanan (id) VALUES (1)");
    auto r = admin.get("/api/admin/keamanan");
    EXPECT_EQ(r.json(), (Json{{"autoblock_enabled", false},
                              {"max_violations", 5},
                              {"logout_code_enabled", false},
                              {"logout_code", ""},
                              {"device_restriction_enabled", false},
                              {"allowed_user_agents", ""}}));
}

TEST_F(KeamananTest, StaffReadNeedsAStaffToken) {
    EXPECT_EQ(anon.get("/api/admin/keamanan").status, 401);
    EXPECT_EQ(anon.put("/api/admin/keamanan", settingsBody()).status, 401);
}

TEST_F(KeamananTest, MaxViolationsIsClamped) {
    struct Case {
        Json sent;
        int stored;
    } cases[] = {{0, 1}, {-3, 1}, {nullptr, 1}, {1, 1}, {7, 7}, {100, 100}, {250, 100}};
    for (const auto& tc : cases) {
        Json body = settingsBody();
        if (tc.sent.is_null())
            body.erase("max_violations");
        else
            body["max_violations"] = tc.sent;
        auto r = admin.put("/api/admin/keamanan", body);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["max_violations"], tc.stored) << tc.sent.dump();
        EXPECT_EQ(dfx::pool().query("SELECT max_violations FROM keamanan WHERE id = 1")[0][0].asInt(), tc.stored);
    }
}

TEST_F(KeamananTest, SaveAnswersTheStoredValues) {
    auto r = admin.put("/api/admin/keamanan", settingsBody({{"autoblock_enabled", true},
                                                             {"logout_code_enabled", true},
                                                             {"logout_code", "  ab12cd \t"},
                                                             {"allowed_user_agents", "Chrome, -Edg\nFirefox"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"message", "Konfigurasi keamanan berhasil disimpan"},
                              {"autoblock_enabled", true},
                              {"max_violations", 5},
                              {"logout_code_enabled", true},
                              {"logout_code", "AB12CD"},
                              {"device_restriction_enabled", false},
                              {"allowed_user_agents", "Chrome, -Edg\nFirefox"}}));
    auto pub = anon.get("/api/keamanan").json();
    EXPECT_FALSE(pub.contains("logout_code"));
    EXPECT_EQ(pub["autoblock_enabled"], true);
    EXPECT_EQ(admin.get("/api/admin/keamanan").json()["logout_code"], "AB12CD");
}

TEST_F(KeamananTest, LogoutCodeLengthCountsBytesWhenEnabled) {
    struct Case {
        std::string code;
        bool enabled;
        int status;
        std::string stored;
    } cases[] = {
        {"abc", true, 400, ""},
        {"abcdefghi", true, 400, ""},
        {"abcd", true, 200, "ABCD"},
        {"abcdefgh", true, 200, "ABCDEFGH"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true, 200, "\xC3\x89\xC3\x89\xC3\x89\xC3\x89"},  // four two-byte letters
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true, 400, ""},
        {" abc ", false, 200, "ABC"},
        {"", false, 200, ""},
    };
    for (const auto& tc : cases) {
        dropRow();
        auto r = admin.put("/api/admin/keamanan", settingsBody({{"logout_code_enabled", tc.enabled}, {"logout_code", tc.code}}));
        ASSERT_EQ(r.status, tc.status) << tc.code << " " << r.body;
        auto row = dfx::pool().query("SELECT logout_code FROM keamanan WHERE id = 1");
        if (tc.status == 400) {
            EXPECT_EQ(r.json(), (Json{{"error", "Kode logout harus 4-8 karakter"}}));
            EXPECT_TRUE(row.empty()) << "a refused save writes nothing";
        } else {
            ASSERT_FALSE(row.empty());
            EXPECT_EQ(row[0][0].str(), tc.stored);
        }
    }
}

TEST_F(KeamananTest, RefusedSaveLeavesTheRowAsItWas) {
    ASSERT_EQ(admin.put("/api/admin/keamanan", settingsBody({{"max_violations", 9}})).status, 200);
    auto r = admin.put("/api/admin/keamanan",
                       settingsBody({{"max_violations", 3}, {"logout_code_enabled", true}, {"logout_code", "xy"}}));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(admin.get("/api/admin/keamanan").json()["max_violations"], 9);
}

TEST_F(KeamananTest, UnreadableBodyIsRefused) {
    for (const std::string& body : {std::string("{"), std::string("[]"), std::string(R"({"max_violations": "5"})"),
                                    std::string(R"({"autoblock_enabled": 1})")}) {
        auto r = admin.request("PUT", "/api/admin/keamanan", body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.json(), (Json{{"error", "Invalid request body"}})) << body;
    }
}

TEST_F(KeamananTest, SaveFollowsThePagePrivilege) {
    auto guru = kt::suite().server->client();
    std::string email = dfx::uniq("guru") + "@test.local";
    kt::createStaff(dfx::pool(), "Guru", email, "Passw0rd-guru", "guru");
    guru.setToken(kt::tokenFor(*kt::suite().server, email, "Passw0rd-guru"));
    auto r = guru.put("/api/admin/keamanan", settingsBody());
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json(), (Json{{"error", "Akses ditolak"}}));
    EXPECT_EQ(guru.get("/api/admin/keamanan").status, 200);
}

struct ActivityRow {
    bool lastActivityNull, currentActivityNull;
    std::string token;
};

ActivityRow activityOf(int siswaID) {
    auto r = dfx::pool().query("SELECT last_activity IS NULL, current_activity IS NULL, session_token FROM siswa WHERE id = $1",
                               siswaID);
    return {r[0][0].asBool(), r[0][1].asBool(), r[0][2].str()};
}

TEST_F(KeamananTest, SwitchingDeviceRestrictionResetsLoginsButKeepsSessions) {
    auto s = dfx::siswa();
    auto client = dfx::sessionOf(s.id);
    auto mark = [&] {
        dfx::pool().query("UPDATE siswa SET last_activity = NOW(), current_activity = 'exam' WHERE id = $1", s.id);
    };
    std::string token = activityOf(s.id).token;

    // Only the list changes: nothing is reset.
    mark();
    ASSERT_EQ(admin.put("/api/admin/keamanan", settingsBody({{"allowed_user_agents", "Chrome"}})).status, 200);
    EXPECT_FALSE(activityOf(s.id).lastActivityNull);

    // Switched on: activity cleared, session kept.
    ASSERT_EQ(admin.put("/api/admin/keamanan", settingsBody({{"device_restriction_enabled", true}})).status, 200);
    auto a = activityOf(s.id);
    EXPECT_TRUE(a.lastActivityNull);
    EXPECT_TRUE(a.currentActivityNull);
    EXPECT_EQ(a.token, token);
    EXPECT_EQ(client.get("/api/peserta/ujian/upcoming").status, 200) << "the session survives the reset";

    // Saved again while on: nothing is reset.
    mark();
    ASSERT_EQ(admin.put("/api/admin/keamanan", settingsBody({{"device_restriction_enabled", true}})).status, 200);
    EXPECT_FALSE(activityOf(s.id).lastActivityNull);

    // Switched off: cleared again.
    ASSERT_EQ(admin.put("/api/admin/keamanan", settingsBody()).status, 200);
    EXPECT_TRUE(activityOf(s.id).lastActivityNull);
}

TEST_F(KeamananTest, VerifyLogoutCode) {
    auto s = dfx::siswa();
    auto client = dfx::sessionOf(s.id);
    const Json ok{{"valid", true}};
    const Json wrong{{"valid", false}, {"error", "Kode logout salah"}};

    // No row: anything passes.
    auto r = client.post("/api/peserta/verify-logout-code", Json{{"code", "whatever"}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), ok);

    ASSERT_EQ(admin.put("/api/admin/keamanan",
                        settingsBody({{"logout_code_enabled", true}, {"logout_code", "Kode42"}}))
                  .status,
              200);
    struct Case {
        std::string code;
        Json reply;
    } cases[] = {{"KODE42", ok}, {"kode42", ok}, {"  kode42 ", ok}, {"KODE4", wrong}, {"", wrong}, {"KODE421", wrong}};
    for (const auto& tc : cases) {
        auto v = client.post("/api/peserta/verify-logout-code", Json{{"code", tc.code}});
        EXPECT_EQ(v.status, 200);
        EXPECT_EQ(v.json(), tc.reply) << tc.code;
    }

    // Disabled: an empty code passes.
    ASSERT_EQ(admin.put("/api/admin/keamanan", settingsBody({{"logout_code", "Kode42"}})).status, 200);
    EXPECT_EQ(client.post("/api/peserta/verify-logout-code", Json{{"code", ""}}).json(), ok);

    auto bad = client.request("POST", "/api/peserta/verify-logout-code", "nope", {{"Content-Type", "application/json"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json(), (Json{{"error", "Invalid request"}}));

    EXPECT_EQ(kt::suite().server->client().post("/api/peserta/verify-logout-code", Json{{"code", "x"}}).status, 401);
}

}  // namespace
