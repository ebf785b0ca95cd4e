#include "exam/soal_cache.h"

#include <mutex>

SoalCache::SoalCache(Clock now) : now_(std::move(now)) {}

SoalCacheRows SoalCache::get(int bankID) const {
    const auto now = now_();
    std::shared_lock lock(soalCacheMu);
    auto it = soalCache.find(bankID);
    if (it == soalCache.end() || now - it->second.cachedAt > soalCacheTTL) return nullptr;
    return it->second.rows;
}

void SoalCache::set(int bankID, std::vector<SoalCacheRow> rows) {
    auto stored = std::make_shared<const std::vector<SoalCacheRow>>(std::move(rows));
    const auto now = now_();
    std::unique_lock lock(soalCacheMu);
    soalCache[bankID] = soalCacheEntry{std::move(stored), now};
}

void SoalCache::invalidate(int bankID) {
    std::unique_lock lock(soalCacheMu);
    soalCache.erase(bankID);
}

void SoalCache::clear() {
    std::unique_lock lock(soalCacheMu);
    soalCache.clear();
}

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
