// Opening the database pool from the DB_* settings.
#pragma once

#include <memory>

namespace db {
class Pool;
}

namespace config {

// Reads the settings, fixes AppTimezone, opens and pings the pool, printing
// its console lines. Throws std::runtime_error on failure (already reported).
// A positive openFiles (the process's open-file limit) is named on the
// success line.
std::unique_ptr<db::Pool> InitDB(long long openFiles = 0);

}  // namespace config
