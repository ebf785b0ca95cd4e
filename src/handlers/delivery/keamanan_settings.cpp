/*
 * Loads the settings row with id 1 and turns a missing row or a database error into nullopt with a
 * reason; readKeamanan drops that reason and falls back to a default-constructed Keamanan.
 */
#include "handlers/delivery/keamanan_settings.h"

#include "db/pool.h"

namespace {
const std::string kSelectKeamananSQL = std::string("SELECT ") + models::kKeamananColumns + " FROM keamanan WHERE id = 1";
}

std::optional<models::Keamanan> loadKeamanan(db::Pool& pool, std::string& error) {
    try {
        db::Result r = pool.query(kSelectKeamananSQL);
        if (r.empty()) {
            error = "no settings row";
            return std::nullopt;
        }
        return models::keamananFromRow(r[0]);
    } catch (const db::Error& e) {
        error = e.what();
        return std::nullopt;
    }
}

models::Keamanan readKeamanan(db::Pool& pool) {
    std::string ignored;
    return loadKeamanan(pool, ignored).value_or(models::Keamanan{});
}
