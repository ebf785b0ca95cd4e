/*
 * Maps a file path to a Content-Type by its extension alone, without looking at the file's
 * content. The lookup lower-cases the extension and scans a fixed table, and an extension that is
 * absent or not listed gives application/octet-stream.
 */
#include <array>

#include "web/http.h"

namespace web {

namespace {
struct MimeEntry {
    std::string_view ext;
    std::string_view type;
};

// Extensions must be entered in lower case and without the dot, because the lookup lower-cases
// only the path's side. The array size follows from the entries, so a new type needs just a new
// line.
constexpr std::array kMimeTypes{
    MimeEntry{"html", "text/html; charset=utf-8"},
    MimeEntry{"htm", "text/html; charset=utf-8"},
    MimeEntry{"js", "text/javascript; charset=utf-8"},
    MimeEntry{"mjs", "text/javascript; charset=utf-8"},
    MimeEntry{"css", "text/css; charset=utf-8"},
    MimeEntry{"json", "application/json"},
    MimeEntry{"map", "application/json"},
    MimeEntry{"webmanifest", "application/manifest+json"},
    MimeEntry{"txt", "text/plain; charset=utf-8"},
    MimeEntry{"csv", "text/csv; charset=utf-8"},
    MimeEntry{"xml", "application/xml"},
    MimeEntry{"png", "image/png"},
    MimeEntry{"jpg", "image/jpeg"},
    MimeEntry{"jpeg", "image/jpeg"},
    MimeEntry{"gif", "image/gif"},
    MimeEntry{"bmp", "image/bmp"},
    MimeEntry{"svg", "image/svg+xml"},
    MimeEntry{"webp", "image/webp"},
    MimeEntry{"avif", "image/avif"},
    MimeEntry{"ico", "image/x-icon"},
    MimeEntry{"woff", "font/woff"},
    MimeEntry{"woff2", "font/woff2"},
    MimeEntry{"ttf", "font/ttf"},
    MimeEntry{"otf", "font/otf"},
    MimeEntry{"eot", "application/vnd.ms-fontobject"},
    MimeEntry{"mp3", "audio/mpeg"},
    MimeEntry{"wav", "audio/wav"},
    MimeEntry{"ogg", "audio/ogg"},
    MimeEntry{"mp4", "video/mp4"},
    MimeEntry{"webm", "video/webm"},
    MimeEntry{"pdf", "application/pdf"},
    MimeEntry{"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    MimeEntry{"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    MimeEntry{"zip", "application/zip"},
    MimeEntry{"gz", "application/gzip"},
    MimeEntry{"wasm", "application/wasm"},
};
}  // namespace

std::string mimeType(std::string_view path) {
    // The directory part is cut off first so that its dots do not count: /v1.2/readme has no
    // extension.
    auto slash = path.find_last_of('/');
    auto base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = base.find_last_of('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    // Only the text after the last dot counts, so app.min.JS gives js. A name ending in a dot
    // gives an empty extension, which matches no entry.
    std::string ext(base.substr(dot + 1));
    for (auto& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    for (const auto& e : kMimeTypes)
        if (e.ext == ext) return std::string(e.type);
    return "application/octet-stream";
}

}  // namespace web
