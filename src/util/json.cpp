/*
 * Parses without exceptions, watching the nesting through a parser callback.
 */
#include "util/json.h"

namespace util {

std::optional<Json> parseJson(std::string_view text, int maxDepth) {
    bool tooDeep = false;
    // depth counts from 0 at the outermost value.
    auto depthCheck = [&](int depth, Json::parse_event_t event, Json&) {
        bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (!opens || depth < maxDepth) return true;
        tooDeep = true;
        return false;
    };
    Json j = Json::parse(text, depthCheck, false);
    // tooDeep is needed because refusing an inner value drops only that value: with maxDepth 1,
    // "[[1]]" would otherwise come back as an empty array.
    if (tooDeep || j.is_discarded()) return std::nullopt;
    return j;
}

}  // namespace util
