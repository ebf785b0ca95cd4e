// Fixtures shared by the exam scheduling API tests: master data, students,
// banks, staff with their clients, and an exam body, written through SQL on
// the suite's database.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kt.h"

namespace fx {

using kt::Json;

// Codes and names made from this do not collide although the tests share one database and these
// rows stay in it.
inline std::string uniq(const std::string& prefix) { return prefix + kt::randomHex(5); }

inline db::Pool& pool() { return kt::suite().pool(); }

// Makes a new level on each call, so tests can put groups and students in different levels.
inline int level() {
    return pool()
        .query("INSERT INTO levels (code, nama, created_at) VALUES ($1, $2, NOW()) RETURNING id", uniq("L"),
               uniq("Level "))[0][0]
        .asInt();
}

inline int group(int levelID) {
    return pool()
        .query("INSERT INTO groups (level_id, code, nama, created_at) VALUES ($1, $2, $3, NOW()) RETURNING id",
               levelID, uniq("G"), uniq("Kelas "))[0][0]
        .asInt();
}

// A student; "" as nama gives a unique name.
inline int siswa(std::optional<int> groupID = std::nullopt, std::optional<int> levelID = std::nullopt,
                 const std::string& status = "active", std::optional<std::string> agama = std::nullopt,
                 const std::string& nama = "") {
    // Level and group are stored as given: the level is not derived from the group, so a test that
    // needs both must pass both. The parameters take the group first, while the statement binds
    // the level first.
    return pool()
        .query("INSERT INTO siswa (siswa_id, nama, password_plain, level_id, group_id, agama, status, created_at, "
               "updated_at) VALUES ($1, $2, 'pw', $3, $4, $5, $6, NOW(), NOW()) RETURNING id",
               uniq("NIS"), nama.empty() ? uniq("Siswa ") : nama, levelID, groupID, agama, status)[0][0]
        .asInt();
}

// A student client: the session token is written straight to the row.
inline kt::HttpClient siswaClient(int siswaID) {
    std::string token = uniq("sess-");
    // The row keeps one token, so a later call for the same student displaces the token of the
    // client returned before.
    pool().query("UPDATE siswa SET session_token = $1 WHERE id = $2", token, siswaID);
    kt::HttpClient c = kt::suite().server->client();
    c.setToken(token);
    return c;
}

// The name is stored exactly as passed and may repeat between calls; the code is what differs.
inline int mapel(const std::string& nama) {
    return pool()
        .query("INSERT INTO mapel (code, nama, created_at) VALUES ($1, $2, NOW()) RETURNING id", uniq("M"), nama)[0][0]
        .asInt();
}

inline int adminID() {
    return pool().query("SELECT id FROM users WHERE email = $1", kt::TestServer::kAdminEmail)[0][0].asInt();
}

// The owner is a parameter so that a test can give the bank to a particular staff member. The
// counts ask for one pg question and none of the other types, which a single soal() call on this
// bank supplies.
inline int bank(int ownerID, std::optional<int> mapelID = std::nullopt, const std::string& title = "") {
    return pool()
        .query("INSERT INTO bank_soal (code, title, owner_id, mapel_id, is_active, soal_pg, soal_pgk, soal_essay, "
               "soal_isian, soal_benar, soal_matriks, soal_menjodohkan, created_at, updated_at) "
               "VALUES ($1, $2, $3, $4, true, 1, 0, 0, 0, 0, 0, 0, NOW(), NOW()) RETURNING id",
               uniq("B"), title.empty() ? uniq("Bank ") : title, ownerID, mapelID)[0][0]
        .asInt();
}

// An active one-point pg question with options a and b, of which a is the key.
inline int soal(int bankID) {
    return pool()
        .query("INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, is_active, created_at, "
               "updated_at) VALUES ($1, 'pg', 1, 'Q', '{\"a\":\"x\",\"b\":\"y\"}', '[\"a\"]', true, NOW(), NOW()) "
               "RETURNING id",
               bankID)[0][0]
        .asInt();
}

struct Staff {
    int id = 0;
    // The 0 just gives the member a starting value; staff() replaces it with a client of the
    // suite's server.
    kt::HttpClient http{0};
};

inline Staff staff(const std::string& role) {
    std::string email = uniq(role) + "@test.local";
    Staff s;
    // The account has to exist before the token is requested, because tokenFor is given the same
    // email and password. The two password literals must therefore stay equal.
    s.id = kt::createStaff(pool(), uniq("Staf "), email, "Passw0rd-staff", role);
    s.http = kt::suite().server->client();
    s.http.setToken(kt::tokenFor(*kt::suite().server, email, "Passw0rd-staff"));
    return s;
}

// A complete exam body, as the schedule page sends it.
inline Json jadwalBody(int bankID, const std::string& title = "") {
    // Tests take this body and change single keys. The times are fixed and carry no zone offset;
    // the window of 120 minutes leaves room for the durasi of 90. Groups, students and
    // collaborators start as empty lists, so nobody is assigned until a test fills them in.
    return Json{{"title", title.empty() ? uniq("Ujian ") : title},
                {"event_nama", nullptr},
                {"bank_id", bankID},
                {"sesi", ""},
                {"peserta_type", "umum"},
                {"agama", nullptr},
                {"group_ids", Json::array()},
                {"siswa_ids", Json::array()},
                {"start_time", "2025-03-01T07:30:00"},
                {"end_time", "2025-03-01T09:30:00"},
                {"durasi", 90},
                {"min_durasi", 0},
                {"is_randomized", false},
                {"randomize_opsi", false},
                {"use_token", false},
                {"allow_unanswered", false},
                {"show_score", true},
                {"show_explanation", false},
                {"collaborator_ids", Json::array()}};
}

// Creates the exam through the API; fails the test on another answer.
inline int createJadwal(kt::HttpClient& http, const Json& body) {
    auto r = http.post("/api/admin/jadwal", body);
    // EXPECT is used because the fatal ASSERT macros need a function returning void. The test is
    // marked failed but runs on, with 0 as the id.
    EXPECT_EQ(r.status, 201) << r.body;
    if (r.status != 201) return 0;
    return r.json()["id"].get<int>();
}

// The statement must take the id as $1 and return integers in its first column. A set ignores row
// order, so results compare directly with a literal set, but duplicate rows would not show.
inline std::set<int> intSet(const std::string& sql, int id) {
    std::set<int> out;
    for (auto row : pool().query(sql, id)) out.insert(row[0].asInt());
    return out;
}

inline std::set<int> groupsOf(int ujianID) {
    return intSet("SELECT group_id FROM ujian_group WHERE ujian_id = $1", ujianID);
}

inline std::set<int> pesertaOf(int ujianID) {
    return intSet("SELECT siswa_id FROM peserta_ujian WHERE ujian_id = $1", ujianID);
}

// This table calls the exam's id jadwal_id, where the two helpers above use ujian_id; the value
// passed is the same.
inline std::set<int> collaboratorsOf(int ujianID) {
    return intSet("SELECT user_id FROM jadwal_collaborators WHERE jadwal_id = $1", ujianID);
}

// Turns an id list from a response into the same form as the helpers above, so API and database
// can be compared. An element that is not a number makes get throw.
inline std::set<int> jsonIntSet(const Json& list) {
    std::set<int> out;
    for (const auto& v : list) out.insert(v.get<int>());
    return out;
}

// Restricts a page to the given roles in the stored privilege map; undone
// by the returned guard.
struct PagePrivilege {
    // The stored map is replaced as a whole, not merged: after this call it holds this one page,
    // and entries for other pages are gone.
    PagePrivilege(const std::string& page, const std::vector<std::string>& roles) {
        Json cfg = Json::object();
        cfg[page] = roles;
        // The map lives in the single row with id 1, so the insert turns into an update when that
        // row already exists.
        pool().query(
            "INSERT INTO privilege (id, config, updated_at) VALUES (1, $1, NOW()) "
            "ON CONFLICT (id) DO UPDATE SET config = $1, updated_at = NOW()",
            cfg.dump());
    }
    // Removes the row instead of putting an earlier map back. Keep the guard in a named variable
    // for as long as the restriction is needed, since a temporary would undo it at once, and hold
    // one at a time, because the first to end deletes the row for both.
    ~PagePrivilege() { pool().query("DELETE FROM privilege WHERE id = 1"); }
};

}  // namespace fx
