// A failed statement or connection.
#pragma once

#include <stdexcept>
#include <string>

namespace db {

// sqlstate is "" when the server gave none (for example a lost connection).
struct Error : std::runtime_error {
    std::string sqlstate;
    std::string constraint;
    Error(const std::string& msg, std::string state = "", std::string cons = "")
        : std::runtime_error(msg), sqlstate(std::move(state)), constraint(std::move(cons)) {}
    bool uniqueViolation() const { return sqlstate == "23505"; }
    bool foreignKeyViolation() const { return sqlstate == "23503"; }
    bool checkViolation() const { return sqlstate == "23514"; }
};

// A transaction that could not begin (its first statement was not run).
struct BeginError : Error {
    using Error::Error;
};

}  // namespace db
