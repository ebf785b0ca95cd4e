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
    // The returned function reads now through this, so the clock must outlive the cache and stay
    // in place. The tests declare the clock first, which destroys it last.
    SoalCache::Clock fn() {
        return [this] { return now; };
    }
};

// Rows differ only in their id, which lets a test expect equal byte counts for equal numbers of
// rows.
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
    // The age now equals the lifetime exactly, and that still counts as fresh; one nanosecond more
    // makes it a miss.
    auto hit = cache.get(5);
    ASSERT_TRUE(hit);
    ASSERT_EQ(hit->size(), 2u);
    EXPECT_EQ((*hit)[0]["id"], 1);
    EXPECT_EQ((*hit)[1]["id"], 2);

    clock.now += 1ns;
    EXPECT_FALSE(cache.get(5));
    EXPECT_TRUE(cache.holds(5));  // stale entries stay until replaced

    // Storing again restarts the lifetime, since the clock has not moved back and the entry is
    // readable once more.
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
    // The result itself is true while the list in it is empty, so a caller can tell a bank known
    // to have no questions from one that is not cached.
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
    // Both changes come after set, so the cache must hold rows of its own: still one row, without
    // the new key.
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
    // Only the copy gains the key. The earlier result and a fresh read must not see it, or one
    // student's option order would reach another.
    mine["opsi_order"] = Json::array({"a"});
    EXPECT_FALSE((*second)[0].contains("opsi_order"));
    EXPECT_FALSE((*cache.get(8))[0].contains("opsi_order"));
    // This fails at compile time if get ever hands out rows that can be written.
    static_assert(std::is_const_v<std::remove_reference_t<decltype((*first)[0])>>);
}

// Rows of one bank whose question text takes about `bytes`.
std::vector<Json> bankOf(std::size_t bytes) { return {Json{{"id", 1}, {"pertanyaan", std::string(bytes, 'x')}}}; }

TEST(SoalCache, StoreDropsEntriesPastTheirLifetime) {
    FakeClock clock;
    SoalCache cache(clock.fn());
    cache.set(1, rowsOf({1}));
    clock.now += soalCacheTTL / 2;
    cache.set(2, rowsOf({2}));
    clock.now += soalCacheTTL / 2 + 1ns;  // 1 is stale, 2 is not
    // Passing the lifetime removes nothing by itself; the next set, even for another bank, sweeps
    // the stale entry out.
    EXPECT_TRUE(cache.holds(1));
    const std::size_t before = cache.bytes();
    cache.set(3, rowsOf({3}));
    EXPECT_FALSE(cache.holds(1));
    EXPECT_TRUE(cache.get(2));
    EXPECT_TRUE(cache.get(3));
    EXPECT_EQ(cache.bytes(), before);  // 3 took what 1 gave back: rows of the same shape
}

TEST(SoalCache, KeepsWithinItsLimitOldestFirst) {
    FakeClock clock;
    SoalCache cache(clock.fn(), 10000);
    for (int bank : {1, 2, 3}) {
        cache.set(bank, bankOf(3000));
        // Each entry needs its own time, because the age decides which one leaves first.
        clock.now += 1s;
    }
    EXPECT_TRUE(cache.holds(1) && cache.holds(2) && cache.holds(3));
    EXPECT_LE(cache.bytes(), 10000u);
    // Three texts of 3000 bytes make at least 9000, and what the entries add beyond the text must
    // fit in the last 1000.
    EXPECT_GE(cache.bytes(), 9000u);

    cache.set(4, bankOf(3000));  // one too many: the oldest goes
    EXPECT_FALSE(cache.holds(1));
    EXPECT_TRUE(cache.holds(2) && cache.holds(3) && cache.holds(4));

    clock.now += 1s;
    cache.set(2, bankOf(3000));  // replaced, so now the newest
    clock.now += 1s;
    // From oldest to newest the banks are now 3, 4 and 2. Dropping 3 alone would leave 3000 + 3000
    // + 6000 = 12000 bytes, over the limit, so 4 goes as well; 2 and 5 then fit.
    cache.set(5, bankOf(6000));
    EXPECT_FALSE(cache.holds(3));
    EXPECT_FALSE(cache.holds(4));
    EXPECT_TRUE(cache.holds(2) && cache.holds(5));
    EXPECT_LE(cache.bytes(), 10000u);

    cache.set(6, bankOf(20000));  // larger than the whole cache: not kept, nothing else dropped
    EXPECT_FALSE(cache.holds(6));
    EXPECT_TRUE(cache.holds(2) && cache.holds(5));

    // Unlike the refused bank 6, this one has an older entry, and it must go too: keeping it would
    // serve outdated questions.
    cache.set(5, bankOf(20000));  // a bank that grew past the limit leaves
    EXPECT_FALSE(cache.holds(5));
    EXPECT_TRUE(cache.holds(2));

    cache.limit(2000);  // a lower limit applies at once
    EXPECT_FALSE(cache.holds(2));
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(SoalCache, BytesFollowRemovals) {
    FakeClock clock;
    SoalCache cache(clock.fn());
    EXPECT_EQ(cache.bytes(), 0u);
    cache.set(1, bankOf(5000));
    cache.set(2, bankOf(5000));
    const std::size_t both = cache.bytes();
    EXPECT_GE(both, 10000u);
    cache.invalidate(1);
    // Both entries have the same shape, so removing one leaves exactly half of the count.
    EXPECT_EQ(cache.bytes(), both / 2);
    cache.clear();
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(SoalCache, ConcurrentReadersAndWriters) {
    SoalCache cache;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it, while the cache is shared
        // by reference.
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 2000; ++i) {
                int bank = i % 5;
                // Even threads write and odd ones read. A hit must show both rows of one single
                // set, ids i and i + 1, even if another thread replaces or drops that bank
                // meanwhile.
                if (t % 2 == 0) {
                    cache.set(bank, rowsOf({i, i + 1}));
                } else if (auto rows = cache.get(bank)) {
                    ASSERT_EQ(rows->size(), 2u);
                    EXPECT_EQ((*rows)[1]["id"].get<int>(), (*rows)[0]["id"].get<int>() + 1);
                }
                // 97 is no multiple of 5, so the drops move through all five banks instead of
                // hitting the same one.
                if (i % 97 == 0) cache.invalidate(bank);
            }
        });
    }
    // The threads use the local cache, so they must end before it is destroyed; destroying a
    // thread that is still joinable would also end the process.
    for (auto& th : threads) th.join();
}

TEST(SoalCache, ProcessWideFunctions) {
    // This cache outlives the test, so the entry is dropped before and after, and a repeated run
    // starts from the same state.
    InvalidateSoalCache(424242);
    EXPECT_FALSE(GetCachedSoal(424242));
    SetSoalCache(424242, rowsOf({1}));
    ASSERT_TRUE(GetCachedSoal(424242));
    InvalidateSoalCache(424242);
    EXPECT_FALSE(GetCachedSoal(424242));
}

}  // namespace
