/*
 * Builds each message as one complete string and hands it to a single write and flush under one
 * mutex, so lines from different threads do not mix. The coloured helpers wrap their text and go
 * through logStep, which adds the leading blank and the newline; banner, hints and errors reach
 * the same writer directly. Diagnostics with a timestamp go to standard error under the same lock.
 * Error and diagnostic text has its control characters escaped, while the step helpers and hints
 * print their message as given.
 */
#include "config/console.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace config {

namespace sign {
const char* const Step = "\033[96m⏳\033[0m";
const char* const Ok = "\033[92m✓ \033[0m";
const char* const Warn = "\033[93m⚠ \033[0m";
const char* const Fail = "\033[91m✖ \033[0m";
const char* const DbOk = "\033[92m✓\033[0m";
const char* const DbWarn = "\033[93m⚠\033[0m";
const char* const DbFail = "\033[91m✖\033[0m";
}  // namespace sign

namespace {
// Shared by both output streams and held only while writing, after the text is built. It is not
// recursive, so code that holds it must not call line or logLine.
std::mutex outMu;

void line(std::string_view s) {
    std::lock_guard lk(outMu);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

std::string colored(const char* code, std::string_view msg) {
    std::string s = code;
    s.append(msg);
    s += "\033[0m";
    return s;
}
}  // namespace

void logStep(std::string_view signText, std::string_view message) {
    std::string s = " ";
    s.append(signText);
    s += ' ';
    s.append(message);
    s += '\n';
    line(s);
}

void step(std::string_view message) { logStep(sign::Step, message); }
void success(std::string_view message) { logStep(sign::Ok, colored("\033[92m", message)); }
void warning(std::string_view message) { logStep(sign::Warn, colored("\033[93m", message)); }
void failure(std::string_view message) { logStep(sign::Fail, colored("\033[91m", message)); }

void hint(std::string_view message) {
    std::string s = "     💡 ";
    s.append(message);
    s += '\n';
    line(s);
}

void dbLog(std::string_view signText, std::string_view message) { logStep(signText, message); }

void printBanner() {
    static const char* rows[] = {
        "║                                          ║",
        "║   ██╗  ██╗███████╗██╗    ██╗   ██╗ █████╗║",
        "║   ██║ ██╔╝██╔════╝██║    ██║   ██║██╔══██║",
        "║   █████╔╝ █████╗  ██║    ██║   ██║███████║",
        "║   ██╔═██╗ ██╔══╝  ██║    ╚██╗ ██╔╝██╔══██║",
        "║   ██║  ██╗███████╗███████╗╚████╔╝ ██║  ██║",
        "║   ╚═╝  ╚═╝╚══════╝╚══════╝ ╚═══╝  ╚═╝  ╚═║",
        "║              Kelvara Server              ║",
    };
    std::string s = "\033[96m\033[1m";
    s += "╔══════════════════════════════════════════╗\n";
    for (const char* r : rows) {
        s += r;
        s += '\n';
    }
    s += "╚══════════════════════════════════════════╝";
    s += "\033[0m\n\n";
    line(s);
}

std::string escapeControl(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    // Bytes are read as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged; as
    // negative chars they would fall below 0x20 and be escaped.
    for (unsigned char ch : in) {
        if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch < 0x20 || ch == 0x7f) {
            char buf[8];
            // An escape byte 0x1b becomes the four characters \x1b, which with the terminator fit
            // the buffer.
            std::snprintf(buf, sizeof buf, "\\x%02x", ch);
            out += buf;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

void printError(std::string_view label, std::string_view error) {
    std::string s(label);
    s += ' ';
    s += escapeControl(error);
    s += '\n';
    line(s);
}

void logLine(std::string_view message) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // Fills a local struct instead of the shared one of localtime, because this runs before the
    // lock is taken.
    localtime_r(&t, &tm);
    char ts[32];
    std::strftime(ts, sizeof ts, "%Y/%m/%d %H:%M:%S ", &tm);
    std::string s = ts;
    s += escapeControl(message);
    s += '\n';
    std::lock_guard lk(outMu);
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}

}  // namespace config
