// Schema migrations embedded in the executable.
#pragma once

#include <string>
#include <vector>

namespace db {
class Pool;
}

namespace config {

struct MigrationFile {
    std::string name;
    std::string sql;
};

// The embedded scripts (every file of src/migrations), in no particular order.
const std::vector<MigrationFile>& embeddedMigrations();

// Applies the scripts not yet recorded in schema_migrations, then makes sure
// lembaga row 1 carries this installation's identity. Throws std::runtime_error
// with the text start-up prints after "Migrasi gagal: ".
void RunAutoMigrations(db::Pool& pool, const std::vector<MigrationFile>& files);

}  // namespace config
