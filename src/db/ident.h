// SQL identifiers built into statement text.
#pragma once

#include <string>
#include <string_view>

namespace db {

// The name as a quoted identifier: "name", inner quotes doubled.
inline std::string quoteIdent(std::string_view name) {
    std::string out = "\"";
    for (char ch : name) {
        if (ch == '"') out.push_back('"');
        out.push_back(ch);
    }
    out.push_back('"');
    return out;
}

}  // namespace db
