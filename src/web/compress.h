// Response compression: gzip, deflate (zlib) and brotli, negotiated from
// Accept-Encoding, always at the fastest level.
#pragma once

#include <string>
#include <string_view>

#include "web/http.h"

namespace web {

// Bodies shorter than this are sent as they are.
inline constexpr std::size_t kCompressMinBytes = 256;

// "br", "gzip", "deflate" or "" (identity): the highest q-value wins, ties go
// to br, then gzip, then deflate; q=0 refuses a coding and "*" stands for
// every coding not named.
std::string chooseEncoding(std::string_view acceptEncoding);

// Text, JSON, JavaScript, XML, SVG, WebAssembly and uncompressed fonts.
bool isCompressible(std::string_view contentType);

// Compresses data with one of the codings chooseEncoding names.
std::string compressBytes(std::string_view data, std::string_view encoding);

// Compresses the reply in place when the request accepts it and the reply
// qualifies; adds Vary: Accept-Encoding to every reply that could be.
void compressResponse(Context& c);

}  // namespace web
