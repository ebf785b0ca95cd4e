// One libpq connection.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/param.h"
#include "db/result.h"
#include "db/statement.h"

struct pg_conn;

namespace db {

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
    // Prepares the statement on this connection at its first use, then runs
    // it by name. A statement the server no longer knows (dropped, or its
    // plan invalid after a change of the tables it reads) is prepared again
    // and run once more; inside a transaction the failure stands (the
    // transaction is aborted) and the next use prepares it again.
    Result exec(const Statement& st, const std::vector<Param>& params);
    // BEGIN and then the statement, in one round trip: the statement's
    // result, or its error (the transaction then stays open, aborted).
    // Throws BeginError when BEGIN failed and the statement was not run.
    Result beginThen(std::string_view sql, const std::vector<Param>& params);
    Result beginThen(const Statement& st, const std::vector<Param>& params);
    // Several statements in one request, no parameters (one implicit transaction).
    Result execScript(std::string_view sql);
    bool ok() const;
    // True when no transaction is open on the connection.
    bool idle() const;

    std::chrono::steady_clock::time_point created, lastUsed;

private:
    void prepare(const Statement& st);
    // Sends BEGIN, then whatever send() queues, as one pipeline; reads both replies.
    template <class Send>
    Result pipelinedAfterBegin(Send send, const Statement* st);
    pg_conn* c_ = nullptr;
    std::unordered_set<std::string> prepared_;  // names prepared on this connection
    std::unordered_set<std::string> stale_;     // still known to the server, but to be prepared again
};

}  // namespace db
