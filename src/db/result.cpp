/*
 * Turns a libpq reply into typed values. Result takes ownership of the pg_result and reads its
 * counts and command tag at once; cell text stays inside the reply. Row and Field hold just a
 * pointer to the Result and their indexes, so they must not outlive it, and a view from
 * Field::view() lasts only while some copy of the Result keeps the reply alive.
 */
#include "db/result.h"

#include <charconv>
#include <cstdlib>

#include <libpq-fe.h>

namespace db {

namespace {

// Succeeds only when the number fills the whole text: "12" passes, while "12.7" read as an
// integer, "12abc" and an empty text return false.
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
    // libpq gives an empty text for commands that report no row count, which becomes 0 here.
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
    // "12" is done here. "12.7" stops at the point, fails, and is then read as a double and cut to
    // 12.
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

}  // namespace db
