#include "handlers/vostrel_device_id.h"

#include "util/unicode_text.h"
#include "web/http.h"

namespace {
constexpr std::string_view kDeviceFieldPrefix = "DeviceID/";

// Byte length of the white-space code point (ASCII or Unicode, e.g. U+00A0)
// that starts at i; 0 when none does. Invalid bytes are never white space.
std::size_t spaceAt(std::string_view s, std::size_t i) {
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::u32string cp = util::decodeUtf8(s.substr(i, len));
    return cp.size() == 1 && util::isUnicodeSpace(cp[0]) ? len : 0;
}
}  // namespace

std::string ExtractVostrelDeviceID(std::string_view userAgent, std::string_view deviceHeader) {
    std::size_t i = 0;
    while (i < userAgent.size()) {
        for (std::size_t k; i < userAgent.size() && (k = spaceAt(userAgent, i)) != 0;) i += k;
        std::size_t start = i;
        while (i < userAgent.size() && spaceAt(userAgent, i) == 0) ++i;
        std::string_view field = userAgent.substr(start, i - start);
        if (field.substr(0, kDeviceFieldPrefix.size()) == kDeviceFieldPrefix)
            return std::string(field.substr(kDeviceFieldPrefix.size()));
    }
    return std::string(deviceHeader);
}

std::string ExtractVostrelDeviceID(const web::Context& c) {
    return ExtractVostrelDeviceID(c.req.header("User-Agent"), c.req.header("X-Vostrel-Device-ID"));
}
