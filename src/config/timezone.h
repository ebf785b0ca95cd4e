// The application time zone and the exam time text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace config {

using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
// A wall-clock value of the application zone, held as if it were UTC (no
// conversion happens on it); matches what "timestamp without time zone" stores.
struct LocalTime {
    std::chrono::sys_time<std::chrono::microseconds> t;
};

// Loads the zone by name; falls back as the start-up rules say. Returns the
// warnings it printed count (0 when the zone loaded).
void setAppTimezone(const std::string& name, bool verbose = true);
const std::string& appTimezoneName();  // name actually in use ("WIB" when fixed)

// Current application-zone wall clock.
LocalTime nowLocal();
// UTC instant → application wall clock and back.
LocalTime toLocal(std::chrono::sys_time<std::chrono::microseconds> utc);
std::chrono::sys_time<std::chrono::microseconds> toUtc(LocalTime local);
// Offset of the zone at that wall clock, as "+07:00".
std::string offsetText(LocalTime local);

// Re-labels a zone-less wall-clock value as application-zone time: the
// same digits, interpreted in AppTimezone, giving the UTC instant.
std::chrono::sys_time<std::chrono::microseconds> InterpretAsAppTimezone(LocalTime t);

// One scanner for wall-clock timestamps "YYYY-MM-DD<sep>HH:MM:SS[.fraction]",
// read to the microsecond. Lax (the database's text): the separator is a blank
// or "T" and whatever follows the fraction (a zone) is ignored. Strict (times
// sent by staff pages): "T" only, a fraction of 1 to 9 digits and nothing else.
enum class TimestampGrammar { Lax, Strict };
std::optional<LocalTime> scanTimestamp(std::string_view text, TimestampGrammar grammar);

// Parsing and formatting of the database's text form "YYYY-MM-DD HH:MM:SS[.ffffff]"
// (an optional zone suffix is ignored).
std::optional<LocalTime> parseDbTimestamp(std::string_view text);
// "YYYY-MM-DD HH:MM:SS.ffffff" for writing a parameter.
std::string formatDbTimestamp(LocalTime t);
// RFC 3339 with the fraction that is there and the application zone offset,
// from the database's text of a timestamp-without-zone column ("" stays "").
std::string rfc3339FromDb(std::string_view text);
// RFC 3339 of a server clock reading in the application zone, with its
// offset and the fraction that is there.
std::string rfc3339FromClock(std::chrono::system_clock::time_point t);
// RFC 3339 of the stored wall-clock digits with the zero offset "Z", from the
// database's text of a timestamp-without-zone column ("" stays ""): the form
// of the exam delivery and monitoring records.
std::string rfc3339WallClock(std::string_view text);
// RFC 3339 for a timestamptz text such as "2025-01-02 03:04:05.5+07".
std::string rfc3339FromDbTz(std::string_view text);

}  // namespace config
