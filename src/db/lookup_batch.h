// Reads of one statement for many keys at once: the requests looking up a
// row at the same moment share one statement instead of one pool round trip
// each. A lookup alone runs at once, as a batch of one.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/param.h"
#include "db/result.h"
#include "db/statement.h"

namespace db {

class Pool;

// A key's row, in the result its batch shares.
struct FoundRow {
    Result result;
    int index = -1;  // -1: no row for the key
    bool found() const { return index >= 0; }
    Row row() const { return result[index]; }  // valid while this lives
};

class LookupBatcher {
public:
    // The statement takes the keys as $1 (text[]) and answers rows whose
    // first column is the key's position in $1, counted from 1 (unnest …
    // WITH ORDINALITY); a key with several rows keeps the first.
    LookupBatcher(Pool& pool, const Statement& st, std::size_t maxBatch = 256, int maxInFlight = 2);
    ~LookupBatcher();
    // nullopt: the statement failed; the caller reads on its own to learn why.
    std::optional<FoundRow> lookup(const std::string& key);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The batcher of a pool for a batch statement: made at its first use with
// the default limits, never destroyed.
LookupBatcher& lookupBatcherOf(Pool& pool, const Statement& batch);

// The row of a key, read together with the requests reading the same
// statement at that moment (lookupBatcherOf). When the
// shared read fails, this request runs `single` with `params` on its own, so
// that its outcome is its own; that one throws db::Error.
FoundRow lookupShared(Pool& pool, const Statement& batch, const std::string& key, const Statement& single,
                      const std::vector<Param>& params);

}  // namespace db
