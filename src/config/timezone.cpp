/*
 * Converts between UTC and the application's wall-clock time, and turns database timestamps into
 * RFC 3339 text. One process-wide zone record, set at start-up or filled with a default on first
 * use, supplies the offsets for both directions; without zone data a fixed seven hours is used.
 * Timestamp text goes through one scanner that validates it, after which the text formatters reuse
 * the original digits and add an offset or Z. No lock guards the zone record, so set it before
 * other threads convert times.
 */
#include "config/timezone.h"

#include <cstdio>
#include <mutex>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "config/console.h"

namespace config {

using namespace std::chrono;

namespace {
struct AppZone {
    const date::time_zone* zone = nullptr;  // null → fixed offset
    seconds fixedOffset{7 * 3600};
    std::string name = "Asia/Jakarta";
    bool initialised = false;
};

AppZone& appZone() {
    static AppZone z;
    return z;
}

const date::time_zone* tryLoad(const std::string& name) {
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Gives code that runs before setAppTimezone a usable default. Once initialised is set, by either
// function, the choice is left alone.
void ensureZone() {
    auto& z = appZone();
    if (!z.initialised) {
        z.zone = tryLoad("Asia/Jakarta");
        z.name = z.zone ? "Asia/Jakarta" : "WIB";
        z.initialised = true;
    }
}

seconds offsetAt(sys_time<microseconds> utc) {
    ensureZone();
    auto& z = appZone();
    if (!z.zone) return z.fixedOffset;
    // The offset is looked up for the given instant, since a zone with daylight saving has
    // different offsets over the year. floor rounds down for times before 1970 as well.
    return z.zone->get_info(floor<seconds>(utc)).offset;
}
}  // namespace

void setAppTimezone(const std::string& requested, bool verbose) {
    auto& z = appZone();
    std::string name = requested.empty() ? "Asia/Jakarta" : requested;
    z.initialised = true;
    // The assignment is the test: a null result moves on to the next choice, first Asia/Jakarta,
    // then the fixed offset. z.name follows the zone really in use, not the one requested.
    if ((z.zone = tryLoad(name))) {
        z.name = name;
        return;
    }
    if (verbose) dbLog(sign::DbWarn, fmt::format("\033[93mTimezone '{}' tidak valid, trying Asia/Jakarta...\033[0m", name));
    if ((z.zone = tryLoad("Asia/Jakarta"))) {
        z.name = "Asia/Jakarta";
        return;
    }
    if (verbose) dbLog(sign::DbWarn, "\033[93mAsia/Jakarta not found, using fixed UTC+7\033[0m");
    z.zone = nullptr;
    z.fixedOffset = seconds(25200);
    z.name = "WIB";
}

const std::string& appTimezoneName() {
    ensureZone();
    return appZone().name;
}

LocalTime toLocal(sys_time<microseconds> utc) { return LocalTime{utc + offsetAt(utc)}; }

sys_time<microseconds> toUtc(LocalTime local) {
    ensureZone();
    auto& z = appZone();
    // With a fixed offset the way back is plain subtraction: 07:00 local is 00:00 UTC.
    if (!z.zone) return local.t - z.fixedOffset;
    date::local_time<microseconds> lt{local.t.time_since_epoch()};
    // When clocks go back, a local time occurs twice and the earlier instant is taken; one skipped
    // when clocks go forward maps to the moment of the change. Without a choice zoned_time throws
    // in both cases.
    auto zt = date::zoned_time<microseconds>(z.zone, lt, date::choose::earliest);
    return zt.get_sys_time();
}

sys_time<microseconds> InterpretAsAppTimezone(LocalTime t) { return toUtc(t); }

LocalTime nowLocal() { return toLocal(time_point_cast<microseconds>(system_clock::now())); }

std::string offsetText(LocalTime local) {
    auto off = duration_cast<minutes>(offsetAt(toUtc(local))).count();
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off before dividing, so that -210 minutes gives -03:30 and not a second
    // minus in the minutes.
    if (off < 0) off = -off;
    return fmt::format("{}{:02}:{:02}", sign, off / 60, off % 60);
}

// Strict demands 'T' and allows nothing after the seconds but a fraction of one to nine digits.
// Lax also takes a blank as separator and ignores whatever follows, such as a zone suffix. Neither
// applies an offset: the result is the wall-clock time as written.
std::optional<LocalTime> scanTimestamp(std::string_view s, TimestampGrammar grammar) {
    // YYYY-MM-DD<sep>HH:MM:SS[.fraction][rest]
    const bool strict = grammar == TimestampGrammar::Strict;
    auto digits = [&](size_t pos, size_t n, int& out) {
        int v = 0;
        for (size_t i = 0; i < n; ++i) {
            char ch = s[pos + i];
            if (ch < '0' || ch > '9') return false;
            v = v * 10 + (ch - '0');
        }
        out = v;
        return true;
    };
    int y, mo, d, h, mi, se;
    // The length test must come first: digits and the separator tests index up to position 18
    // without checking bounds.
    const bool sepOk = s.size() >= 19 && (s[10] == 'T' || (!strict && s[10] == ' '));
    if (!sepOk || !digits(0, 4, y) || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' || !digits(8, 2, d) ||
        !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, se))
        return std::nullopt;
    long us = 0;
    size_t pos = 19;
    if (strict && pos < s.size() && s[pos] != '.') return std::nullopt;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits past the sixth are counted but dropped, not rounded: .1234567 gives 123456
            // microseconds.
            if (n < 6) us = us * 10 + (s[pos] - '0');
            ++n;
            ++pos;
        }
        if (strict && (n == 0 || n > 9 || pos != s.size())) return std::nullopt;
        // Pads short fractions to microseconds: .5 starts as 5 and becomes 500000.
        for (; n < 6; ++n) us *= 10;
    }
    auto ymd = date::year(y) / date::month(static_cast<unsigned>(mo)) / date::day(static_cast<unsigned>(d));
    // ok() knows month lengths and leap years, so 30 February is refused. So is a leap second
    // written as 60.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
    auto tp = date::sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) + microseconds(us);
    return LocalTime{time_point_cast<microseconds>(tp)};
}

std::optional<LocalTime> parseDbTimestamp(std::string_view s) { return scanTimestamp(s, TimestampGrammar::Lax); }

std::string formatDbTimestamp(LocalTime t) { return date::format("%Y-%m-%d %H:%M:%S", t.t); }

namespace {
// Database text "YYYY-MM-DD HH:MM:SS[.ffff]" → "YYYY-MM-DDTHH:MM:SS[.ffff]" (fraction kept as stored).
std::string isoDigits(std::string_view text, size_t& end) {
    std::string out(text.substr(0, 19));
    if (out.size() > 10) out[10] = 'T';
    // end tells the caller where the rest begins, past any fraction, which is where a zone suffix
    // would stand. Callers validate the text first, so 19 characters are present.
    end = 19;
    if (end < text.size() && text[end] == '.') {
        size_t i = end + 1;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        std::string frac(text.substr(end, i - end));
        while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
        // Trailing zeros are gone by now: .1200 is added as .12, while .000 has shrunk to the bare
        // dot and is left out.
        if (frac.size() > 1) out += frac;
        end = i;
    }
    return out;
}
}  // namespace

std::string rfc3339FromDb(std::string_view text) {
    if (text.empty()) return "";
    auto lt = parseDbTimestamp(text);
    // Text that does not scan is handed back unchanged instead of being reported as an error.
    if (!lt) return std::string(text);
    size_t end;
    std::string out = isoDigits(text, end);
    return out + offsetText(*lt);
}

std::string rfc3339FromClock(std::chrono::system_clock::time_point t) {
    auto utc = std::chrono::time_point_cast<std::chrono::microseconds>(t);
    // Formatting a microsecond time writes six fraction digits; isoDigits then trims the zeros, so
    // a whole second shows no fraction.
    return rfc3339FromDb(formatDbTimestamp(toLocal(utc)));
}

std::string rfc3339WallClock(std::string_view text) {
    if (text.empty()) return "";
    if (!parseDbTimestamp(text)) return std::string(text);
    size_t end;
    // The Z is attached without conversion: 08:00:00 stays 08:00:00Z whatever the application
    // zone.
    return isoDigits(text, end) + "Z";
}

std::string rfc3339FromDbTz(std::string_view text) {
    if (text.empty()) return "";
    if (!parseDbTimestamp(text)) return std::string(text);
    size_t end;
    std::string out = isoDigits(text, end);
    std::string_view zone = text.substr(end);
    if (zone.empty()) return out + "Z";
    // "+07", "+05:30", "-03:30:00"
    std::string z(zone);
    // Brings the suffix to ±HH:MM: +07 becomes +07:00, and -03:30:00 is cut to -03:30. Zero is
    // compared only afterwards, so +00 also ends as Z.
    if (z.size() == 3) z += ":00";
    if (z.size() > 6) z = z.substr(0, 6);
    if (z == "+00:00") return out + "Z";
    return out + z;
}

}  // namespace config
