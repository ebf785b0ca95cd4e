// Page privileges: the stored map, its merge with the defaults and the page
// check that staff writes pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kt.h"

namespace {

using kt::Json;
using Plain = nlohmann::json;  // key order does not matter when comparing maps

// The expected defaults, written out separately from the server's own, so a change there has to be
// repeated here. Key order is ignored in comparisons, but the role lists are arrays and their
// order counts.
const Plain kDefaults = Plain::parse(R"({
  "/admin/dashboard": ["admin", "guru", "operator"],
  "/admin/peserta": ["admin", "operator"],
  "/admin/level": ["admin", "operator"],
  "/admin/program": ["admin", "operator"],
  "/admin/ruang": ["admin", "operator"],
  "/admin/mapel": ["admin", "operator"],
  "/admin/users": ["admin"],
  "/admin/banksoal": ["admin", "guru"],
  "/admin/banksoal/generate": ["admin", "guru"],
  "/admin/statistik": ["admin", "guru"],
  "/admin/jadwal": ["admin", "guru", "operator"],
  "/admin/token": ["admin", "guru", "operator"],
  "/admin/monitor": ["admin", "guru", "operator"],
  "/admin/live-skor": ["admin", "guru", "operator"],
  "/admin/peserta-aktif": ["admin", "operator"],
  "/admin/ujian/reset-login": ["admin", "operator"],
  "/admin/ujian/pelanggaran": ["admin", "guru", "operator"],
  "/admin/koreksi": ["admin", "guru"],
  "/admin/jawaban": ["admin", "guru"],
  "/admin/nilai": ["admin", "guru", "operator"],
  "/admin/ledger": ["admin", "guru", "operator"],
  "/admin/kartu-peserta": ["admin", "operator"],
  "/admin/kehadiran": ["admin", "operator"],
  "/admin/berita-acara": ["admin", "operator"],
  "/admin/config/lembaga": ["admin"],
  "/admin/config/tampilan": ["admin"],
  "/admin/config/keamanan": ["admin"],
  "/admin/config/privilege": ["admin"],
  "/admin/config/backup": ["admin"],
  "/admin/config/hapus-data": ["admin"]
})");

// Creates a new account on each call and gets a token with the same email and password. The random
// part of the address lets one test create several accounts of the same role.
kt::HttpClient staffClient(const std::string& role) {
    std::string email = role + "-" + kt::randomHex(4) + "@test.local";
    kt::createStaff(kt::suite().pool(), "Staf " + role, email, "rahasia-123", role);
    auto c = kt::suite().server->client();
    c.setToken(kt::tokenFor(*kt::suite().server, email, "rahasia-123"));
    return c;
}

void expectError(const kt::HttpResponse& r, int status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.body;
    // The body is parsed only when the status is right; otherwise the raw text printed with the
    // status check tells what came back.
    if (r.status == status) {
        EXPECT_EQ(r.json()["error"], message) << r.body;
    }
}

// The stored map is a single row that the whole server shares, so these tests depend on it being
// absent at the start and must not run at the same time against one database.
class Privilege : public ::testing::Test {
protected:
    void SetUp() override { kt::suite().pool().query("DELETE FROM privilege"); }
    // Without this a map stored by the last test would go on deciding page access in other tests
    // that use the same database.
    void TearDown() override { kt::suite().pool().query("DELETE FROM privilege"); }

    // Parses the raw body as Plain so that the result compares with kDefaults whatever the key
    // order.
    static Plain merged(kt::HttpClient c) {
        auto r = c.get("/api/admin/privilege");
        EXPECT_EQ(r.status, 200);
        return Plain::parse(r.body)["config"];
    }
    // Reads the table directly and so shows what was saved before any merge. A missing row gives a
    // null value, which differs from an empty map.
    static Plain storedRow() {
        auto r = kt::suite().pool().query("SELECT config::text FROM privilege WHERE id = 1");
        return r.empty() ? Plain() : Plain::parse(r[0][0].str());
    }
    static kt::HttpResponse store(const Json& config) {
        return kt::suite().admin().put("/api/admin/privilege", Json{{"config", config}});
    }
    // Builds the expected merge key by key: a stored list replaces the default one whole, and an
    // unknown key is added. A change to "/admin/users" leaves the other 29 entries alone, and
    // adding "/admin/lain" makes 31.
    static Plain defaultsWith(const Plain& changes) {
        Plain m = kDefaults;
        for (const auto& [k, v] : changes.items()) m[k] = v;
        return m;
    }
};

TEST_F(Privilege, WithoutAStoredRowEveryRoleReadsTheDefaults) {
    // Parsing keeps one entry per key, so a page typed twice or dropped from the table above would
    // change this count.
    EXPECT_EQ(kDefaults.size(), 30u);
    EXPECT_EQ(merged(kt::suite().admin()), kDefaults);
    EXPECT_EQ(merged(staffClient("guru")), kDefaults);
    EXPECT_EQ(merged(staffClient("operator")), kDefaults);
}

// A missing "admin" goes to the front, and a list that has it keeps its order. A null list is
// treated as empty. Repeated and unknown roles are stored as sent.
TEST_F(Privilege, StoreAddsAdminWhereItIsMissing) {
    struct Case {
        const char* sent;
        const char* stored;
    };
    const Case cases[] = {
        {R"({"/admin/users": ["operator"]})", R"({"/admin/users": ["admin", "operator"]})"},
        {R"({"/admin/users": ["guru", "admin"]})", R"({"/admin/users": ["guru", "admin"]})"},
        {R"({"/admin/lain": []})", R"({"/admin/lain": ["admin"]})"},
        {R"({"/admin/lain": null})", R"({"/admin/lain": ["admin"]})"},
        {R"({"x": ["operator", "operator", "kepsek"]})", R"({"x": ["admin", "operator", "operator", "kepsek"]})"},
        {R"({})", R"({})"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.sent);
        auto r = store(Json::parse(tc.sent));
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["message"], "Konfigurasi privilege berhasil disimpan");
        Plain expected = Plain::parse(tc.stored);
        EXPECT_EQ(Plain::parse(r.body)["config"], expected);
        // The row is not cleared between the cases, so equality also shows that the keys of the
        // previous case are gone. The last case stores an empty map, which brings back the plain
        // defaults.
        EXPECT_EQ(storedRow(), expected) << "a store replaces the map whole";
        EXPECT_EQ(merged(kt::suite().admin()), defaultsWith(expected));
    }
}

// In byte order "B" (0x42) comes before "a" (0x61), and "/a" comes before the longer "/a/z".
TEST_F(Privilege, StoredMapKeysAreInByteOrder) {
    auto r = store(Json::parse(R"({"/b": ["admin"], "/a": ["admin"], "/B": ["admin"], "/a/z": ["admin"]})"));
    ASSERT_EQ(r.status, 200);
    std::vector<std::string> keys;
    // Read through Json, because Plain sorts its keys itself and would hide the order the server
    // sent. The named copy also keeps the object alive while items() refers to it.
    Json config = r.json()["config"];
    for (const auto& [k, v] : config.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"/B", "/a", "/a/z", "/b"}));
}

// The first store leaves a known row. Each role then tries to give the users page to itself alone,
// and the row must come through unchanged.
TEST_F(Privilege, OnlyAdminsStore) {
    store(Json::parse(R"({"/admin/users": ["admin"]})"));
    for (const char* role : {"guru", "operator"}) {
        auto r = staffClient(role).put("/api/admin/privilege", Json{{"config", Json{{"/admin/users", Json::array({role})}}}});
        expectError(r, 403, "Hanya admin yang bisa mengubah privilege");
    }
    EXPECT_EQ(storedRow(), Plain::parse(R"({"/admin/users": ["admin"]})"));
}

// A config that is absent or null counts as missing, as does a body that is just null. Any other
// wrong shape is invalid, and a single bad element, such as the null beside "admin", refuses the
// whole body.
TEST_F(Privilege, RefusedBodies) {
    auto admin = kt::suite().admin();
    store(Json::parse(R"({"keep": ["admin"]})"));
    struct Case {
        const char* body;
        const char* message;
    };
    const Case cases[] = {
        {"{}", "Config is required"},
        {R"({"config": null})", "Config is required"},
        {"null", "Config is required"},
        {"{\"config\": ", "Invalid request body"},
        {"[]", "Invalid request body"},
        {R"({"config": []})", "Invalid request body"},
        {R"({"config": "admin"})", "Invalid request body"},
        {R"({"config": {"/admin/users": "admin"}})", "Invalid request body"},
        {R"({"config": {"/admin/users": [1]}})", "Invalid request body"},
        {R"({"config": {"/admin/users": ["admin", null]}})", "Invalid request body"},
    };
    for (const auto& tc : cases) {
        // Sent as raw text, because a cut-off body cannot be built from a Json value.
        auto r = admin.request("PUT", "/api/admin/privilege", tc.body, {{"Content-Type", "application/json"}});
        expectError(r, 400, tc.message);
    }
    EXPECT_EQ(storedRow(), Plain::parse(R"({"keep": ["admin"]})")) << "a refused store leaves the row";
}

// The rows are written with SQL because the API refuses such maps. One bad entry discards the
// whole map: in the last case the valid list for "/admin/users" is ignored too.
TEST_F(Privilege, UnusableStoredRowsGiveTheDefaults) {
    auto& pool = kt::suite().pool();
    for (const char* stored : {"null", "\"text\"", "[1, 2]", R"({"/admin/users": "guru"})",
                               R"({"/admin/users": [1]})", R"({"/admin/users": ["guru"], "/x": {"a": 1}})"}) {
        // The first pass inserts the row and the later ones overwrite it, as only id 1 is used.
        pool.query("INSERT INTO privilege (id, config, updated_at) VALUES (1, $1::jsonb, NOW()) "
                   "ON CONFLICT (id) DO UPDATE SET config = $1::jsonb",
                   stored);
        EXPECT_EQ(merged(kt::suite().admin()), kDefaults) << stored;
    }
    // SQL NULL is a different case from the JSON null in the loop. The update needs the row that
    // the loop left behind.
    pool.query("UPDATE privilege SET config = NULL WHERE id = 1");
    EXPECT_EQ(merged(kt::suite().admin()), kDefaults);
}

TEST_F(Privilege, PageCheckFollowsTheStoredMap) {
    // This client is made before any map is stored and keeps its token throughout, so the later
    // answers show that a new map takes effect without a new login.
    auto guru = staffClient("guru");
    expectError(guru.get("/api/admin/users"), 403, "Akses ditolak");
    expectError(guru.post("/api/admin/level", Json{{"code", "L"}, {"nama", "Level"}}), 403, "Akses ditolak");

    ASSERT_EQ(store(Json::parse(R"({"/admin/users": ["admin", "guru"], "/admin/level": ["guru"]})")).status, 200);
    EXPECT_EQ(guru.get("/api/admin/users").status, 200);
    EXPECT_EQ(guru.post("/api/admin/level", Json{{"code", "L"}, {"nama", "Level"}}).status, 201);

    // Keys the store left out fall back to their defaults: operators still
    // manage rooms, teachers still do not.
    auto op = staffClient("operator");
    EXPECT_EQ(op.post("/api/admin/ruang", Json{{"code", "R-" + kt::randomHex(4)}, {"nama", "Ruang"}}).status, 201);
    expectError(guru.post("/api/admin/ruang", Json{{"code", "R-" + kt::randomHex(4)}, {"nama", "Ruang"}}), 403,
                "Akses ditolak");

    // A page whose list leaves out a role refuses it, even a default one.
    ASSERT_EQ(store(Json::parse(R"({"/admin/ruang": ["admin"]})")).status, 200);
    expectError(op.post("/api/admin/ruang", Json{{"code", "R-" + kt::randomHex(4)}, {"nama", "Ruang"}}), 403,
                "Akses ditolak");
}

// The row is inserted with SQL because a store through the API would add "admin" to the list. The
// admin passes although the list names only "guru", and the guru's 200 shows that the row is in
// force.
TEST_F(Privilege, AdminsAlwaysPass) {
    kt::suite().pool().query(
        "INSERT INTO privilege (id, config, updated_at) VALUES (1, '{\"/admin/users\": [\"guru\"]}', NOW())");
    EXPECT_EQ(kt::suite().admin().get("/api/admin/users").status, 200);
    EXPECT_EQ(staffClient("guru").get("/api/admin/users").status, 200);
}

// The default lists for level, mapel, program and ruang leave out "guru", yet reading them works;
// for level and ruang, PageCheckFollowsTheStoredMap shows the same role being refused a write.
TEST_F(Privilege, ReadsStayOpenToEveryRole) {
    auto guru = staffClient("guru");
    for (const char* path : {"/api/admin/level", "/api/admin/group", "/api/admin/mapel", "/api/admin/program",
                             "/api/admin/ruang", "/api/admin/dashboard/stats", "/api/admin/banksoal/search-guru"})
        EXPECT_EQ(guru.get(path).status, 200) << path;
}

}  // namespace
