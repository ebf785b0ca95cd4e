#include "config/migrate.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/console.h"
#include "db/pool.h"

namespace config {

namespace {

constexpr const char* kBaseScript = "000001_init_schema.up.sql";

constexpr const char* kCreateBookkeeping =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version text PRIMARY KEY, applied_at timestamp DEFAULT NOW())";
constexpr const char* kIsApplied = "SELECT 1 FROM schema_migrations WHERE version = $1";
constexpr const char* kRecord = "INSERT INTO schema_migrations (version) VALUES ($1) ON CONFLICT DO NOTHING";
constexpr const char* kHasUsersTable =
    "SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = 'public' AND tablename = 'users'";

constexpr const char* kAddIdentityColumn = "ALTER TABLE lembaga ADD COLUMN IF NOT EXISTS uuid varchar(36)";
constexpr const char* kReadIdentity = "SELECT uuid FROM lembaga WHERE id = 1";
constexpr const char* kInsertInstitution =
    "INSERT INTO lembaga (id, nama, alamat, uuid, updated_at) VALUES (1, '', '', $1, NOW()) ON CONFLICT (id) DO NOTHING";
// The condition keeps an identity that another server wrote meanwhile.
constexpr const char* kSetIdentity = "UPDATE lembaga SET uuid = $1 WHERE id = 1 AND (uuid IS NULL OR uuid = '')";

// Servers that start at once against one database take turns.
constexpr const char* kLock = "SELECT pg_advisory_lock(hashtext('kelvara.schema_migrations'))";
constexpr const char* kUnlock = "SELECT pg_advisory_unlock(hashtext('kelvara.schema_migrations'))";

template <class... A>
db::Result query(db::Conn& conn, std::string_view sql, const A&... args) {
    return conn.exec(sql, {db::toParam(args)...});
}

// Holds the session lock for the run; released on every way out.
class RunLock {
public:
    explicit RunLock(db::Conn& c) : conn_(c) {
        try {
            query(conn_, kLock);
            held_ = true;
        } catch (const std::exception&) {
            // Without the lock the scripts' idempotent form still applies.
        }
    }
    ~RunLock() {
        if (!held_) return;
        try {
            query(conn_, kUnlock);
        } catch (const std::exception&) {
        }
    }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    db::Conn& conn_;
    bool held_ = false;
};

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Entries of the migrations directory itself that are up-scripts.
bool isScript(const std::string& name) {
    return name.find('/') == std::string::npos && endsWith(name, ".sql") && name.find(".down.") == std::string::npos;
}

bool recorded(db::Conn& conn, const std::string& name) {
    try {
        return !query(conn, kIsApplied, name).empty();
    } catch (const std::exception&) {
        return false;  // asked again by running the script, which is harmless
    }
}

void record(db::Conn& conn, const std::string& name) {
    try {
        query(conn, kRecord, name);
    } catch (const std::exception&) {
        // The script runs again at the next start; it is written for that.
    }
}

bool usersTableExists(db::Conn& conn) {
    try {
        return !query(conn, kHasUsersTable).empty();
    } catch (const std::exception&) {
        return false;
    }
}

std::string newIdentity() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

// Lembaga row 1 with this installation's identity, written once.
void ensureIdentity(db::Conn& conn) {
    try {
        query(conn, kAddIdentityColumn);
    } catch (const std::exception& e) {
        failure(std::string("Gagal menambahkan kolom uuid pada tabel lembaga: ") + e.what());
        return;
    }
    try {
        std::optional<std::string> current;
        bool haveRow = false;
        try {
            auto r = query(conn, kReadIdentity);
            if (!r.empty()) {
                haveRow = true;
                current = r[0][0].optStr();
            }
        } catch (const std::exception&) {
        }
        if (!haveRow) query(conn, kInsertInstitution, newIdentity());
        // Also covers a row that could not be read or that another server
        // inserted between the read and the insert.
        if (!current || current->empty()) query(conn, kSetIdentity, newIdentity());
    } catch (const std::exception& e) {
        logLine(std::string("Gagal menyimpan identitas instalasi: ") + e.what());
    }
}

}  // namespace

void RunAutoMigrations(db::Pool& pool, const std::vector<MigrationFile>& files) {
    // The whole run uses one connection, which also holds the run lock.
    db::Lease lease = [&] {
        try {
            return pool.acquire();
        } catch (const std::exception& e) {
            failure(std::string("Gagal membuat tabel schema_migrations: ") + e.what());
            throw std::runtime_error(e.what());
        }
    }();
    db::Conn& conn = *lease;
    RunLock lock(conn);

    // 1. Bookkeeping table.
    try {
        query(conn, kCreateBookkeeping);
    } catch (const std::exception& e) {
        failure(std::string("Gagal membuat tabel schema_migrations: ") + e.what());
        throw std::runtime_error(e.what());
    }

    // 2-3. Scripts in byte order of their names.
    std::vector<const MigrationFile*> order;
    for (const auto& f : files) order.push_back(&f);
    std::sort(order.begin(), order.end(), [](const MigrationFile* a, const MigrationFile* b) { return a->name < b->name; });

    int applied = 0;
    for (const MigrationFile* f : order) {
        // 4. Skips.
        if (!isScript(f->name) || recorded(conn, f->name)) continue;

        // 5. A database that predates the runner already has the base schema.
        if (f->name == kBaseScript && usersTableExists(conn)) {
            record(conn, f->name);
            continue;
        }

        // 6. The whole script in one request: one implicit transaction, so a
        //    failing script leaves nothing of itself behind.
        try {
            conn.execScript(f->sql);
        } catch (const std::exception& e) {
            failure("Gagal menjalankan migrasi " + f->name + ": " + e.what());
            throw std::runtime_error(e.what());
        }
        record(conn, f->name);
        ++applied;
    }

    // 7. Installation identity (reported, never fatal).
    ensureIdentity(conn);

    // 8.
    if (applied > 0) success("Semua migrasi selesai diterapkan");
}

}  // namespace config
