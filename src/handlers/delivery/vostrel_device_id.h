// The lockdown client's device identity as its request headers carry it.
#pragma once

#include <string>
#include <string_view>

namespace web {
class Context;
}

// The first User-Agent field (split on white space) that begins with
// "DeviceID/" decides: the id is the rest of that field, possibly empty.
// Without such a field the id is the X-Vostrel-Device-ID value ("" when absent).
std::string ExtractVostrelDeviceID(std::string_view userAgent, std::string_view deviceHeader);
std::string ExtractVostrelDeviceID(const web::Context& c);
