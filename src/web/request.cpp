/*
 * Splits a request target into path and query and looks up query parameters. setTarget() must run
 * first, as the query methods read the rawQuery it stores and parse it again on each call.
 * percentDecode() serves the path here and the form parsing elsewhere.
 */
#include "web/http.h"
#include "web/multipart.h"

namespace web {

namespace {
int hexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}
}  // namespace

std::string percentDecode(std::string_view s, bool plusAsSpace) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char ch = s[i];
        // An escape that is cut off or has a non-hex digit is kept as text: %41 gives A, while %4
        // and %zz stay unchanged.
        if (ch == '%' && i + 2 < s.size()) {
            int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        if (ch == '+' && plusAsSpace) ch = ' ';
        out.push_back(ch);
    }
    return out;
}

void Request::setTarget(std::string_view t) {
    target = std::string(t);
    // Absolute form: drop scheme and authority.
    if (t.starts_with("http://") || t.starts_with("https://")) {
        auto rest = t.substr(t.find("//") + 2);
        auto slash = rest.find_first_of("/?");
        t = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    // The split comes before decoding, so an escaped %3F stays in the path and does not start a
    // query.
    auto q = t.find('?');
    rawPath = std::string(t.substr(0, q));
    rawQuery = q == std::string_view::npos ? std::string() : std::string(t.substr(q + 1));
    if (auto h = rawQuery.find('#'); h != std::string::npos) rawQuery.resize(h);
    if (auto h = rawPath.find('#'); h != std::string::npos) rawPath.resize(h);
    path = percentDecode(rawPath);
}

std::string Request::query(std::string_view key, std::string def) const {
    // The first match wins, and a key present without a value returns an empty string; def is used
    // only when the key is absent.
    for (auto& [k, v] : parseUrlEncoded(rawQuery))
        if (k == key) return v;
    return def;
}

bool Request::hasQuery(std::string_view key) const {
    for (auto& [k, v] : parseUrlEncoded(rawQuery))
        if (k == key) return true;
    return false;
}

std::vector<std::string> Request::queryAll(std::string_view key) const {
    std::vector<std::string> out;
    for (auto& [k, v] : parseUrlEncoded(rawQuery))
        if (k == key) out.push_back(std::move(v));
    return out;
}

}  // namespace web
