// Process settings: the .env loader and environment reads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace config {

// Parses .env text: KEY=VALUE lines, "export " prefix, # comments, single or
// double quotes (double quotes take \n, \t, \" and \\ escapes). Bad lines are skipped.
std::map<std::string, std::string> parseDotEnv(std::string_view text);

// Loads the file into the environment without overriding variables already
// set. Returns false when the file is missing or unreadable.
bool loadDotEnv(const std::string& path);

// Environment value, "" when unset.
std::string env(const char* name);
std::string env(const char* name, const std::string& def);  // def when unset or empty
// A whole decimal number; def when unset, not a number or outside [min, max].
long long envInt(const char* name, long long def, long long min, long long max);

// Raises the soft limit of open files to the hard limit; returns the limit
// now in force.
long long raiseOpenFileLimit();

}  // namespace config
