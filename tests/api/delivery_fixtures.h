// Fixtures of the student-side API tests: groups, students with their
// sessions, banks with questions, exams and attempts, written by SQL on the
// suite's database.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kt.h"

namespace dfx {

using kt::Json;

inline db::Pool& pool() { return kt::suite().pool(); }
// The random suffix keeps codes and names from clashing between tests, which share one database
// and whose rows these helpers never delete.
inline std::string uniq(const std::string& prefix) { return prefix + kt::randomHex(5); }

// Looked up once and cached, so the admin account must exist before the first call. It serves as
// owner and creator of the rows below.
inline int staffID() {
    static int id = pool().query("SELECT id FROM users WHERE email = $1", kt::TestServer::kAdminEmail)[0][0].asInt();
    return id;
}

// The level is inserted on the first call and shared by later ones, so groups made here differ in
// code but sit in the same level.
inline int group() {
    static int level =
        pool().query("INSERT INTO levels (code, nama) VALUES ($1, 'Level') RETURNING id", uniq("L"))[0][0].asInt();
    return pool()
        .query("INSERT INTO groups (level_id, code, nama) VALUES ($1, $2, 'Kelas') RETURNING id", level, uniq("G"))[0][0]
        .asInt();
}

// Fields left at nullopt are stored as NULL. The defaults describe an active student without
// group, session or block reason.
struct SiswaSpec {
    std::optional<int> groupID = std::nullopt;
    std::optional<std::string> agama = std::nullopt;
    std::optional<std::string> sesi = std::nullopt;
    std::string status = "active";
    std::string password = "rahasia";
    std::optional<std::string> blockedReason = std::nullopt;
};

struct Siswa {
    int id = 0;
    std::string nis;
};

// The generated siswa_id is also part of the name and is returned with the row id, so a test can
// use either one.
inline Siswa siswa(const SiswaSpec& s = {}) {
    Siswa out;
    out.nis = uniq("NIS");
    out.id = pool()
                 .query("INSERT INTO siswa (siswa_id, nama, password_plain, group_id, agama, sesi, status, "
                        "blocked_reason) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id",
                        out.nis, "Siswa " + out.nis, s.password, s.groupID, s.agama, s.sesi, s.status,
                        s.blockedReason)[0][0]
                 .asInt();
    return out;
}

// A client carrying a session token written straight to the student row.
inline kt::HttpClient sessionOf(int siswaID) {
    std::string token = uniq("sess-");
    // A second call for the same student replaces the token on the row, so an earlier client then
    // carries one the row no longer holds.
    pool().query("UPDATE siswa SET session_token = $1 WHERE id = $2", token, siswaID);
    kt::HttpClient c = kt::suite().server->client();
    c.setToken(token);
    return c;
}

using Quota = std::map<std::string, int>;

// The map gives the number of questions per type, and types left out count as 0: {{"pg", 2},
// {"essay", 1}} stores soal_pg 2, soal_essay 1 and 0 elsewhere. soal_benar is fixed at 0, so a
// "benar" key has no effect. Code and title share the same value through $1.
inline int bank(const Quota& q = {{"pg", 10}}) {
    auto get = [&](const char* t) {
        auto it = q.find(t);
        return it == q.end() ? 0 : it->second;
    };
    return pool()
        .query("INSERT INTO bank_soal (code, title, owner_id, soal_pg, soal_pgk, soal_essay, soal_isian, soal_benar, "
               "soal_matriks, soal_menjodohkan) VALUES ($1, $1, $2, $3, $4, $5, $6, 0, $7, $8) RETURNING id",
               uniq("B"), staffID(), get("pg"), get("pgk"), get("essay"), get("isian"), get("matriks"),
               get("menjodohkan"))[0][0]
        .asInt();
}

// opsi and kunci are JSON text cast to jsonb on insert, so malformed text fails the query. opsi
// and bobot may be nullopt, which stores NULL; the key is always present.
struct SoalDef {
    std::string tipe = "pg";
    std::optional<std::string> opsi = R"({"a":"A","b":"B","c":"C","d":"D"})";
    std::string kunci = R"(["a"])";
    std::optional<double> bobot = 1;
    bool active = true;
};

// Adds the question without touching the bank's counts: a default bank with one call here still
// asks for 10 pg questions while holding 1.
inline int soal(int bankID, const SoalDef& s = {}) {
    return pool()
        .query("INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, pembahasan, is_active, "
               "created_by) VALUES ($1, $2, $3, $4, $5::jsonb, $6::jsonb, 'penjelasan', $7, $8) RETURNING id",
               bankID, s.tipe, s.bobot, "<p>Soal " + uniq("") + "</p>", s.opsi, s.kunci, s.active, staffID())[0][0]
        .asInt();
}

// The default exam is open now: at 10:00 its window runs from 09:00 to 11:00. An upcoming exam
// needs both ends moved, for instance "1 hour" and "2 hours".
struct UjianDef {
    std::string title = "Ujian";
    std::optional<std::string> eventNama = std::nullopt;
    std::string pesertaType = "umum";
    std::optional<std::string> agama = std::nullopt;
    std::string sesi = "";
    std::vector<int> groups = {};
    std::string start = "-1 hour";  // the window, as intervals from now
    std::string end = "1 hour";
    int durasi = 90;
    int minDurasi = 0;
    bool useToken = false;
    bool randomized = false;
    bool randomizeOpsi = false;
    bool allowUnanswered = true;
    bool active = true;
};

inline int ujian(int bankID, const UjianDef& s = {}) {
    // Start and end are bound last, as $15 and $16, though they appear early in the statement; a
    // new column must keep the numbering and the argument list in step. LOCALTIMESTAMP is wall
    // time in the session's zone, so the window follows that zone. Showing the score is fixed to
    // true and the explanation to false.
    int id = pool()
                 .query("INSERT INTO ujian (title, event_nama, bank_id, start_time, end_time, durasi, sesi, "
                        "peserta_type, agama, use_token, min_durasi, is_randomized, randomize_opsi, allow_unanswered, "
                        "show_score, show_explanation, is_active, created_by) VALUES ($1, $2, $3, "
                        "LOCALTIMESTAMP + $15::interval, LOCALTIMESTAMP + $16::interval, $4, $5, $6, $7, $8, $9, $10, "
                        "$11, $12, true, false, $13, $14) RETURNING id",
                        s.title, s.eventNama, bankID, s.durasi, s.sesi, s.pesertaType, s.agama, s.useToken,
                        s.minDurasi, s.randomized, s.randomizeOpsi, s.allowUnanswered, s.active, staffID(), s.start,
                        s.end)[0][0]
                 .asInt();
    // The links need the new exam's id, so they follow the insert; an empty list adds none.
    for (int g : s.groups) pool().query("INSERT INTO ujian_group (ujian_id, group_id) VALUES ($1, $2)", id, g);
    return id;
}

// An attempt row; started `startedAgo` before now ("" leaves started_at missing).
inline int peserta(int ujianID, int siswaID, const std::string& status, const std::string& startedAgo = "0 seconds") {
    // The interval is subtracted, so it is written as a positive length: "30 minutes" at 10:00
    // gives 09:30, unlike the signed offsets of an exam's window. NULLIF turns "" into NULL, and a
    // timestamp minus NULL is NULL.
    return pool()
        .query("INSERT INTO peserta_ujian (ujian_id, siswa_id, status, started_at) VALUES ($1, $2, $3, "
               "LOCALTIMESTAMP - NULLIF($4::text, '')::interval) RETURNING id",
               ujianID, siswaID, status, startedAgo)[0][0]
        .asInt();
}

// Returns "" when the student has no attempt, so a test can check for absence without a separate
// query.
inline std::string statusOf(int ujianID, int siswaID) {
    auto r = pool().query("SELECT status FROM peserta_ujian WHERE ujian_id = $1 AND siswa_id = $2", ujianID, siswaID);
    return r.empty() ? "" : r[0][0].str();
}

// nullopt covers both a missing attempt and one without a score yet; use statusOf to tell them
// apart.
inline std::optional<double> scoreOf(int ujianID, int siswaID) {
    auto r = pool().query("SELECT score FROM peserta_ujian WHERE ujian_id = $1 AND siswa_id = $2", ujianID, siswaID);
    return r.empty() ? std::nullopt : r[0][0].optDouble();
}

// A question never answered and one stored with a NULL text both come back as nullopt, while a
// stored empty text comes back as "".
inline std::optional<std::string> answerOf(int ujianID, int siswaID, int soalID) {
    auto r = pool().query("SELECT answer_text FROM jawaban_ujian WHERE ujian_id = $1 AND siswa_id = $2 AND soal_id = $3",
                          ujianID, siswaID, soalID);
    return r.empty() ? std::nullopt : r[0][0].optStr();
}

// Writes the row directly, bypassing the API and its checks. It is a plain insert, so it does not
// update an answer that is already there.
inline void answer(int ujianID, int siswaID, int soalID, const std::string& text) {
    pool().query("INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text, submitted_at, updated_at) "
                 "VALUES ($1, $2, $3, $4, NOW(), NOW())",
                 ujianID, siswaID, soalID, text);
}

}  // namespace dfx
