// Deletion by sections over the API: the implied sections and their tables,
// the rows the cascading keys take along, the all-or-nothing transaction,
// access and request errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bank_fixtures.h"

namespace {

using bfx::Json;

// Every table a deletion can touch, directly or through a cascading key.
constexpr const char* kTables[] = {
    "jawaban_ujian", "peserta_ujian", "ujian_group",     "ujian",           "bank_soal_collaborators",
    "soal",          "bank_soal",     "siswa",           "groups",          "levels",
    "programs",      "mapel",         "ruang",           "operator_groups", "jadwal_collaborators",
    "soal_anulir",   "violation_log", "vostrel_sessions",
};

long long countOf(const std::string& table) { return bfx::pool().query("SELECT COUNT(*) FROM " + table)[0][0].asInt64(); }

std::map<std::string, long long> counts() {
    std::map<std::string, long long> out;
    for (const char* t : kTables) out[t] = countOf(t);
    return out;
}

int one(const std::string& sql) { return bfx::pool().query(sql)[0][0].asInt(); }

// Empties every table of the list (children first), then writes one world:
// two levels, groups and students, a room, a bank with two questions, an exam
// for a group with a co-owner, an annulment, attempts, answers, violations,
// device sessions and an operator's group.
void seed() {
    auto& p = bfx::pool();
    p.query("TRUNCATE jawaban_ujian, peserta_ujian, violation_log, vostrel_sessions, soal_anulir, ujian_group, "
            "jadwal_collaborators, ujian, bank_soal_collaborators, soal, bank_soal, operator_groups, siswa, groups, "
            "levels, programs, mapel, ruang");
    const std::string tag = kt::randomHex(4);
    const int level = one("INSERT INTO levels (code, nama) VALUES ('L" + tag + "', 'X') RETURNING id");
    one("INSERT INTO levels (code, nama) VALUES ('M" + tag + "', 'XI') RETURNING id");
    const int group = p.query("INSERT INTO groups (level_id, code, nama) VALUES ($1, $2, 'X-1') RETURNING id", level,
                              "G" + tag)[0][0].asInt();
    p.query("INSERT INTO groups (level_id, code, nama) VALUES ($1, $2, 'X-2')", level, "H" + tag);
    const int program = one("INSERT INTO programs (code, nama) VALUES ('P" + tag + "', 'IPA') RETURNING id");
    p.query("INSERT INTO mapel (code, nama, program_id) VALUES ($1, 'Fisika', $2)", "M" + tag, program);
    const int ruang = p.query("INSERT INTO ruang (code, nama) VALUES ($1, 'Lab') RETURNING id", "R" + tag)[0][0].asInt();
    const int op = kt::createStaff(p, "Operator", bfx::uniq("op") + "@test.local", "Passw0rd-op", "operator");
    p.query("INSERT INTO operator_groups (user_id, group_id) VALUES ($1, $2)", op, group);
    int siswa[2];
    for (int i = 0; i < 2; ++i)
        siswa[i] = p.query("INSERT INTO siswa (siswa_id, nama, password_plain, level_id, group_id, ruang_id, status) "
                           "VALUES ($1, 'S', 'pw', $2, $3, $4, 'active') RETURNING id",
                           bfx::uniq("NIS"), level, group, ruang)[0][0].asInt();
    const int bank = bfx::bank(op);
    bfx::share(bank, op);
    const int soal1 = bfx::soal(bank), soal2 = bfx::soal(bank);
    const int ujian = bfx::ujian(bank, op);
    p.query("INSERT INTO ujian_group (ujian_id, group_id) VALUES ($1, $2)", ujian, group);
    p.query("INSERT INTO jadwal_collaborators (jadwal_id, user_id) VALUES ($1, $2)", ujian, op);
    p.query("INSERT INTO soal_anulir (ujian_id, soal_id, alasan, created_by) VALUES ($1, $2, 'ganda', $3)", ujian,
            soal2, op);
    for (int s : siswa) {
        p.query("INSERT INTO peserta_ujian (ujian_id, siswa_id, status) VALUES ($1, $2, 'completed')", ujian, s);
        bfx::answer(ujian, s, soal1);
        bfx::answer(ujian, s, soal2);
        p.query("INSERT INTO violation_log (ujian_id, siswa_id, type) VALUES ($1, $2, 'tab_switch')", ujian, s);
        p.query("INSERT INTO vostrel_sessions (siswa_id, device_id) VALUES ($1, $2)", s, bfx::uniq("dev"));
    }
}

kt::HttpResponse preview(kt::HttpClient& http, const Json& sections) {
    return http.post("/api/admin/hapus-data/preview", Json{{"sections", sections}});
}
kt::HttpResponse hapus(kt::HttpClient& http, const Json& sections) {
    return http.post("/api/admin/hapus-data", Json{{"sections", sections}});
}

std::vector<std::string> keysOf(const Json& obj) {
    std::vector<std::string> out;
    for (const auto& [k, v] : obj.items()) out.push_back(k);
    return out;
}

using V = std::vector<std::string>;

TEST(HapusData, SectionsTablesAndWhatTheyTakeAlong) {
    auto http = kt::suite().admin();
    struct Case {
        Json sections;
        V tables;      // counts keys in order: emptied tables, then those cascading keys reach
        V reached;     // the expanded list, sorted
        V cascaded;    // sorted
    };
    const std::vector<Case> cases = {
        {{"hasil"}, {"jawaban_ujian", "peserta_ujian"}, {"hasil"}, {}},
        {{"levels"},
         {"jawaban_ujian", "peserta_ujian", "siswa", "groups", "levels", "operator_groups", "ujian_group",
          "violation_log", "vostrel_sessions"},
         {"groups", "hasil", "levels", "siswa"},
         {"groups", "hasil", "siswa"}},
        {{"ujian", "hasil"},
         {"jawaban_ujian", "peserta_ujian", "ujian_group", "ujian", "jadwal_collaborators", "soal_anulir",
          "violation_log"},
         {"hasil", "ujian"},
         {}},
        {{"ujian"},
         {"jawaban_ujian", "peserta_ujian", "ujian_group", "ujian", "jadwal_collaborators", "soal_anulir",
          "violation_log"},
         {"hasil", "ujian"},
         {"hasil"}},
        {{"bank_soal"}, {"bank_soal_collaborators", "soal", "bank_soal", "soal_anulir"}, {"bank_soal"}, {}},
        {{"nope"}, {}, {"nope"}, {}},
        {{"ruang", "ruang"}, {"ruang"}, {"ruang"}, {}},
    };
    seed();
    const auto before = counts();
    for (const auto& c : cases) {
        auto r = preview(http, c.sections);
        ASSERT_EQ(r.status, 200) << r.body;
        const Json j = r.json();
        EXPECT_EQ(keysOf(j["counts"]), c.tables) << c.sections;
        long long sum = 0;
        for (const auto& [t, n] : j["counts"].items()) sum += n.get<long long>();
        EXPECT_EQ(j["total"], sum) << c.sections;
        V reached = j["sections"], cascaded = j["cascaded"];
        std::sort(reached.begin(), reached.end());
        std::sort(cascaded.begin(), cascaded.end());
        EXPECT_EQ(reached, c.reached) << c.sections;
        EXPECT_EQ(cascaded, c.cascaded) << c.sections;
    }
    EXPECT_EQ(counts(), before) << "a preview changes nothing";
}

TEST(HapusData, GroupsShowAndDeleteTheRowsTheirKeysCascadeTo) {
    auto http = kt::suite().admin();
    seed();
    const auto before = counts();
    auto r = preview(http, {"groups"});
    ASSERT_EQ(r.status, 200) << r.body;
    const Json expected = {{"jawaban_ujian", 4}, {"peserta_ujian", 2}, {"siswa", 2},          {"groups", 2},
                           {"operator_groups", 1}, {"ujian_group", 1}, {"violation_log", 2}, {"vostrel_sessions", 2}};
    EXPECT_EQ(r.json()["counts"], expected);
    EXPECT_EQ(r.json()["total"], 16);

    r = hapus(http, {"groups"});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Data berhasil dihapus");
    EXPECT_EQ(r.json()["deleted"], expected);
    auto after = counts();
    for (const auto& [t, n] : expected.items()) EXPECT_EQ(after[t], 0) << t;
    for (const char* t : {"ujian", "levels", "bank_soal", "soal", "soal_anulir", "jadwal_collaborators", "ruang"})
        EXPECT_EQ(after[t], before.at(t)) << t;
    EXPECT_GT(countOf("users WHERE role = 'operator'"), 0) << "operators stay";

    const auto audit = bfx::pool().query(
        "SELECT user_id, resource_type, resource_id, details::text, ip_address FROM audit_logs "
        "WHERE action = 'HAPUS_DATA' ORDER BY id DESC LIMIT 1");
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0][0].asInt(), bfx::admin().id);
    EXPECT_EQ(audit[0][1].str(), "system");
    EXPECT_EQ(audit[0][2].asInt(), 0);
    const Json details = Json::parse(audit[0][3].str());
    EXPECT_EQ(details["sections"], "groups, siswa, hasil");
    EXPECT_EQ(details["deleted"]["vostrel_sessions"], 2);
    EXPECT_FALSE(audit[0][4].str().empty());
}

TEST(HapusData, UnknownSectionDeletesNothingAndIsAudited) {
    auto http = kt::suite().admin();
    seed();
    const auto before = counts();
    const long long audits = countOf("audit_logs WHERE action = 'HAPUS_DATA'");
    auto r = hapus(http, {"nope"});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["deleted"], Json::object());
    EXPECT_EQ(counts(), before);
    EXPECT_EQ(countOf("audit_logs WHERE action = 'HAPUS_DATA'"), audits + 1);
}

TEST(HapusData, ARefusedDeleteRollsEverythingBack) {
    auto http = kt::suite().admin();
    seed();
    const auto before = counts();
    // Answers (not chosen) still refer to the questions; exams to the bank.
    auto r = hapus(http, {"bank_soal"});
    ASSERT_EQ(r.status, 500) << r.body;
    const std::string error = r.json()["error"];
    EXPECT_TRUE(error.starts_with("Gagal menghapus tabel soal: ")) << error;
    EXPECT_NE(error.find("jawaban_ujian"), std::string::npos) << "the database's text: " << error;
    EXPECT_EQ(counts(), before) << "bank_soal_collaborators was emptied first and is back";
}

TEST(HapusData, RoomsGoAndStudentsStayWithoutOne) {
    auto http = kt::suite().admin();
    seed();
    const auto before = counts();
    auto r = hapus(http, {"ruang"});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["deleted"], (Json{{"ruang", 1}}));
    EXPECT_EQ(countOf("ruang"), 0);
    EXPECT_EQ(countOf("siswa"), before.at("siswa"));
    EXPECT_EQ(countOf("siswa WHERE ruang_id IS NOT NULL"), 0);
}

TEST(HapusData, EverySectionAtOnceEmptiesEveryTable) {
    auto http = kt::suite().admin();
    seed();
    auto r = hapus(http, {"hasil", "ujian", "bank_soal", "siswa", "groups", "levels", "programs", "mapel", "ruang"});
    ASSERT_EQ(r.status, 200) << r.body;
    for (const auto& [t, n] : counts()) EXPECT_EQ(n, 0) << t;
    EXPECT_EQ(keysOf(r.json()["deleted"]).size(), std::size(kTables));
}

TEST(HapusData, AccessAndRequestErrors) {
    auto guru = bfx::staff("guru");
    for (const char* path : {"/api/admin/hapus-data/preview", "/api/admin/hapus-data"}) {
        auto r = guru.http.post(path, Json{{"sections", {"hasil"}}});
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_EQ(r.json()["error"], "Akses ditolak") << path;
    }
    auto http = kt::suite().admin();
    struct Case {
        std::string body;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"not json", "Request tidak valid"},
        {R"({"sections": "hasil"})", "Request tidak valid"},
        {R"({"sections": [1]})", "Request tidak valid"},
        {R"([])", "Request tidak valid"},
        {R"({"sections": []})", "Pilih minimal satu kategori"},
        {R"({})", "Pilih minimal satu kategori"},
    };
    seed();
    const auto before = counts();
    for (const char* path : {"/api/admin/hapus-data/preview", "/api/admin/hapus-data"})
        for (const auto& c : cases) {
            auto r = http.postRaw(path, c.body, "application/json");
            EXPECT_EQ(r.status, 400) << path << " " << c.body;
            EXPECT_EQ(r.json()["error"], c.error) << path << " " << c.body;
        }
    EXPECT_EQ(counts(), before);
}

}  // namespace
