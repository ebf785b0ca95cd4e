/*
 * Drives the display settings through HTTP: an admin client writes theme, welcome text and finish
 * text with PUT, and a client without a token reads them back from the public address. All tests
 * share the suite's server and database, where the settings sit in the tampilan row with id 1. The
 * first test expects the defaults, so it has to run before anything has written that row. The
 * other two end by deleting it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kt.h"

using kt::Json;

TEST(Tampilan, DefaultsThenStoreRules) {
    auto& s = kt::suite();
    auto pub = s.server->client();
    auto r = pub.get("/api/tampilan");
    ASSERT_EQ(r.status, 200);
    // Has to come before the first PUT: this is the reply while nothing is stored.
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
    // The cases run in order on the same row, so each PUT meets what the one before it stored.
    // "Emerald" turns into blue although emerald was stored just before, so an unknown name does
    // not keep the old theme.
    for (const auto& c : cases) {
        auto put = admin.put("/api/admin/tampilan", c.body);
        ASSERT_EQ(put.status, 200) << c.body;
        EXPECT_EQ(put.json()["message"], "Konfigurasi tampilan berhasil disimpan");
        EXPECT_EQ(put.json()["color_theme"], c.theme);
        auto get = pub.get("/api/tampilan").json();
        EXPECT_EQ(get["color_theme"], c.theme);
        EXPECT_EQ(get["welcome_text"], c.welcome);
    }
    // The first case stored "x" and the later two left finish_text out, so an absent field is
    // stored as empty text and not kept.
    EXPECT_EQ(pub.get("/api/tampilan").json()["finish_text"], "");

    auto bad = admin.postRaw("/api/admin/tampilan", "{", "application/json");
    // Sent as raw text because the body must not parse. The theme read afterwards is still rose,
    // from the last case above.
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

namespace {

struct StoredTampilan {
    std::string theme, welcome, finish;
};

// Reads the row past the API, so a test can compare what was stored with what the reply says. It
// is nullopt when the row is absent, so assert on it before dereferencing.
std::optional<StoredTampilan> storedTampilan() {
    auto r = kt::suite().pool().query("SELECT color_theme, welcome_text, finish_text FROM tampilan WHERE id = 1");
    if (r.empty()) return std::nullopt;
    return StoredTampilan{r[0][0].str(), r[0][1].str(), r[0][2].str()};
}

}  // namespace

TEST(Tampilan, EveryThemeNameIsKeptAndAnyOtherTextBecomesBlue) {
    auto admin = kt::suite().admin();
    struct Case {
        // Json and not a string, so that the last case can send null. Names match exactly: a
        // capital letter or one space before or after is enough to give blue.
        Json theme;
        const char* stored;
    } cases[] = {
        {"blue", "blue"},      {"emerald", "emerald"}, {"violet", "violet"}, {"rose", "rose"},
        {"amber", "amber"},    {"cyan", "cyan"},       {"slate", "slate"},   {"BLUE", "blue"},
        {"Slate", "blue"},     {" rose", "blue"},      {"cyan ", "blue"},    {"red", "blue"},
        {"", "blue"},          {nullptr, "blue"},
    };
    // A non-default start shows that "blue" is written, not merely left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme.dump());
        ASSERT_EQ(admin.put("/api/admin/tampilan", Json{{"color_theme", "amber"}}).status, 200);
        auto r = admin.put("/api/admin/tampilan",
                           Json{{"color_theme", c.theme}, {"welcome_text", "<b>w</b>"}, {"finish_text", " f "}});
        ASSERT_EQ(r.status, 200) << r.body;
        // Compares the whole object, so an extra or missing key fails too.
        EXPECT_EQ(r.json(), (Json{{"message", "Konfigurasi tampilan berhasil disimpan"},
                                  {"color_theme", c.stored},
                                  {"welcome_text", "<b>w</b>"},
                                  {"finish_text", " f "}}));
        auto row = storedTampilan();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->theme, c.stored);
        EXPECT_EQ(row->welcome, "<b>w</b>");
        EXPECT_EQ(row->finish, " f ") << "texts are stored as sent";
    }
    kt::suite().pool().query("DELETE FROM tampilan WHERE id = 1");
}

TEST(Tampilan, RefusedStoresChangeNothing) {
    auto& s = kt::suite();
    auto admin = s.admin();
    // Neither value is a default or a fallback, so a refused request that stored anything, even
    // blue or an empty text, would show in the row check at the end.
    ASSERT_EQ(admin.put("/api/admin/tampilan", Json{{"color_theme", "violet"}, {"welcome_text", "tetap"}}).status, 200);

    // The object case carries a valid theme beside the bad field: if fields were applied one by
    // one, rose would be left in the row.
    struct Case {
        const char* name;
        std::string body;
    } bodies[] = {
        {"a list", "[]"},
        {"theme as a number", R"({"color_theme": 3})"},
        {"welcome as an object", R"({"color_theme": "rose", "welcome_text": {}})"},
        {"finish as a list", R"({"finish_text": ["x"]})"},
    };
    for (const auto& b : bodies) {
        SCOPED_TRACE(b.name);
        auto r = admin.request("PUT", "/api/admin/tampilan", b.body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(r.json(), Json::parse(R"({"error":"Invalid request body"})"));
    }

    // The default privilege map keeps the page to admins.
    for (const char* role : {"guru", "operator"}) {
        SCOPED_TRACE(role);
        const std::string email = std::string("tampilan-") + role + "@test.local";
        kt::createStaff(s.pool(), std::string("Staf ") + role, email, "rahasia9", role);
        auto staff = s.server->client();
        staff.setToken(kt::tokenFor(*s.server, email, "rahasia9"));
        // The body is one an admin could store, so the 403 comes from the role alone.
        auto r = staff.put("/api/admin/tampilan", Json{{"color_theme", "slate"}, {"welcome_text", "x"}});
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.json(), Json::parse(R"({"error":"Akses ditolak"})"));
        EXPECT_EQ(staff.get("/api/tampilan").status, 200);
    }

    // One look at the row after both loops covers all the refusals, since none of the refused
    // bodies carries the values stored at the start.
    auto row = storedTampilan();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->theme, "violet");
    EXPECT_EQ(row->welcome, "tetap");
    kt::suite().pool().query("DELETE FROM tampilan WHERE id = 1");
}
