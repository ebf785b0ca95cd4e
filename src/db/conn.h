// One libpq connection.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "db/param.h"
#include "db/result.h"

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
    // Several statements in one request, no parameters (one implicit transaction).
    Result execScript(std::string_view sql);
    bool ok() const;
    // True when no transaction is open on the connection.
    bool idle() const;

    std::chrono::steady_clock::time_point created, lastUsed;

private:
    pg_conn* c_ = nullptr;
};

}  // namespace db
