// Writes of many threads done together: the callers waiting at the same
// moment share one run (one statement, one commit) instead of one each.
// A caller whose item is still queued leads the next batch when fewer than
// maxInFlight run; the others wait for their batch. A caller alone runs at
// once, as a batch of one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

namespace util {

// Takes from the queue, in arrival order, at most maxBatch entries of
// distinct keys; an entry whose key is already taken stays queued for a
// later batch, so the entries of one key go one batch after another.
template <class Entry, class KeyOf>
std::vector<Entry> takeOnePerKey(std::deque<Entry>& queue, std::size_t maxBatch, KeyOf keyOf) {
    std::vector<Entry> batch;
    std::unordered_set<long long> keys;
    for (auto it = queue.begin(); it != queue.end() && batch.size() < maxBatch;) {
        if (keys.insert(keyOf(*it)).second) {
            batch.push_back(std::move(*it));
            it = queue.erase(it);
        } else {
            ++it;
        }
    }
    return batch;
}

template <class In, class Out>
class Batcher {
public:
    // Runs one batch; returns one result per item, in order. Throwing fails
    // every item of the batch.
    using Run = std::function<std::vector<Out>(const std::vector<const In*>&)>;
    // A batch holds at most one item per key, taken in arrival order, so two
    // items of one key run one after the other, in the order they came.
    using Key = std::function<long long(const In&)>;

    Batcher(Run run, Key key, std::size_t maxBatch, int maxInFlight)
        : run_(std::move(run)), key_(std::move(key)), maxBatch_(maxBatch), maxInFlight_(maxInFlight) {}

    // The item's result; nullopt when its batch failed.
    std::optional<Out> submit(const In& item) {
        Waiting me(&item);
        Signal& sig = *me.sig;
        std::unique_lock lk(mu_);
        queue_.push_back(&me);
        for (;;) {
            if (!me.taken && inFlight_ < maxInFlight_) {
                std::vector<Waiting*> batch = take();
                const bool mine = me.taken;  // else an earlier item of the same key went first
                ++inFlight_;
                wakeNextLeader();
                lk.unlock();
                const bool ok = runBatch(batch);
                lk.lock();
                --inFlight_;
                wakeNextLeader();
                lk.unlock();
                // Each follower is woken by its own signal, after its lock is
                // let go: they go on at once instead of queueing for a lock.
                // The signal outlives a follower that has already returned.
                for (Waiting* w : batch) {
                    if (w == &me) continue;
                    std::shared_ptr<Signal> s = w->sig;
                    {
                        std::lock_guard wl(s->m);
                        s->finished = true;
                        s->failed = !ok;
                    }
                    s->wake.notify_one();
                }
                if (mine) {
                    if (!ok) return std::nullopt;
                    return std::move(me.out);
                }
                lk.lock();  // this one waits for a later batch
                continue;
            }
            lk.unlock();
            {
                std::unique_lock wl(sig.m);
                sig.wake.wait(wl, [&] { return sig.finished || sig.nudged; });
                if (sig.finished) {
                    if (sig.failed) return std::nullopt;
                    return std::move(me.out);
                }
                sig.nudged = false;
            }
            lk.lock();
        }
    }

    // Items waiting for a batch to take them.
    std::size_t queued() const {
        std::lock_guard lk(mu_);
        return queue_.size();
    }

private:
    // Under m: the batch has run (and how), or a slot opened for it to lead.
    struct Signal {
        std::mutex m;
        std::condition_variable wake;
        bool finished = false, failed = false, nudged = false;
    };
    struct Waiting {
        explicit Waiting(const In* i) : item(i) {}
        const In* item;
        bool taken = false;  // in a batch; under the batcher's lock
        std::optional<Out> out;  // set by the batch before its signal
        std::shared_ptr<Signal> sig = std::make_shared<Signal>();
    };

    // The queued items in arrival order, one per key (see takeOnePerKey). Under mu_.
    std::vector<Waiting*> take() {
        std::vector<Waiting*> batch =
            takeOnePerKey(queue_, maxBatch_, [this](const Waiting* w) { return key_(*w->item); });
        for (Waiting* w : batch) w->taken = true;
        return batch;
    }

    // The first queued item leads the next batch when a slot is free. Under mu_.
    void wakeNextLeader() {
        if (queue_.empty() || inFlight_ >= maxInFlight_) return;
        Signal& s = *queue_.front()->sig;  // still queued: alive while mu_ is held
        {
            std::lock_guard wl(s.m);
            s.nudged = true;
        }
        s.wake.notify_one();
    }

    bool runBatch(const std::vector<Waiting*>& batch) {
        try {
            std::vector<const In*> items;
            items.reserve(batch.size());
            for (const Waiting* w : batch) items.push_back(w->item);
            std::vector<Out> outs = run_(items);
            if (outs.size() != batch.size()) return false;
            for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->out = std::move(outs[i]);
            return true;
        } catch (...) {
            return false;
        }
    }

    Run run_;
    Key key_;
    std::size_t maxBatch_;
    int maxInFlight_;
    mutable std::mutex mu_;
    std::deque<Waiting*> queue_;
    int inFlight_ = 0;
};

// The same batches for callers that do not wait for them: post() queues an
// item and returns at once, and the item's result goes to its callback. The
// batches run back to back on threads of the runner's own, one per batch in
// flight, so a busy runner takes the next batch without a thread waking
// another. A callback runs on such a thread and must not wait on anything
// slow; an item posted after the runner has begun to stop gets nullopt.
template <class In, class Out>
class BatchRunner {
public:
    using Run = typename Batcher<In, Out>::Run;
    using Key = typename Batcher<In, Out>::Key;
    // The item's result; nullopt when its batch failed.
    using Done = std::function<void(std::optional<Out>)>;

    BatchRunner(Run run, Key key, std::size_t maxBatch, int threads)
        : run_(std::move(run)), key_(std::move(key)), maxBatch_(maxBatch) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
    }
    // Runs what is queued, then stops its threads.
    ~BatchRunner() {
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    void post(In item, Done done) {
        {
            std::lock_guard lk(mu_);
            if (!stop_) {
                queue_.push_back(Pending{std::move(item), std::move(done)});
                if (idle_ == 0) return;  // a thread busy with a batch takes it next
                wake_.notify_one();
                return;
            }
        }
        done(std::nullopt);
    }

    // Items waiting for a batch to take them.
    std::size_t queued() const {
        std::lock_guard lk(mu_);
        return queue_.size();
    }

private:
    struct Pending {
        In item;
        Done done;
    };

    void loop() {
        std::unique_lock lk(mu_);
        for (;;) {
            ++idle_;
            wake_.wait(lk, [&] { return stop_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return;  // stopping, nothing left
            std::vector<Pending> batch =
                takeOnePerKey(queue_, maxBatch_, [this](const Pending& p) { return key_(p.item); });
            lk.unlock();
            runBatch(batch);
            lk.lock();
        }
    }

    void runBatch(std::vector<Pending>& batch) {
        std::optional<std::vector<Out>> outs;
        try {
            std::vector<const In*> items;
            items.reserve(batch.size());
            for (const Pending& p : batch) items.push_back(&p.item);
            outs = run_(items);
            if (outs->size() != batch.size()) outs.reset();
        } catch (...) {
            outs.reset();
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            try {
                batch[i].done(outs ? std::optional<Out>(std::move((*outs)[i])) : std::nullopt);
            } catch (...) {
                // A callback's failure is its own; the others still get theirs.
            }
        }
    }

    Run run_;
    Key key_;
    std::size_t maxBatch_;
    mutable std::mutex mu_;
    std::condition_variable wake_;
    std::deque<Pending> queue_;
    int idle_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// One object per key (an owner's address, say), made by make() at the
// first call and never destroyed (the server has one database pool; tests
// may bring their own). Each call site keeps its own objects.
template <class T, class Key, class Make>
T& onePer(const Key& key, Make make) {
    static auto* mu = new std::mutex();
    static auto* of = new std::map<Key, std::unique_ptr<T>>();
    std::lock_guard lock(*mu);
    auto& p = (*of)[key];
    if (!p) p = make();
    return *p;
}

// The batcher of an owner (a database pool) for one call site: made at its
// first use with the given run, key and limits, never destroyed.
template <class In, class Out, class Owner, class Run, class Key>
Batcher<In, Out>& batcherOf(Owner& owner, Run run, Key key, std::size_t maxBatch, int maxInFlight) {
    return onePer<Batcher<In, Out>>(static_cast<const Owner*>(&owner), [&] {
        return std::make_unique<Batcher<In, Out>>(std::move(run), std::move(key), maxBatch, maxInFlight);
    });
}

}  // namespace util
