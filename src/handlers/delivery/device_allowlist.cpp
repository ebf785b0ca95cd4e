/*
 * Lowers the User-Agent once, then tries the list line by line, stopping at the first whose
 * comma-separated conditions all hold. Both levels are cut by splitAt and trimmed before use.
 */
#include "handlers/delivery/device_allowlist.h"

#include <string>
#include <vector>

#include "util/unicode_text.h"

namespace {

// The parts are views into s, so s must outlive them. Empty parts are kept: "a,,b" gives three.
std::vector<std::string_view> splitAt(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (;;) {
        std::size_t at = s.find(sep, from);
        parts.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return parts;
        from = at + 1;
    }
}

bool lineAdmits(std::string_view line, const std::string& ua) {
    for (std::string_view raw : splitAt(line, ',')) {
        std::string cond = util::trimUnicodeSpace(raw);
        if (cond.empty()) continue;
        if (cond[0] == '-') {
            std::string rest = util::lowerUnicode(util::trimUnicodeSpace(std::string_view(cond).substr(1)));
            // A lone "-" is ignored, since find locates an empty text in every string and would
            // refuse every device.
            if (!rest.empty() && ua.find(rest) != std::string::npos) return false;
        } else if (ua.find(util::lowerUnicode(cond)) == std::string::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool deviceAllowed(std::string_view allowList, std::string_view userAgent) {
    const std::string ua = util::lowerUnicode(userAgent);
    for (std::string_view raw : splitAt(allowList, '\n')) {
        std::string line = util::trimUnicodeSpace(raw);
        // A blank line has no condition to fail, so without this skip it would admit every device.
        if (line.empty()) continue;
        if (lineAdmits(line, ua)) return true;
    }
    return false;
}
