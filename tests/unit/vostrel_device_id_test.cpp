// Device identity of the lockdown client from its User-Agent and its own header.
#include "handlers/delivery/vostrel_device_id.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The User-Agent is split at white space, and the first field that begins with "DeviceID/"
// decides; what follows the prefix is the id, even when empty. The header counts only if no field
// has the prefix.
TEST(VostrelDeviceID, FromUserAgentOrHeader) {
    // White space includes Unicode characters such as U+00A0 and U+3000, but stray bytes are
    // ordinary content. In the invalid-bytes case the fields begin with "Kiosk" and 0xA0, so
    // neither has the prefix and the header is used. That literal is split after \xc2 because the
    // D that follows would be read as another hex digit.
    struct Case {
        const char* name;
        std::string userAgent;
        std::string header;
        std::string want;
    } cases[] = {
        {"field at the end", "Mozilla/5.0 (Linux; Android 13) VostrelKiosk/3.2 DeviceID/tab-07", "", "tab-07"},
        {"field in the middle", "Mozilla/5.0 DeviceID/ab12 Chrome/120.0", "", "ab12"},
        {"field alone", "DeviceID/x", "", "x"},
        {"user agent wins over header", "Kiosk DeviceID/from-ua", "from-header", "from-ua"},
        {"first of two fields", "DeviceID/one DeviceID/two", "", "one"},
        {"bare prefix gives empty, header not consulted", "Kiosk DeviceID/ Chrome", "from-header", ""},
        {"tab and line breaks split fields", "Kiosk\tDeviceID/tabbed\r\nX", "", "tabbed"},
        {"runs of blanks", "   Kiosk    DeviceID/spaced   ", "", "spaced"},
        {"no-break space splits fields", "Kiosk\u00a0DeviceID/nbsp", "hdr", "nbsp"},
        {"ideographic space and line separator split", "Kiosk\u3000DeviceID/wide\u2028X", "hdr", "wide"},
        {"next line ends the id", "DeviceID/nel\u0085Chrome", "", "nel"},
        {"other letters stay inside the id", "DeviceID/t\u00e4blet-\u00a7", "", "t\u00e4blet-\u00a7"},
        {"invalid bytes are not white space", "Kiosk\xc2" "DeviceID/x \xa0" "DeviceID/y", "hdr", "hdr"},
        {"a space after an invalid byte still splits", "K\xf0\u2000DeviceID/z", "", "z"},
        {"prefix inside a field does not count", "Kiosk/DeviceID/nested", "hdr", "hdr"},
        {"prefix is case-sensitive", "deviceid/lower", "hdr", "hdr"},
        {"no field, header used", "Mozilla/5.0 Chrome/120.0", "hdr-9", "hdr-9"},
        {"rest of the field kept as sent", "DeviceID/a/b:c", "", "a/b:c"},
        {"nothing at all", "", "", ""},
        {"header only", "", "only-header", "only-header"},
    };
    // A mismatch does not stop the loop, so the name tells which cases failed.
    for (const auto& tc : cases) EXPECT_EQ(ExtractVostrelDeviceID(tc.userAgent, tc.header), tc.want) << tc.name;
}

}  // namespace
