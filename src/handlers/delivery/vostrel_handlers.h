// The lockdown client's device API and its staff side.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

// The pending staff command of each lockdown device, under its own mutex.
struct VostrelCommands {
    std::mutex vostrelCommandMu;
    std::map<std::string, std::string> vostrelCommandQueue;  // device id → command JSON text
};
VostrelCommands& vostrelCommands();
const std::set<std::string>& validVostrelEventTypes();
const std::set<std::string>& validAdminCommands();
