// Files served from disk (/storage) and from the embedded web application.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/embedded.h"
#include "web/http.h"

namespace web {

using config::EmbeddedFile;

// GET/HEAD of prefix + "/rel/path" serves dir/rel/path. The path must stay
// inside dir: ".." or "." segments, encoded dots and slashes, backslashes and
// NUL are refused with 404, and no symbolic link is followed below dir. A
// missing file or a directory passes the request on (no listing).
Handler serveDirectory(std::string prefix, std::string dir);

// The rule serveDirectory applies: rawPath is the path as received and rest
// the decoded part below the prefix. Gives the relative path to open ("" for
// the directory itself), or nullopt when the request must be refused.
std::optional<std::string> safeRelativePath(std::string_view rawPath, std::string_view rest);

// GET/HEAD of a path naming a file of the table serves it; a directory
// serves its index.html; anything else passes the request on.
Handler serveEmbedded(const EmbeddedFile* table);

// Last resort: a path beginning with "/api" or "/storage" gets 404 with the
// reason phrase; every other request gets index.html with 200.
Handler webAppFallback(const EmbeddedFile* table);

}  // namespace web
