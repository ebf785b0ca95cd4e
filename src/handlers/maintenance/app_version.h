// Version texts fixed at build time; the update check reports AppVersion.
#pragma once

inline constexpr const char* AppVersion = "1.2.3";
inline constexpr const char* AppBuild = "18";
