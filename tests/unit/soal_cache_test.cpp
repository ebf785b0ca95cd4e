// The question cache: lifetime, replacement, dropping and the immutability of
// shared rows.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "exam/soal_cache.h"

namespace {

using Json = SoalCacheRow;
using namespace std::chrono_literals;

struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    SoalCache::Clock fn() {
        return [this] { return now; };
    }
};

std::vector<Json> rowsOf(std::initializer_list<int> ids) {
    std::vector<Json> rows;
    for (int id : ids) rows.push_back(Json{{"id", id}, {"tipe_soal", "pg"}, {"opsi", {{"a", "x"}}}});
    return rows;
}

TEST(SoalCache, FreshUpToExactlyTenMinutes) {
    FakeClock clock;
    SoalCache cache(clock.fn());
    cache.set(5, rowsOf({1, 2}));
    clock.now += soalCacheTTL;
    auto hit = cache.get(5);
    ASSERT_TRUE(hit);
    ASSERT_EQ(hit->size(), 2u);
    EXPECT_EQ((*hit)[0]["id"], 1);
    EXPECT_EQ((*hit)[1]["id"], 2);

    clock.now += 1ns;
    EXPECT_FALSE(cache.get(5));
    EXPECT_TRUE(cache.holds(5));  // stale entries stay until replaced

    cache.set(5, rowsOf({9}));
    auto again = cache.get(5);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ((*again)[0]["id"], 9);
}

TEST(SoalCache, EmptyEntryIsAHit) {
    FakeClock clock;
    SoalCache cache(clock.fn());
    EXPECT_FALSE(cache.get(1));
    cache.set(1, {});
    auto hit = cache.get(1);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->empty());
}

TEST(SoalCache, InvalidateDropsOnlyThatBank) {
    FakeClock clock;
    SoalCache cache(clock.fn());
    cache.invalidate(3);  // nothing there: no effect
    cache.set(3, rowsOf({1}));
    cache.set(4, rowsOf({2}));
    cache.invalidate(3);
    EXPECT_FALSE(cache.get(3));
    EXPECT_FALSE(cache.holds(3));
    EXPECT_TRUE(cache.get(4));
}

TEST(SoalCache, ClearDropsEveryBankAndLeavesTheCacheUsable) {
    FakeClock clock;
    SoalCache cache(clock.fn());
    cache.set(3, rowsOf({1}));
    cache.set(4, {});
    cache.clear();
    EXPECT_FALSE(cache.holds(3));
    EXPECT_FALSE(cache.holds(4));
    cache.set(3, rowsOf({7}));
    ASSERT_TRUE(cache.get(3));
    EXPECT_EQ((*cache.get(3))[0]["id"], 7);
}

TEST(SoalCache, StoredRowsDoNotFollowTheFiller) {
    FakeClock clock;
    SoalCache cache(clock.fn());
    auto rows = rowsOf({1});
    cache.set(2, rows);
    rows[0]["pertanyaan"] = "changed";
    rows.push_back(Json{{"id", 99}});
    auto hit = cache.get(2);
    ASSERT_TRUE(hit);
    ASSERT_EQ(hit->size(), 1u);
    EXPECT_FALSE((*hit)[0].contains("pertanyaan"));
}

TEST(SoalCache, ReadersAddKeysToTheirOwnCopies) {
    FakeClock clock;
    SoalCache cache(clock.fn());
    cache.set(8, rowsOf({1, 2}));
    auto first = cache.get(8);
    auto second = cache.get(8);
    ASSERT_TRUE(first && second);
    // Shared rows are const; a reader copies the row it extends.
    Json mine = (*first)[0];
    mine["opsi_order"] = Json::array({"a"});
    EXPECT_FALSE((*second)[0].contains("opsi_order"));
    EXPECT_FALSE((*cache.get(8))[0].contains("opsi_order"));
    static_assert(std::is_const_v<std::remove_reference_t<decltype((*first)[0])>>);
}

TEST(SoalCache, ConcurrentReadersAndWriters) {
    SoalCache cache;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 2000; ++i) {
                int bank = i % 5;
                if (t % 2 == 0) {
                    cache.set(bank, rowsOf({i, i + 1}));
                } else if (auto rows = cache.get(bank)) {
                    ASSERT_EQ(rows->size(), 2u);
                    EXPECT_EQ((*rows)[1]["id"].get<int>(), (*rows)[0]["id"].get<int>() + 1);
                }
                if (i % 97 == 0) cache.invalidate(bank);
            }
        });
    }
    for (auto& th : threads) th.join();
}

TEST(SoalCache, ProcessWideFunctions) {
    InvalidateSoalCache(424242);
    EXPECT_FALSE(GetCachedSoal(424242));
    SetSoalCache(424242, rowsOf({1}));
    ASSERT_TRUE(GetCachedSoal(424242));
    InvalidateSoalCache(424242);
    EXPECT_FALSE(GetCachedSoal(424242));
}

}  // namespace
