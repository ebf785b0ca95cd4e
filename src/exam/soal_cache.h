// Question cache: bank id → the bank's active question rows as delivery
// built them, valid for ten minutes. Stored rows are immutable and shared by
// every reader; a reader that wants to add keys copies the row first. The
// cache holds at most its byte limit: a store drops the entries past their
// lifetime, then the oldest ones until the rest fit.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

// One row: an object of text keys (id, tipe_soal, bobot, pertanyaan, opsi,
// pembahasan); the cache never looks inside it.
using SoalCacheRow = nlohmann::ordered_json;
using SoalCacheRows = std::shared_ptr<const std::vector<SoalCacheRow>>;

inline constexpr std::chrono::minutes soalCacheTTL{10};
// The process-wide cache's limit unless SOAL_CACHE_MB says otherwise.
inline constexpr std::size_t kSoalCacheDefaultBytes = std::size_t{64} << 20;

class SoalCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit SoalCache(Clock now = [] { return std::chrono::steady_clock::now(); },
                       std::size_t maxBytes = kSoalCacheDefaultBytes);

    // The bank's rows when an entry at most soalCacheTTL old exists (an empty
    // list is a hit); nullptr otherwise. Stale entries stay until the next store.
    SoalCacheRows get(int bankID) const;
    // Replaces the bank's entry with these rows, stamped now. Rows larger than
    // the limit by themselves are not kept (the reader still has them).
    void set(int bankID, std::vector<SoalCacheRow> rows);
    // The most the entries may take, in bytes of memory (estimated from the rows).
    void limit(std::size_t maxBytes);
    std::size_t bytes() const;
    // Drops the bank's entry; nothing happens when there is none.
    void invalidate(int bankID);
    // Drops every entry (after a restore replaced the questions wholesale).
    void clear();
    // Whether the map holds an entry for the bank, fresh or stale.
    bool holds(int bankID) const;

private:
    struct soalCacheEntry {
        SoalCacheRows rows;
        std::chrono::steady_clock::time_point cachedAt;
        std::size_t bytes = 0;
    };
    void erase(std::unordered_map<int, soalCacheEntry>::iterator it);  // under the lock
    void shrink(std::chrono::steady_clock::time_point now, std::optional<int> keep = std::nullopt);  // under the lock
    Clock now_;
    mutable std::shared_mutex soalCacheMu;
    std::unordered_map<int, soalCacheEntry> soalCache;
    std::size_t maxBytes_;
    std::size_t bytes_ = 0;
};

// The process-wide cache, created empty at start-up.
SoalCache& soalCache();

SoalCacheRows GetCachedSoal(int bankID);
void SetSoalCache(int bankID, std::vector<SoalCacheRow> rows);
void InvalidateSoalCache(int bankID);
