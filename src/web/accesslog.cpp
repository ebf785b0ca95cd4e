#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "web/http.h"
#include "web/internal.h"

namespace web {

namespace {

constexpr std::array<std::string_view, 18> kQuietExtensions{
    ".ico", ".png", ".jpg", ".jpeg", ".gif", ".svg", ".webp", ".avif", ".woff",
    ".woff2", ".ttf", ".eot", ".otf", ".mp3", ".mp4", ".wav", ".ogg", ".pdf",
};

constexpr std::array<std::string_view, 8> kQuietPaths{
    "/logo.png",   "/favicon.ico",   "/favicon.png",          "/buzz.mp3",
    "/robots.txt", "/manifest.json", "/apple-touch-icon.png", "/site.webmanifest",
};

constexpr const char* kReset = "\033[0m";

const char* statusColour(int status) {
    if (status >= 500) return "\033[91m";  // red
    if (status >= 400) return "\033[93m";  // yellow
    if (status >= 300) return "\033[96m";  // cyan
    if (status >= 200) return "\033[92m";  // green
    return "\033[94m";
}

const char* methodColour(std::string_view m) {
    if (m == "GET") return "\033[96m";
    if (m == "POST") return "\033[92m";
    if (m == "PUT") return "\033[93m";
    if (m == "DELETE") return "\033[91m";
    if (m == "PATCH") return "\033[97m";
    if (m == "HEAD") return "\033[95m";
    return "\033[94m";
}

// Like Go's duration text: 850ns, 12.5µs, 3.2ms, 1.05s.
std::string latencyText(long long ns) {
    if (ns < 1000) return fmt::format("{}ns", ns);
    if (ns < 1000000) return fmt::format("{:.3g}µs", static_cast<double>(ns) / 1e3);
    if (ns < 1000000000) return fmt::format("{:.4g}ms", static_cast<double>(ns) / 1e6);
    return fmt::format("{:.4g}s", static_cast<double>(ns) / 1e9);
}

// Client text must not be able to forge log lines.
std::string escaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7f) out += fmt::format("\\x{:02x}", u);
        else out.push_back(ch);
    }
    return out;
}

}  // namespace

bool defaultLogSkip(const std::string& path, int status) {
    if (status == 0) status = 200;
    bool ok = status < 400;
    if (ok && (path.starts_with("/storage/") || path.starts_with("/assets/"))) return true;
    if (ok) {
        std::string lower = path;
        for (auto& ch : lower)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        for (auto ext : kQuietExtensions)
            if (lower.ends_with(ext)) return true;
    }
    for (auto p : kQuietPaths)
        if (path == p) return true;
    return ok && path.starts_with("/tinymce/");
}

void writeAccessLog(const Context& c, long long latencyNanos) {
    static const bool tty = ::isatty(STDOUT_FILENO) == 1;
    // The clock fields change once a second: each thread converts the time
    // (which takes the C library's zone lock) only when the second changes.
    thread_local std::time_t lastSecond = -1;
    thread_local std::tm tm{};
    const std::time_t now = std::time(nullptr);
    if (now != lastSecond) {
        ::localtime_r(&now, &tm);
        lastSecond = now;
    }
    int status = c.res.status == 0 ? 200 : c.res.status;
    std::string line;
    if (tty) {
        line = fmt::format("{:02}:{:02}:{:02} |{} {:3} {}| {:>13} | {:>15} |{} {:<7} {}| {} | {}\n", tm.tm_hour,
                           tm.tm_min, tm.tm_sec, statusColour(status), status, kReset, latencyText(latencyNanos),
                           c.req.remoteAddr, methodColour(c.req.method), escaped(c.req.method), kReset,
                           escaped(c.req.path), escaped(c.errorText));
    } else {
        line = fmt::format("{:02}:{:02}:{:02} | {:3} | {:>13} | {:>15} | {:<7} | {} | {}\n", tm.tm_hour, tm.tm_min,
                           tm.tm_sec, status, latencyText(latencyNanos), c.req.remoteAddr, escaped(c.req.method),
                           escaped(c.req.path), escaped(c.errorText));
    }
    // One write per line: lines of concurrent requests never interleave, and
    // nothing waits on a shared lock. Console lines are flushed as they are
    // written, so nothing of stdio's buffer can come after this line.
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace web
