// Deletion by sections.
#pragma once

#include <map>
#include <string>
#include <vector>

// The tables each section empties and the sections it implies (their rows
// depend on it).
struct sectionDef {
    std::vector<std::string> tables;
    std::vector<std::string> cascades;
};
const std::map<std::string, sectionDef>& sectionDefs();
// Every table a deletion may empty, referrers before what they refer to.
const std::vector<std::string>& deleteOrder();
