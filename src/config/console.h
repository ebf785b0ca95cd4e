// Start-up console lines: a blank, a coloured sign and the message.
#pragma once

#include <string>
#include <string_view>

namespace config {

namespace sign {
// Signs used by the start-up code (with a trailing blank where the console
// format asks for one) and by the database package (without).
extern const char* const Step;     // hourglass
extern const char* const Ok;       // check mark + blank
extern const char* const Warn;     // warning sign + blank
extern const char* const Fail;     // heavy cross + blank
extern const char* const DbOk;
extern const char* const DbWarn;
extern const char* const DbFail;
}  // namespace sign

void logStep(std::string_view signText, std::string_view message);
void step(std::string_view message);     // under way, uncoloured
void success(std::string_view message);  // green
void warning(std::string_view message);  // yellow
void failure(std::string_view message);  // red
void hint(std::string_view message);     // five blanks, light bulb, blank, message
void dbLog(std::string_view signText, std::string_view message);
void printBanner();

// Diagnostic line to standard error with date and time, control characters
// escaped so that client text cannot forge lines.
void logLine(std::string_view message);
std::string escapeControl(std::string_view s);
// A fixed label, a blank and an error text on standard output, the text's
// control characters escaped.
void printError(std::string_view label, std::string_view error);

}  // namespace config
