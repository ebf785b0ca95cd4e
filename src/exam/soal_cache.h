// Question cache: bank id → the bank's active question rows as delivery
// built them, valid for ten minutes. Stored rows are immutable and shared by
// every reader; a reader that wants to add keys copies the row first.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

// One row: an object of text keys (id, tipe_soal, bobot, pertanyaan, opsi,
// pembahasan); the cache never looks inside it.
using SoalCacheRow = nlohmann::ordered_json;
using SoalCacheRows = std::shared_ptr<const std::vector<SoalCacheRow>>;

inline constexpr std::chrono::minutes soalCacheTTL{10};

class SoalCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit SoalCache(Clock now = [] { return std::chrono::steady_clock::now(); });

    // The bank's rows when an entry at most soalCacheTTL old exists (an empty
    // list is a hit); nullptr otherwise. Stale entries stay until replaced.
    SoalCacheRows get(int bankID) const;
    // Replaces the bank's entry with these rows, stamped now.
    void set(int bankID, std::vector<SoalCacheRow> rows);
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
    };
    Clock now_;
    mutable std::shared_mutex soalCacheMu;
    std::unordered_map<int, soalCacheEntry> soalCache;
};

// The process-wide cache, created empty at start-up.
SoalCache& soalCache();

SoalCacheRows GetCachedSoal(int bankID);
void SetSoalCache(int bankID, std::vector<SoalCacheRow> rows);
void InvalidateSoalCache(int bankID);
