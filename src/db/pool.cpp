#include "db/pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace db {

using Clock = std::chrono::steady_clock;

namespace {
// New connections opened at once for waiting callers. The database forks
// them one after another, and setting one up costs it tens of milliseconds
// of processor time: more at once open no faster and slow down the
// connections already serving (measured: a burst of logins was served
// fastest with 2).
constexpr int kMaxConnecting = 2;
// How long a caller waits for a connection to come back before the pool
// opens one more. A connection on lease for a short statement comes back
// well within it; a caller that waits longer meets a queue, which lasts as
// long as the load unless the pool grows (measured: at 10 ms a pool of 15
// served 64 steady callers of a short read, each waiting about 2 ms).
constexpr auto kGrowAfter = std::chrono::milliseconds(1);
// A connect that fails while connections are on lease (the database's own
// connection limit, say) leaves the waiters to those coming back, and the
// pool tries to grow again only after this.
constexpr auto kRetryGrowAfter = std::chrono::seconds(1);
}  // namespace

// A caller of acquire() waiting its turn. Each waits on its own condition,
// so a returned or newly opened connection wakes exactly the caller it goes to.
struct PoolWaiter {
    std::condition_variable cv;
    std::unique_ptr<Conn> conn;  // handed over by release(), a new connection or the top-up
    std::optional<Error> failed;  // a connection opened for the waiters failed: this caller's answer
};

struct Pool::State {
    std::mutex m;
    std::condition_variable wake;   // ends the health check thread
    std::condition_variable connectsDone;  // the last background connect has ended
    std::deque<std::unique_ptr<Conn>> idle;  // back = most recently used
    std::deque<PoolWaiter*> waiters;         // first come, first served; those ahead first
    std::size_t ahead = 0;                   // the first `ahead` waiters asked to be served first
    int open = 0;  // idle + leased + being opened
    int connecting = 0;  // opened in the background for waiters
    int inUse = 0, peak = 0;
    bool stopping = false;
    Clock::time_point noGrowUntil{};  // see kRetryGrowAfter
    std::thread maintainer;

    // A usable connection goes to the first waiter, else to the idle list
    // (at the front: least recently used). Under m.
    void offer(std::unique_ptr<Conn> c, bool front) {
        if (!waiters.empty()) {
            PoolWaiter* w = popFront();
            w->conn = std::move(c);
            ++inUse;
            peak = std::max(peak, inUse);
            w->cv.notify_one();
            return;
        }
        if (front) idle.push_front(std::move(c));
        else idle.push_back(std::move(c));
    }
    // A failed connect answers every caller waiting at that moment: when the
    // database cannot be reached, none of them would be served in time. Under m.
    void fail(const Error& e) {
        while (!waiters.empty()) {
            PoolWaiter* w = popFront();
            w->failed = e;
            w->cv.notify_one();
        }
    }
    void wakeAll() {
        for (PoolWaiter* w : waiters) w->cv.notify_one();
    }
    void push(PoolWaiter* w, bool first) {
        if (first) waiters.insert(waiters.begin() + static_cast<long>(ahead++), w);
        else waiters.push_back(w);
    }
    PoolWaiter* popFront() {
        PoolWaiter* w = waiters.front();
        waiters.pop_front();
        if (ahead > 0) --ahead;
        return w;
    }
    void remove(PoolWaiter* w) {
        auto it = std::find(waiters.begin(), waiters.end(), w);
        if (it == waiters.end()) return;
        if (static_cast<std::size_t>(it - waiters.begin()) < ahead) --ahead;
        waiters.erase(it);
    }
};

namespace {
constexpr auto kPingAfterIdle = std::chrono::seconds(1);

bool expired(const Conn& c, const PoolLimits& l, Clock::time_point now) { return now - c.created >= l.maxLifetime; }

// An empty request; keeps lastUsed, since a ping is not a use.
bool ping(Conn& c) {
    auto used = c.lastUsed;
    try {
        c.execScript("");
    } catch (const std::exception&) {
    }
    c.lastUsed = used;
    return c.ok() && c.idle();
}
}  // namespace

Pool::Pool(ConnectSettings s, PoolLimits limits, Connector connect)
    : settings_(std::move(s)), limits_(limits), connect_(std::move(connect)), st_(std::make_unique<State>()) {
    limits_.maxConns = std::max(1, limits_.maxConns);
    limits_.minConns = std::clamp(limits_.minConns, 0, limits_.maxConns);
    if (!connect_) connect_ = [](const ConnectSettings& cs) { return std::make_unique<Conn>(cs); };
}

Pool::~Pool() {
    {
        std::unique_lock lk(st_->m);
        st_->stopping = true;
        st_->wakeAll();
        // Background connects end on their own; they must not outlive the state.
        st_->connectsDone.wait(lk, [&] { return st_->connecting == 0; });
    }
    st_->wake.notify_all();
    if (st_->maintainer.joinable()) st_->maintainer.join();
    std::deque<std::unique_ptr<Conn>> idle;
    {
        std::lock_guard lk(st_->m);
        idle.swap(st_->idle);
        st_->open -= static_cast<int>(idle.size());
    }
}

void Pool::open() {
    exec("SELECT 1", {});
    std::lock_guard lk(st_->m);
    if (!st_->maintainer.joinable() && !st_->stopping) st_->maintainer = std::thread([this] { maintain(); });
}

// Opens connections for the waiters while there is room: at most one per
// waiter not yet covered by a connect in flight, kMaxConnecting at once. A
// waiter takes whatever comes first, a returned connection or a new one, so
// nobody waits for a connect while others give connections back. Under m.
void Pool::connectForWaiters() {
    auto& st = *st_;
    if (st.inUse > 0 && Clock::now() < st.noGrowUntil) return;
    while (!st.stopping && st.open < limits_.maxConns && st.connecting < kMaxConnecting &&
           st.connecting < static_cast<int>(st.waiters.size())) {
        ++st.open;
        ++st.connecting;
        try {
            std::thread([this] { connectInBackground(); }).detach();
        } catch (const std::system_error&) {
            --st.open;
            --st.connecting;
            break;
        }
    }
}

void Pool::connectInBackground() {
    auto& st = *st_;
    std::unique_ptr<Conn> c;
    std::optional<Error> failure;
    try {
        c = connect_(settings_);
    } catch (const Error& e) {
        failure = e;
    } catch (const std::exception& e) {
        failure = Error(e.what());
    }
    {
        std::lock_guard lk(st.m);
        if (c && !st.stopping) {
            st.offer(std::move(c), false);
        } else {
            --st.open;
            // With connections on lease the waiters keep their turn for one
            // of those; with none, nothing will come back to them.
            if (failure && st.inUse > 0) st.noGrowUntil = Clock::now() + kRetryGrowAfter;
            else if (failure) st.fail(*failure);
        }
        connectForWaiters();  // the waiters beyond what is still coming
        if (--st.connecting == 0) st.connectsDone.notify_all();
    }
    // A connection opened while the pool closed ends here; nothing of the
    // pool is touched after the lock is given back.
}

Lease Pool::acquire(Turn turn) {
    auto& st = *st_;
    auto deadline = Clock::now() + limits_.acquireTimeout;
    std::unique_lock lk(st.m);
    for (;;) {
        if (st.stopping) throw Error("database pool is closed");
        while (!st.idle.empty()) {
            std::unique_ptr<Conn> c = std::move(st.idle.back());
            st.idle.pop_back();
            auto now = Clock::now();
            bool usable = c->ok() && !expired(*c, limits_, now);
            if (usable && now - c->lastUsed > kPingAfterIdle) {
                // The server may have gone away meanwhile (a restart, an
                // administrator): a ping costs less than a failed request.
                lk.unlock();
                usable = ping(*c);
                lk.lock();
            }
            if (!usable) {
                --st.open;
                lk.unlock();
                c.reset();
                lk.lock();
                continue;
            }
            ++st.inUse;
            st.peak = std::max(st.peak, st.inUse);
            return Lease(this, std::move(c));
        }
        PoolWaiter me;
        st.push(&me, turn == Turn::Ahead);
        // With connections out on lease one usually comes back within
        // moments; the pool grows only for a caller that has waited a while.
        // With none out, nothing will come back: it grows at once.
        auto served = [&] { return me.conn || me.failed || st.stopping; };
        bool woken = false;
        if (st.inUse > 0) woken = me.cv.wait_until(lk, std::min(deadline, Clock::now() + kGrowAfter), served);
        if (!woken) {
            connectForWaiters();
            woken = me.cv.wait_until(lk, deadline, served);
        }
        if (me.conn) return Lease(this, std::move(me.conn));  // counted in use by whoever handed it over
        st.remove(&me);
        if (me.failed) throw *me.failed;
        if (!woken) throw Error("timeout waiting for a free database connection");
    }
}

void Pool::release(std::unique_ptr<Conn> c) {
    auto& st = *st_;
    auto now = Clock::now();
    // A broken connection, one left inside a transaction or one past its
    // lifetime is closed rather than handed to the next caller.
    bool keep = c->ok() && c->idle() && !expired(*c, limits_, now);
    {
        std::lock_guard lk(st.m);
        --st.inUse;
        if (keep && !st.stopping) {
            c->lastUsed = now;
            st.offer(std::move(c), false);
        } else {
            --st.open;
            connectForWaiters();
        }
    }
    // c (when not kept) closes here, outside the lock.
}

Result Pool::exec(std::string_view sql, const std::vector<Param>& params) {
    Lease l = acquire();
    return l->exec(sql, params);
}

Result Pool::exec(const Statement& st, const std::vector<Param>& params) {
    Lease l = acquire();
    return l->exec(st, params);
}

int Pool::openConnections() const {
    std::lock_guard lk(st_->m);
    return st_->open;
}
int Pool::inUse() const {
    std::lock_guard lk(st_->m);
    return st_->inUse;
}
int Pool::waiting() const {
    std::lock_guard lk(st_->m);
    return static_cast<int>(st_->waiters.size());
}
int Pool::peakInUse() const {
    std::lock_guard lk(st_->m);
    return st_->peak;
}

void Pool::maintain() {
    auto& st = *st_;
    std::unique_lock lk(st.m);
    while (!st.stopping) {
        // 1. Close what has expired, has been idle too long while above the
        //    minimum, or is known broken.
        auto now = Clock::now();
        std::vector<std::unique_ptr<Conn>> closing;
        int keepAtLeast = limits_.minConns;
        for (auto it = st.idle.begin(); it != st.idle.end();) {
            Conn& c = **it;
            bool idleTooLong = now - c.lastUsed >= limits_.maxIdle && st.open - static_cast<int>(closing.size()) > keepAtLeast;
            if (!c.ok() || expired(c, limits_, now) || idleTooLong) {
                closing.push_back(std::move(*it));
                it = st.idle.erase(it);
            } else {
                ++it;
            }
        }
        st.open -= static_cast<int>(closing.size());

        // 2. Ping the connections nobody has used since the last check.
        std::vector<std::unique_ptr<Conn>> probing;
        for (auto it = st.idle.begin(); it != st.idle.end();) {
            if (now - (*it)->lastUsed >= limits_.healthCheck) {
                probing.push_back(std::move(*it));
                it = st.idle.erase(it);
            } else {
                ++it;
            }
        }
        lk.unlock();
        closing.clear();
        std::vector<std::unique_ptr<Conn>> alive;
        int dead = 0;
        for (auto& c : probing) {
            if (ping(*c)) alive.push_back(std::move(c));
            else ++dead;
        }
        probing.clear();  // closes the dead ones
        lk.lock();
        st.open -= dead;
        // Least recently used first, ahead of the ones used meanwhile.
        for (auto it = alive.rbegin(); it != alive.rend(); ++it) st.idle.push_front(std::move(*it));
        if (dead) connectForWaiters();

        // 3. Top up to the minimum; connections are opened outside the lock.
        while (!st.stopping && st.open < limits_.minConns) {
            ++st.open;
            lk.unlock();
            std::unique_ptr<Conn> c;
            try {
                c = connect_(settings_);
            } catch (const std::exception&) {
            }
            lk.lock();
            if (!c) {
                --st.open;
                break;  // retried at the next check
            }
            st.offer(std::move(c), true);
        }

        st.wake.wait_for(lk, limits_.healthCheck, [&] { return st.stopping; });
    }
}

// ------------------------------------------------------------------- lease

Lease& Lease::operator=(Lease&& o) noexcept {
    if (this != &o) {
        if (conn_ && pool_) pool_->release(std::move(conn_));
        pool_ = o.pool_;
        conn_ = std::move(o.conn_);
    }
    return *this;
}

Lease::~Lease() {
    if (conn_ && pool_) pool_->release(std::move(conn_));
}

}  // namespace db
