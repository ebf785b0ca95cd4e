/*
 * Extracts a list of int ids from one key of a JSON body, throwing web::BindError when the shape
 * is wrong.
 */
#include "models/id_list.h"

#include <limits>
#include <string>

#include "web/bind.h"

namespace models {

std::vector<int> idListFromJson(const web::Json& body, std::string_view key) {
    if (!body.is_object()) throw web::BindError("body is not an object");
    std::vector<int> out;
    auto it = body.find(std::string(key));
    // A missing key and a null look the same to the caller: both give an empty list.
    if (it == body.end() || it->is_null()) return out;
    if (!it->is_array()) throw web::BindError(std::string(key) + ": expected list");
    for (const auto& e : *it) {
        long long v = 0;
        if (e.is_number_integer()) {
            v = e.get<long long>();
        } else if (e.is_number_unsigned() &&
                   e.get<unsigned long long>() <= static_cast<unsigned long long>(std::numeric_limits<int>::max())) {
            v = static_cast<long long>(e.get<unsigned long long>());
        } else {
            throw web::BindError(std::string(key) + ": expected list of integers");
        }
        // The range is checked before the narrowing cast: 3000000000 throws here, where a 32-bit
        // int would turn it into -1294967296.
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            throw web::BindError(std::string(key) + ": id out of range");
        out.push_back(static_cast<int>(v));
    }
    // Order and duplicates are kept, so [3, 3, 1] gives 3, 3, 1.
    return out;
}

}  // namespace models
