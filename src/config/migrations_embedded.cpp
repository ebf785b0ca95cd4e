// The scripts compiled into the executable. Kept apart from the runner so
// that programs that hand the runner their own scripts need not carry them.
#include "config/migrate.h"
#include "config/embedded.h"

namespace config {

const std::vector<MigrationFile>& embeddedMigrations() {
    static const std::vector<MigrationFile> files = [] {
        std::vector<MigrationFile> out;
        for (const config::EmbeddedFile* f = kelvara_migrations_files(); f->path; ++f)
            out.push_back({f->path, std::string(f->bytes())});
        return out;
    }();
    return files;
}

}  // namespace config
