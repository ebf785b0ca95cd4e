#include "db/pool.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <libpq-fe.h>

namespace db {

using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------- parameters

Param toParam(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

Param intArray(const std::vector<int>& v) {
    std::string s = "{";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(v[i]);
    }
    s += '}';
    return s;
}

// Every element is quoted, so NULL, blanks, commas and braces stay text.
Param textArray(const std::vector<std::string>& v) {
    std::string s = "{";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ',';
        s += '"';
        for (char ch : v[i]) {
            if (ch == '"' || ch == '\\') s += '\\';
            s += ch;
        }
        s += '"';
    }
    s += '}';
    return s;
}

// ----------------------------------------------------------------- results

namespace {

// libpq messages span lines ("...failed: Connection refused\n\tIs the server
// running..."); one line reads better in the console and in replies.
std::string oneLine(const char* msg) {
    std::string out;
    bool blank = false;
    for (const char* p = msg ? msg : ""; *p; ++p) {
        char ch = *p;
        if (ch == '\n' || ch == '\r' || ch == '\t' || ch == ' ') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += ch;
    }
    return out;
}

const char* field(const PGresult* r, int code) {
    const char* v = PQresultErrorField(r, code);
    return v ? v : "";
}

// "ERROR: <primary message> (SQLSTATE xxxxx)" for a server error, the
// client library's text otherwise.
Error resultError(const PGresult* r, pg_conn* c) {
    std::string state = r ? field(r, PG_DIAG_SQLSTATE) : "";
    if (state.empty()) {
        std::string msg = r ? oneLine(PQresultErrorMessage(r)) : "";
        if (msg.empty()) msg = oneLine(PQerrorMessage(c));
        if (msg.empty()) msg = "database request failed";
        return Error(msg);
    }
    std::string severity = field(r, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity.empty()) severity = field(r, PG_DIAG_SEVERITY);
    if (severity.empty()) severity = "ERROR";
    std::string msg = severity + ": " + field(r, PG_DIAG_MESSAGE_PRIMARY) + " (SQLSTATE " + state + ")";
    return Error(msg, state, field(r, PG_DIAG_CONSTRAINT_NAME));
}

Result checked(PGresult* r, pg_conn* c) {
    if (!r) throw resultError(nullptr, c);
    auto st = PQresultStatus(r);
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) return Result(r);
    Error e = resultError(r, c);
    PQclear(r);
    throw e;
}

template <class T>
bool parseWhole(std::string_view s, T& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

Result::Result(pg_result* res) : res_(res, PQclear) {
    rows_ = PQntuples(res);
    cols_ = PQnfields(res);
    tag_ = PQcmdStatus(res);
    const char* n = PQcmdTuples(res);
    affected_ = (n && *n) ? std::atoll(n) : 0;
}

int Result::column(std::string_view name) const {
    for (int i = 0; i < cols_; ++i)
        if (name == PQfname(res_.get(), i)) return i;
    throw Error("unknown result column \"" + std::string(name) + "\"");
}

const char* Result::value(int row, int col) const { return PQgetvalue(res_.get(), row, col); }
bool Result::null(int row, int col) const { return PQgetisnull(res_.get(), row, col) != 0; }
const char* Result::columnName(int col) const { return PQfname(res_.get(), col); }

Field Row::operator[](std::string_view name) const { return Field(r_, row_, r_->column(name)); }
int Row::columns() const { return r_->columns(); }

bool Field::isNull() const { return r_->null(row_, col_); }
std::string Field::str() const { return std::string(view()); }
std::string_view Field::view() const { return isNull() ? std::string_view() : std::string_view(r_->value(row_, col_)); }
const char* Field::name() const { return r_->columnName(col_); }

long long Field::asInt64() const {
    if (isNull()) return 0;
    std::string_view s = view();
    long long v = 0;
    if (parseWhole(s, v)) return v;
    // A numeric column read as a whole number.
    double d = 0;
    if (parseWhole(s, d)) return static_cast<long long>(d);
    return 0;
}

double Field::asDouble() const {
    if (isNull()) return 0;
    double d = 0;
    parseWhole(view(), d);
    return d;
}

bool Field::asBool() const {
    std::string_view s = view();
    return s == "t" || s == "true" || s == "1";
}

std::optional<std::string> Field::optStr() const {
    if (isNull()) return std::nullopt;
    return str();
}
std::optional<int> Field::optInt() const {
    if (isNull()) return std::nullopt;
    return asInt();
}
std::optional<long long> Field::optInt64() const {
    if (isNull()) return std::nullopt;
    return asInt64();
}
std::optional<double> Field::optDouble() const {
    if (isNull()) return std::nullopt;
    return asDouble();
}
std::optional<bool> Field::optBool() const {
    if (isNull()) return std::nullopt;
    return asBool();
}

// -------------------------------------------------------------- connection

namespace {

void ignoreNotice(void*, const char*) {}

// Connects with keyword/value pairs (no connection string, so no value can
// add options of its own) and waits at most the connect time-out in total.
pg_conn* connectWithin(const ConnectSettings& s) {
    int seconds = std::max(1, s.connectTimeoutSeconds);
    std::string timeout = std::to_string(seconds);
    const char* keys[] = {"host",    "port",        "user",          "password",          "dbname",
                          "sslmode", "connect_timeout", "client_encoding", "application_name", nullptr};
    const char* vals[] = {s.host.c_str(), s.port.c_str(), s.user.c_str(), s.password.c_str(), s.dbname.c_str(),
                          "disable",      timeout.c_str(), "UTF8",        "kelvara",          nullptr};
    pg_conn* c = PQconnectStartParams(keys, vals, 0);
    if (!c) throw Error("out of memory while connecting to the database");
    auto fail = [&](std::string msg) {
        if (msg.empty()) msg = "could not connect to the database";
        PQfinish(c);
        throw Error(msg);
    };
    if (PQstatus(c) == CONNECTION_BAD) fail(oneLine(PQerrorMessage(c)));

    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    while (st != PGRES_POLLING_OK) {
        if (st == PGRES_POLLING_FAILED) fail(oneLine(PQerrorMessage(c)));
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) fail("timeout expired while connecting to the database");
        pollfd p{PQsocket(c), static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(std::string("poll: ") + std::strerror(errno));
        if (n == 0) fail("timeout expired while connecting to the database");
        st = PQconnectPoll(c);
    }
    PQsetNoticeProcessor(c, ignoreNotice, nullptr);
    return c;
}

}  // namespace

Conn::Conn(const ConnectSettings& s) : c_(connectWithin(s)) {
    created = lastUsed = Clock::now();
    if (!s.timezone.empty()) {
        try {
            exec("SELECT set_config('TimeZone', $1, false)", {s.timezone});
        } catch (...) {
            PQfinish(c_);
            c_ = nullptr;
            throw;
        }
    }
}

Conn::~Conn() {
    if (c_) PQfinish(c_);
}

Result Conn::exec(std::string_view sql, const std::vector<Param>& params) {
    lastUsed = Clock::now();
    std::string text(sql);
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) {
        // Text parameters travel as C strings: a NUL would silently cut the
        // value short, so it is refused the way the server refuses one.
        if (p && p->find('\0') != std::string::npos)
            throw Error("invalid byte sequence for encoding \"UTF8\": 0x00", "22021");
        values.push_back(p ? p->c_str() : nullptr);
    }
    PGresult* r = PQexecParams(c_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    return checked(r, c_);
}

Result Conn::execScript(std::string_view sql) {
    lastUsed = Clock::now();
    std::string text(sql);
    return checked(PQexec(c_, text.c_str()), c_);
}

bool Conn::ok() const { return c_ && PQstatus(c_) == CONNECTION_OK; }

bool Conn::idle() const { return c_ && PQtransactionStatus(c_) == PQTRANS_IDLE; }

// -------------------------------------------------------------------- pool

struct Pool::State {
    std::mutex m;
    std::condition_variable freed;  // a connection came back or a slot opened
    std::condition_variable wake;   // ends the health check thread
    std::deque<std::unique_ptr<Conn>> idle;  // back = most recently used
    int open = 0;  // idle + leased + being opened
    int inUse = 0, peak = 0;
    bool stopping = false;
    std::thread maintainer;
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

Pool::Pool(ConnectSettings s, PoolLimits limits)
    : settings_(std::move(s)), limits_(limits), st_(std::make_unique<State>()) {
    limits_.maxConns = std::max(1, limits_.maxConns);
    limits_.minConns = std::clamp(limits_.minConns, 0, limits_.maxConns);
}

Pool::~Pool() {
    {
        std::lock_guard lk(st_->m);
        st_->stopping = true;
    }
    st_->wake.notify_all();
    st_->freed.notify_all();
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

Lease Pool::acquire() {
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
                st.freed.notify_one();
                continue;
            }
            ++st.inUse;
            st.peak = std::max(st.peak, st.inUse);
            return Lease(this, std::move(c));
        }
        if (st.open < limits_.maxConns) {
            ++st.open;
            ++st.inUse;
            st.peak = std::max(st.peak, st.inUse);
            lk.unlock();
            try {
                return Lease(this, std::make_unique<Conn>(settings_));
            } catch (...) {
                lk.lock();
                --st.open;
                --st.inUse;
                st.freed.notify_one();
                throw;
            }
        }
        if (st.freed.wait_until(lk, deadline) == std::cv_status::timeout && st.idle.empty() &&
            st.open >= limits_.maxConns)
            throw Error("timeout waiting for a free database connection");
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
            st.idle.push_back(std::move(c));
        } else {
            --st.open;
        }
    }
    st.freed.notify_one();
    // c (when not kept) closes here, outside the lock.
}

Result Pool::exec(std::string_view sql, const std::vector<Param>& params) {
    Lease l = acquire();
    return l->exec(sql, params);
}

int Pool::openConnections() const {
    std::lock_guard lk(st_->m);
    return st_->open;
}
int Pool::inUse() const {
    std::lock_guard lk(st_->m);
    return st_->inUse;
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
        if (dead) st.freed.notify_all();

        // 3. Top up to the minimum; connections are opened outside the lock.
        while (!st.stopping && st.open < limits_.minConns) {
            ++st.open;
            lk.unlock();
            std::unique_ptr<Conn> c;
            try {
                c = std::make_unique<Conn>(settings_);
            } catch (const std::exception&) {
            }
            lk.lock();
            if (!c) {
                --st.open;
                break;  // retried at the next check
            }
            st.idle.push_front(std::move(c));
            st.freed.notify_one();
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

// ------------------------------------------------------------- transaction

Tx::Tx(Pool& pool) : lease_(pool.acquire()) { lease_->exec("BEGIN", {}); }

Tx::~Tx() {
    if (done_) return;
    try {
        lease_->exec("ROLLBACK", {});
    } catch (const std::exception&) {
        // The lease sees the connection still inside a transaction (or
        // broken) and closes it instead of returning it.
    }
}

Result Tx::exec(std::string_view sql, const std::vector<Param>& params) {
    if (done_) throw Error("transaction has already been committed");
    return lease_->exec(sql, params);
}

void Tx::commit() {
    if (done_) throw Error("transaction has already been committed");
    done_ = true;
    Result r = lease_->exec("COMMIT", {});
    if (r.commandTag() != "COMMIT") throw Error("commit unexpectedly resulted in rollback");
}

}  // namespace db
