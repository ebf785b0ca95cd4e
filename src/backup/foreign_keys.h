// The foreign-key graph of the tables in the current schema, as backup and
// deletion follow it: a restore's truncation reaches every table referring to
// a restored one, a deletion's cascades the rows whose keys delete with theirs.
#pragma once

#include <string>
#include <vector>

#include "db/result.h"

namespace backup {

struct ForeignKey {
    std::string child;   // the referring table
    std::string column;  // its first key column
    std::string parent;  // the referenced table
    bool cascades = false;  // ON DELETE CASCADE
};

inline constexpr const char* kForeignKeysSQL =
    "SELECT child.relname, a.attname, parent.relname, k.confdeltype = 'c' FROM pg_constraint k "
    "JOIN pg_class child ON child.oid = k.conrelid JOIN pg_class parent ON parent.oid = k.confrelid "
    "JOIN pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = k.conkey[1] "
    "WHERE k.contype = 'f' AND child.relnamespace = current_schema()::regnamespace "
    "ORDER BY child.relname, a.attname";

// Read on the pool or inside a transaction (db::Pool, db::Tx).
template <class Db>
std::vector<ForeignKey> readForeignKeys(Db& db) {
    std::vector<ForeignKey> keys;
    for (const auto& r : db.query(kForeignKeysSQL)) keys.push_back({r[0].str(), r[1].str(), r[2].str(), r[3].asBool()});
    return keys;
}

}  // namespace backup
