// Opening the database pool from the DB_* settings.
#pragma once

#include <memory>

namespace db {
class Pool;
}

namespace config {

// Reads the settings, fixes AppTimezone, opens and pings the pool, printing
// its console lines. Throws std::runtime_error on failure (already reported).
std::unique_ptr<db::Pool> InitDB();

}  // namespace config
