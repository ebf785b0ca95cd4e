// JSON values and the reading of typed fields out of them. A missing key or
// null gives the fallback; a value of the wrong type throws BindError. Used by
// the HTTP layer for request bodies and by the libraries that read JSON of
// their own (AI replies, backups), which need no HTTP.
#pragma once

#include <climits>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace util {

// Insertion-ordered JSON: records keep their field order on the wire.
using Json = nlohmann::ordered_json;

struct BindError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace bind_detail {
inline const Json* find(const Json& obj, std::string_view key) {
    if (!obj.is_object()) throw BindError("body is not an object");
    auto it = obj.find(std::string(key));
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}
}  // namespace bind_detail

// Whole number: JSON integers, or floats with no fraction.
inline std::optional<long long> optInt(const Json& obj, std::string_view key) {
    const Json* v = bind_detail::find(obj, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {  // checked first: unsigned also counts as integer
        if (v->get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX))
            throw BindError(std::string(key) + ": integer out of range");
        return static_cast<long long>(v->get<unsigned long long>());
    }
    if (v->is_number_integer()) return v->get<long long>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) return static_cast<long long>(d);
    }
    throw BindError(std::string(key) + ": expected integer");
}
// An integer column value: a number outside the int range is refused rather
// than wrapped onto another id.
inline int getInt(const Json& obj, std::string_view key, int def = 0) {
    auto v = optInt(obj, key);
    if (!v) return def;
    if (*v < INT_MIN || *v > INT_MAX) throw BindError(std::string(key) + ": integer out of range");
    return static_cast<int>(*v);
}

inline std::optional<double> optNumber(const Json& obj, std::string_view key) {
    const Json* v = bind_detail::find(obj, key);
    if (!v) return std::nullopt;
    if (v->is_number()) return v->get<double>();
    throw BindError(std::string(key) + ": expected number");
}

inline std::optional<std::string> optString(const Json& obj, std::string_view key) {
    const Json* v = bind_detail::find(obj, key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    throw BindError(std::string(key) + ": expected string");
}
inline std::string getString(const Json& obj, std::string_view key, std::string def = "") {
    auto v = optString(obj, key);
    return v ? *v : def;
}

inline std::optional<bool> optBool(const Json& obj, std::string_view key) {
    const Json* v = bind_detail::find(obj, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    throw BindError(std::string(key) + ": expected boolean");
}
inline bool getBool(const Json& obj, std::string_view key, bool def = false) {
    auto v = optBool(obj, key);
    return v ? *v : def;
}

inline std::vector<int> getIntList(const Json& obj, std::string_view key) {
    std::vector<int> out;
    const Json* v = bind_detail::find(obj, key);
    if (!v) return out;
    if (!v->is_array()) throw BindError(std::string(key) + ": expected list");
    for (const auto& e : *v) {
        long long n = 0;
        if (e.is_number_unsigned()) {  // checked first: unsigned also counts as integer
            if (e.get<unsigned long long>() > static_cast<unsigned long long>(INT_MAX))
                throw BindError(std::string(key) + ": integer out of range");
            n = static_cast<long long>(e.get<unsigned long long>());
        } else if (e.is_number_integer()) {
            n = e.get<long long>();
        } else if (e.is_number_float() && std::isfinite(e.get<double>()) &&
                   std::floor(e.get<double>()) == e.get<double>() && std::fabs(e.get<double>()) < 9.2e18) {
            n = static_cast<long long>(e.get<double>());
        } else {
            throw BindError(std::string(key) + ": expected list of integers");
        }
        if (n < INT_MIN || n > INT_MAX) throw BindError(std::string(key) + ": integer out of range");
        out.push_back(static_cast<int>(n));
    }
    return out;
}

inline std::vector<std::string> getStringList(const Json& obj, std::string_view key) {
    std::vector<std::string> out;
    const Json* v = bind_detail::find(obj, key);
    if (!v) return out;
    if (!v->is_array()) throw BindError(std::string(key) + ": expected list");
    for (const auto& e : *v) {
        if (!e.is_string()) throw BindError(std::string(key) + ": expected list of strings");
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Outside JSON nested deeper than this is refused: copying or printing a
// value recurses once per level, and a body of nothing but brackets would
// otherwise run a worker's stack out.
inline constexpr int kMaxJsonDepth = 1000;
// Parses outside JSON text; nullopt when it is not JSON or nests deeper than
// maxDepth.
std::optional<Json> parseJson(std::string_view text, int maxDepth = kMaxJsonDepth);

}  // namespace util
