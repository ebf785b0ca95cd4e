/*
 * Keeps the question rows of each bank in memory for a limited time and within a byte limit. Reads
 * share soalCacheMu and changes hold it alone; bytes_ must stay the sum of the entries' sizes, so
 * entries leave through erase or clear, which adjust it. Rows are handed out as shared pointers to
 * const data, so a reader's rows outlive the eviction of their entry. The free functions at the
 * end work on one process-wide cache.
 */
#include "exam/soal_cache.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace {

// What a string keeps on the heap beside its own object.
std::size_t heapBytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

// About the memory a value holds beyond its own node.
std::size_t footprint(const SoalCacheRow& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::string:
            return heapBytes(v.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: {
            std::size_t n = v.size() * sizeof(SoalCacheRow);
            for (const auto& e : v) n += footprint(e);
            return n;
        }
        case nlohmann::json::value_t::object: {
            std::size_t n = v.size() * sizeof(std::pair<const std::string, SoalCacheRow>);
            for (auto it = v.begin(); it != v.end(); ++it) n += heapBytes(it.key()) + footprint(it.value());
            return n;
        }
        default:
            return 0;
    }
}

std::size_t footprint(const std::vector<SoalCacheRow>& rows) {
    std::size_t n = rows.size() * sizeof(SoalCacheRow);
    for (const auto& r : rows) n += footprint(r);
    return n;
}

}  // namespace

SoalCache::SoalCache(Clock now, std::size_t maxBytes) : now_(std::move(now)), maxBytes_(maxBytes) {}

SoalCacheRows SoalCache::get(int bankID) const {
    const auto now = now_();
    std::shared_lock lock(soalCacheMu);
    auto it = soalCache.find(bankID);
    // An expired entry is only passed over here, since erasing needs the exclusive lock; shrink
    // removes it later.
    if (it == soalCache.end() || now - it->second.cachedAt > soalCacheTTL) return nullptr;
    return it->second.rows;
}

void SoalCache::set(int bankID, std::vector<SoalCacheRow> rows) {
    // Measured before the move below empties rows, and outside the lock so that readers need not
    // wait for the walk.
    const std::size_t size = footprint(rows);
    auto stored = std::make_shared<const std::vector<SoalCacheRow>>(std::move(rows));
    const auto now = now_();
    std::unique_lock lock(soalCacheMu);
    // The old entry goes even when the new rows turn out too large to keep; otherwise get would go
    // on serving the replaced rows.
    if (auto it = soalCache.find(bankID); it != soalCache.end()) erase(it);
    if (size > maxBytes_) return;
    soalCache[bankID] = soalCacheEntry{std::move(stored), now, size};
    bytes_ += size;
    // With a limit of 100, entries of 40 and 50 and a new one of 30 make 120; dropping the oldest,
    // 40, leaves 80. The new bank itself is spared, and fits alone by the check above.
    shrink(now, bankID);
}

void SoalCache::limit(std::size_t maxBytes) {
    std::unique_lock lock(soalCacheMu);
    maxBytes_ = maxBytes;
    shrink(now_());
}

std::size_t SoalCache::bytes() const {
    std::shared_lock lock(soalCacheMu);
    return bytes_;
}

// The caller must hold the exclusive lock.
void SoalCache::erase(std::unordered_map<int, soalCacheEntry>::iterator it) {
    bytes_ -= it->second.bytes;
    soalCache.erase(it);
}

void SoalCache::shrink(std::chrono::steady_clock::time_point now, std::optional<int> keep) {
    // Entries past their lifetime are never served again.
    for (auto it = soalCache.begin(); it != soalCache.end();) {
        // Taken first, because erase invalidates the iterator of the entry it removes.
        auto next = std::next(it);
        if (now - it->second.cachedAt > soalCacheTTL) erase(it);
        it = next;
    }
    while (bytes_ > maxBytes_) {
        auto oldest = soalCache.end();
        for (auto it = soalCache.begin(); it != soalCache.end(); ++it)
            if (it->first != keep && (oldest == soalCache.end() || it->second.cachedAt < oldest->second.cachedAt))
                oldest = it;
        // Nothing but the spared entry is left to drop.
        if (oldest == soalCache.end()) break;
        erase(oldest);
    }
}

void SoalCache::invalidate(int bankID) {
    std::unique_lock lock(soalCacheMu);
    if (auto it = soalCache.find(bankID); it != soalCache.end()) erase(it);
}

void SoalCache::clear() {
    std::unique_lock lock(soalCacheMu);
    soalCache.clear();
    bytes_ = 0;
}

// Ignores age, so it can be true for an entry that get no longer serves.
bool SoalCache::holds(int bankID) const {
    std::shared_lock lock(soalCacheMu);
    return soalCache.count(bankID) != 0;
}

SoalCache& soalCache() {
    static SoalCache cache;
    return cache;
}

SoalCacheRows GetCachedSoal(int bankID) { return soalCache().get(bankID); }
void SetSoalCache(int bankID, std::vector<SoalCacheRow> rows) { soalCache().set(bankID, std::move(rows)); }
void InvalidateSoalCache(int bankID) { soalCache().invalidate(bankID); }
