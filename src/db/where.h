// A WHERE clause put together from optional filters, each condition naming
// its values by position.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "db/param.h"

namespace db {

class Where {
public:
    // Adds a value and gives its position (1-based).
    int param(Param value) {
        params_.push_back(std::move(value));
        return static_cast<int>(params_.size());
    }
    // Adds a value and gives its placeholder, "$n".
    std::string bind(Param value) { return "$" + std::to_string(param(std::move(value))); }
    // Adds a condition; conditions are joined by AND.
    void add(std::string condition) { conditions_.push_back(std::move(condition)); }

    // " WHERE a AND b", or "" without conditions.
    std::string sql() const {
        std::string out;
        for (std::size_t i = 0; i < conditions_.size(); ++i) out += (i == 0 ? " WHERE " : " AND ") + conditions_[i];
        return out;
    }
    const std::vector<Param>& params() const { return params_; }

private:
    std::vector<std::string> conditions_;
    std::vector<Param> params_;
};

}  // namespace db
