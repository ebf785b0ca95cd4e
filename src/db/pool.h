// The connection pool and the leases it hands out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "db/conn.h"

namespace db {

struct PoolLimits {
    int maxConns = 100;
    int minConns = 10;
    std::chrono::seconds maxLifetime{30 * 60};
    std::chrono::seconds maxIdle{5 * 60};
    std::chrono::seconds healthCheck{60};
    std::chrono::seconds acquireTimeout{30};
};

class Pool;

// A connection borrowed from the pool; returned when destroyed. A connection
// that broke while borrowed is dropped instead of returned.
class Lease {
public:
    Lease(Pool* p, std::unique_ptr<Conn> c) : pool_(p), conn_(std::move(c)) {}
    Lease(Lease&& o) noexcept : pool_(o.pool_), conn_(std::move(o.conn_)) {}
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    Conn& operator*() { return *conn_; }
    Conn* operator->() { return conn_.get(); }

private:
    Pool* pool_;
    std::unique_ptr<Conn> conn_;
};

// Leases must not outlive their pool. A caller finding no free connection
// waits; while there is room, connections are opened for the waiters in the
// background, and each waiter takes the first connection that comes, new
// or returned; a connect that fails answers the callers waiting then with
// its error.
class Pool {
public:
    // Opens one connection (default: a Conn of the settings); throws on failure.
    using Connector = std::function<std::unique_ptr<Conn>(const ConnectSettings&)>;
    Pool(ConnectSettings s, PoolLimits limits = {}, Connector connect = {});
    ~Pool();
    // Connects and pings once (throws Error), then starts the health check,
    // which also tops the pool up to the minimum in the background.
    void open();
    // Waits for a free connection; throws Error on time-out. Ahead: served
    // before the callers waiting in the usual turn (a batch that many
    // requests wait on).
    enum class Turn { InLine, Ahead };
    Lease acquire(Turn turn = Turn::InLine);

    template <class... A>
    Result query(std::string_view sql, const A&... args) {
        std::vector<Param> p{toParam(args)...};
        return exec(sql, p);
    }
    Result exec(std::string_view sql, const std::vector<Param>& params);
    template <class... A>
    Result query(const Statement& st, const A&... args) {
        std::vector<Param> p{toParam(args)...};
        return exec(st, p);
    }
    Result exec(const Statement& st, const std::vector<Param>& params);

    int openConnections() const;
    int inUse() const;
    int peakInUse() const;
    int waiting() const;  // callers of acquire() waiting for a connection
    const ConnectSettings& settings() const { return settings_; }

private:
    friend class Lease;
    void release(std::unique_ptr<Conn> c);
    void connectForWaiters();    // under the state's lock
    void connectInBackground();  // body of a connect thread
    void maintain();  // health check thread body
    struct State;
    ConnectSettings settings_;
    PoolLimits limits_;
    Connector connect_;
    std::unique_ptr<State> st_;
};

}  // namespace db
