// Fixtures of the question-bank API tests: staff with their clients, banks,
// questions, exams, students and answers written through SQL, and the media
// directory of the suite's server.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kt.h"

namespace bfx {

using kt::Json;

// The random hex tail lets tests share one database without colliding on codes, names or emails.
inline std::string uniq(const std::string& prefix) { return prefix + kt::randomHex(5); }
inline db::Pool& pool() { return kt::suite().pool(); }

struct Staff {
    int id = 0;
    // The 0 is just a starting value; staff() and admin() below assign a client of the suite's
    // server before they return.
    kt::HttpClient http{0};
};

// Creates the user row directly, then obtains a token with the same email and password, so the two
// literals must stay equal.
inline Staff staff(const std::string& role) {
    std::string email = uniq(role) + "@test.local";
    Staff s;
    s.id = kt::createStaff(pool(), uniq("Staf "), email, "Passw0rd-staff", role);
    s.http = kt::suite().server->client();
    s.http.setToken(kt::tokenFor(*kt::suite().server, email, "Passw0rd-staff"));
    return s;
}

// Looks up the account by the server's admin email rather than creating one. The row must already
// exist, as [0][0] is read without a check.
inline Staff admin() {
    Staff s;
    s.id = pool().query("SELECT id FROM users WHERE email = $1", kt::TestServer::kAdminEmail)[0][0].asInt();
    s.http = kt::suite().admin();
    return s;
}

// An empty title is replaced by a unique one. The quota columns are fixed at 1 pg and 0 for the
// other types, whatever questions are added later.
inline int bank(int ownerID, const std::string& title = "", bool active = true) {
    return pool()
        .query("INSERT INTO bank_soal (code, title, owner_id, is_active, soal_pg, soal_pgk, soal_essay, soal_isian, "
               "soal_benar, soal_matriks, soal_menjodohkan, created_at, updated_at) "
               "VALUES ($1, $2, $3, $4, 1, 0, 0, 0, 0, 0, 0, NOW(), NOW()) RETURNING id",
               uniq("B"), title.empty() ? uniq("Bank ") : title, ownerID, active)[0][0]
        .asInt();
}

inline void share(int bankID, int userID) {
    pool().query("INSERT INTO bank_soal_collaborators (bank_soal_id, user_id) VALUES ($1, $2)", bankID, userID);
}

// A pg question; html goes into pertanyaan.
inline int soal(int bankID, const std::string& html = "Q", std::optional<int> createdBy = std::nullopt,
                bool active = true) {
    // created_by is $4 and is_active $3, so the arguments follow the placeholders and not the
    // order of the function's parameters.
    return pool()
        .query("INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, is_active, created_by, "
               "created_at, updated_at) VALUES ($1, 'pg', 1, $2, '{\"a\":\"x\",\"b\":\"y\"}', '[\"a\"]', $3, $4, "
               "NOW(), NOW()) RETURNING id",
               bankID, html, active, createdBy)[0][0]
        .asInt();
}

// The exam runs from now until one day later and lasts 60. Its is_active is false whatever status
// is passed.
inline int ujian(int bankID, int createdBy, const std::string& status = "draft") {
    return pool()
        .query("INSERT INTO ujian (title, bank_id, start_time, end_time, durasi, sesi, peserta_type, use_token, "
               "min_durasi, is_randomized, randomize_opsi, allow_unanswered, show_score, show_explanation, "
               "is_active, status, created_by, created_at, updated_at) VALUES ('Ujian', $1, NOW(), "
               "NOW() + interval '1 day', 60, '', 'umum', false, 0, false, false, false, false, false, false, $2, $3, "
               "NOW(), NOW()) RETURNING id",
               bankID, status, createdBy)[0][0]
        .asInt();
}

inline int siswa() {
    return pool()
        .query("INSERT INTO siswa (siswa_id, nama, password_plain, status, created_at, updated_at) "
               "VALUES ($1, 'Siswa', 'pw', 'active', NOW(), NOW()) RETURNING id",
               uniq("NIS"))[0][0]
        .asInt();
}

// One answer row of a student to a question in an exam on the question's bank.
inline void answer(int ujianID, int siswaID, int soalID) {
    pool().query("INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text) VALUES ($1, $2, $3, 'a')",
                 ujianID, siswaID, soalID);
}

inline long long count(const std::string& sql, int id) { return pool().query(sql, id)[0][0].asInt64(); }

// The server's uploads directory and one media file in it.
inline std::filesystem::path uploads() {
    // The folder lies under the server's base directory, so files written here are the ones the
    // running server sees.
    return std::filesystem::path(kt::suite().server->baseDir()) / "storage" / "uploads";
}
inline std::filesystem::path mediaFile(int bankID, const std::string& name) {
    return uploads() / std::to_string(bankID) / name;
}
// Writes the file and returns the address a question would use. The URL has no "uploads" part: for
// bank 7, a.png is written to storage/uploads/7/a.png but returned as /storage/7/a.png.
inline std::string putMedia(int bankID, const std::string& name, const std::string& data = "media") {
    std::filesystem::create_directories(uploads() / std::to_string(bankID));
    kt::writeFile(mediaFile(bankID, name).string(), data);
    return "/storage/" + std::to_string(bankID) + "/" + name;
}

// Restricts a page to the given roles in the stored privilege map until destroyed.
struct PagePrivilege {
    // The row with id 1 is overwritten as a whole, so a second instance replaces the first one's
    // page instead of adding to it.
    PagePrivilege(const std::string& page, const std::vector<std::string>& roles) {
        Json cfg = Json::object();
        cfg[page] = roles;
        pool().query(
            "INSERT INTO privilege (id, config, updated_at) VALUES (1, $1, NOW()) "
            "ON CONFLICT (id) DO UPDATE SET config = $1, updated_at = NOW()",
            cfg.dump());
    }
    // Deletes the row instead of putting an earlier config back, so a map stored before the
    // constructor ran is lost.
    ~PagePrivilege() { pool().query("DELETE FROM privilege WHERE id = 1"); }
};

}  // namespace bfx
