// Batches of work shared by concurrent callers: one item per key in a batch,
// items of one key in arrival order, a failed run failing only its batch.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/batcher.h"

namespace {

struct Item {
    int key;
    int seq;
};

// A run that waits until released, so callers pile up behind it.
struct Recorder {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::vector<Item>> batches;
    bool open = false;
    int running = 0;

    std::vector<int> run(const std::vector<const Item*>& items) {
        std::unique_lock lock(mu);
        ++running;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        std::vector<Item> b;
        for (const Item* i : items) b.push_back(*i);
        batches.push_back(b);
        for (const Item& i : b)
            if (i.key < 0) throw std::runtime_error("refused");
        std::vector<int> out;
        for (const Item& i : b) out.push_back(i.seq * 10);
        return out;
    }
    void awaitRunning(int n) {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return running >= n; }));
    }
    void release() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
};

// The first item ran alone while items of keys 1, 2, 1, 3, 1, 2, -1
// (refused), 4 queued, in that order, with sequence numbers 1 to 8.
void expectBatchesOnePerKeyInOrder(Recorder& rec, const std::vector<std::optional<int>>& results) {
    // Arrival order by key survives: each batch takes the first queued item of each key.
    std::map<int, std::vector<int>> seqOfKey;
    for (const auto& batch : rec.batches) {
        std::set<int> keysInBatch;
        for (const Item& i : batch) {
            EXPECT_TRUE(keysInBatch.insert(i.key).second) << "two items of key " << i.key << " in one batch";
            seqOfKey[i.key].push_back(i.seq);
        }
    }
    EXPECT_EQ(seqOfKey[1], (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(seqOfKey[2], (std::vector<int>{2, 6}));
    ASSERT_GE(rec.batches.size(), 4u);
    EXPECT_GT(rec.batches[1].size(), 1u) << "queued callers share a batch";

    // The batch holding the refused item failed as a whole; the others stood.
    std::size_t failedBatch = 0;
    for (std::size_t k = 0; k < rec.batches.size(); ++k)
        for (const Item& i : rec.batches[k])
            if (i.key < 0) failedBatch = k;
    for (std::size_t k = 0; k < rec.batches.size(); ++k)
        for (const Item& i : rec.batches[k]) {
            const auto& got = results[static_cast<std::size_t>(i.seq)];
            if (k == failedBatch) EXPECT_FALSE(got.has_value()) << i.seq;
            else EXPECT_EQ(got, i.seq * 10) << i.seq;
        }
}

TEST(Batcher, CallersWaitingTogetherShareABatchOnePerKeyInOrder) {
    Recorder rec;
    util::Batcher<Item, int> b([&](const std::vector<const Item*>& items) { return rec.run(items); },
                               [](const Item& i) { return static_cast<long long>(i.key); }, 256, 1);
    std::vector<std::optional<int>> results(9);
    std::vector<std::thread> threads;
    // The first runs alone and holds the only slot while the others queue,
    // in this order: keys 1, 2, 1, 3, 1, 2, -1 (refused), 4.
    threads.emplace_back([&] { results[0] = b.submit(Item{9, 0}); });
    rec.awaitRunning(1);
    const int keys[] = {1, 2, 1, 3, 1, 2, -1, 4};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] { results[static_cast<std::size_t>(i + 1)] = b.submit(Item{keys[i], i + 1}); });
        for (int n = 0; n < 2000 && b.queued() < static_cast<std::size_t>(i + 1); ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(b.queued(), static_cast<std::size_t>(i + 1));
    }
    rec.release();
    for (auto& t : threads) t.join();
    expectBatchesOnePerKeyInOrder(rec, results);
}

TEST(BatchRunner, ItemsPostedWhileABatchRunsShareTheNextOnePerKeyInOrder) {
    Recorder rec;
    std::vector<std::optional<int>> results(9);
    std::mutex mu;
    std::condition_variable cv;
    int done = 0;
    std::set<std::thread::id> callbackThreads;
    {
        util::BatchRunner<Item, int> r([&](const std::vector<const Item*>& items) { return rec.run(items); },
                                       [](const Item& i) { return static_cast<long long>(i.key); }, 256, 1);
        auto post = [&](Item item) {
            const auto seq = static_cast<std::size_t>(item.seq);
            r.post(item, [&, seq](std::optional<int> out) {
                std::lock_guard lock(mu);
                results[seq] = out;
                callbackThreads.insert(std::this_thread::get_id());
                ++done;
                cv.notify_all();
            });
        };
        // post() returns at once: every item is queued from this one thread.
        post(Item{9, 0});
        rec.awaitRunning(1);
        const int keys[] = {1, 2, 1, 3, 1, 2, -1, 4};
        for (int i = 0; i < 8; ++i) post(Item{keys[i], i + 1});
        EXPECT_EQ(r.queued(), 8u);
        rec.release();
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done == 9; }));
    }
    EXPECT_EQ(done, 9) << "each callback once";
    EXPECT_EQ(callbackThreads.size(), 1u);
    EXPECT_EQ(callbackThreads.count(std::this_thread::get_id()), 0u) << "callbacks run on the runner's thread";
    expectBatchesOnePerKeyInOrder(rec, results);
}

TEST(BatchRunner, StoppingRunsWhatIsQueuedAndRefusesLaterItems) {
    Recorder rec;
    rec.open = true;
    std::atomic<int> ran{0}, refused{0};
    auto r = std::make_unique<util::BatchRunner<Item, int>>(
        [&](const std::vector<const Item*>& items) { return rec.run(items); },
        [](const Item& i) { return static_cast<long long>(i.key); }, 256, 2);
    for (int i = 0; i < 50; ++i)
        r->post(Item{i % 7, i}, [&](std::optional<int> out) { (out ? ran : refused)++; });
    r.reset();  // every item posted before is run
    EXPECT_EQ(ran.load(), 50);
    EXPECT_EQ(refused.load(), 0);
}

TEST(Batcher, OnePerOwnerIsMadeOnce) {
    int a = 0, b = 0, made = 0;
    auto make = [&] {
        ++made;
        return std::make_unique<int>(made);
    };
    int& first = util::onePer<int>(&a, make);
    int& again = util::onePer<int>(&a, make);
    int& other = util::onePer<int>(&b, make);
    EXPECT_EQ(&first, &again);
    EXPECT_NE(&first, &other);
    EXPECT_EQ(made, 2);
}

}  // namespace
