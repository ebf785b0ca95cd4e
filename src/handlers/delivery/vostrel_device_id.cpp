/*
 * Looks through the User-Agent field by field for the device prefix and otherwise takes the header
 * value; the Context overload only supplies the two request headers.
 */
#include "handlers/delivery/vostrel_device_id.h"

#include "util/unicode_text.h"
#include "web/http.h"

namespace {
constexpr std::string_view kDeviceFieldPrefix = "DeviceID/";
}  // namespace

std::string ExtractVostrelDeviceID(std::string_view userAgent, std::string_view deviceHeader) {
    std::size_t i = 0;
    while (i < userAgent.size()) {
        // k is the byte length of the space at i, so a multi-byte space is skipped whole.
        for (std::size_t k; i < userAgent.size() && (k = util::unicodeSpaceAt(userAgent, i)) != 0;) i += k;
        std::size_t start = i;
        while (i < userAgent.size() && util::unicodeSpaceAt(userAgent, i) == 0) ++i;
        std::string_view field = userAgent.substr(start, i - start);
        if (field.substr(0, kDeviceFieldPrefix.size()) == kDeviceFieldPrefix)
            return std::string(field.substr(kDeviceFieldPrefix.size()));
    }
    return std::string(deviceHeader);
}

std::string ExtractVostrelDeviceID(const web::Context& c) {
    return ExtractVostrelDeviceID(c.req.header("User-Agent"), c.req.header("X-Vostrel-Device-ID"));
}
