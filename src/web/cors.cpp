/*
 * Builds a middleware that tells browsers which origins may read replies. The allow list is parsed
 * once, when cors() is called, into a configuration that the returned handler and its copies share
 * and only read. A refused origin is not turned away: its request still runs, merely without the
 * Allow headers, and the browser then withholds the reply from the page. Preflights are answered
 * here and do not reach later layers.
 */
#include "web/cors.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "web/internal.h"

namespace web {

namespace {

constexpr const char* kAllowMethods = "GET,POST,PUT,PATCH,DELETE,OPTIONS";
constexpr const char* kAllowHeaders = "Origin, Content-Type, Accept, Authorization";
// Lets page scripts read a download's file name, which browsers hide from them across origins by
// default.
constexpr const char* kExposeHeaders = "Content-Disposition";

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// One octet of a dotted quad: 1-3 digits, at most 255, no leading zero.
std::optional<int> octet(std::string_view s) {
    // The length bound also keeps v at 999 or less before the range check.
    if (s.empty() || s.size() > 3) return std::nullopt;
    if (s.size() > 1 && s[0] == '0') return std::nullopt;
    int v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + (ch - '0');
    }
    if (v > 255) return std::nullopt;
    return v;
}

std::optional<std::array<int, 4>> dottedQuad(std::string_view s) {
    std::array<int, 4> out{};
    for (int i = 0; i < 4; ++i) {
        auto dot = s.find('.');
        // A dot must follow each of the first three octets and none the fourth: "10.0.0" fails at
        // i = 2, "10.0.0.1.5" at i = 3.
        if ((i < 3) == (dot == std::string_view::npos)) return std::nullopt;
        auto o = octet(s.substr(0, dot));
        if (!o) return std::nullopt;
        out[static_cast<std::size_t>(i)] = *o;
        s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    }
    return out;
}

struct CorsConfig {
    bool usePrivateRule = true;
    std::vector<std::string> origins;  // lower case

    bool allowed(std::string_view origin) const {
        if (usePrivateRule) return originAllowedPrivateNetwork(origin);
        std::string o = lower(origin);
        for (const auto& e : origins)
            if (e == o) return true;
        return false;
    }
};

}  // namespace

bool originAllowedPrivateNetwork(std::string_view origin) {
    std::string host = lower(origin);
    if (host.starts_with("http://")) host.erase(0, 7);
    if (host.starts_with("https://")) host.erase(0, 8);
    if (auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    if (host == "localhost" || host == "127.0.0.1") return true;
    auto q = dottedQuad(host);
    if (!q) return false;
    auto [a, b, c, d] = *q;
    (void)c;
    (void)d;
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

Handler cors(std::string appHost) {
    auto cfg = std::make_shared<CorsConfig>();
    std::string_view all = trimBlanks(appHost);
    // Decided from the text, not from the entries kept: "*" alone turns the private rule off and
    // leaves an empty list that allows nobody.
    cfg->usePrivateRule = all.empty();
    while (!all.empty()) {
        auto comma = all.find(',');
        auto entry = trimBlanks(all.substr(0, comma));
        all = comma == std::string_view::npos ? std::string_view() : all.substr(comma + 1);
        // A wildcard would pair "every origin" with credentials: never granted.
        if (entry.empty() || entry == "*") continue;
        // Browsers send Origin without a trailing slash, so an entry written with one would not
        // match.
        if (entry.size() > 1 && entry.back() == '/') entry.remove_suffix(1);
        cfg->origins.push_back(lower(entry));
    }

    return [cfg](Context& c) {
        std::string origin = c.req.header("Origin");
        // Set before any branch, because the reply without an Origin differs too and a cache must
        // not reuse it for a page of another origin.
        addVary(c.res.headers, "Origin");
        if (origin.empty()) {
            c.next();
            return;
        }
        bool ok = cfg->allowed(origin);
        bool preflight = c.req.method == "OPTIONS" && c.req.headers.has("Access-Control-Request-Method");
        if (ok) {
            c.res.headers.set("Access-Control-Allow-Origin", origin);
            c.res.headers.set("Access-Control-Allow-Credentials", "true");
        }
        if (!preflight) {
            if (ok) c.res.headers.set("Access-Control-Expose-Headers", kExposeHeaders);
            c.next();
            return;
        }
        addVary(c.res.headers, "Access-Control-Request-Method");
        addVary(c.res.headers, "Access-Control-Request-Headers");
        if (ok) {
            c.res.headers.set("Access-Control-Allow-Methods", kAllowMethods);
            c.res.headers.set("Access-Control-Allow-Headers", kAllowHeaders);
        }
        c.res.status = 204;
        c.res.clearBody();
    };
}

}  // namespace web
