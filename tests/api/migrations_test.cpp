// The migration runner: what it applies, records and skips, what a failing
// script leaves behind, the installation identity, and its console lines.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/console.h"
#include "config/migrate.h"
#include "kt.h"

namespace fs = std::filesystem;

namespace {

// Listed in ascending order because recorded() returns the names sorted and the tests compare the
// two vectors whole. A script added to, renamed in or removed from src/migrations needs the same
// change here, or the tests that run the source scripts fail.
const std::vector<std::string> kScriptNames = {
    "000001_init_schema.up.sql",    "007_anulir_bsk.sql",          "008_create_ruang.sql",
    "009_update_sesi_default.sql",  "010_violation_log.sql",       "011_add_agama_to_ujian.sql",
    "012_add_kop_custom.sql",       "013_add_logo_yayasan.sql",    "014_vostrel_sessions.sql",
    "015_performance_indexes.sql",  "016_fix_sequence_desync.sql", "017_session_token.sql",
    "018_operator_groups.sql",      "019_bobot_float.sql",         "020_sequences_count_empty_tables.sql",
    "021_groups_outlive_their_level.sql",
};

// The complete console line, with its leading space, colour codes and newline. Some tests require
// the captured output to equal exactly this, so any extra line, such as a reported failure, makes
// them fail too.
const std::string kAppliedLine =
    std::string(" ") + config::sign::Ok + " \033[92mSemua migrasi selesai diterapkan\033[0m\n";

// Builds a failure line with the same layout as the success line, in the red colour code, so tests
// can compare complete output instead of searching for a fragment.
std::string redLine(const std::string& msg) {
    return std::string(" ") + config::sign::Fail + " \033[91m" + msg + "\033[0m\n";
}

// The scripts as the source tree holds them (the same files the executable embeds).
std::vector<config::MigrationFile> sourceScripts() {
    std::vector<config::MigrationFile> files;
    // Directory iteration has no guaranteed order, so the list goes to the runner unsorted and
    // callers must look a script up by name, not by index.
    for (const auto& e : fs::directory_iterator(std::string(KELVARA_SOURCE_DIR) + "/src/migrations"))
        files.push_back({e.path().filename().string(), kt::readFile(e.path().string())});
    return files;
}

struct MigrationRun {
    std::string output;
    std::string error;  // "" when it succeeded
};

// Runs the migrations once and returns both what was printed and what was thrown. The exception is
// caught here so that the capture is ended even when a script fails. Googletest allows one stdout
// capture at a time, so this helper can't be called from several threads.
MigrationRun migrate(db::Pool& pool, const std::vector<config::MigrationFile>& files) {
    MigrationRun r;
    testing::internal::CaptureStdout();
    try {
        config::RunAutoMigrations(pool, files);
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    r.output = testing::internal::GetCapturedStdout();
    return r;
}

std::vector<std::string> recorded(db::Pool& pool) {
    std::vector<std::string> names;
    // Sorted by name rather than by time of application, so a match shows which scripts are
    // recorded, not the order in which they ran.
    for (const auto& row : pool.query("SELECT version FROM schema_migrations ORDER BY version")) names.push_back(row[0].str());
    return names;
}

bool tableExists(db::Pool& pool, const std::string& name) {
    // to_regclass gives NULL for an unknown name where a cast to regclass would raise an error, so
    // a missing table comes back as false.
    return pool.query("SELECT to_regclass($1) IS NOT NULL", "public." + name)[0][0].asBool();
}

bool columnExists(db::Pool& pool, const std::string& table, const std::string& column) {
    // A missing table gives false as well, since the catalogue then has no row to match.
    return !pool.query("SELECT 1 FROM information_schema.columns WHERE table_name = $1 AND column_name = $2", table,
                       column)
                .empty();
}

// A random version-4 UUID in lower-case text form.
bool isIdentity(const std::string& s) {
    // 32 hexadecimal digits and 4 hyphens make 36 characters. The check also keeps the fixed
    // indexes 14 and 19 below within the string.
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // Rejects both mistakes in one comparison: a hyphen position holding something else, and a
        // hyphen anywhere outside the four positions.
        if (hyphen != (s[i] == '-')) return false;
        if (!hyphen && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
        if (std::isupper(static_cast<unsigned char>(s[i]))) return false;
    }
    // Index 14 is the first digit of the third group and holds the version. Index 19 opens the
    // fourth group, where the variant bits 10xx leave 8, 9, a or b.
    return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

// Reads the first result row without a check, so row 1 of lembaga must exist before this is
// called.
std::string identity(db::Pool& pool) { return pool.query("SELECT uuid FROM lembaga WHERE id = 1")[0][0].str(); }

// Goes through a full server start rather than calling the runner directly, so it also covers the
// progress line printed before the scripts are applied.
TEST(Migrations, FreshStartAppliesEveryScriptOnce) {
    kt::TestDatabase database;
    kt::TestServer first({}, &database);
    std::string out = first.output();
    auto step = out.find("Memeriksa migrasi database ...");
    auto applied = out.find(kAppliedLine);
    ASSERT_NE(step, std::string::npos) << out;
    ASSERT_NE(applied, std::string::npos) << out;
    EXPECT_LT(step, applied);
    EXPECT_EQ(out.find("Gagal"), std::string::npos) << out;

    auto& pool = database.pool();
    EXPECT_EQ(recorded(pool), kScriptNames);
    auto row = pool.query("SELECT nama, alamat, uuid FROM lembaga WHERE id = 1");
    ASSERT_EQ(row.size(), 1);
    EXPECT_EQ(row[0][0].str(), "");
    EXPECT_EQ(row[0][1].str(), "");
    std::string id = row[0][2].str();
    EXPECT_TRUE(isIdentity(id)) << id;
    EXPECT_EQ(pool.query("SELECT count(*) FROM lembaga")[0][0].asInt(), 1);
    // The first server is stopped before the second starts on the same database, so the second
    // start meets a finished schema with no other server running.
    first.stop();

    // A second start applies nothing and keeps the identity.
    kt::TestServer second({}, &database);
    EXPECT_EQ(second.output().find("Semua migrasi selesai diterapkan"), std::string::npos) << second.output();
    EXPECT_NE(second.output().find("Memeriksa migrasi database ..."), std::string::npos);
    EXPECT_EQ(recorded(pool), kScriptNames);
    EXPECT_EQ(identity(pool), id);
}

TEST(Migrations, ClearedBookkeepingReappliesAndKeepsData) {
    kt::TestDatabase database;
    auto& pool = database.pool();
    ASSERT_EQ(migrate(pool, sourceScripts()).error, "");
    std::string id = identity(pool);

    // These rows are the data that a second pass over the scripts could overwrite or lose: a
    // filled-in profile, a level, a room and a student who refers to both.
    pool.query("UPDATE lembaga SET nama = 'SMA Contoh', alamat = 'Jl. Merdeka 1' WHERE id = 1");
    int level = pool.query("INSERT INTO levels (code, nama) VALUES ('X', 'Sepuluh') RETURNING id")[0][0].asInt();
    int ruang = pool.query("INSERT INTO ruang (code, nama) VALUES ('R02', 'Ruang 2') RETURNING id")[0][0].asInt();
    pool.query(
        "INSERT INTO siswa (siswa_id, nama, password_plain, level_id, ruang_id, status, sesi) "
        "VALUES ('S-1', 'Ani', 'pw', $1, $2, 'active', 'Sesi 3')",
        level, ruang);

    // Empties the records but leaves the schema, so the runner meets tables that exist while no
    // script counts as applied. The scripts that run again must therefore tolerate their own
    // earlier results.
    pool.query("DELETE FROM schema_migrations");
    MigrationRun again = migrate(pool, sourceScripts());
    EXPECT_EQ(again.error, "");
    // The base script is only recorded (users exists); every later one runs again.
    EXPECT_EQ(again.output, kAppliedLine);
    EXPECT_EQ(recorded(pool), kScriptNames);

    EXPECT_EQ(identity(pool), id);
    auto inst = pool.query("SELECT nama, alamat FROM lembaga WHERE id = 1");
    EXPECT_EQ(inst[0][0].str(), "SMA Contoh");
    EXPECT_EQ(inst[0][1].str(), "Jl. Merdeka 1");
    auto s = pool.query("SELECT level_id, ruang_id, sesi FROM siswa WHERE siswa_id = 'S-1'");
    ASSERT_EQ(s.size(), 1);
    EXPECT_EQ(s[0][0].asInt(), level);
    EXPECT_EQ(s[0][1].asInt(), ruang);
    EXPECT_EQ(s[0][2].str(), "Sesi 3");
    // The scripts add room R01 themselves, so running them twice must not produce a second one.
    EXPECT_EQ(pool.query("SELECT count(*) FROM ruang WHERE code = 'R01'")[0][0].asInt(), 1);

    // The sequences continue after the rows that exist.
    int next = pool.query("INSERT INTO levels (code, nama) VALUES ('XI', 'Sebelas') RETURNING id")[0][0].asInt();
    // If the first level received id 2, this insert must receive 3. A sequence reset by the second
    // pass would repeat an id or leave a gap.
    EXPECT_EQ(next, level + 1);
}

int nextID(db::Pool& pool, const std::string& table) {
    // Calling this uses up a number, so a second call for the same table returns a higher one. The
    // cast narrows the bigint that nextval returns.
    return pool.query("SELECT nextval(pg_get_serial_sequence($1, 'id'))::int", table)[0][0].asInt();
}

// On a new database the first id handed out is 2, even for a table without rows. R01 itself holds
// id 1, so the next room also receives 2 and the rule is the same for both kinds of table.
TEST(Migrations, FreshDatabaseCountsIdOneAsUsed) {
    kt::TestDatabase database;
    kt::TestServer server({}, &database);
    auto& pool = database.pool();
    auto admins = pool.query("SELECT id FROM users");
    ASSERT_EQ(admins.size(), 1);
    EXPECT_EQ(admins[0][0].asInt(), 2) << "the first admin";
    EXPECT_EQ(pool.query("SELECT id FROM ruang WHERE code = 'R01'")[0][0].asInt(), 1) << "the room the scripts add";
    EXPECT_EQ(pool.query("INSERT INTO ruang (code, nama) VALUES ('R02', 'Ruang 2') RETURNING id")[0][0].asInt(), 2);
    for (const char* table : {"bank_soal", "soal", "siswa", "ujian", "peserta_ujian", "jawaban_ujian", "groups",
                              "levels", "mapel", "programs", "violation_log", "vostrel_sessions"})
        EXPECT_EQ(nextID(pool, table), 2) << table;
}

// Where the catch-up once left an empty table's sequence to hand out 1, the
// next id is one more than the largest, as on a new database; a sequence in
// use is not moved back.
TEST(Migrations, SequencesLeftAtOneCatchUp) {
    kt::TestDatabase database;
    auto& pool = database.pool();
    ASSERT_EQ(migrate(pool, sourceScripts()).error, "");
    auto leftAtOne = [&](const char* table) {
        // The third argument, false, marks the value as not yet used, so the next nextval would
        // return 1 itself instead of 2.
        pool.query("SELECT setval(pg_get_serial_sequence($1, 'id'), 1, false)", std::string(table));
    };
    leftAtOne("mapel");                                                           // still empty
    leftAtOne("programs");
    // An explicit id does not advance the sequence, which still stands at 1 while the largest id
    // is 5. The catch-up must therefore make 6 the next one.
    pool.query("INSERT INTO programs (id, code, nama) VALUES (5, 'IPA', 'IPA')");  // written with its id
    for (const char* code : {"X", "XI", "XII"}) pool.query("INSERT INTO levels (code, nama) VALUES ($1, $1)", std::string(code));
    int last = pool.query("SELECT MAX(id) FROM levels")[0][0].asInt();
    // Removing the newest level leaves the sequence ahead of the largest id. With ids 2, 3 and 4,
    // deleting 4 leaves a maximum of 3, and a catch-up based on that alone would hand out 4 again
    // instead of 5.
    pool.query("DELETE FROM levels WHERE id = $1", last);
    // Forgetting this one record makes the next run execute that script alone, since the others
    // are still recorded.
    pool.query("DELETE FROM schema_migrations WHERE version = '020_sequences_count_empty_tables.sql'");

    ASSERT_EQ(migrate(pool, sourceScripts()).error, "");
    EXPECT_EQ(nextID(pool, "mapel"), 2);
    EXPECT_EQ(nextID(pool, "programs"), 6);
    EXPECT_EQ(nextID(pool, "levels"), last + 1) << "the deleted id is not handed out again";
}

TEST(Migrations, DatabaseThatPredatesTheRunnerOnlyRecordsTheBaseScript) {
    kt::TestDatabase database;
    auto& pool = database.pool();
    auto scripts = sourceScripts();
    auto base = std::find_if(scripts.begin(), scripts.end(),
                             [](const auto& f) { return f.name == "000001_init_schema.up.sql"; });
    ASSERT_NE(base, scripts.end());
    // An older installation's tables, without one that only the base script
    // creates, so that running the base script would show.
    pool.acquire()->execScript(base->sql + "\nDROP TABLE tampilan;");
    pool.query("INSERT INTO users (nama, email, password_hash, role) VALUES ('Lama', 'lama@test.local', 'x', 'admin')");

    MigrationRun r = migrate(pool, scripts);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.output, kAppliedLine);
    EXPECT_EQ(recorded(pool), kScriptNames);
    EXPECT_FALSE(tableExists(pool, "tampilan"));
    EXPECT_TRUE(tableExists(pool, "ruang"));
    EXPECT_TRUE(tableExists(pool, "operator_groups"));
    EXPECT_TRUE(columnExists(pool, "siswa", "session_token"));
    EXPECT_EQ(pool.query("SELECT count(*) FROM users WHERE email = 'lama@test.local'")[0][0].asInt(), 1);
    EXPECT_TRUE(isIdentity(identity(pool)));
}

TEST(Migrations, FailingScriptLeavesNothingAndStops) {
    kt::TestDatabase database;
    auto& pool = database.pool();
    // Given in reverse order, so the result also shows that the runner sorts by name: 001
    // succeeds, 002 fails and 003 is never reached.
    std::vector<config::MigrationFile> files = {
        {"003_later.sql", "CREATE TABLE t_later (id int);"},
        {"002_bad.sql",
         "CREATE TABLE t_partial (id int);\n"
         "ALTER TABLE t_first ADD COLUMN extra int;\n"
         "INSERT INTO t_first VALUES (2);\n"
         "SELEC 1;\n"},
        {"001_first.sql", "CREATE TABLE t_first (id int); INSERT INTO t_first VALUES (1);"},
    };
    MigrationRun r = migrate(pool, files);
    EXPECT_EQ(r.error, "ERROR: syntax error at or near \"SELEC\" (SQLSTATE 42601)");
    EXPECT_EQ(r.output, redLine("Gagal menjalankan migrasi 002_bad.sql: " + r.error));
    EXPECT_TRUE(tableExists(pool, "t_first"));
    // The checks from here cover each statement ahead of the syntax error: the new table, the
    // added column and the second row. None may remain, while the work of 001 stays.
    EXPECT_FALSE(tableExists(pool, "t_partial"));
    EXPECT_FALSE(columnExists(pool, "t_first", "extra"));
    EXPECT_EQ(pool.query("SELECT count(*) FROM t_first")[0][0].asInt(), 1);
    EXPECT_FALSE(tableExists(pool, "t_later"));
    EXPECT_EQ(recorded(pool), std::vector<std::string>{"001_first.sql"});

    // Fixed, it runs at the next start, followed by the later one.
    files[1].sql = "CREATE TABLE t_partial (id int);";
    MigrationRun fixed = migrate(pool, files);
    EXPECT_EQ(fixed.error, "");
    EXPECT_TRUE(tableExists(pool, "t_partial"));
    EXPECT_TRUE(tableExists(pool, "t_later"));
    EXPECT_EQ(recorded(pool), (std::vector<std::string>{"001_first.sql", "002_bad.sql", "003_later.sql"}));
}

TEST(Migrations, SkipsWhatIsNoScriptAndRunsInByteOrder) {
    kt::TestDatabase database;
    auto& pool = database.pool();
    // The first entry alters the table that the second creates, so running them in list order
    // would fail. The last three would each leave a table behind if they were executed.
    std::vector<config::MigrationFile> files = {
        {"b_second.sql", "ALTER TABLE seq_t ADD COLUMN b int;"},
        {"B_first.sql", "CREATE TABLE seq_t (a int);"},  // upper case sorts first
        {"c_third.down.sql", "CREATE TABLE not_run_down (x int);"},
        {"readme.txt", "CREATE TABLE not_run_txt (x int);"},
        {"sub/d.sql", "CREATE TABLE not_run_sub (x int);"},
    };
    MigrationRun r = migrate(pool, files);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(columnExists(pool, "seq_t", "b"));
    for (const char* t : {"not_run_down", "not_run_txt", "not_run_sub"}) EXPECT_FALSE(tableExists(pool, t)) << t;
    EXPECT_EQ(recorded(pool), (std::vector<std::string>{"B_first.sql", "b_second.sql"}));
    // Without the lembaga table the identity step only reports.
    EXPECT_EQ(r.output, redLine("Gagal menambahkan kolom uuid pada tabel lembaga: ERROR: relation \"lembaga\" does "
                                "not exist (SQLSTATE 42P01)") +
                            kAppliedLine);
}

TEST(Migrations, IdentityIsWrittenOnceAndKeepsTheProfile) {
    kt::TestDatabase database;
    auto& pool = database.pool();
    ASSERT_EQ(migrate(pool, sourceScripts()).error, "");
    std::string first = identity(pool);
    ASSERT_TRUE(isIdentity(first));

    struct Case {
        const char* setup;
        bool keeps;  // the identity before stays
    };
    // The cases build on each other, each starting from the row the previous one left. The first
    // changes the profile alone; the other two also clear the identity, once as an empty string
    // and once as NULL, and both must count as missing.
    const std::vector<Case> cases = {
        {"UPDATE lembaga SET nama = 'SMP Satu', alamat = 'Jl. Dua' WHERE id = 1", true},
        {"UPDATE lembaga SET uuid = '', nama = 'SMP Satu', alamat = 'Jl. Dua' WHERE id = 1", false},
        {"UPDATE lembaga SET uuid = NULL, nama = 'SMP Satu', alamat = 'Jl. Dua' WHERE id = 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        std::string before = identity(pool);
        pool.query(c.setup);
        MigrationRun r = migrate(pool, sourceScripts());
        EXPECT_EQ(r.error, "");
        // All scripts are already recorded here, so this also shows that the identity is checked,
        // and written if needed, on a run with no pending script, and without any output.
        EXPECT_EQ(r.output, "");  // nothing applied, nothing to say
        auto row = pool.query("SELECT nama, alamat, uuid FROM lembaga WHERE id = 1");
        EXPECT_EQ(row[0][0].str(), "SMP Satu");
        EXPECT_EQ(row[0][1].str(), "Jl. Dua");
        std::string now = row[0][2].str();
        EXPECT_TRUE(isIdentity(now)) << now;
        // A cleared identity is replaced by a new one, so the original value must not come back.
        if (c.keeps) EXPECT_EQ(now, before);
        else EXPECT_NE(now, first);
    }

    // No row 1 at all: it is created with an empty profile.
    pool.query("DELETE FROM lembaga");
    ASSERT_EQ(migrate(pool, sourceScripts()).error, "");
    auto row = pool.query("SELECT nama, alamat, uuid, kop_mode FROM lembaga WHERE id = 1");
    ASSERT_EQ(row.size(), 1);
    EXPECT_EQ(row[0][0].str(), "");
    EXPECT_EQ(row[0][1].str(), "");
    EXPECT_TRUE(isIdentity(row[0][2].str()));
    EXPECT_EQ(row[0][3].str(), "upload");
}

TEST(Migrations, TwoRunnersAtOnceAgreeOnOneSchemaAndIdentity) {
    kt::TestDatabase database;
    std::vector<std::unique_ptr<db::Pool>> pools;
    // Four runners, each with its own pool on the same database, so they share no connection and
    // have to be coordinated through the database, as separate processes would.
    for (int i = 0; i < 4; ++i) pools.push_back(std::make_unique<db::Pool>(database.settings(), db::PoolLimits{2, 0}));
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them. No lock is needed.
    std::vector<std::string> errors(pools.size());
    std::vector<std::thread> runners;
    // Captured once around all the threads because stdout belongs to the whole process. Calling
    // migrate() in each thread would start overlapping captures.
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < pools.size(); ++i) {
        // The index is captured by value, since the loop changes it while the threads run. The
        // pools and errors are captured by reference and outlive the threads, which are joined
        // below.
        runners.emplace_back([&, i] {
            try {
                config::RunAutoMigrations(*pools[i], sourceScripts());
            } catch (const std::exception& e) {
                // An exception leaving a thread function would end the whole test program, so it
                // is stored and checked after the join.
                errors[i] = e.what();
            }
        });
    }
    // The joins must come before the output and the errors are read, as the runners may still be
    // writing both.
    for (auto& t : runners) t.join();
    std::string out = testing::internal::GetCapturedStdout();
    for (const auto& e : errors) EXPECT_EQ(e, "");
    // One runner applied the scripts; the others found them recorded.
    size_t lines = 0;
    for (auto at = out.find(kAppliedLine); at != std::string::npos; at = out.find(kAppliedLine, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << out;
    auto& pool = database.pool();
    EXPECT_EQ(recorded(pool), kScriptNames);
    // Selects without a condition on id, so a second row inserted by a competing runner would show
    // up in the size check.
    auto ids = pool.query("SELECT uuid FROM lembaga");
    ASSERT_EQ(ids.size(), 1);
    EXPECT_TRUE(isIdentity(ids[0][0].str()));
}

}  // namespace

