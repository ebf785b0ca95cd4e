// Backup and restore over the API: the document and archive layout, access,
// a full round trip with media into an emptied database, partial restores
// that keep what the file does not hold, refused and hostile uploads.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "bank_fixtures.h"
#include "zip_fixtures.h"

namespace {

using bfx::Json;
namespace fs = std::filesystem;

// The 22 tables that the six sections hold together. Snapshots, the emptying before the round trip
// and the comparison after it all walk this list, so a table added to a section belongs here too,
// and the count checked in SectionsChooseTheTables changes with it.
constexpr const char* kTables[] = {
    "lembaga",  "tampilan", "keamanan",      "levels",      "programs",      "mapel",        "ruang",
    "groups",   "users",    "operator_groups", "siswa",     "bank_soal",     "soal",         "bank_soal_collaborators",
    "ujian",    "ujian_group", "jadwal_collaborators", "soal_anulir", "peserta_ujian", "jawaban_ujian",
    "violation_log", "audit_logs",
};

// Unpacks in pieces of 64 KiB until zlib reports the end of the stream. Damaged or cut-off input
// ends the loop with another code, which fails the expectation after it.
std::string gunzip(const std::string& bytes) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
    std::string out;
    // The zlib field is not const, hence the cast; inflate only reads its input.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    char buf[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        // avail_out is the space left over, so the difference is what this round produced: with
        // 64,536 bytes left of 65,536, 1,000 are appended.
        out.append(buf, sizeof buf - z.avail_out);
    }
    // zlib gives this code only after the checksum and length in the gzip trailer have matched.
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

std::string gzip(const std::string& text) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the most this stream can need for the text, so the single Z_FINISH call
    // below can complete. It depends on the settings of the stream and therefore comes after
    // deflateInit2.
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case; this cuts it to the bytes really written.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The answer's body is a gzip document without media and a zip archive with it. Sections are
// passed as Json so that a test can send any list, unknown names included.
kt::HttpResponse backup(kt::HttpClient& http, const Json& sections, bool media = false) {
    return http.post("/api/admin/backup", Json{{"sections", sections}, {"include_media", media}});
}

// The name is a parameter because the server chooses between document and archive by it; the
// content type is the same for both.
kt::HttpResponse restore(kt::HttpClient& http, const std::string& name, const std::string& bytes) {
    return http.multipart("POST", "/api/admin/restore", {}, {kt::FilePart{"file", name, "application/octet-stream", bytes}});
}

kt::HttpResponse restoreDoc(kt::HttpClient& http, const Json& doc) { return restore(http, "b.kva", gzip(doc.dump())); }

// Every row of a table as jsonb text, sorted, so tables compare as values.
std::vector<std::string> rowsOf(const std::string& table) {
    std::vector<std::string> out;
    // Removing session_token lets a restored table equal the original, since backups do not carry
    // sessions. On a table without that key the subtraction changes nothing. Sorting by the text
    // makes the result independent of the physical row order.
    for (const auto& r : bfx::pool().query("SELECT (to_jsonb(t) - 'session_token')::text FROM " + table +
                                           " t ORDER BY 1"))
        out.push_back(r[0].str());
    return out;
}

std::map<std::string, std::vector<std::string>> snapshot() {
    std::map<std::string, std::vector<std::string>> out;
    for (const char* t : kTables) out[t] = rowsOf(t);
    // This table is in no section. It is added so that a restore that touches data outside the
    // backup shows up in the comparison.
    out["token"] = rowsOf("token");
    return out;
}

// The argument is pasted in after FROM, so a caller may add a condition, as in "siswa WHERE
// session_token IS NOT NULL".
long long countOf(const std::string& table) {
    return bfx::pool().query("SELECT COUNT(*) FROM " + table)[0][0].asInt64();
}

// Also runs INSERT ... RETURNING id, whose first column is the new key. It needs a statement that
// returns at least one row.
int one(const std::string& sql) { return bfx::pool().query(sql)[0][0].asInt(); }

// Rows in every table of every section, with the values a backup must carry:
// JSON, weights 1.00 and 2.5, both time kinds, NULLs, < > & and non-ASCII text.
struct World {
    // Ids of the seeded rows, so that a test can find exactly these among rows left by others.
    int level, group, program, mapel, ruang, guru, siswa, bank, soal1, soal2, ujian, peserta;
};

// Inserts parents before the rows that refer to them: levels before groups, the bank before its
// questions, the exam before its answers. It may be called more than once in the same database.
World seed() {
    auto& p = bfx::pool();
    World w{};
    // A random suffix for codes, student numbers and the e-mail address, which keeps a second call
    // from colliding with the first.
    const std::string tag = kt::randomHex(4);
    // This table and the next two hold their settings in the row with id 1, so a repeated call
    // overwrites that row instead of failing on the key.
    p.query("INSERT INTO lembaga (id, nama, alamat) VALUES (1, 'SMA <Satu> & Dua', 'Jl. Ñusantara') "
            "ON CONFLICT (id) DO UPDATE SET nama = EXCLUDED.nama, alamat = EXCLUDED.alamat");
    p.query("INSERT INTO tampilan (id, color_theme, welcome_text, finish_text) VALUES (1, 'rose', 'Selamat <b>', NULL) "
            "ON CONFLICT (id) DO UPDATE SET color_theme = 'rose', welcome_text = 'Selamat <b>', finish_text = NULL");
    // The fraction .125 shows whether parts of a second survive the trip.
    p.query("INSERT INTO keamanan (id, autoblock_enabled, max_violations, logout_code, updated_at) "
            "VALUES (1, true, 3, 'K0DE', '2025-03-04 05:06:07.125') ON CONFLICT (id) DO UPDATE SET "
            "autoblock_enabled = true, max_violations = 3, logout_code = 'K0DE', updated_at = EXCLUDED.updated_at");
    w.level = one("INSERT INTO levels (code, nama) VALUES ('L" + tag + "', 'Kelas 10') RETURNING id");
    w.group = p.query("INSERT INTO groups (level_id, code, nama) VALUES ($1, $2, 'X IPA 1') RETURNING id", w.level,
                      "G" + tag)[0][0].asInt();
    w.program = one("INSERT INTO programs (code, nama) VALUES ('P" + tag + "', 'IPA') RETURNING id");
    w.mapel = p.query("INSERT INTO mapel (code, nama, kategori, program_id) VALUES ($1, 'Fisika', NULL, $2) RETURNING id",
                      "M" + tag, w.program)[0][0].asInt();
    w.ruang = p.query("INSERT INTO ruang (code, nama) VALUES ($1, 'Lab') RETURNING id", "R" + tag)[0][0].asInt();
    w.guru = kt::createStaff(p, "Guru É", "guru" + tag + "@test.local", "Passw0rd-guru", "operator");
    // A fixed past time, so that the user row carries a login time without any login having taken
    // place.
    p.query("UPDATE users SET last_login = '2025-01-02 03:04:05' WHERE id = $1", w.guru);
    p.query("INSERT INTO operator_groups (user_id, group_id) VALUES ($1, $2)", w.guru, w.group);
    // Carries a session token on purpose: the document must leave it out, and after a full restore
    // the column must be NULL.
    w.siswa = p.query("INSERT INTO siswa (siswa_id, nama, password_plain, level_id, group_id, program_id, ruang_id, "
                      "agama, status, sesi, session_token, last_activity) VALUES ($1, 'Siti \"Ä\"', 'pw<1>', $2, $3, $4, "
                      "$5, 'Islam', 'active', 'Sesi 2', 'live-session-token', '2025-05-06 07:08:09.5') RETURNING id",
                      "NIS" + tag, w.level, w.group, w.program, w.ruang)[0][0].asInt();
    w.bank = p.query("INSERT INTO bank_soal (code, title, owner_id, mapel_id, soal_pg) VALUES ($1, 'Bank & Co', $2, $3, 2) "
                     "RETURNING id", "B" + tag, w.guru, w.mapel)[0][0].asInt();
    p.query("INSERT INTO bank_soal_collaborators (bank_soal_id, user_id) VALUES ($1, $2)", w.bank, w.guru);
    // A whole weight, which has to appear as 1.00 in the document. The options hold a nested
    // object, angle brackets and a media path.
    w.soal1 = p.query("INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, pembahasan, "
                      "is_active, created_by) VALUES ($1, 'pg', 1, '<p>1 &lt; 2 &amp; ∑</p>', "
                      "'{\"b\": \"<y>\", \"a\": {\"img\": \"/storage/12/a.png\"}}', '[\"a\"]', NULL, true, $2) RETURNING id",
                      w.bank, w.guru)[0][0].asInt();
    // A weight of 2.5, a JSON array with a null in it, and no created_by. The missing author
    // matters in WithoutUsersTheCallerOwnsTheBanks, where it must stay NULL.
    w.soal2 = p.query("INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, parsial, is_active) "
                      "VALUES ($1, 'pgk', 2.5, 'Dua', '[1, 2.5, null]', '{\"k\": [true]}', true, false) RETURNING id",
                      w.bank)[0][0].asInt();
    w.ujian = p.query("INSERT INTO ujian (title, bank_id, mapel_id, start_time, end_time, durasi, sesi, peserta_type, "
                      "use_token, min_durasi, is_randomized, randomize_opsi, allow_unanswered, show_score, "
                      "show_explanation, created_by, bsk_poin_benar) VALUES ('UTS <1>', $1, $2, '2025-06-01 07:30:00', "
                      "'2025-06-01 09:00:00.75', 90, '', 'umum', false, 0, true, false, false, true, false, $3, 4) "
                      "RETURNING id", w.bank, w.mapel, w.guru)[0][0].asInt();
    p.query("INSERT INTO ujian_group (ujian_id, group_id) VALUES ($1, $2)", w.ujian, w.group);
    p.query("INSERT INTO jadwal_collaborators (jadwal_id, user_id) VALUES ($1, $2)", w.ujian, w.guru);
    p.query("INSERT INTO soal_anulir (ujian_id, soal_id, alasan, created_by) VALUES ($1, $2, 'salah & ganda', $3)",
            w.ujian, w.soal2, w.guru);
    // A start time with six decimals and a score with sixteen digits, both of which would change
    // if they were rounded on the way.
    w.peserta = p.query("INSERT INTO peserta_ujian (ujian_id, siswa_id, status, started_at, submitted_at, score, "
                        "score_irt) VALUES ($1, $2, 'completed', '2025-06-01 07:31:02.123456', '2025-06-01 08:00:00', "
                        "87.33333333333333, NULL) RETURNING id", w.ujian, w.siswa)[0][0].asInt();
    // The second answer is unmarked and unsubmitted: its is_correct, nilai and updated_at are NULL
    // and must come back as NULL, not as false or zero.
    p.query("INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text, is_correct, nilai, is_submitted, "
            "updated_at) VALUES ($1, $2, $3, '[\"a\"]', true, 1, true, '2025-06-01 07:40:00'), "
            "($1, $2, $4, '[\"<b>\"]', NULL, NULL, false, NULL)", w.ujian, w.siswa, w.soal1, w.soal2);
    // Written with an offset, so it names a moment, unlike the plain times of the exam. 07:45 at
    // +07 is 00:45 UTC.
    p.query("INSERT INTO violation_log (ujian_id, siswa_id, type, detail, created_at, source) "
            "VALUES ($1, $2, 'tab_switch', 'keluar <tab>', '2025-06-01 07:45:00.5+07', 'vostrel')", w.ujian, w.siswa);
    p.query("INSERT INTO audit_logs (user_id, action, resource_type, resource_id, details, ip_address) "
            "VALUES ($1, 'create', 'ujian', $2, '{\"title\": \"UTS <1>\", \"n\": 1.5}', '127.0.0.1')", w.guru, w.ujian);
    // No section holds this row, so it is gone for good once the table has been emptied.
    p.query("INSERT INTO token (token, pemakai, expired_at) VALUES ($1, 1, NOW() + interval '1 day')", "T" + tag);
    return w;
}

// Media files under the server's uploads folder: name → bytes.
std::map<std::string, std::string> putMedia() {
    // The first content is given its length of 8, because it contains a zero byte at which a plain
    // literal would end. The second, at 70,000 bytes, is larger than a 64 KiB buffer.
    std::map<std::string, std::string> files = {
        {"12/a.png", std::string("\x89PNG\r\n\0\x1a", 8) + kt::randomHex(64)},
        {"12/sub/c.bin", std::string(70000, '\xAB')},
        {"b.txt", "b & <c>"},
    };
    for (const auto& [rel, data] : files) {
        fs::create_directories((bfx::uploads() / rel).parent_path());
        kt::writeFile((bfx::uploads() / rel).string(), data);
    }
    return files;
}

std::map<std::string, std::string> mediaTree() {
    std::map<std::string, std::string> out;
    // A missing folder counts as an empty tree, so tests can compare without first asking whether
    // it exists.
    if (!fs::exists(bfx::uploads())) return out;
    // The iterator does not follow links to folders by default, and a link without a target is no
    // regular file, so neither adds an entry.
    for (const auto& e : fs::recursive_directory_iterator(bfx::uploads()))
        if (e.is_regular_file()) out[fs::relative(e.path(), bfx::uploads()).string()] = kt::readFile(e.path().string());
    return out;
}

// The sections are named with dependent data first, so neither a backup nor a restore may rely on
// the order of the request.
const Json kAllSections = Json::array({"log", "hasil", "ujian", "master", "pengguna", "bank_soal"});

// ---- access and request ----

TEST(Backup, GuruIsRefusedOnBothRoutes) {
    auto guru = bfx::staff("guru");
    auto r = backup(guru.http, Json::array({"master"}));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["error"], "Akses ditolak");
    // The document is well formed, so the role is the reason for the refusal.
    r = restoreDoc(guru.http, Json{{"data", Json::object()}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["error"], "Akses ditolak");
}

// The first four bodies are broken or hold a wrong type. The last two show that an empty list and
// a missing one get the same message.
TEST(Backup, RequestErrors) {
    auto http = kt::suite().admin();
    struct Case {
        std::string body;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"not json", "Invalid request body"},
        {R"({"sections": "master"})", "Invalid request body"},
        {R"({"sections": [1]})", "Invalid request body"},
        {R"({"sections": ["master"], "include_media": "yes"})", "Invalid request body"},
        {R"({"sections": []})", "Pilih minimal satu section untuk backup"},
        {R"({})", "Pilih minimal satu section untuk backup"},
    };
    for (const auto& c : cases) {
        auto r = http.postRaw("/api/admin/backup", c.body, "application/json");
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.json()["error"], c.error) << c.body;
    }
}

TEST(Backup, SectionsChooseTheTables) {
    auto http = kt::suite().admin();
    // Returns the table names in the order in which the parsed document yields them, so the
    // expected lists below are in byte order, not in the order of the request.
    auto keysOf = [&](const Json& sections) {
        auto r = backup(http, sections);
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> keys;
        const Json doc = Json::parse(gunzip(r.body));
        for (const auto& [k, v] : doc["data"].items()) {
            // A chosen table must be an array even when it has no rows; it may not be null.
            EXPECT_TRUE(v.is_array()) << k;
            keys.push_back(k);
        }
        return keys;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(keysOf({"hasil"}), (V{"jawaban_ujian", "peserta_ujian", "violation_log"}));
    // An unknown section is passed over without an error and leaves data empty. The next line
    // mixes one with a repeated name, which adds its table once.
    EXPECT_EQ(keysOf({"unknown"}), V{});
    EXPECT_EQ(keysOf({"log", "log", "nope"}), V{"audit_logs"});
    EXPECT_EQ(keysOf({"ujian"}), (V{"jadwal_collaborators", "soal_anulir", "ujian", "ujian_group"}));
    EXPECT_EQ(keysOf({"pengguna", "bank_soal"}),
              (V{"bank_soal", "bank_soal_collaborators", "operator_groups", "siswa", "soal", "users"}));
    // The same number as there are names in kTables.
    EXPECT_EQ(keysOf(kAllSections).size(), 22u);
}

TEST(Backup, DocumentForm) {
    auto http = kt::suite().admin();
    const World w = seed();
    auto r = backup(http, kAllSections);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/gzip");
    // The name carries the date and six digits of time, so the pattern is matched and not a fixed
    // text.
    EXPECT_TRUE(RE2::FullMatch(r.header("Content-Disposition"),
                               R"(attachment; filename="backup-\d{4}-\d\d-\d\d-\d{6}\.kva")"))
        << r.header("Content-Disposition");
    ASSERT_GE(r.body.size(), 10u);
    // The length is given because the fourth byte is zero. The four bytes are the gzip mark, the
    // method and a flags byte of 0, which means that no file name follows.
    EXPECT_EQ(r.body.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4)) << "gzip, deflate, no name";
    EXPECT_EQ(r.body.substr(4, 4), std::string(4, '\0')) << "no time";

    const std::string text = gunzip(r.body);
    EXPECT_TRUE(text.starts_with(R"({"version":"1.0","created_at":")")) << text.substr(0, 80);
    // Looked for in the raw text, since parsing turns the escapes back into the characters and
    // would hide the difference. The seeded rows contain all three characters.
    EXPECT_EQ(text.find_first_of("<>&"), std::string::npos) << "written as \\u escapes";
    EXPECT_NE(text.find(R"(SMA \u003cSatu\u003e \u0026 Dua)"), std::string::npos);
    const auto ordered = Json::parse(text);
    EXPECT_TRUE(RE2::FullMatch(ordered["created_at"].get<std::string>(),
                               R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+(Z|[+-]\d\d:\d\d))"));
    // Keys of data and of every row in byte order.
    std::string prev;
    for (const auto& [table, rows] : ordered["data"].items()) {
        // Starting from an empty string, each name must be strictly greater than the one before,
        // which rules out repeats as well as wrong order.
        EXPECT_LT(prev, table);
        prev = table;
        for (const auto& row : rows) {
            std::string k0;
            for (const auto& [k, v] : row.items()) {
                EXPECT_LT(k0, k) << table;
                k0 = k;
            }
        }
    }
    auto rowWithId = [&](const std::string& table, int id) {
        for (const auto& row : ordered["data"][table])
            if (row["id"] == id) return row;
        // Records the failure and returns null, so a missing row is reported by table and id.
        ADD_FAILURE() << table << " " << id;
        return Json();
    };
    const Json soal1 = rowWithId("soal", w.soal1);
    EXPECT_TRUE(soal1["opsi"].is_object()) << "JSON columns nested";
    EXPECT_EQ(soal1["opsi"]["b"], "<y>");
    EXPECT_TRUE(soal1["pembahasan"].is_null());
    // Checked in the text because the parsed number 1.00 equals 1. The neighbouring keys tie the
    // match to this bank's question.
    EXPECT_NE(text.find(fmt::format(R"("bank_id":{},"bobot":1.00,)", w.bank)), std::string::npos) << "scale kept";
    EXPECT_NE(text.find(R"("bobot":2.50,)"), std::string::npos);
    // A plain time is written with a Z and its six decimals. In the next line there is no
    // fraction, so no decimals appear.
    EXPECT_EQ(rowWithId("peserta_ujian", w.peserta)["started_at"], "2025-06-01T07:31:02.123456Z");
    EXPECT_EQ(rowWithId("peserta_ujian", w.peserta)["submitted_at"], "2025-06-01T08:00:00Z");
    EXPECT_NE(text.find(R"("score":87.33333333333333)"), std::string::npos);
    // The hour is left open because it depends on the zone in which the moment is written; the
    // minutes and the half second are not.
    EXPECT_TRUE(RE2::FullMatch(ordered["data"]["violation_log"][0]["created_at"].get<std::string>(),
                               R"(2025-06-01T\d\d:45:00\.5(Z|[+-]\d\d:\d\d))"));
    const Json user = rowWithId("users", w.guru);
    // Together with the names below, the count shows that no other column of the table is
    // exported.
    EXPECT_EQ(user.size(), 7u);
    for (const char* k : {"id", "nama", "email", "password_hash", "role", "created_at", "last_login"})
        EXPECT_TRUE(user.contains(k)) << k;
    // Password hashes are exported as stored, in bcrypt form, so that restored accounts can still
    // log in.
    EXPECT_TRUE(user["password_hash"].get<std::string>().starts_with("$2"));
    const Json siswa = rowWithId("siswa", w.siswa);
    EXPECT_FALSE(siswa.contains("session_token")) << "live sessions stay out of backups";
    EXPECT_EQ(siswa["password_plain"], "pw<1>");
    EXPECT_EQ(ordered["data"]["lembaga"][0]["nama"], "SMA <Satu> & Dua");
}

TEST(Backup, ArchiveForm) {
    auto http = kt::suite().admin();
    // The uploads folder itself is removed, not just emptied, to show that a media backup works
    // without one.
    fs::remove_all(bfx::uploads());
    auto r = backup(http, {"master"}, true);
    ASSERT_EQ(r.status, 200) << r.body;
    auto entries = zfx::unpack(r.body);
    ASSERT_EQ(entries.size(), 1u) << "no uploads folder: the document alone";
    EXPECT_EQ(entries[0].first, "backup.kva");

    const auto files = putMedia();
    // The empty folder and the link on the next line must not turn up among the names of the
    // archive.
    fs::create_directories(bfx::uploads() / "empty");
    fs::create_symlink("/etc/hostname", bfx::uploads() / "link");
    r = backup(http, {"master"}, true);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/zip");
    EXPECT_TRUE(RE2::FullMatch(r.header("Content-Disposition"),
                               R"(attachment; filename="backup-\d{4}-\d\d-\d\d-\d{6}\.kvapack")"));
    entries = zfx::unpack(r.body);
    std::vector<std::string> names;
    for (const auto& [name, data] : entries) names.push_back(name);
    // The document comes first and the media follow in path order.
    EXPECT_EQ(names, (std::vector<std::string>{"backup.kva", "storage/uploads/12/a.png", "storage/uploads/12/sub/c.bin",
                                               "storage/uploads/b.txt"}));
    EXPECT_TRUE(Json::parse(gunzip(entries[0].second))["data"].contains("lembaga"));
    // Entry 0 is the document, so the loop starts at 1. "storage/uploads/" is 16 characters long,
    // and cutting it off leaves the key used by putMedia.
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].second, files.at(entries[i].first.substr(16))) << entries[i].first;
    fs::remove_all(bfx::uploads());
}

// ---- restore ----

// The document of a backup of the given sections, as it is now.
Json sectionDoc(kt::HttpClient& http, const Json& sections) {
    // Restore tests change a copy of the current data instead of writing a small document by hand.
    // The rows that other tables refer to are then still in it, and the restore is not refused for
    // leaving references without a target.
    auto r = backup(http, sections);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(gunzip(r.body));
}


// Seeds, records and backs up, then empties everything and restores. Tables are compared by value,
// and the reported counts, the media and the id sequences are checked as well.
TEST(Restore, RoundTripIntoAnEmptiedDatabase) {
    auto http = kt::suite().admin();
    seed();
    fs::remove_all(bfx::uploads());
    const auto files = putMedia();
    // Taken before the backup, with nothing changing the data in between, so it describes exactly
    // what the file should hold.
    const auto before = snapshot();
    auto b = backup(http, kAllSections, true);
    ASSERT_EQ(b.status, 200) << b.body;

    // Empty every table but keep the caller's own account so its token works.
    const std::string admin =
        bfx::pool().query("SELECT to_jsonb(u)::text FROM users u WHERE email = $1", kt::TestServer::kAdminEmail)[0][0].str();
    std::string all;
    for (const char* t : kTables) all += std::string(all.empty() ? "" : ", ") + t;
    // RESTART IDENTITY sets the sequences back to their start, so the restore has to move them
    // past the ids it inserts. CASCADE also empties tables that refer to the listed ones.
    bfx::pool().query("TRUNCATE " + all + ", token, vostrel_sessions RESTART IDENTITY CASCADE");
    // Rebuilds the account from its saved JSON with the same id, so that the token obtained
    // earlier still finds its user.
    bfx::pool().query("INSERT INTO users SELECT * FROM jsonb_populate_record(NULL::users, $1::jsonb)", admin);
    fs::remove_all(bfx::uploads());

    auto r = restore(http, "full.kvapack", b.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Restore berhasil");
    const auto after = snapshot();
    // Walks kTables and not the whole snapshot, because the token table is expected to differ.
    for (const char* t : kTables) {
        EXPECT_EQ(after.at(t), before.at(t)) << t;
        if (before.at(t).empty()) {
            // A table without rows in the file is left out of the report; it is not listed with 0.
            EXPECT_FALSE(r.json()["restored"].contains(t)) << t;
        } else {
            EXPECT_EQ(r.json()["restored"][t], before.at(t).size()) << t;
            EXPECT_EQ(r.json()["skipped"][t], 0) << t;
        }
    }
    EXPECT_TRUE(after.at("token").empty()) << "in no section";
    EXPECT_EQ(countOf("siswa WHERE session_token IS NOT NULL"), 0);
    EXPECT_EQ(mediaTree(), files);
    for (const char* t : {"levels", "siswa", "soal", "ujian", "peserta_ujian", "jawaban_ujian", "violation_log",
                          "audit_logs", "soal_anulir", "users"}) {
        const int max = one(std::string("SELECT COALESCE(MAX(id), 0) FROM ") + t);
        // nextval draws the very id that the next insert would get. A sequence left behind would
        // hand out an id already in use.
        EXPECT_EQ(one(std::string("SELECT nextval(pg_get_serial_sequence('") + t + "', 'id'))"), max + 1) << t;
    }
    fs::remove_all(bfx::uploads());
}

TEST(Restore, RefusedUploads) {
    auto http = kt::suite().admin();
    // The smallest document that is accepted, so cases built on it are refused for their wrapping
    // or name.
    const std::string doc = gzip(R"({"data":{}})");
    struct Case {
        const char* name;
        std::string fileName, bytes;
        int status;
        const char* error;
    };
    // The message tells how far the upload got: the wrong kind of file, an unreadable document, a
    // broken archive, or an archive without a usable backup.kva. An empty backup.kva counts as a
    // missing one.
    const std::vector<Case> cases = {
        {"not gzip", "b.kva", R"({"data":{}})", 400, "File tidak valid atau bukan format .kva / .kvapack"},
        {"archive named .kva", "b.kva", zfx::archive({{"backup.kva", doc}}), 400,
         "File tidak valid atau bukan format .kva / .kvapack"},
        {"gzip of no document", "b.kva", gzip("[1, 2]"), 400, "Gagal membaca isi backup"},
        {"gzip of broken json", "b.kva", gzip(R"({"data":{"soal":[)"), 400, "Gagal membaca isi backup"},
        {"kvapack that is no zip", "b.kvapack", doc, 400, "File .kvapack tidak valid"},
        {"kvapack without backup.kva", "b.kvapack", zfx::archive({{"storage/uploads/x.txt", "x"}}), 400,
         "backup.kva tidak ditemukan di dalam file kvapack"},
        {"kvapack with an empty backup.kva", "b.kvapack", zfx::archive({{"backup.kva", ""}}), 400,
         "backup.kva tidak ditemukan di dalam file kvapack"},
        {"kvapack whose backup.kva is no gzip", "b.kvapack", zfx::archive({{"backup.kva", "{}"}}), 400,
         "File tidak valid atau bukan format .kva / .kvapack"},
    };
    fs::remove_all(bfx::uploads());
    for (const auto& c : cases) {
        auto r = restore(http, c.fileName, c.bytes);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        EXPECT_EQ(r.json()["error"], c.error) << c.name;
    }
    // One check after the loop is enough, since a file written by any of the cases would still be
    // there.
    EXPECT_TRUE(mediaTree().empty()) << "a refused archive writes no media";

    // Here "file" is a text field and not an uploaded file. The next request uploads a file under
    // another field name. Both count as no file.
    auto r = http.multipart("POST", "/api/admin/restore", {{"file", "text"}}, {});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "File tidak ditemukan");
    r = http.multipart("POST", "/api/admin/restore", {}, {kt::FilePart{"upload", "b.kva", "", doc}});
    EXPECT_EQ(r.json()["error"], "File tidak ditemukan");
}

TEST(Restore, FormFollowsTheFileName) {
    auto http = kt::suite().admin();
    // Inserted before the document is taken, so that the document contains this level and renamed
    // can find it.
    const int level = one("INSERT INTO levels (code, nama) VALUES ('LF', 'Form') RETURNING id");
    Json doc = sectionDoc(http, {"master"});
    // Changes the shared document and packs it whole. Each restore brings its own name, so the
    // value read back tells which upload was applied.
    auto renamed = [&](const std::string& nama) {
        for (auto& row : doc["data"]["levels"])
            if (row["id"] == level) row["nama"] = nama;
        return gzip(doc.dump());
    };
    // A document uploaded as .zip is a document; an upper-case .KVAPACK is an archive.
    auto r = restore(http, "backup.zip", renamed("Dari kva"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(bfx::pool().query("SELECT nama FROM levels WHERE id = $1", level)[0][0].str(), "Dari kva");
    r = restore(http, "B.KVAPACK", zfx::archive({{"backup.kva", renamed("Dari pack")}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(bfx::pool().query("SELECT nama FROM levels WHERE id = $1", level)[0][0].str(), "Dari pack");
}

TEST(Restore, ArchiveEntriesStayInsideStorage) {
    auto http = kt::suite().admin();
    fs::remove_all(bfx::uploads());
    const fs::path base = kt::suite().server->baseDir();
    fs::create_directories(bfx::uploads() / "9");
    // The target does not exist, so if anything were written through the link, "outside" would
    // appear under the base folder.
    fs::create_symlink(base / "outside", bfx::uploads() / "9" / "via");  // a link out of storage
    const std::string doc = gzip(R"({"data":{}})");
    // Entries that lead elsewhere are passed over, and the restore as a whole still succeeds.
    // backup.kva stands last, which shows that the archive is searched for it. Of two entries with
    // the same name, the later one is kept.
    auto r = restore(http, "m.kvapack",
                     zfx::archive({{"storage/../escaped.txt", "x"},
                                   {"storage//etc/abs.txt", "x"},
                                   {"storage/uploads/../../escaped2.txt", "x"},
                                   {"storage/uploads/9/via/into.txt", "x"},
                                   {"storage/uploads/", ""},
                                   {"other/uploads/z.txt", "x"},
                                   {"storage/uploads/9/ok.png", "good"},
                                   {"storage/uploads/9/ok.png", "later wins"},
                                   {"backup.kva", doc}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(fs::exists(base / "escaped.txt"));
    EXPECT_FALSE(fs::exists(base / "escaped2.txt"));
    EXPECT_FALSE(fs::exists("/etc/abs.txt"));
    EXPECT_FALSE(fs::exists(base / "outside"));
    EXPECT_FALSE(fs::exists(base / "other"));
    // The link is still in the folder but does not count as a file, so the tree holds one name.
    EXPECT_EQ(mediaTree(), (std::map<std::string, std::string>{{"9/ok.png", "later wins"}}));
    fs::remove_all(bfx::uploads());
}

// Neither name belongs to a section. Such tables are ignored without an error, and the report
// holds an empty object.
TEST(Restore, TablesOutsideTheOrderRestoreNothing) {
    auto http = kt::suite().admin();
    seed();
    const auto before = snapshot();
    auto r = restoreDoc(http, Json{{"data", {{"token", Json::array({Json{{"id", 1}}})},
                                              {"privilege", Json::array({Json{{"id", 1}}})}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["restored"], Json::object());
    EXPECT_EQ(snapshot(), before);
}

TEST(Restore, RowEdgeCases) {
    auto http = kt::suite().admin();
    seed();
    Json doc = sectionDoc(http, {"master"});
    // Counted before the extra rows are added, so that the expected numbers do not depend on what
    // other tests left behind.
    const std::size_t existing = doc["data"]["levels"].size();
    // Of the six rows, 901 goes in without its unknown column, its duplicate raises no error but
    // changes nothing, and 902 goes in without its odd column. The row with no known column, the
    // bad id and the plain text are skipped. That is 3 restored and 4 skipped, because the
    // duplicate counts on both sides.
    for (const auto& row : Json::array({
             Json{{"id", 901}, {"code", "A"}, {"nama", "first"}, {"extra", 1}},
             Json{{"id", 901}, {"code", "B"}, {"nama", "second"}},
             Json{{"id", 902}, {"code", "C"}, {"nama", "x"}, {"nama\" text); DROP TABLE soal; --", "y"}},
             Json{{"nothing", 1}},
             Json{{"id", "not a number"}, {"code", "D"}, {"nama", "bad"}},
             Json("text"),
         }))
        doc["data"]["levels"].push_back(row);
    const auto before = snapshot();
    auto r = restoreDoc(http, doc);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["restored"]["levels"], existing + 3) << "rows raising no error, the duplicate included";
    EXPECT_EQ(r.json()["skipped"]["levels"], 4) << "the duplicate, the empty row, the bad id, the text";
    // The first of the two rows with id 901 stays; the second does not overwrite it.
    EXPECT_EQ(bfx::pool().query("SELECT string_agg(id || ':' || nama, ',' ORDER BY id) FROM levels WHERE id > 900")[0][0]
                  .str(),
              "901:first,902:x");
    // Several tables refer to levels, so replacing its rows must not delete or alter theirs.
    const auto after = snapshot();
    for (const auto& [table, rows] : before) {
        if (table == "levels") continue;
        EXPECT_EQ(after.at(table), rows) << table << " kept as it was";
    }
}

// Restores the same bank document twice: without a users table, when the owners it names cannot be
// relied on to exist, and then with an empty one.
TEST(Restore, WithoutUsersTheCallerOwnsTheBanks) {
    auto http = kt::suite().admin();
    const int caller = bfx::admin().id;
    const World w = seed();
    Json doc = sectionDoc(http, {"bank_soal"});
    const auto collaborators = doc["data"]["bank_soal_collaborators"].size();
    ASSERT_GT(collaborators, 0u);
    const auto users = rowsOf("users");

    auto r = restoreDoc(http, doc);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["restored"]["bank_soal_collaborators"], 0);
    EXPECT_EQ(r.json()["skipped"]["bank_soal_collaborators"], collaborators);
    EXPECT_EQ(countOf("bank_soal_collaborators"), 0);
    EXPECT_EQ(countOf("bank_soal WHERE owner_id <> " + std::to_string(caller)), 0);
    // An author that was set becomes the caller, while one that was NULL stays NULL, as the next
    // check shows.
    EXPECT_EQ(one("SELECT created_by FROM soal WHERE id = " + std::to_string(w.soal1)), caller);
    EXPECT_TRUE(bfx::pool().query("SELECT created_by FROM soal WHERE id = $1", w.soal2)[0][0].isNull());
    EXPECT_EQ(rowsOf("users"), users);

    // users present but empty: owners as the file has them, and no user emptied.
    doc["data"]["users"] = Json::array();
    r = restoreDoc(http, doc);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.json()["restored"].contains("users"));
    // The presence of the users key decides, not its rows. The document still holds the original
    // owners, so this second restore undoes the change of the first.
    EXPECT_EQ(one("SELECT owner_id FROM bank_soal WHERE id = " + std::to_string(w.bank)), w.guru);
    EXPECT_EQ(one("SELECT created_by FROM soal WHERE id = " + std::to_string(w.soal1)), w.guru);
    EXPECT_EQ(countOf("bank_soal_collaborators"), static_cast<long long>(collaborators));
    EXPECT_EQ(rowsOf("users"), users);
}

TEST(Restore, PartialRestoreKeepsWhatTheFileDoesNotHold) {
    auto http = kt::suite().admin();
    seed();
    // A bank backup alone gives its banks to the caller (no users in it), so banks go with users here.
    for (const Json& sections : {Json{"master"}, Json{"pengguna"}, Json{"ujian"}, Json{"hasil"}, Json{"log"},
                                 Json{"bank_soal", "pengguna"}}) {
        // The backup is made in the same round as its restore, so putting it back must change
        // nothing. Any difference would be damage done to rows or references outside the chosen
        // sections.
        const std::string file = backup(http, sections).body;
        const auto before = snapshot();
        auto r = restore(http, "part.kva", file);
        ASSERT_EQ(r.status, 200) << sections << r.body;
        EXPECT_EQ(snapshot(), before) << sections;
    }
}

TEST(Restore, OrphaningRestoreIsRefusedAndChangesNothing) {
    auto http = kt::suite().admin();
    const World w = seed();
    // Taken before the second bank exists, so restoring it would remove that bank while an exam
    // and an answer still refer to it.
    const std::string oldBanks = backup(http, {"bank_soal"}).body;
    // Work done after that backup: a bank with an exam and answers.
    const int bank = bfx::bank(w.guru);
    const int soal = bfx::soal(bank);
    const int ujian = bfx::ujian(bank, w.guru);
    bfx::answer(ujian, w.siswa, soal);
    fs::remove_all(bfx::uploads());
    const auto before = snapshot();
    // The archive also brings a media file, to show that it is not kept when the database part is
    // refused.
    auto r = restore(http, "old.kvapack", zfx::archive({{"backup.kva", oldBanks}, {"storage/uploads/1/x.png", "x"}}));
    EXPECT_EQ(r.status, 409) << r.body;
    // Names the sections whose rows would lose their target: the exam belongs to "ujian" and its
    // answer to "hasil".
    EXPECT_EQ(r.json()["error"],
              "Restore dibatalkan: data lain masih merujuk ke data yang dipulihkan. Sertakan juga bagian: ujian, hasil");
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(mediaTree().empty()) << "media of a refused restore are not kept";
}

TEST(Restore, SequencesFollowTheRestoredIds) {
    auto http = kt::suite().admin();
    seed();
    // Empties the table but leaves its sequence where it was, so the id seen at the end shows what
    // the restore did to it.
    bfx::pool().query("DELETE FROM violation_log");
    Json doc = sectionDoc(http, {"master"});
    // Leaves a wide gap above the existing ids. The sequence must follow the highest id in the
    // table and not the number of rows, so the next insert gets 5701.
    doc["data"]["levels"].push_back(Json{{"id", 5700}, {"code", "L57"}, {"nama", "max"}});
    auto r = restoreDoc(http, doc);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(one("INSERT INTO levels (code, nama) VALUES ('next', 'next') RETURNING id"), 5701);
    const World w = seed();
    // The file held just the master tables, so the sequences of tables outside it are set as well.
    // The new seed adds one violation for its student, and that row must get id 2.
    EXPECT_EQ(one("SELECT id FROM violation_log WHERE siswa_id = " + std::to_string(w.siswa)), 2)
        << "an empty table hands out 2 next";
}

TEST(Restore, DecompressionBombIsRefused) {
    auto http = kt::suite().admin();
    fs::remove_all(bfx::uploads());
    seed();
    const auto before = snapshot();
    const std::string doc = backup(http, {"master"}).body;
    // 72 << 20 is 75,497,472 zero bytes. The document in the archive is a good one, so the size of
    // the content is the sole reason for the refusal.
    auto r = restore(http, "bomb.kvapack",
                     zfx::archive({{"backup.kva", doc}, {"storage/uploads/bomb.bin", std::string(72u << 20, '\0')}}));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], "Isi file backup melebihi batas ukuran yang diizinkan");
    EXPECT_TRUE(mediaTree().empty());
    // The refusal covers the whole upload: the good document beside the large file is not restored
    // either.
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
