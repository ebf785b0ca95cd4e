/*
 * Opens a PostgreSQL connection under one overall deadline and runs plain, prepared and pipelined
 * statements on it. Replies pass through checked(), which hands the PGresult to a Result or clears
 * it and throws an Error with the SQLSTATE. The sets prepared_ and stale_ record by name what the
 * server holds; prepare, exec and beginThen update them as statements succeed or their plans fail.
 * A pipeline that cannot be left closes the connection and nulls c_, which is why ok(), idle() and
 * the destructor test the pointer first.
 */
#include "db/conn.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <libpq-fe.h>

namespace db {

using Clock = std::chrono::steady_clock;

namespace {

// libpq messages span lines ("...failed: Connection refused\n\tIs the server
// running..."); one line reads better in the console and in replies.
std::string oneLine(const char* msg) {
    // A run of blanks becomes one space, written only when another visible character follows, so
    // leading and trailing blanks vanish: "a\n\tb\n" gives "a b".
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

// libpq returns null for a field the server did not send; "" lets callers build strings from it
// directly. The text belongs to the result and ends with PQclear.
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
        // The connection's text is the second choice, needed when there is no result at all; the
        // fixed text below keeps the Error from being blank.
        if (msg.empty()) msg = oneLine(PQerrorMessage(c));
        if (msg.empty()) msg = "database request failed";
        return Error(msg);
    }
    // The non-localized severity stays in English whatever the server's message language; older
    // servers do not send it, hence the fallbacks.
    std::string severity = field(r, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity.empty()) severity = field(r, PG_DIAG_SEVERITY);
    if (severity.empty()) severity = "ERROR";
    std::string msg = severity + ": " + field(r, PG_DIAG_MESSAGE_PRIMARY) + " (SQLSTATE " + state + ")";
    return Error(msg, state, field(r, PG_DIAG_CONSTRAINT_NAME));
}

// Takes over r: success passes it on to the Result, failure clears it here, so callers must not
// clear it themselves.
Result checked(PGresult* r, pg_conn* c) {
    if (!r) throw resultError(nullptr, c);
    auto st = PQresultStatus(r);
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) return Result(r);
    // The Error copies its texts out of r, so it has to be built before PQclear.
    Error e = resultError(r, c);
    PQclear(r);
    throw e;
}

// Replaces libpq's default processor, which prints server notices to stderr.
void ignoreNotice(void*, const char*) {}

// Text parameters travel as C strings: a NUL would silently cut the value
// short, so it is refused the way the server refuses one.
std::vector<const char*> paramValues(const std::vector<Param>& params) {
    // The pointers refer into params, which must stay alive and unchanged until the statement has
    // been sent; a null pointer travels as SQL NULL.
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) {
        if (p && p->find('\0') != std::string::npos)
            throw Error("invalid byte sequence for encoding \"UTF8\": 0x00", "22021");
        values.push_back(p ? p->c_str() : nullptr);
    }
    return values;
}

// The server dropped the statement (26000), or its cached plan no longer
// fits the tables it reads.
enum class PlanState { Fine, Unknown, Invalid };
PlanState planState(const PGresult* r) {
    if (!r || PQresultStatus(r) != PGRES_FATAL_ERROR) return PlanState::Fine;
    std::string_view state = field(r, PG_DIAG_SQLSTATE);
    if (state == "26000") return PlanState::Unknown;
    // 0A000 covers many unsupported features, so the message must match too before the plan is
    // taken as the cause.
    if (state == "0A000" && std::string_view(field(r, PG_DIAG_MESSAGE_PRIMARY)) == "cached plan must not change result type")
        return PlanState::Invalid;
    return PlanState::Fine;
}

// Connects with keyword/value pairs (no connection string, so no value can
// add options of its own) and waits at most the connect time-out in total.
pg_conn* connectWithin(const ConnectSettings& s) {
    // A zero or negative setting becomes one second; otherwise the deadline would have passed
    // before the first poll.
    int seconds = std::max(1, s.connectTimeoutSeconds);
    std::string timeout = std::to_string(seconds);
    // Prepared statements (the hot paths: keys and arrays of keys) keep one
    // plan per connection instead of being planned again on each run.
    const char* keys[] = {"host",    "port",        "user",          "password",          "dbname",
                          "sslmode", "connect_timeout", "client_encoding", "application_name", "options", nullptr};
    const char* vals[] = {s.host.c_str(), s.port.c_str(), s.user.c_str(), s.password.c_str(), s.dbname.c_str(),
                          "disable",      timeout.c_str(), "UTF8",        "kelvara",          "-c plan_cache_mode=force_generic_plan",
                          nullptr};
    // keys and vals pair up by position and both end in nullptr. The final 0 keeps libpq from
    // expanding dbname as a connection string.
    pg_conn* c = PQconnectStartParams(keys, vals, 0);
    if (!c) throw Error("out of memory while connecting to the database");
    auto fail = [&](std::string msg) {
        if (msg.empty()) msg = "could not connect to the database";
        PQfinish(c);
        throw Error(msg);
    };
    if (PQstatus(c) == CONNECTION_BAD) fail(oneLine(PQerrorMessage(c)));

    // PQconnectPoll does not apply connect_timeout itself, so this loop has to keep the time.
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    // libpq expects the first wait to be for writing, before PQconnectPoll has been called at all.
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    while (st != PGRES_POLLING_OK) {
        if (st == PGRES_POLLING_FAILED) fail(oneLine(PQerrorMessage(c)));
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) fail("timeout expired while connecting to the database");
        // The socket is asked for on each round because libpq may open another one while
        // connecting, for example for the host's next address.
        pollfd p{PQsocket(c), static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        // After a signal the time left is worked out again from the deadline, so interruptions do
        // not lengthen the wait.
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
            // set_config takes the zone as a parameter, which SET cannot; false makes it last for
            // the session, not just the transaction.
            exec("SELECT set_config('TimeZone', $1, false)", {s.timezone});
        } catch (...) {
            // The destructor does not run when a constructor throws, so the connection is closed
            // here.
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
    std::vector<const char*> values = paramValues(params);
    // The null type list leaves parameter types to the server, and the final 0 asks for results as
    // text.
    PGresult* r = PQexecParams(c_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    return checked(r, c_);
}

void Conn::prepare(const Statement& st) {
    // A stale name is still taken on the server, and preparing it again would fail as a duplicate,
    // so it is deallocated first. Each set changes only after its request succeeded.
    if (stale_.count(st.name())) {
        checked(PQexec(c_, ("DEALLOCATE " + st.name()).c_str()), c_);
        stale_.erase(st.name());
    }
    checked(PQprepare(c_, st.name().c_str(), st.sql().c_str(), 0, nullptr), c_);
    prepared_.insert(st.name());
}

Result Conn::exec(const Statement& st, const std::vector<Param>& params) {
    lastUsed = Clock::now();
    std::vector<const char*> values = paramValues(params);
    // At most two runs: a 26000 in round 0 drops the name, round 1 prepares and runs again, and a
    // second failure is thrown by checked().
    for (int round = 0;; ++round) {
        if (!prepared_.count(st.name())) prepare(st);
        PGresult* r = PQexecPrepared(c_, st.name().c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                     nullptr, 0);
        PlanState plan = planState(r);
        if (plan != PlanState::Fine) {
            prepared_.erase(st.name());
            if (plan == PlanState::Invalid) stale_.insert(st.name());
            // Outside a transaction the failed statement left nothing behind, so it can be
            // repeated; an aborted transaction would refuse it.
            if (round == 0 && PQtransactionStatus(c_) == PQTRANS_IDLE) {
                PQclear(r);
                continue;
            }
        }
        return checked(r, c_);
    }
}

// replies[0] answers BEGIN and replies[1] the statement. A failure up to BEGIN throws BeginError,
// a later one a plain Error, so the caller can tell them apart. st is null for plain SQL, which
// has no prepared name to forget.
template <class Send>
Result Conn::pipelinedAfterBegin(Send send, const Statement* st) {
    lastUsed = Clock::now();
    if (PQenterPipelineMode(c_) != 1) throw BeginError(oneLine(PQerrorMessage(c_)));
    // The chain stops at the first call that fails; the loop below is then skipped, replies stays
    // empty and BeginError follows.
    const bool sent = PQsendQueryParams(c_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 && send() &&
                      PQpipelineSync(c_) == 1;
    // Each query's reply is followed by a null, the whole by the sync; two
    // nulls in a row only come from a broken connection.
    std::vector<PGresult*> replies;
    bool synced = false;
    // A normal run reads BEGIN's result, null, the statement's result, null, sync: nulls goes 0,
    // 1, 0, 1 and the sync ends the loop.
    for (int nulls = 0; sent && !synced && nulls < 2;) {
        PGresult* r = PQgetResult(c_);
        if (!r) {
            ++nulls;
        } else if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
            synced = true;
            PQclear(r);
        } else {
            nulls = 0;
            replies.push_back(r);
        }
    }
    // Copied now, since leaving pipeline mode can change the message and PQfinish frees it.
    const std::string connError = oneLine(PQerrorMessage(c_));
    if (PQexitPipelineMode(c_) != 1) {
        // Replies still pending: the connection cannot serve another
        // request, so it is closed and the pool drops it.
        PQfinish(c_);
        c_ = nullptr;
    }
    // Results live apart from the connection, so they can be read after PQfinish but each still
    // needs its PQclear.
    auto clearFrom = [&](std::size_t i) {
        for (; i < replies.size(); ++i) PQclear(replies[i]);
    };
    if (replies.empty() || PQresultStatus(replies[0]) != PGRES_COMMAND_OK) {
        std::string msg = replies.empty() ? connError : oneLine(PQresultErrorMessage(replies[0]));
        clearFrom(0);
        throw BeginError(msg.empty() ? "could not begin a transaction" : msg);
    }
    // BEGIN succeeded but the exchange did not complete, so even a statement reply that did arrive
    // is not reported as success.
    if (replies.size() < 2 || !synced) {
        clearFrom(0);
        throw Error(connError.empty() ? "database request failed" : connError);
    }
    PQclear(replies[0]);
    PGresult* r = replies[1];
    clearFrom(2);
    if (st) {
        PlanState plan = planState(r);
        if (plan != PlanState::Fine) {
            // The transaction is aborted: the next use prepares it again.
            prepared_.erase(st->name());
            if (plan == PlanState::Invalid) stale_.insert(st->name());
        }
    }
    return checked(r, c_);
}

Result Conn::beginThen(std::string_view sql, const std::vector<Param>& params) {
    std::string text(sql);
    // A NUL in a parameter throws here as a plain Error, before BEGIN is sent. text and values are
    // captured by reference and live until both replies are read.
    std::vector<const char*> values = paramValues(params);
    return pipelinedAfterBegin(
        [&] {
            return PQsendQueryParams(c_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                     nullptr, nullptr, 0) == 1;
        },
        nullptr);
}

Result Conn::beginThen(const Statement& st, const std::vector<Param>& params) {
    std::vector<const char*> values = paramValues(params);
    // Preparing uses blocking calls that pipeline mode does not allow, so it comes before BEGIN
    // and costs a round trip of its own at first use.
    if (!prepared_.count(st.name())) {
        try {
            prepare(st);
        } catch (const Error& e) {
            throw BeginError(e.what(), e.sqlstate, e.constraint);  // nothing of the transaction was sent
        }
    }
    return pipelinedAfterBegin(
        [&] {
            return PQsendQueryPrepared(c_, st.name().c_str(), static_cast<int>(values.size()), values.data(),
                                       nullptr, nullptr, 0) == 1;
        },
        &st);
}

Result Conn::execScript(std::string_view sql) {
    lastUsed = Clock::now();
    std::string text(sql);
    // PQexec returns the last statement's result. An empty script gives PGRES_EMPTY_QUERY, which
    // checked() accepts; the pool's ping relies on that.
    return checked(PQexec(c_, text.c_str()), c_);
}

// Reports the state libpq last saw without asking the server, so a lost connection may show only
// after the next request.
bool Conn::ok() const { return c_ && PQstatus(c_) == CONNECTION_OK; }

bool Conn::idle() const { return c_ && PQtransactionStatus(c_) == PQTRANS_IDLE; }

}  // namespace db
