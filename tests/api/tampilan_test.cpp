#include <gtest/gtest.h>

#include "kt.h"

using kt::Json;

TEST(Tampilan, DefaultsThenStoreRules) {
    auto& s = kt::suite();
    auto pub = s.server->client();
    auto r = pub.get("/api/tampilan");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), Json::parse(R"({"color_theme":"blue","welcome_text":"","finish_text":""})"));

    auto admin = s.admin();
    struct Case {
        Json body;
        const char* theme;
        const char* welcome;
    } cases[] = {
        {Json{{"color_theme", "emerald"}, {"welcome_text", "<p>Hai</p>"}, {"finish_text", "x"}}, "emerald", "<p>Hai</p>"},
        {Json{{"color_theme", "Emerald"}, {"welcome_text", "a"}}, "blue", "a"},
        {Json{{"color_theme", "rose"}}, "rose", ""},
    };
    for (const auto& c : cases) {
        auto put = admin.put("/api/admin/tampilan", c.body);
        ASSERT_EQ(put.status, 200) << c.body;
        EXPECT_EQ(put.json()["message"], "Konfigurasi tampilan berhasil disimpan");
        EXPECT_EQ(put.json()["color_theme"], c.theme);
        auto get = pub.get("/api/tampilan").json();
        EXPECT_EQ(get["color_theme"], c.theme);
        EXPECT_EQ(get["welcome_text"], c.welcome);
    }
    EXPECT_EQ(pub.get("/api/tampilan").json()["finish_text"], "");

    auto bad = admin.postRaw("/api/admin/tampilan", "{", "application/json");
    auto badPut = admin.request("PUT", "/api/admin/tampilan", "{not json", {{"Content-Type", "application/json"}});
    EXPECT_EQ(badPut.status, 400);
    EXPECT_EQ(badPut.json()["error"], "Invalid request body");
    EXPECT_EQ(pub.get("/api/tampilan").json()["color_theme"], "rose");
    (void)bad;

    kt::createStaff(s.pool(), "Guru T", "guru-tampilan@test.local", "rahasia9", "guru");
    auto guru = s.server->client();
    guru.setToken(kt::tokenFor(*s.server, "guru-tampilan@test.local", "rahasia9"));
    auto refused = guru.put("/api/admin/tampilan", Json{{"color_theme", "slate"}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["error"], "Akses ditolak");
    EXPECT_EQ(guru.get("/api/tampilan").status, 200);
    EXPECT_EQ(pub.get("/api/tampilan").json()["color_theme"], "rose");
}
