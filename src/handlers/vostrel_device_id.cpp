#include "handlers/vostrel_device_id.h"

#include "web/http.h"

namespace {
constexpr std::string_view kDeviceFieldPrefix = "DeviceID/";

bool isSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r'; }
}  // namespace

std::string ExtractVostrelDeviceID(std::string_view userAgent, std::string_view deviceHeader) {
    std::size_t i = 0;
    while (i < userAgent.size()) {
        while (i < userAgent.size() && isSpace(userAgent[i])) ++i;
        std::size_t start = i;
        while (i < userAgent.size() && !isSpace(userAgent[i])) ++i;
        std::string_view field = userAgent.substr(start, i - start);
        if (field.substr(0, kDeviceFieldPrefix.size()) == kDeviceFieldPrefix)
            return std::string(field.substr(kDeviceFieldPrefix.size()));
    }
    return std::string(deviceHeader);
}

std::string ExtractVostrelDeviceID(const web::Context& c) {
    return ExtractVostrelDeviceID(c.req.header("User-Agent"), c.req.header("X-Vostrel-Device-ID"));
}
