// Cross-origin handling for the browser application.
#pragma once

#include <string>
#include <string_view>

#include "web/http.h"

namespace web {

// With appHost non-empty the allowed origins are exactly its comma-separated
// entries (blanks trimmed, letter case ignored; "*" is no origin and grants
// nothing). With appHost empty, originAllowedPrivateNetwork decides.
// Preflights (OPTIONS with Access-Control-Request-Method) are answered 204.
Handler cors(std::string appHost);

// Origins on this machine or the local network: host "localhost",
// "127.0.0.1", or a dotted-quad address in 10/8, 172.16/12 or 192.168/16.
bool originAllowedPrivateNetwork(std::string_view origin);

}  // namespace web
