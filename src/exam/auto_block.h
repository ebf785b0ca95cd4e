// Counting violations and blocking a student account: the one statement
// every block path writes, and the recording and automatic block shared by
// browser violation reports and lockdown-client events.
#pragma once

#include <optional>
#include <string>

namespace db {
class Pool;
}

// Marks the student blocked with `reason`, blocked_at and updated_at now.
// Throws db::Error; an id that matches no row changes nothing.
void blockSiswa(db::Pool& pool, long long siswaID, const std::string& reason);

// Logs one violation of `source` ("browser" or "vostrel"; a failed log insert
// is passed over) and adds it to the attempt's counter. Returns the new count,
// or nullopt with the reason in `error` when no attempt row of that exam and
// student was counted.
std::optional<int> recordViolation(db::Pool& pool, long long ujianID, int siswaID, const std::string& type,
                                   const std::string& detail, const char* source, std::string& error);

struct AutoBlockOutcome {
    bool blocked = false;       // the condition held (whether or not the update worked)
    bool updateFailed = false;  // the student row could not be written
    std::string error;          // the database's text when updateFailed
};

// When `enabled` and `count` >= `limit`, blocks the student with `reason`.
// Writes no diagnostic line: the callers word their own.
AutoBlockOutcome applyAutoBlock(db::Pool& pool, int siswaID, bool enabled, int count, int limit,
                                const std::string& reason);
