/*
 * Reads settings from a .env file into the process environment and gives typed access to them. The
 * parser walks the text by position, so a quoted value can run past its first line, and returns a
 * map whose entries are then set only where no variable exists yet. Later reads see just the
 * environment, which is why the file has to be loaded before settings are used. The open-file
 * limit is handled separately through the system's resource calls.
 */
#include "config/env.h"

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace config {

namespace {
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool validKey(std::string_view k) {
    if (k.empty()) return false;
    for (char ch : k) {
        bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                  ch == '.' || ch == '-';
        if (!ok) return false;
    }
    return true;
}
}  // namespace

std::map<std::string, std::string> parseDotEnv(std::string_view text) {
    std::map<std::string, std::string> out;
    // pos is the start of the current line and next the start of the following one. Each way
    // through the loop must end with pos = next, or the same line would be parsed forever.
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        // trim also removes a trailing '\r', so files with Windows line ends parse the same.
        std::string_view ln = trim(text.substr(pos, eol - pos));
        size_t next = eol + 1;
        if (ln.empty() || ln.front() == '#') {
            pos = next;
            continue;
        }
        if (ln.substr(0, 7) == "export ") ln = trim(ln.substr(7));
        size_t eq = ln.find('=');
        if (eq == std::string_view::npos) {
            pos = next;
            continue;
        }
        std::string key(trim(ln.substr(0, eq)));
        std::string_view rest = trim(ln.substr(eq + 1));
        std::string value;
        if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
            char q = rest.front();
            // A quoted value may run over several lines.
            std::string_view all = text.substr(pos);
            // rest is a view into text, so the pointer difference is the index of the opening
            // quote; one further is the first character of the value. From here the scan runs on
            // text itself, as rest ends with the line.
            size_t start = (rest.data() - text.data()) + 1;
            size_t i = start;
            bool closed = false;
            while (i < text.size()) {
                char ch = text[i];
                // Only double quotes take escapes. Both characters are consumed together, so \"
                // adds a quote without closing the value. An unknown pair such as \q keeps its
                // backslash.
                if (q == '"' && ch == '\\' && i + 1 < text.size()) {
                    char e = text[i + 1];
                    if (e == 'n') value += '\n';
                    else if (e == 't') value += '\t';
                    else if (e == 'r') value += '\r';
                    else if (e == '"' || e == '\\' || e == '$') value += e;
                    else { value += '\\'; value += e; }
                    i += 2;
                    continue;
                }
                if (ch == q) { closed = true; break; }
                value += ch;
                ++i;
            }
            (void)all;
            if (!closed) {  // unterminated quote: skip the line
                pos = next;
                continue;
            }
            // Continues after the line with the closing quote, which may lie below the opening
            // one. Anything behind the closing quote is ignored.
            size_t lineEnd = text.find('\n', i);
            next = (lineEnd == std::string_view::npos) ? text.size() : lineEnd + 1;
        } else {
            // Unquoted: an inline comment starts at " #".
            size_t hash = rest.find(" #");
            // The blank before # is required: a#b # note gives a#b.
            if (hash != std::string_view::npos) rest = trim(rest.substr(0, hash));
            value = std::string(rest);
        }
        // The key is checked only now, so a rejected key still has its whole value skipped. A
        // repeated key keeps the last value.
        if (validKey(key)) out[key] = value;
        pos = next;
    }
    return out;
}

bool loadDotEnv(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    for (const auto& [k, v] : parseDotEnv(ss.str())) {
        // A variable that exists but is empty also counts as set and stays. setenv is not
        // thread-safe against getenv, so load the file before other threads start.
        if (std::getenv(k.c_str()) == nullptr) ::setenv(k.c_str(), v.c_str(), 0);
    }
    return true;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string env(const char* name, const std::string& def) {
    std::string v = env(name);
    return v.empty() ? def : v;
}

long long envInt(const char* name, long long def, long long min, long long max) {
    std::string v = env(name);
    // Eighteen digits stay below the long long maximum, so the loop cannot overflow. Signs are not
    // digits, so "-5" gives def. def itself is not checked against the range.
    if (v.empty() || v.size() > 18) return def;
    long long n = 0;
    for (char ch : v) {
        if (ch < '0' || ch > '9') return def;
        n = n * 10 + (ch - '0');
    }
    return (n < min || n > max) ? def : n;
}

long long raiseOpenFileLimit() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 1024;
    if (rl.rlim_cur < rl.rlim_max) {
        rlimit want = rl;
        want.rlim_cur = rl.rlim_max;
        // If raising fails, rl keeps the old soft limit and that is what gets returned.
        if (::setrlimit(RLIMIT_NOFILE, &want) == 0) rl = want;
    }
    // The unlimited marker is replaced by 2^30, since casting it could give a negative count.
    return rl.rlim_cur == RLIM_INFINITY ? (1LL << 30) : static_cast<long long>(rl.rlim_cur);
}

}  // namespace config
