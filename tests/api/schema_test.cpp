// The schema a fresh database ends with after the server's own start-up
// migrated it: every table, column, key, check constraint and index.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/migrate.h"
#include "kt.h"

namespace fs = std::filesystem;

namespace {

// Columns: "name type[ not null][ = default]"; "serial" is an integer id
// filled from the table's own sequence. Constraints as the catalog writes
// them, with "name: " in front where the name itself matters. Indexes other
// than those behind constraints: "name (columns)[ WHERE ...]".
struct TableSpec {
    // Key into the three maps of Actual. It has to equal both pg_class.relname and the text of
    // conrelid::regclass, which drops the schema while public is on the search path.
    const char* name;
    // Lines must match readCatalog character for character, yet their order is free because the
    // comparison uses multisets. "bobot numeric(6,2) = 1.00" reads as nullable with a default. A
    // primary key column still says "not null", since the catalog sets attnotnull for it.
    std::vector<std::string> columns;
    // Text as pg_get_constraintdef prints it, so a foreign key without an ON DELETE clause here is
    // one with the default action, which refuses to delete a referenced row.
    std::vector<std::string> constraints;
    // The index name is part of the line, so renaming an index in a migration means changing it
    // here too. An empty list states that the table has no index beyond those its constraints
    // bring, and an unexpected one fails the test.
    std::vector<std::string> indexes;
};

// The expected side of the comparison. A migration that adds, drops or alters a table, column,
// constraint or index needs the matching change here, or FreshDatabaseMatchesTheTables fails.
const std::vector<TableSpec>& expectedSchema() {
    // Built on the first call and kept until the program ends, so the test can walk the list twice
    // without rebuilding it. Entries are matched by name, so their order has no effect on the
    // result.
    static const std::vector<TableSpec> tables = {
        {"users",
         {"id serial", "nama text not null", "email text not null", "password_hash text not null", "role text not null",
          "created_at timestamp not null = now()", "last_login timestamp"},
         {"PRIMARY KEY (id)", "UNIQUE (email)"},
         {}},
        {"operator_groups",
         {"user_id integer not null", "group_id integer not null"},
         {"PRIMARY KEY (user_id, group_id)", "FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE",
          "FOREIGN KEY (group_id) REFERENCES groups(id) ON DELETE CASCADE"},
         {}},
        {"levels",
         {"id serial", "code text not null", "nama text not null", "created_at timestamp not null = now()"},
         {"PRIMARY KEY (id)"},
         {}},
        {"groups",
         {"id serial", "level_id integer not null", "code text not null", "nama text not null",
          "created_at timestamp not null = now()"},
         // level_id references no table: a group outlives its level.
         {"PRIMARY KEY (id)", "groups_code_key: UNIQUE (code)"},
         {}},
        {"programs", {"id serial", "code text not null", "nama text not null"}, {"PRIMARY KEY (id)"}, {}},
        {"mapel",
         {"id serial", "code text not null", "nama text not null", "kategori text", "program_id integer",
          "created_at timestamp not null = now()"},
         {"PRIMARY KEY (id)", "FOREIGN KEY (program_id) REFERENCES programs(id) ON DELETE SET NULL"},
         {}},
        {"ruang",
         {"id serial", "code varchar(50) not null", "nama varchar(100) not null", "created_at timestamp = now()"},
         {"PRIMARY KEY (id)", "UNIQUE (code)"},
         {}},
        {"siswa",
         {"id serial", "siswa_id text not null", "nama text not null", "password_plain text not null",
          "level_id integer", "group_id integer", "program_id integer", "ruang_id integer", "agama text",
          "status text not null", "blocked_reason text", "blocked_at timestamp", "photo_path text", "sesi text",
          "last_activity timestamp", "current_activity text", "session_token varchar(64)",
          "created_at timestamp not null = now()", "updated_at timestamp not null = now()"},
         {"PRIMARY KEY (id)", "UNIQUE (siswa_id)",
          "FOREIGN KEY (level_id) REFERENCES levels(id) ON DELETE SET NULL",
          "FOREIGN KEY (group_id) REFERENCES groups(id) ON DELETE SET NULL",
          "FOREIGN KEY (program_id) REFERENCES programs(id) ON DELETE SET NULL",
          "FOREIGN KEY (ruang_id) REFERENCES ruang(id) ON DELETE SET NULL",
          "check_sesi_valid: CHECK ((sesi = ANY (ARRAY['Sesi 1'::text, 'Sesi 2'::text, 'Sesi 3'::text, 'Sesi 4'::text, "
          "'Sesi 5'::text, 'Sesi 6'::text, 'Sesi 7'::text, 'Sesi 8'::text, 'Sesi 9'::text, 'Sesi 10'::text])))"},
         {"idx_siswa_login (siswa_id)", "idx_siswa_session_token (session_token)"}},
        {"lembaga",
         {"id integer not null", "nama text", "alamat text", "logo_path text", "kop_path text",
          "logo_yayasan_path text = ''::text", "kop_mode varchar(10) not null = 'upload'::character varying",
          "kop_custom jsonb", "uuid varchar(36)", "updated_at timestamp"},
         {"PRIMARY KEY (id)"},
         {}},
        {"tampilan",
         {"id integer not null", "color_theme text", "welcome_text text", "finish_text text", "updated_at timestamp"},
         {"PRIMARY KEY (id)"},
         {}},
        {"keamanan",
         {"id integer not null", "autoblock_enabled boolean", "max_violations integer", "logout_code_enabled boolean",
          "logout_code text", "device_restriction_enabled boolean", "allowed_user_agents text", "updated_at timestamp"},
         {"PRIMARY KEY (id)"},
         {}},
        {"privilege", {"id integer not null", "config jsonb", "updated_at timestamp"}, {"PRIMARY KEY (id)"}, {}},
        {"bank_soal",
         {"id serial", "code text not null", "title text not null", "owner_id integer not null", "mapel_id integer",
          "is_active boolean not null = true", "soal_pg integer not null = 0", "soal_pgk integer not null = 0",
          "soal_essay integer not null = 0", "soal_isian integer not null = 0", "soal_benar integer not null = 0",
          "soal_matriks integer not null = 0", "soal_menjodohkan integer not null = 0",
          "created_at timestamp not null = now()", "updated_at timestamp not null = now()"},
         {"PRIMARY KEY (id)", "FOREIGN KEY (owner_id) REFERENCES users(id)",
          "FOREIGN KEY (mapel_id) REFERENCES mapel(id) ON DELETE SET NULL"},
         {}},
        {"bank_soal_collaborators",
         {"bank_soal_id integer not null", "user_id integer not null"},
         {"PRIMARY KEY (bank_soal_id, user_id)",
          "FOREIGN KEY (bank_soal_id) REFERENCES bank_soal(id) ON DELETE CASCADE",
          "FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE"},
         {}},
        {"soal",
         {"id serial", "bank_id integer not null", "tipe_soal text not null", "bobot numeric(6,2) = 1.00",
          "pertanyaan text not null", "opsi jsonb", "kunci_jawaban jsonb", "pembahasan text", "tingkat_kesulitan text",
          "parsial boolean", "is_active boolean not null = true", "created_by integer",
          "created_at timestamp not null = now()", "updated_at timestamp not null = now()"},
         {"PRIMARY KEY (id)", "FOREIGN KEY (bank_id) REFERENCES bank_soal(id)"},
         {"idx_soal_bank_active_tipe (bank_id, is_active, tipe_soal)"}},
        {"ujian",
         {"id serial", "title text not null", "event_nama text", "bank_id integer not null", "mapel_id integer",
          "start_time timestamp not null", "end_time timestamp not null", "durasi integer not null",
          "sesi text not null", "peserta_type text not null", "agama varchar(50)", "use_token boolean not null",
          "min_durasi integer not null", "is_randomized boolean not null", "randomize_opsi boolean not null",
          "allow_unanswered boolean not null", "show_score boolean not null", "show_explanation boolean not null",
          "is_active boolean not null = false", "status text not null = 'draft'::text", "bsk_poin_benar double precision",
          "bsk_poin_salah double precision", "bsk_poin_kosong double precision", "created_by integer not null",
          "created_at timestamp not null = now()", "updated_at timestamp not null = now()"},
         {"PRIMARY KEY (id)", "FOREIGN KEY (bank_id) REFERENCES bank_soal(id)",
          "FOREIGN KEY (mapel_id) REFERENCES mapel(id) ON DELETE SET NULL",
          "FOREIGN KEY (created_by) REFERENCES users(id)"},
         {"idx_ujian_active_time (is_active, start_time, end_time)"}},
        {"ujian_group",
         {"ujian_id integer not null", "group_id integer not null"},
         {"PRIMARY KEY (ujian_id, group_id)", "FOREIGN KEY (ujian_id) REFERENCES ujian(id) ON DELETE CASCADE",
          "FOREIGN KEY (group_id) REFERENCES groups(id) ON DELETE CASCADE"},
         {"idx_ujian_group_lookup (ujian_id, group_id)"}},
        {"jadwal_collaborators",
         {"jadwal_id integer not null", "user_id integer not null"},
         {"PRIMARY KEY (jadwal_id, user_id)", "FOREIGN KEY (jadwal_id) REFERENCES ujian(id) ON DELETE CASCADE",
          "FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE"},
         {"idx_jadwal_collaborators_lookup (jadwal_id, user_id)"}},
        {"soal_anulir",
         {"id serial", "ujian_id integer not null", "soal_id integer not null", "alasan text = ''::text",
          "created_at timestamp = now()", "created_by integer"},
         {"PRIMARY KEY (id)", "UNIQUE (ujian_id, soal_id)",
          "FOREIGN KEY (ujian_id) REFERENCES ujian(id) ON DELETE CASCADE",
          "FOREIGN KEY (soal_id) REFERENCES soal(id) ON DELETE CASCADE", "FOREIGN KEY (created_by) REFERENCES users(id)"},
         {"idx_soal_anulir_ujian (ujian_id, soal_id)"}},
        {"token",
         {"id serial", "token text not null", "pemakai integer not null", "is_active boolean not null = true",
          "created_at timestamp not null = now()", "expired_at timestamp not null"},
         {"PRIMARY KEY (id)"},
         {}},
        {"peserta_ujian",
         {"id serial", "ujian_id integer not null", "siswa_id integer not null", "token text", "status text not null",
          "started_at timestamp", "submitted_at timestamp", "created_at timestamp not null = now()",
          "score double precision", "score_irt double precision", "score_bsk double precision",
          "violation_count integer not null = 0"},
         {"PRIMARY KEY (id)", "UNIQUE (ujian_id, siswa_id)", "FOREIGN KEY (ujian_id) REFERENCES ujian(id)",
          "FOREIGN KEY (siswa_id) REFERENCES siswa(id)"},
         {"idx_peserta_ujian_lookup (ujian_id, siswa_id)", "idx_peserta_ujian_siswa_status (siswa_id, status)",
          "idx_peserta_ujian_ujian_status (ujian_id, status)",
          "idx_peserta_ujian_ongoing (siswa_id, started_at) WHERE (status = 'ongoing'::text)"}},
        {"jawaban_ujian",
         {"id serial", "ujian_id integer not null", "siswa_id integer not null", "soal_id integer not null",
          "answer_text text", "is_correct boolean", "nilai double precision", "is_submitted boolean not null = false",
          "submitted_at timestamp", "updated_at timestamp"},
         {"PRIMARY KEY (id)", "UNIQUE (ujian_id, siswa_id, soal_id)", "FOREIGN KEY (ujian_id) REFERENCES ujian(id)",
          "FOREIGN KEY (siswa_id) REFERENCES siswa(id)", "FOREIGN KEY (soal_id) REFERENCES soal(id)"},
         {"idx_jawaban_ujian_lookup (ujian_id, siswa_id)", "idx_jawaban_ujian_soal (ujian_id, siswa_id, soal_id)"}},
        {"violation_log",
         {"id serial", "ujian_id integer not null", "siswa_id integer not null",
          "type varchar(50) not null = 'tab_switch'::character varying", "detail text",
          "created_at timestamptz not null = now()", "source varchar(20) = 'browser'::character varying"},
         {"PRIMARY KEY (id)", "FOREIGN KEY (ujian_id) REFERENCES ujian(id) ON DELETE CASCADE",
          "FOREIGN KEY (siswa_id) REFERENCES siswa(id) ON DELETE CASCADE"},
         {"idx_violation_log_ujian_siswa (ujian_id, siswa_id)", "idx_violation_log_created (created_at DESC)"}},
        {"vostrel_sessions",
         {"id serial", "siswa_id integer", "device_id text not null", "kiosk_active boolean = false",
          "battery_level integer = '-1'::integer", "last_seen_at timestamptz not null = now()",
          "connected_at timestamptz not null = now()"},
         {"PRIMARY KEY (id)", "UNIQUE (device_id)", "FOREIGN KEY (siswa_id) REFERENCES siswa(id) ON DELETE CASCADE"},
         {"idx_vostrel_sessions_siswa (siswa_id)", "idx_vostrel_sessions_seen (last_seen_at DESC)",
          "idx_vostrel_sessions_active (siswa_id, last_seen_at DESC)"}},
        {"audit_logs",
         {"id serial", "user_id integer", "action text", "resource_type text", "resource_id integer", "details jsonb",
          "ip_address text", "created_at timestamp not null = now()"},
         {"PRIMARY KEY (id)"},
         {}},
        {"schema_migrations",
         {"version text not null", "applied_at timestamp = now()"},
         {"PRIMARY KEY (version)"},
         {}},
    };
    return tables;
}

// Shortens the long spellings of format_type to those used in expectedSchema. The timestamp names
// must match in full, while varchar is matched by prefix so that its length survives. Types such
// as integer, jsonb or numeric(6,2) pass through unchanged.
std::string shortType(std::string t) {
    if (t == "timestamp without time zone") return "timestamp";
    if (t == "timestamp with time zone") return "timestamptz";
    // "character varying" is 17 characters long, so "character varying(50)" leaves "(50)" and
    // becomes "varchar(50)". Without a length, substr(17) starts exactly at the end, which is
    // allowed and yields an empty string, giving plain "varchar".
    if (t.rfind("character varying", 0) == 0) return "varchar" + t.substr(17);
    return t;
}

using Lines = std::multiset<std::string>;

// What the catalog holds, in the same line format as TableSpec, so that both sides compare as sets
// of strings.
struct Actual {
    // Keyed by table name. The multisets sort their lines, which makes the row order of the
    // catalog queries irrelevant, and they keep duplicates, so a foreign key created twice under
    // different names shows up as an extra line. A table without indexes of its own has no key in
    // indexes.
    std::map<std::string, Lines> columns, constraints, indexes;
};

// Runs three catalog queries, one for each map, and turns every row into one line of text. It
// reads structure and no table contents, so rows that tests have inserted into the same database
// do not affect the result.
Actual readCatalog(db::Pool& pool) {
    Actual a;
    // attnum > 0 leaves out system columns such as ctid, and attisdropped leaves out dropped
    // columns, which stay in pg_attribute. The LEFT JOIN keeps columns that have no default.
    // relkind 'r' restricts the result to ordinary tables, so views, sequences and indexes do not
    // appear as tables.
    auto cols = pool.query(R"(
        SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull,
               pg_get_expr(d.adbin, d.adrelid), pg_get_serial_sequence(c.relname, a.attname)
        FROM pg_attribute a
        JOIN pg_class c ON c.oid = a.attrelid
        JOIN pg_namespace n ON n.oid = c.relnamespace
        LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
        WHERE n.nspname = 'public' AND c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped)");
    for (const auto& r : cols) {
        std::string table = r[0].str(), name = r[1].str(), type = shortType(r[2].str());
        bool notNull = r[3].asBool();
        // The expression of the default, or NULL from the LEFT JOIN. The code below takes an empty
        // string to mean that the column has no default.
        std::string def = r[4].str();
        std::string line;
        // A column counts as serial when its default draws from the very sequence it owns. For
        // users.id the owned sequence is "public.users_id_seq"; cutting the 7 characters of
        // "public." gives "nextval('users_id_seq'::regclass)", the form the catalog prints while
        // public is on the search path. The null test comes first because columns without an owned
        // sequence have no name to cut. The id of lembaga has no such default and stays "id
        // integer not null".
        if (type == "integer" && notNull && !r[5].isNull() &&
            def == "nextval('" + r[5].str().substr(std::string("public.").size()) + "'::regclass)") {
            // The word stands for integer, not null and the nextval default together. If one of
            // the three is missing, the column takes the long form below and no longer matches "id
            // serial".
            line = name + " serial";
        } else {
            // Example: ruang.created_at becomes "created_at timestamp = now()", nullable and with
            // a default. The default text does not go through shortType, which is why kop_mode
            // reads "varchar(10)" for its type but "'upload'::character varying" for its default.
            line = name + " " + type + (notNull ? " not null" : "") + (def.empty() ? "" : " = " + def);
        }
        // operator[] creates the table's entry with its first column, so the keys of this map
        // double as the list of tables the test compares.
        a.columns[table].insert(line);
    }
    // Constraints on domains have conrelid 0 and belong to no table, so they are left out. The
    // regclass cast prints the bare table name when public is on the search path, which makes the
    // keys agree with relname in the other two queries.
    auto cons = pool.query(R"(
        SELECT c.conrelid::regclass::text, c.conname, pg_get_constraintdef(c.oid)
        FROM pg_constraint c
        WHERE c.connamespace = 'public'::regnamespace AND c.conrelid <> 0)");
    for (const auto& r : cons) {
        std::string name = r[1].str();
        // The names of these two constraints are checked as well as their definitions; the others
        // may carry whatever name the database gave them. check_sesi_valid is also compared by
        // name in ReferenceRulesOnDelete. Adding a name here requires the "name: " prefix on its
        // line in expectedSchema.
        bool named = name == "groups_code_key" || name == "check_sesi_valid";
        // So users yields "UNIQUE (email)", while groups yields "groups_code_key: UNIQUE (code)".
        a.constraints[r[0].str()].insert((named ? name + ": " : "") + r[2].str());
    }
    // Indexes that a constraint points to through conindid are skipped, because the constraint
    // line already covers them. An index on the same columns that was created separately, such as
    // idx_siswa_login beside UNIQUE (siswa_id), has no constraint behind it and is listed.
    auto idx = pool.query(R"(
        SELECT t.relname, i.relname, pg_get_indexdef(x.indexrelid)
        FROM pg_index x
        JOIN pg_class i ON i.oid = x.indexrelid
        JOIN pg_class t ON t.oid = x.indrelid
        JOIN pg_namespace n ON n.oid = t.relnamespace
        WHERE n.nspname = 'public'
          AND NOT EXISTS (SELECT 1 FROM pg_constraint c WHERE c.conindid = x.indexrelid))");
    for (const auto& r : idx) {
        std::string def = r[2].str();
        // " USING btree " is 13 characters long, so everything up to and including it is cut.
        // "CREATE INDEX idx_siswa_login ON public.siswa USING btree (siswa_id)" leaves
        // "(siswa_id)", and a trailing DESC or WHERE clause is kept. An index with another access
        // method keeps its whole definition and so cannot be mistaken for a btree one.
        auto at = def.find(" USING btree ");
        std::string cols = at == std::string::npos ? def : def.substr(at + 13);
        a.indexes[r[0].str()].insert(r[1].str() + " " + cols);
    }
    return a;
}

// Drops the written order of an expected list but keeps repeated lines, so it compares on equal
// terms with the sets readCatalog fills.
Lines lines(const std::vector<std::string>& v) { return Lines(v.begin(), v.end()); }

// Prints each line on its own row in sorted order for failure messages, ready to compare with
// expectedSchema. An empty set gives an empty string, so the message then ends at "actual:".
std::string show(const Lines& l) {
    std::string s;
    for (const auto& x : l) s += "\n  " + x;
    return s;
}

// Compares the set of tables first and then the contents of each one. All checks are EXPECT, so
// one run reports every difference instead of stopping at the first.
TEST(Schema, FreshDatabaseMatchesTheTables) {
    auto& pool = kt::suite().pool();
    Actual actual = readCatalog(pool);

    // This comparison of names is what catches a table that exists but is not expected, since the
    // loop further down visits expected tables only.
    std::set<std::string> expectedTables, actualTables;
    for (const auto& t : expectedSchema()) expectedTables.insert(t.name);
    // Collected before the loop below, because the lookups with operator[] there add empty entries
    // for tables that do not exist.
    for (const auto& [t, _] : actual.columns) actualTables.insert(t);
    EXPECT_EQ(actualTables, expectedTables);

    for (const auto& t : expectedSchema()) {
        // Adds the table name to each failure inside the loop; the compared lines do not contain
        // it.
        SCOPED_TRACE(t.name);
        // For a missing table operator[] yields an empty set, so the check fails with an empty
        // "actual:" list instead of throwing. It also gives tables without extra indexes an empty
        // set to compare with their empty list.
        EXPECT_EQ(actual.columns[t.name], lines(t.columns)) << "actual:" << show(actual.columns[t.name]);
        EXPECT_EQ(actual.constraints[t.name], lines(t.constraints)) << "actual:" << show(actual.constraints[t.name]);
        EXPECT_EQ(actual.indexes[t.name], lines(t.indexes)) << "actual:" << show(actual.indexes[t.name]);
    }
}

// Covers what the catalog comparison leaves out: a row the migrations insert and a comment stored
// on a column.
TEST(Schema, SeedRowsAndComments) {
    auto& pool = kt::suite().pool();
    auto room = pool.query("SELECT nama FROM ruang WHERE code = 'R01'");
    // Fatal on purpose, as the next line reads room[0]. A count of 1 also shows that the seed row
    // was not inserted twice.
    ASSERT_EQ(room.size(), 1);
    EXPECT_EQ(room[0][0].str(), "Ruang 1");

    // col_description wants the table's oid and the column's number, so the subquery looks up the
    // number of "type" by name instead of fixing a position that a new column order would change.
    auto comment = pool.query(
        "SELECT col_description('violation_log'::regclass, "
        "(SELECT attnum FROM pg_attribute WHERE attrelid = 'violation_log'::regclass AND attname = 'type'))");
    std::string text = comment[0][0].str();
    // Each kind is looked for as a substring, so the wording around the kinds and their order in
    // the comment are free. The streamed kind names the one that is missing.
    for (const char* kind : {"tab_switch", "copy", "context_menu", "long_press", "kiosk_escape", "split_screen",
                             "floating_app", "notification_pull", "app_killed", "screen_off", "screenshot_attempt"})
        EXPECT_NE(text.find(kind), std::string::npos) << kind;
}

// The behaviour the reference rules promise, on rows of the fresh schema.
TEST(Schema, ReferenceRulesOnDelete) {
    auto& pool = kt::suite().pool();
    // The rows stay in the database the suite shares, and users.email is UNIQUE, so a random part
    // keeps this address from colliding with one from another test or an earlier run.
    int owner = kt::createStaff(pool, "Pemilik", "owner-" + kt::randomHex(4) + "@test.local", "x-pass-123", "guru");
    // levels has no unique constraint on code, so the fixed 'X' may repeat. groups.code is unique
    // under groups_code_key, hence the random code in the next insert.
    int level = pool.query("INSERT INTO levels (code, nama) VALUES ('X', 'Sepuluh') RETURNING id")[0][0].asInt();
    int group = pool.query("INSERT INTO groups (level_id, code, nama) VALUES ($1, $2, 'X-1') RETURNING id", level,
                           "G" + kt::randomHex(3))[0][0].asInt();
    // A null sesi passes check_sesi_valid because a CHECK rejects a row only when its condition is
    // false, and comparing NULL gives unknown. The student names both the level and the group so
    // that the two SET NULL rules can be observed at the end.
    int siswa = pool.query(
        "INSERT INTO siswa (siswa_id, nama, password_plain, level_id, group_id, status, sesi) "
        "VALUES ($1, 'Ani', 'pw', $2, $3, 'active', NULL) RETURNING id",
        "S" + kt::randomHex(4), level, group)[0][0].asInt();
    // The question counts are left out, as each soal_ column defaults to 0.
    int bank = pool.query("INSERT INTO bank_soal (code, title, owner_id) VALUES ($1, 'Bank', $2) RETURNING id",
                          "B" + kt::randomHex(3), owner)[0][0].asInt();
    // status and is_active are left to their defaults, and the next check reads the status back as
    // "draft". Columns that are not null and have no default, such as sesi and durasi, must all be
    // given a value, even if only an empty string. The user is stored as created_by as well, which
    // adds a second reference to the owner.
    int ujian = pool.query(
        "INSERT INTO ujian (title, bank_id, start_time, end_time, durasi, sesi, peserta_type, use_token, min_durasi, "
        "is_randomized, randomize_opsi, allow_unanswered, show_score, show_explanation, created_by, created_at, "
        "updated_at) VALUES ('U', $1, NOW(), NOW(), 60, '', 'umum', false, 0, false, false, false, false, false, $2, "
        "NOW(), NOW()) RETURNING id, status",
        bank, owner)[0][0].asInt();
    EXPECT_EQ(pool.query("SELECT status FROM ujian WHERE id = $1", ujian)[0][0].str(), "draft");

    // Invalid session slot; NULL is accepted.
    try {
        // 'Sesi 10' is the last slot in the constraint's list, so 11 is the first number past it.
        pool.query("UPDATE siswa SET sesi = 'Sesi 11' WHERE id = $1", siswa);
        FAIL() << "Sesi 11 accepted";
    } catch (const db::Error& e) {
        EXPECT_TRUE(e.checkViolation());
        // The name comes from the schema itself, which is why expectedSchema pins it with a "name:
        // " prefix.
        EXPECT_EQ(e.constraint, "check_sesi_valid");
    }

    // The owner of a bank cannot go.
    EXPECT_THROW(
        {
            try {
                // Two rows hold this user, bank_soal.owner_id and ujian.created_by, and neither
                // foreign key has a delete action, so the database refuses.
                pool.query("DELETE FROM users WHERE id = $1", owner);
            } catch (const db::Error& e) {
                EXPECT_TRUE(e.foreignKeyViolation());
                // Passes the exception on to EXPECT_THROW, which would otherwise report that
                // nothing was thrown. The inner handler exists to check the kind of error first.
                throw;
            }
        },
        db::Error);

    // An attempt refuses the exam's delete; target groups and violations go with it.
    pool.query("INSERT INTO ujian_group (ujian_id, group_id) VALUES ($1, $2)", ujian, group);
    // type and source are filled by their defaults, 'tab_switch' and 'browser'.
    pool.query("INSERT INTO violation_log (ujian_id, siswa_id) VALUES ($1, $2)", ujian, siswa);
    // This reference to the exam has no ON DELETE clause, unlike those of ujian_group and
    // violation_log, so this one row is enough to block the delete.
    pool.query("INSERT INTO peserta_ujian (ujian_id, siswa_id, status, created_at) VALUES ($1, $2, 'not_started', NOW())",
               ujian, siswa);
    // The same exam and student again runs into UNIQUE (ujian_id, siswa_id). ON CONFLICT DO
    // NOTHING turns that into zero affected rows instead of an error, leaving a single attempt.
    EXPECT_EQ(pool.query("INSERT INTO peserta_ujian (ujian_id, siswa_id, status, created_at) VALUES ($1, $2, "
                         "'not_started', NOW()) ON CONFLICT DO NOTHING",
                         ujian, siswa)
                  .affected(),
              0);
    // The refused statement is undone as a whole, so the cascades to ujian_group and violation_log
    // do not take effect here either.
    EXPECT_THROW(pool.query("DELETE FROM ujian WHERE id = $1", ujian), db::Error);
    // The attempt has to go first. After that the exam can be deleted, and the two counts below
    // show that the cascades removed the rows inserted above.
    pool.query("DELETE FROM peserta_ujian WHERE ujian_id = $1", ujian);
    pool.query("DELETE FROM ujian WHERE id = $1", ujian);
    EXPECT_EQ(pool.query("SELECT count(*) FROM ujian_group WHERE ujian_id = $1", ujian)[0][0].asInt(), 0);
    EXPECT_EQ(pool.query("SELECT count(*) FROM violation_log WHERE ujian_id = $1", ujian)[0][0].asInt(), 0);

    // Deleting the level while a group names it leaves the student without a
    // level and the group with its level_id.
    pool.query("DELETE FROM levels WHERE id = $1", level);
    // siswa.level_id is a foreign key with ON DELETE SET NULL, so the student stays and loses the
    // reference.
    EXPECT_TRUE(pool.query("SELECT level_id FROM siswa WHERE id = $1", siswa)[0][0].isNull());
    // groups.level_id has no foreign key, so the database neither blocks the level's delete nor
    // clears the number. The column is also not null and could not take a NULL.
    EXPECT_EQ(pool.query("SELECT level_id FROM groups WHERE id = $1", group)[0][0].asInt(), level);

    // Deleting the group leaves the student without a group.
    pool.query("DELETE FROM groups WHERE id = $1", group);
    // By now the exam's delete has already removed the ujian_group row, so the student is the one
    // row in this test still naming the group.
    EXPECT_TRUE(pool.query("SELECT group_id FROM siswa WHERE id = $1", siswa)[0][0].isNull());
}

// An installation whose scripts ran before the runner kept records (no
// schema_migrations, some scripts already applied) ends with the same schema
// as a fresh one: the base script is only recorded, the others run again.
TEST(Schema, OlderInstallationConvergesToTheFreshSchema) {
    // Read from the source tree, so a new migration file takes part in this test without being
    // listed here.
    std::vector<config::MigrationFile> scripts;
    for (const auto& e : fs::directory_iterator(std::string(KELVARA_SOURCE_DIR) + "/src/migrations"))
        scripts.push_back({e.path().filename().string(), kt::readFile(e.path().string())});
    // Directory iteration has no defined order, while both the loop below and the runner are to
    // get the scripts in the order of their number prefixes.
    std::sort(scripts.begin(), scripts.end(), [](const auto& a, const auto& b) { return a.name < b.name; });

    // A database of its own, because the suite's database is already migrated and serves as the
    // reference further down.
    kt::TestDatabase older;
    auto& pool = older.pool();
    {
        // Runs the early scripts directly, without going through the runner. The names compare as
        // text: one starting with "012" sorts before "013", while one starting with "013" and
        // continuing is longer and so not less. The inner block ends the lease before the runner
        // uses the same pool.
        db::Lease conn = pool.acquire();
        for (const auto& f : scripts)
            if (f.name < "013") conn->execScript(f.sql);
    }
    // Keeps what is printed during the migrations out of the test output. The matching
    // GetCapturedStdout ends the capture, and its text is dropped.
    testing::internal::CaptureStdout();
    // Receives the full list, including the scripts that have just been run, so each script the
    // runner repeats has to work on tables that already exist.
    config::RunAutoMigrations(pool, scripts);
    testing::internal::GetCapturedStdout();

    // The reference is the suite's live database, not expectedSchema. That database is held
    // against the written list by FreshDatabaseMatchesTheTables, so the two tests together tie the
    // older path to it.
    Actual fresh = readCatalog(kt::suite().pool());
    Actual converged = readCatalog(pool);
    // Whole maps are compared, keys included, so a table present on one side only also fails here.
    EXPECT_EQ(converged.columns, fresh.columns);
    EXPECT_EQ(converged.constraints, fresh.constraints);
    EXPECT_EQ(converged.indexes, fresh.indexes);
}

}  // namespace
