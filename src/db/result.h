// The rows of one statement's reply, read as text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.h"

struct pg_result;

namespace db {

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

// The reply of a statement over arrays, one row per input row with the
// input's place (counted from 1) in column "n": out[place - 1] is filled
// by fill(row, out[place - 1]). Throws Error unless every input has its row.
template <class T, class F>
std::vector<T> rowPerInput(const Result& r, std::size_t inputs, const char* what, F fill) {
    if (static_cast<std::size_t>(r.size()) != inputs) throw Error(std::string(what) + ": one row per input expected");
    std::vector<T> out(inputs);
    for (Row row : r) {
        const long long n = row["n"].asInt64();
        if (n < 1 || n > static_cast<long long>(inputs)) throw Error(std::string(what) + ": row out of order");
        fill(row, out[static_cast<std::size_t>(n - 1)]);
    }
    return out;
}

}  // namespace db
