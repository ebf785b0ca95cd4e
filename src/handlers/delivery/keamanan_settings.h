// Reading the security settings row. Every reader works with the defaults
// when the row is missing or cannot be read.
#pragma once

#include <optional>
#include <string>

#include "models/keamanan.h"

namespace db {
class Pool;
}

// The stored row; nullopt with the reason in `error` when it is missing or
// the read failed.
std::optional<models::Keamanan> loadKeamanan(db::Pool& pool, std::string& error);
// The stored row, or the defaults.
models::Keamanan readKeamanan(db::Pool& pool);
