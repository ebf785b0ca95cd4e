// The database layer against the test PostgreSQL: parameters, errors,
// transactions and the pool's handling of broken and busy connections.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/lookup_batch.h"
#include "db/tx.h"
#include "kt.h"

namespace {

kt::TestDatabase& database() {
    static kt::TestDatabase d;
    return d;
}

db::PoolLimits small(int maxConns) {
    db::PoolLimits l;
    l.maxConns = maxConns;
    l.minConns = 0;
    l.acquireTimeout = std::chrono::seconds(30);
    return l;
}

int backendPid(db::Conn& c) { return c.exec("SELECT pg_backend_pid()", {})[0][0].asInt(); }

TEST(DbParams, TextTravelsApartFromTheStatement) {
    auto& pool = database().pool();
    const std::vector<std::string> values = {
        "O'Brien", "'; DROP TABLE x; --", "\"quoted\"", "back\\slash", "$1", "", "ünïcødé ✓", "line\nbreak"};
    for (const auto& v : values) {
        auto r = pool.query("SELECT $1::text, octet_length($1::text)", v);
        EXPECT_EQ(r[0][0].str(), v);
        EXPECT_EQ(r[0][1].asInt(), static_cast<int>(v.size()));
    }
    auto r = pool.query("SELECT $1::text IS NULL, $2::int IS NULL, $3::text", db::null, std::optional<int>(), "x");
    EXPECT_TRUE(r[0][0].asBool());
    EXPECT_TRUE(r[0][1].asBool());
    EXPECT_EQ(r[0][2].str(), "x");
}

TEST(DbParams, TextWithANulIsRefusedNotCutShort) {
    auto& pool = database().pool();
    try {
        pool.query("SELECT $1::text", std::string("A\0B", 3));
        FAIL() << "a value with a NUL byte was accepted";
    } catch (const db::Error& e) {
        EXPECT_EQ(e.sqlstate, "22021");
    }
    EXPECT_EQ(pool.query("SELECT 1")[0][0].asInt(), 1);  // the connection stays usable
}

TEST(DbParams, DoublesRoundTripInShortestForm) {
    EXPECT_EQ(*db::toParam(0.1), "0.1");
    EXPECT_EQ(*db::toParam(2.0), "2");
    EXPECT_EQ(*db::toParam(-2.5), "-2.5");
    auto& pool = database().pool();
    for (double d : {0.1, 1.0 / 3.0, 1e-300, 123456789.125, -2.5, 1e21, 99.99, std::numeric_limits<double>::max()}) {
        auto r = pool.query("SELECT $1::float8", d);
        EXPECT_EQ(r[0][0].asDouble(), d) << *db::toParam(d);
    }
    EXPECT_EQ(pool.query("SELECT $1::numeric(6,2)", 2.5)[0][0].str(), "2.50");
}

TEST(DbParams, ArraysKeepEveryElement) {
    auto& pool = database().pool();
    const std::vector<std::vector<std::string>> texts = {
        {},
        {"a"},
        {"b,c", "\"q\"", "back\\slash", "NULL", "", "{x}", " sp ", "O'Brien"},
    };
    for (const auto& t : texts) {
        auto r = pool.query("SELECT e FROM unnest($1::text[]) WITH ORDINALITY AS u(e, n) ORDER BY n",
                            db::textArray(t));
        ASSERT_EQ(r.size(), static_cast<int>(t.size()));
        for (int i = 0; i < r.size(); ++i) {
            EXPECT_FALSE(r[i][0].isNull());
            EXPECT_EQ(r[i][0].str(), t[i]);
        }
    }
    const std::vector<std::vector<int>> ints = {{}, {7}, {-3, 0, 2147483647}};
    for (const auto& v : ints) {
        auto r = pool.query("SELECT coalesce(array_length($1::int[], 1), 0), 7 = ANY($1::int[])", db::intArray(v));
        EXPECT_EQ(r[0][0].asInt(), static_cast<int>(v.size()));
        EXPECT_EQ(r[0][1].asBool(), std::find(v.begin(), v.end(), 7) != v.end());
    }
}

TEST(DbErrors, CarryStateConstraintAndServerText) {
    auto& pool = database().pool();
    pool.query("CREATE TABLE err_t (id int PRIMARY KEY, code text CONSTRAINT err_t_code_key UNIQUE)");
    pool.query("INSERT INTO err_t VALUES (1, 'a')");
    try {
        pool.query("INSERT INTO err_t VALUES (2, $1)", "a");
        FAIL() << "no error";
    } catch (const db::Error& e) {
        EXPECT_TRUE(e.uniqueViolation());
        EXPECT_EQ(e.constraint, "err_t_code_key");
        EXPECT_STREQ(e.what(), "ERROR: duplicate key value violates unique constraint \"err_t_code_key\" (SQLSTATE 23505)");
    }
    try {
        pool.query("SELEC 1");
        FAIL() << "no error";
    } catch (const db::Error& e) {
        EXPECT_EQ(e.sqlstate, "42601");
        EXPECT_STREQ(e.what(), "ERROR: syntax error at or near \"SELEC\" (SQLSTATE 42601)");
    }
    // The connection that failed a statement is still good for the next one.
    EXPECT_EQ(pool.query("SELECT count(*) FROM err_t")[0][0].asInt(), 1);
}

TEST(DbResult, ReadsByNameAndCountsRows) {
    auto& pool = database().pool();
    auto r = pool.query("SELECT 5 AS n, 'x' AS \"Mixed\", NULL::int AS missing, 3.75::numeric AS num, true AS flag");
    EXPECT_EQ(r[0]["n"].asInt(), 5);
    EXPECT_EQ(r[0]["Mixed"].str(), "x");
    EXPECT_FALSE(r[0]["missing"].optInt().has_value());
    EXPECT_EQ(r[0]["missing"].asInt(), 0);
    EXPECT_EQ(r[0]["num"].asDouble(), 3.75);
    EXPECT_EQ(r[0]["num"].asInt(), 3);
    EXPECT_TRUE(r[0]["flag"].asBool());
    EXPECT_THROW(r[0]["mixed"], db::Error);
    pool.query("CREATE TABLE cnt_t (x int)");
    EXPECT_EQ(pool.query("INSERT INTO cnt_t SELECT generate_series(1, 4)").affected(), 4);
    auto u = pool.query("UPDATE cnt_t SET x = x + 1 WHERE x > $1", 2);
    EXPECT_EQ(u.affected(), 2);
    EXPECT_EQ(u.commandTag(), "UPDATE 2");
}

TEST(DbTx, CommitRollbackAndAbortedCommit) {
    auto& pool = database().pool();
    pool.query("CREATE TABLE tx_t (id int PRIMARY KEY)");
    {
        db::Tx tx(pool);
        tx.query("INSERT INTO tx_t VALUES (1)");
        tx.commit();
    }
    {
        db::Tx tx(pool);
        tx.query("INSERT INTO tx_t VALUES (2)");
        // No commit: rolled back when it goes out of scope.
    }
    {
        db::Tx tx(pool);
        tx.query("INSERT INTO tx_t VALUES (3)");
        EXPECT_THROW(tx.query("INSERT INTO tx_t VALUES (1)"), db::Error);
        // The server answers ROLLBACK to the COMMIT of an aborted transaction.
        EXPECT_THROW(tx.commit(), db::Error);
    }
    auto r = pool.query("SELECT array_agg(id ORDER BY id)::text FROM tx_t");
    EXPECT_EQ(r[0][0].str(), "{1}");
}

TEST(DbTx, BeginTravelsWithTheFirstStatement) {
    db::Pool pool(database().settings(), small(1));
    pool.query("CREATE TABLE tx_first_t (id int PRIMARY KEY)");
    const db::Statement insert{"test_tx_first_insert", "INSERT INTO tx_first_t VALUES ($1) RETURNING id"};
    const int pid = pool.query("SELECT pg_backend_pid()")[0][0].asInt();
    constexpr auto first = db::Tx::Begin::WithFirstStatement;
    {
        db::Tx tx(pool, db::Pool::Turn::InLine, first);
        EXPECT_EQ(tx.query(insert, 1)[0][0].asInt(), 1);  // prepared, then run by name
        tx.query("INSERT INTO tx_first_t VALUES (2)");
        tx.commit();
    }
    {
        db::Tx tx(pool, db::Pool::Turn::InLine, first);
        tx.query(insert, 3);
        // No commit: rolled back.
    }
    {
        db::Tx tx(pool, db::Pool::Turn::InLine, first);
        try {
            tx.query(insert, 1);
            FAIL() << "a duplicate key was accepted";
        } catch (const db::BeginError&) {
            FAIL() << "the statement's own failure was taken for one of BEGIN";
        } catch (const db::Error& e) {
            EXPECT_TRUE(e.uniqueViolation());
        }
        EXPECT_THROW(tx.commit(), db::Error);  // the transaction is aborted
    }
    {
        db::Tx tx(pool, db::Pool::Turn::InLine, first);
        tx.commit();  // nothing ran, nothing is left open
    }
    {
        db::Tx tx(pool, db::Pool::Turn::InLine, first);
        EXPECT_THROW(tx.query("SELECT $1::text", std::string("A\0B", 3)), db::Error);  // refused before sending
        tx.query(insert, 4);  // so this one still begins the transaction
        tx.commit();
    }
    // Every transaction ended properly: the one connection was kept throughout.
    EXPECT_EQ(pool.query("SELECT pg_backend_pid()")[0][0].asInt(), pid);
    EXPECT_EQ(pool.query("SELECT array_agg(id ORDER BY id)::text FROM tx_first_t")[0][0].str(), "{1,2,4}");

    // A lost connection: BEGIN fails, and the statement never ran.
    {
        db::Tx tx(pool, db::Pool::Turn::InLine, first);
        database().pool().query("SELECT pg_terminate_backend($1, 10000)", pid);
        EXPECT_THROW(tx.query(insert, 5), db::BeginError);
    }
    EXPECT_NE(pool.query("SELECT pg_backend_pid()")[0][0].asInt(), pid);
    EXPECT_EQ(pool.query("SELECT count(*) FROM tx_first_t WHERE id = 5")[0][0].asInt(), 0);
}

TEST(DbPool, BrokenConnectionIsDroppedAndReplaced) {
    db::Pool pool(database().settings(), small(2));
    int pid = 0;
    {
        db::Lease lease = pool.acquire();
        pid = backendPid(*lease);
        pool.query("SELECT pg_terminate_backend($1, 10000)", pid);
        EXPECT_THROW(lease->exec("SELECT 1", {}), db::Error);
        EXPECT_FALSE(lease->ok());
    }
    EXPECT_EQ(pool.inUse(), 0);
    EXPECT_EQ(pool.openConnections(), 1);  // only the one that ran the terminate
    for (int i = 0; i < 3; ++i) {
        db::Lease lease = pool.acquire();
        EXPECT_NE(backendPid(*lease), pid);
    }
}

TEST(DbPool, ConnectionLeftInsideATransactionIsNotReused) {
    db::Pool pool(database().settings(), small(1));
    int pid = 0;
    {
        db::Lease lease = pool.acquire();
        lease->exec("BEGIN", {});
        pid = backendPid(*lease);
    }
    EXPECT_EQ(pool.openConnections(), 0);
    EXPECT_NE(pool.query("SELECT pg_backend_pid()")[0][0].asInt(), pid);
}

TEST(DbPool, CallersWaitForALeasedConnection) {
    db::Pool pool(database().settings(), small(1));
    std::atomic<bool> done{false};
    std::thread waiter;
    int pid = 0;
    {
        db::Lease lease = pool.acquire();
        pid = backendPid(*lease);
        waiter = std::thread([&] {
            int other = pool.query("SELECT pg_backend_pid()")[0][0].asInt();
            EXPECT_EQ(other, pid);  // the same, returned connection
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(done.load());
        EXPECT_EQ(pool.openConnections(), 1);
    }
    waiter.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(pool.peakInUse(), 1);
    EXPECT_EQ(pool.inUse(), 0);
}

// Callers that keep finding every connection on lease, each waiting a few
// milliseconds for one to come back, make the pool open more: the queue
// would otherwise last as long as the load, with room left in the pool.
TEST(DbPool, GrowsWhileCallersKeepWaitingForLeasedConnections) {
    db::Pool pool(database().settings(), small(4));
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) pool.query("SELECT pg_sleep(0.002)");
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(pool.openConnections(), 4);
    EXPECT_EQ(pool.peakInUse(), 4);
}

// Waits (bounded) until n callers wait for a connection.
void awaitWaiting(db::Pool& pool, int n) {
    for (int i = 0; i < 2000 && pool.waiting() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(pool.waiting(), n);
}

// A returned connection goes to the caller that has waited longest, and a
// connection closed on return lets the first waiter open a new one.
TEST(DbPool, WaitersAreServedInTheOrderTheyCame) {
    db::Pool pool(database().settings(), small(1));
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    int first = 0;
    {
        db::Lease lease = pool.acquire();
        first = backendPid(*lease);
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&, i] {
                db::Lease l = pool.acquire();
                std::lock_guard lock(mu);
                order.push_back(i);
            });
            awaitWaiting(pool, i + 1);
        }
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

    std::thread waiter;
    int replaced = 0;
    {
        db::Lease lease = pool.acquire();
        lease->exec("BEGIN", {});  // closed on return, not handed on
        waiter = std::thread([&] { replaced = pool.query("SELECT pg_backend_pid()")[0][0].asInt(); });
        awaitWaiting(pool, 1);
    }
    waiter.join();
    EXPECT_NE(replaced, 0);
    EXPECT_NE(replaced, first);
    EXPECT_EQ(pool.waiting(), 0);
    EXPECT_EQ(pool.inUse(), 0);
}

// A caller asking to go ahead is served before those waiting in line, after
// the earlier ones that went ahead.
TEST(DbPool, CallersGoingAheadAreServedFirst) {
    db::Pool pool(database().settings(), small(1));
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    {
        db::Lease lease = pool.acquire();
        const db::Pool::Turn turns[] = {db::Pool::Turn::InLine, db::Pool::Turn::InLine, db::Pool::Turn::Ahead,
                                        db::Pool::Turn::InLine, db::Pool::Turn::Ahead};
        for (int i = 0; i < 5; ++i) {
            waiters.emplace_back([&, i] {
                db::Lease l = pool.acquire(turns[i]);
                std::lock_guard lock(mu);
                order.push_back(i);
            });
            awaitWaiting(pool, i + 1);
        }
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{2, 4, 0, 1, 3}));
}

TEST(DbPool, AcquireGivesUpAfterItsTimeOut) {
    auto limits = small(1);
    limits.acquireTimeout = std::chrono::seconds(1);
    db::Pool pool(database().settings(), limits);
    db::Lease lease = pool.acquire();
    EXPECT_THROW(pool.acquire(), db::Error);
    EXPECT_EQ(pool.waiting(), 0);
}

// A connector whose calls after the first `free` wait until opened.
struct GatedConnector {
    explicit GatedConnector(int free) : free_(free) {}
    db::Pool::Connector fn() {
        return [this](const db::ConnectSettings& s) {
            std::unique_lock lock(mu_);
            const int n = ++calls_;
            cv_.notify_all();
            cv_.wait(lock, [&] { return n <= free_ || open_; });
            const bool fail = fail_;
            lock.unlock();
            if (fail) throw db::Error("connection refused (test)");
            return std::make_unique<db::Conn>(s);
        };
    }
    void awaitCalls(int n) {
        std::unique_lock lock(mu_);
        ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_ >= n; }));
    }
    void openGate(bool fail = false) {
        std::lock_guard lock(mu_);
        open_ = true;
        fail_ = fail;
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    int free_, calls_ = 0;
    bool open_ = false, fail_ = false;
};

// While a new connection is still opening, a waiter takes a connection that
// comes back first; the new one joins the idle ones when it is ready.
TEST(DbPool, AWaiterTakesAReturnedConnectionBeforeANewOne) {
    GatedConnector gate(1);
    db::Pool pool(database().settings(), small(2), gate.fn());
    int first = 0, got = 0;
    std::thread waiter;
    {
        db::Lease lease = pool.acquire();
        first = backendPid(*lease);
        waiter = std::thread([&] { got = pool.query("SELECT pg_backend_pid()")[0][0].asInt(); });
        awaitWaiting(pool, 1);
        gate.awaitCalls(2);  // the second connection is being opened
    }
    waiter.join();
    EXPECT_EQ(got, first);
    gate.openGate();
    for (int i = 0; i < 400 && pool.openConnections() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<db::Lease> both;
    both.push_back(pool.acquire());
    both.push_back(pool.acquire());
    EXPECT_NE(backendPid(*both[0]), backendPid(*both[1]));
    EXPECT_EQ(pool.openConnections(), 2);
}

// A connect that fails answers the callers waiting then at once, with the
// database's text, instead of leaving them to their time-out; later callers
// try again.
TEST(DbPool, AFailedConnectAnswersTheWaitersAtOnce) {
    GatedConnector gate(0);
    auto limits = small(1);
    limits.acquireTimeout = std::chrono::seconds(60);
    db::Pool pool(database().settings(), limits, gate.fn());
    std::string errors[3];
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> waiters;
    for (auto& error : errors) {
        waiters.emplace_back([&] {
            try {
                pool.acquire();
            } catch (const db::Error& e) {
                error = e.what();
            }
        });
        awaitWaiting(pool, static_cast<int>(waiters.size()));
    }
    gate.awaitCalls(1);
    gate.openGate(true);
    for (auto& t : waiters) t.join();
    for (const auto& error : errors) EXPECT_EQ(error, "connection refused (test)");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_EQ(pool.openConnections(), 0);
    gate.openGate(false);
    EXPECT_EQ(pool.query("SELECT 1")[0][0].asInt(), 1);
}

// At the database's own connection limit a connect fails while the pool's
// connections are on lease: the callers waiting then are served by those as
// they come back, not refused, and the pool does not keep knocking.
TEST(DbPool, AtTheDatabasesLimitWaitersAreServedByConnectionsComingBack) {
    std::atomic<int> connects{0};
    db::Pool pool(database().settings(), small(4), [&](const db::ConnectSettings& s) {
        if (++connects > 1) throw db::Error("FATAL: sorry, too many clients already (SQLSTATE 53300)", "53300");
        return std::make_unique<db::Conn>(s);
    });
    std::atomic<int> served{0};
    std::vector<std::string> errors;
    std::mutex mu;
    std::vector<std::thread> waiters;
    int pid = 0;
    {
        db::Lease lease = pool.acquire();
        pid = backendPid(*lease);
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&] {
                try {
                    if (pool.query("SELECT pg_backend_pid()")[0][0].asInt() == pid) ++served;
                } catch (const db::Error& e) {
                    std::lock_guard lock(mu);
                    errors.push_back(e.what());
                }
            });
        }
        awaitWaiting(pool, 3);
        for (int i = 0; i < 400 && connects < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(connects.load(), 2);  // the pool tried to grow and met the limit
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (auto& t : waiters) t.join();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(served.load(), 3);
    EXPECT_LE(connects.load(), 3);
    EXPECT_EQ(pool.openConnections(), 1);
}

// A pool closed while it opens a connection waits for that connect to end.
TEST(DbPool, ClosingWaitsForAConnectInFlight) {
    GatedConnector gate(0);
    auto pool = std::make_unique<db::Pool>(database().settings(), small(1), gate.fn());
    std::string error;
    std::thread waiter([&] {
        try {
            pool->acquire();
        } catch (const db::Error& e) {
            error = e.what();
        }
    });
    gate.awaitCalls(1);
    std::thread closer([&] { pool.reset(); });
    for (int i = 0; i < 400 && error.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(error, "database pool is closed");
    gate.openGate();
    closer.join();
    waiter.join();
    EXPECT_FALSE(pool);
}

TEST(DbPool, OpenPingsAndTopsUpToTheMinimum) {
    db::PoolLimits limits;
    limits.maxConns = 4;
    limits.minConns = 3;
    db::Pool pool(database().settings(), limits);
    pool.open();
    for (int i = 0; i < 200 && pool.openConnections() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(pool.openConnections(), 3);
    EXPECT_EQ(pool.inUse(), 0);
}

TEST(DbPool, ConnectionKilledWhileIdleIsReplacedBeforeUse) {
    db::Pool pool(database().settings(), small(1));
    int pid = pool.query("SELECT pg_backend_pid()")[0][0].asInt();
    {
        db::Conn admin(database().settings());
        admin.exec("SELECT pg_terminate_backend($1, 10000)", {db::toParam(pid)});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // idle long enough to be checked
    auto r = pool.query("SELECT pg_backend_pid()");
    EXPECT_NE(r[0][0].asInt(), pid);
    EXPECT_EQ(pool.openConnections(), 1);
}

TEST(DbPool, ConnectionPastItsLifetimeIsNotReused) {
    auto limits = small(2);
    limits.maxLifetime = std::chrono::seconds(1);
    db::Pool pool(database().settings(), limits);
    int pid = 0;
    {
        db::Lease lease = pool.acquire();
        pid = backendPid(*lease);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    EXPECT_EQ(pool.openConnections(), 0);
    EXPECT_NE(pool.query("SELECT pg_backend_pid()")[0][0].asInt(), pid);
}

TEST(DbPool, HealthCheckClosesIdleConnectionsDownToTheMinimum) {
    db::PoolLimits limits;
    limits.maxConns = 4;
    limits.minConns = 1;
    limits.maxIdle = std::chrono::seconds(1);
    limits.healthCheck = std::chrono::seconds(1);
    db::Pool pool(database().settings(), limits);
    pool.open();
    {
        std::vector<db::Lease> held;
        for (int i = 0; i < 4; ++i) held.push_back(pool.acquire());
        EXPECT_EQ(pool.openConnections(), 4);
    }
    for (int i = 0; i < 400 && pool.openConnections() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(pool.openConnections(), 1);
    EXPECT_EQ(pool.query("SELECT 1")[0][0].asInt(), 1);
}

TEST(DbConnect, SessionZoneIsSetAsAValue) {
    auto s = database().settings();
    s.timezone = "America/New_York";
    db::Conn c(s);
    EXPECT_EQ(c.exec("SHOW TimeZone", {})[0][0].str(), "America/New_York");

    s.timezone = "UTC'; SET search_path TO x; --";
    try {
        db::Conn bad(s);
        FAIL() << "an unknown zone was accepted";
    } catch (const db::Error& e) {
        EXPECT_EQ(e.sqlstate, "22023");
    }
}

TEST(DbConnect, SettingsCannotAddOptions) {
    // Each value goes to the client library as it is: a password or database
    // name that looks like more settings stays one value.
    auto s = database().settings();
    s.password = "x' host=nowhere.invalid sslmode=require '";
    db::Conn c(s);  // the test server trusts local connections
    EXPECT_EQ(c.exec("SELECT current_database()", {})[0][0].str(), database().name());

    s = database().settings();
    s.dbname = "postgres host=nowhere.invalid";
    try {
        db::Conn bad(s);
        FAIL() << "connected to another database";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos) << e.what();
    }
}

// ---------------------------------------------------------------------------
// Lookups of many callers in one statement

const db::Statement kLookupValues{"test_lookup_values",
                                  "SELECT inp.n, t.v FROM unnest($1::text[]) WITH ORDINALITY AS inp(k, n) "
                                  "JOIN lookup_t t ON t.k = inp.k ORDER BY t.v DESC"};
const db::Statement kLookupBroken{"test_lookup_broken",
                                  "SELECT inp.n, 1 / (length(inp.k) - 3) FROM unnest($1::text[]) WITH ORDINALITY AS inp(k, n)"};

// Each caller gets the row of its own key (the first when there are several),
// none for a key without one, even when equal keys are looked up together;
// a failed statement answers every caller of its batch with nothing.
TEST(DbLookupBatch, EachCallerGetsTheRowOfItsKey) {
    auto& pool = database().pool();
    pool.query("CREATE TABLE lookup_t (k text, v int)");
    pool.query("INSERT INTO lookup_t SELECT 'k' || i, i FROM generate_series(0, 39) AS i");
    pool.query("INSERT INTO lookup_t VALUES ('k5', 500)");  // k5 has two rows: the first in the reply is 500
    db::LookupBatcher batch(pool, kLookupValues);
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i) keys.push_back("k" + std::to_string(i));
    for (int i = 0; i < 10; ++i) keys.push_back("k" + std::to_string(i));  // the same again, in flight together
    keys.push_back("missing");
    keys.push_back("O'Brien, \"x\"");
    std::vector<std::optional<db::FoundRow>> got(keys.size());
    kt::allAtOnce(keys.size(), [&](std::size_t i) { got[i] = batch.lookup(keys[i]); });
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        ASSERT_TRUE(got[i].has_value());
        if (i >= 50) {
            EXPECT_FALSE(got[i]->found());
            continue;
        }
        ASSERT_TRUE(got[i]->found());
        const int want = keys[i] == "k5" ? 500 : std::stoi(keys[i].substr(1));
        EXPECT_EQ(got[i]->row()[1].asInt(), want);
    }

    db::LookupBatcher broken(pool, kLookupBroken);
    EXPECT_FALSE(broken.lookup("abc").has_value());  // division by zero
    auto fine = broken.lookup("abcd");
    ASSERT_TRUE(fine.has_value());
    EXPECT_EQ(fine->row()[1].asInt(), 1);
}

// ---------------------------------------------------------------------------
// Prepared statements

int preparedCount(db::Conn& c, const std::string& name) {
    return c.exec("SELECT count(*) FROM pg_prepared_statements WHERE name = $1", {name})[0][0].asInt();
}

const db::Statement kEchoStatement{"test_echo", "SELECT $1::text || '!', $2::int + 1"};

TEST(DbStatement, PreparedOncePerConnectionAndRunByName) {
    db::Conn a(database().settings()), b(database().settings());
    EXPECT_EQ(preparedCount(a, "test_echo"), 0);
    for (const std::string v : {"x", "O'Brien", ""}) {
        auto r = a.exec(kEchoStatement, {v, "41"});
        EXPECT_EQ(r[0][0].str(), v + "!");
        EXPECT_EQ(r[0][1].asInt(), 42);
    }
    EXPECT_EQ(preparedCount(a, "test_echo"), 1);
    // A new connection (a reconnect) knows nothing yet and prepares its own.
    EXPECT_EQ(preparedCount(b, "test_echo"), 0);
    EXPECT_TRUE(b.exec(kEchoStatement, {std::nullopt, "1"})[0][0].isNull());
    EXPECT_EQ(preparedCount(b, "test_echo"), 1);

    // Through the pool and a transaction too, with errors as for plain text.
    auto& pool = database().pool();
    EXPECT_EQ(pool.query(kEchoStatement, "p", 1)[0][0].str(), "p!");
    db::Tx tx(pool);
    EXPECT_EQ(tx.query(kEchoStatement, "t", 2)[0][1].asInt(), 3);
    try {
        tx.query(kEchoStatement, "t", "not a number");
        FAIL() << "a bad parameter was accepted";
    } catch (const db::Error& e) {
        EXPECT_EQ(e.sqlstate, "22P02");
    }
}

TEST(DbStatement, OneNameStandsForOneText) {
    db::Statement same{"test_echo", "SELECT $1::text || '!', $2::int + 1"};  // the same text again is fine
    EXPECT_EQ(same.sql(), kEchoStatement.sql());
    EXPECT_THROW(db::Statement("test_echo", "SELECT 2"), std::logic_error);
    for (const char* bad : {"", "Upper", "with space", "semi;colon"}) EXPECT_THROW(db::Statement(bad, "SELECT 1"), std::logic_error) << bad;
}

TEST(DbStatement, PreparedAgainWhenTheServerDroppedIt) {
    db::Conn c(database().settings());
    EXPECT_EQ(c.exec(kEchoStatement, {"a", "1"})[0][0].str(), "a!");
    c.execScript("DEALLOCATE ALL");
    EXPECT_EQ(c.exec(kEchoStatement, {"b", "1"})[0][0].str(), "b!");
    EXPECT_EQ(preparedCount(c, "test_echo"), 1);

    // Inside a transaction the failure aborts it; the next use outside works.
    c.execScript("DEALLOCATE ALL");
    c.exec("BEGIN", {});
    EXPECT_THROW(c.exec(kEchoStatement, {"c", "1"}), db::Error);
    c.exec("ROLLBACK", {});
    EXPECT_EQ(c.exec(kEchoStatement, {"d", "1"})[0][0].str(), "d!");
}

TEST(DbStatement, PreparedAgainWhenTheTableChangedShape) {
    auto& pool = database().pool();
    pool.query("CREATE TABLE stmt_t (a int)");
    pool.query("INSERT INTO stmt_t VALUES (1)");
    const db::Statement all{"test_stmt_t_all", "SELECT * FROM stmt_t"};
    db::Conn c(database().settings());
    EXPECT_EQ(c.exec(all, {}).columns(), 1);
    pool.query("ALTER TABLE stmt_t ADD COLUMN b int DEFAULT 7");
    auto r = c.exec(all, {});
    ASSERT_EQ(r.columns(), 2);
    EXPECT_EQ(r[0]["b"].asInt(), 7);

    pool.query("ALTER TABLE stmt_t ADD COLUMN c int DEFAULT 8");
    c.exec("BEGIN", {});
    EXPECT_THROW(c.exec(all, {}), db::Error);
    c.exec("ROLLBACK", {});
    EXPECT_EQ(c.exec(all, {}).columns(), 3);
    EXPECT_EQ(preparedCount(c, "test_stmt_t_all"), 1);
}

}  // namespace
