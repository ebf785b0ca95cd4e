/*
 * Keeps headers as a plain list searched from the front, with names compared regardless of ASCII
 * letter case; addVary builds on get and set to extend a list-valued header without repeating a
 * token.
 */
#include "web/http.h"
#include "web/internal.h"

namespace web {

namespace {
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}
}  // namespace

std::string Headers::get(std::string_view name) const {
    for (const auto& [k, v] : items_)
        if (iequals(k, name)) return v;
    return {};
}

bool Headers::has(std::string_view name) const {
    for (const auto& [k, v] : items_)
        if (iequals(k, name)) return true;
    return false;
}

void Headers::set(std::string_view name, std::string value) {
    // Removing first means that a replaced header moves to the end of the list, and that
    // duplicates left by add collapse into one.
    remove(name);
    items_.emplace_back(std::string(name), std::move(value));
}

void Headers::add(std::string_view name, std::string value) { items_.emplace_back(std::string(name), std::move(value)); }

void Headers::remove(std::string_view name) {
    std::erase_if(items_, [&](const auto& kv) { return iequals(kv.first, name); });
}

void addVary(Headers& h, std::string_view token) {
    std::string vary = h.get("Vary");
    std::string_view rest = vary;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto item = rest.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        // Tokens compare without case, and "*" already covers every one. With "Accept-Encoding"
        // present, adding "Origin" gives "Accept-Encoding, Origin"; adding it again changes
        // nothing.
        if (iequals(item, token) || item == "*") return;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    h.set("Vary", vary.empty() ? std::string(token) : vary + ", " + std::string(token));
}

}  // namespace web
