/*
 * Answers many single-key lookups with one array statement. lookup() submits its key to a
 * util::Batcher, whose callback Impl::run leases a connection, executes the statement and maps the
 * rows back to keys by position. lookupShared turns to the single-key statement when the batcher
 * returns nothing.
 */
#include "db/lookup_batch.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "db/pool.h"
#include "util/batcher.h"

namespace db {

struct LookupBatcher::Impl {
    // The callback keeps references, so the pool and the statement must outlive the batcher.
    Impl(Pool& pool, const Statement& st, std::size_t maxBatch, int maxInFlight)
        : batcher([&pool, &st](const std::vector<const std::string*>& keys) { return run(pool, st, keys); },
                  // Equal keys go in separate batches; a hash collision only does the same.
                  [](const std::string& k) { return static_cast<long long>(std::hash<std::string>{}(k)); }, maxBatch,
                  maxInFlight) {}

    static std::vector<FoundRow> run(Pool& pool, const Statement& st, const std::vector<const std::string*>& keys) {
        std::vector<std::string> texts;
        texts.reserve(keys.size());
        for (const std::string* k : keys) texts.push_back(*k);
        // Many requests wait on this read: it goes before single ones.
        Result r;
        {
            // The lease ends with this block, so the connection goes back before the rows are
            // matched.
            Lease conn = pool.acquire(Pool::Turn::Ahead);
            r = conn->exec(st, {textArray(texts)});
        }
        // Entries start at -1, so a key without a row stays not found.
        std::vector<FoundRow> out(keys.size(), FoundRow{r, -1});
        for (int i = 0; i < r.size(); ++i) {
            const long long n = r[i][0].asInt64();
            // Position 3 fills out[2]; 0 or keys.size() + 1 would write outside the vector, so the
            // batch fails instead.
            if (n < 1 || n > static_cast<long long>(keys.size())) throw Error("lookup batch: row out of order");
            FoundRow& f = out[static_cast<std::size_t>(n - 1)];
            if (!f.found()) f.index = i;
        }
        return out;
    }

    util::Batcher<std::string, FoundRow> batcher;
};

LookupBatcher::LookupBatcher(Pool& pool, const Statement& st, std::size_t maxBatch, int maxInFlight)
    : impl_(std::make_unique<Impl>(pool, st, maxBatch, maxInFlight)) {}

LookupBatcher::~LookupBatcher() = default;

std::optional<FoundRow> LookupBatcher::lookup(const std::string& key) { return impl_->batcher.submit(key); }

LookupBatcher& lookupBatcherOf(Pool& pool, const Statement& batch) {
    // Keyed by address: two Statement objects with the same SQL do not share a batcher.
    return util::onePer<LookupBatcher>(std::pair<const Pool*, const Statement*>(&pool, &batch),
                                       [&] { return std::make_unique<LookupBatcher>(pool, batch); });
}

FoundRow lookupShared(Pool& pool, const Statement& batch, const std::string& key, const Statement& single,
                      const std::vector<Param>& params) {
    if (std::optional<FoundRow> f = lookupBatcherOf(pool, batch).lookup(key)) return std::move(*f);
    Result r = pool.exec(single, params);
    return FoundRow{r, r.empty() ? -1 : 0};
}

}  // namespace db
