// Statement parameters: NULL or their text form. Statements always travel
// with positional parameters ($1..$n) sent separately from the SQL text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace db {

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
Param doubleArray(const std::vector<double>& v);  // for "$1::float8[]"
// The elements of an integer array as the server writes it ("{1,-2,3}").
std::vector<int> parseIntArray(std::string_view s);

}  // namespace db
