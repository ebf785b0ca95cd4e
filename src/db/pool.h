// PostgreSQL access: a small libpq wrapper, the connection pool and scoped
// transactions. Statements always travel with positional parameters ($1..$n)
// sent separately from the SQL text, in text format.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

struct pg_conn;
struct pg_result;

namespace db {

// A failed statement or connection. sqlstate is "" when the server gave none
// (for example a lost connection).
struct Error : std::runtime_error {
    std::string sqlstate;
    std::string constraint;
    Error(const std::string& msg, std::string state = "", std::string cons = "")
        : std::runtime_error(msg), sqlstate(std::move(state)), constraint(std::move(cons)) {}
    bool uniqueViolation() const { return sqlstate == "23505"; }
    bool foreignKeyViolation() const { return sqlstate == "23503"; }
    bool checkViolation() const { return sqlstate == "23514"; }
};

// One parameter: NULL or its text form.
using Param = std::optional<std::string>;

struct Null {};
inline constexpr Null null{};

// Text form of the parameter types handlers use.
inline Param toParam(Null) { return std::nullopt; }
inline Param toParam(std::nullopt_t) { return std::nullopt; }
inline Param toParam(const std::string& s) { return s; }
inline Param toParam(std::string_view s) { return std::string(s); }
inline Param toParam(const char* s) { return s ? Param(std::string(s)) : std::nullopt; }
inline Param toParam(bool b) { return std::string(b ? "true" : "false"); }
Param toParam(double d);
inline Param toParam(float d) { return toParam(static_cast<double>(d)); }
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
Param toParam(T v) {
    return std::to_string(v);
}
inline Param toParam(const nlohmann::json& j) { return j.dump(); }
inline Param toParam(const nlohmann::ordered_json& j) { return j.dump(); }
inline Param toParam(const Param& p) { return p; }
template <class T>
Param toParam(const std::optional<T>& v) {
    if (!v) return std::nullopt;
    return toParam(*v);
}
// An integer list as a PostgreSQL array literal, for "= ANY($1::int[])".
Param intArray(const std::vector<int>& v);
Param textArray(const std::vector<std::string>& v);

class Result;

// One field of a result row.
class Field {
public:
    Field(const Result* r, int row, int col) : r_(r), row_(row), col_(col) {}
    bool isNull() const;
    std::string str() const;       // "" when NULL
    std::string_view view() const; // "" when NULL
    long long asInt64() const;     // 0 when NULL
    int asInt() const { return static_cast<int>(asInt64()); }
    double asDouble() const;       // 0 when NULL
    bool asBool() const;           // false when NULL
    std::optional<std::string> optStr() const;
    std::optional<int> optInt() const;
    std::optional<long long> optInt64() const;
    std::optional<double> optDouble() const;
    std::optional<bool> optBool() const;
    const char* name() const;

private:
    const Result* r_;
    int row_, col_;
};

class Row {
public:
    Row(const Result* r, int row) : r_(r), row_(row) {}
    Field operator[](int col) const { return Field(r_, row_, col); }
    Field operator[](std::string_view name) const;
    int columns() const;

private:
    const Result* r_;
    int row_;
};

class Result {
public:
    Result() = default;
    explicit Result(pg_result* res);
    int size() const { return rows_; }
    bool empty() const { return rows_ == 0; }
    Row operator[](int row) const { return Row(this, row); }
    int columns() const { return cols_; }
    int column(std::string_view name) const;  // throws when unknown
    const std::string& commandTag() const { return tag_; }
    long long affected() const { return affected_; }  // rows touched by INSERT/UPDATE/DELETE

    class Iterator {
    public:
        Iterator(const Result* r, int i) : r_(r), i_(i) {}
        Row operator*() const { return Row(r_, i_); }
        Iterator& operator++() { ++i_; return *this; }
        bool operator!=(const Iterator& o) const { return i_ != o.i_; }
    private:
        const Result* r_;
        int i_;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, rows_); }

    // Raw access used by Field.
    const char* value(int row, int col) const;
    bool null(int row, int col) const;
    const char* columnName(int col) const;

private:
    std::shared_ptr<pg_result> res_;
    int rows_ = 0, cols_ = 0;
    long long affected_ = 0;
    std::string tag_;
};

struct ConnectSettings {
    std::string host, port, user, password, dbname;
    std::string timezone;  // set on every new connection
    int connectTimeoutSeconds = 10;
};

// One open connection. Not thread safe; owned by the pool or a caller.
class Conn {
public:
    explicit Conn(const ConnectSettings& s);  // throws Error
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    Result exec(std::string_view sql, const std::vector<Param>& params);
    // Several statements in one request, no parameters (one implicit transaction).
    Result execScript(std::string_view sql);
    bool ok() const;
    // True when no transaction is open on the connection.
    bool idle() const;

    std::chrono::steady_clock::time_point created, lastUsed;

private:
    pg_conn* c_ = nullptr;
};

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

// Leases must not outlive their pool.
class Pool {
public:
    Pool(ConnectSettings s, PoolLimits limits = {});
    ~Pool();
    // Connects and pings once (throws Error), then starts the health check,
    // which also tops the pool up to the minimum in the background.
    void open();
    Lease acquire();  // waits for a free connection; throws Error on time-out

    template <class... A>
    Result query(std::string_view sql, const A&... args) {
        std::vector<Param> p{toParam(args)...};
        return exec(sql, p);
    }
    Result exec(std::string_view sql, const std::vector<Param>& params);

    int openConnections() const;
    int inUse() const;
    int peakInUse() const;
    const ConnectSettings& settings() const { return settings_; }

private:
    friend class Lease;
    void release(std::unique_ptr<Conn> c);
    void maintain();  // health check thread body
    struct State;
    ConnectSettings settings_;
    PoolLimits limits_;
    std::unique_ptr<State> st_;
};

// A transaction on one borrowed connection. Rolled back when destroyed unless
// commit() succeeded; commit() throws when the server did not commit (a
// COMMIT of an aborted transaction answers ROLLBACK).
class Tx {
public:
    explicit Tx(Pool& pool);
    ~Tx();
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;

    template <class... A>
    Result query(std::string_view sql, const A&... args) {
        std::vector<Param> p{toParam(args)...};
        return exec(sql, p);
    }
    Result exec(std::string_view sql, const std::vector<Param>& params);
    void commit();

    // Runs f inside a savepoint: a db::Error from it undoes only what f did
    // and leaves the transaction usable for the statements after it.
    template <class F>
    void tolerate(F&& f) {
        exec("SAVEPOINT tolerated_step", {});
        try {
            f();
            exec("RELEASE SAVEPOINT tolerated_step", {});
        } catch (const Error&) {
            exec("ROLLBACK TO SAVEPOINT tolerated_step", {});
        }
    }

private:
    Lease lease_;
    bool done_ = false;
};

}  // namespace db
