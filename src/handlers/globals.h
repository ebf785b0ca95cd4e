// Process-wide state of the handlers, created once at start-up in a fixed
// order by initHandlerGlobals.
#pragma once

#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>

#include <vector>

namespace re2 {
class RE2;
}

// The picture references of a Word run's XML: the relationship id is the
// first group, or the second when the first is empty.
const re2::RE2& blipRIdRegex();

// 50 submit slots; a submission waits for one.
std::counting_semaphore<50>& submitQueue();

// The pending staff command of each lockdown device, under its own mutex.
struct VostrelCommands {
    std::mutex vostrelCommandMu;
    std::map<std::string, std::string> vostrelCommandQueue;  // device id → command JSON text
};
VostrelCommands& vostrelCommands();
const std::set<std::string>& validVostrelEventTypes();
const std::set<std::string>& validAdminCommands();

// Deletion by sections: the tables each section empties and the sections it
// implies (their rows depend on it).
struct sectionDef {
    std::vector<std::string> tables;
    std::vector<std::string> cascades;
};
const std::map<std::string, sectionDef>& sectionDefs();
// Every table a deletion may empty, referrers before what they refer to.
const std::vector<std::string>& deleteOrder();

void initHandlerGlobals();
