// Starting attempts: the starts of many students arriving together run in
// one transaction of two statements instead of one transaction each.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace db {
class Pool;
}

struct AttemptStart {
    int ujianID = 0;
    int siswaID = 0;
    bool mayCreate = false;  // a new attempt may be made (no token needed, or the token check passed)
};

// What the start found for one student, read under the student's lock.
struct AttemptStartFound {
    std::optional<std::string> otherOngoing;  // the title of another exam the student is taking
    long long attemptID = 0;                  // the student's attempt of this exam, 0: none
    std::string status;                       // its status as read
    long long startedID = 0;  // the attempt this start made or began; 0: none
};

// The starts given (at most one per student) in one transaction: the
// students are locked in id order, then one statement reads each one's
// other ongoing exam and attempt and, when the student may, inserts a new
// attempt ("ongoing") or begins one assigned by staff ("not_started").
// Throws db::Error when the transaction fails: then none of it was done.
std::vector<AttemptStartFound> startAttemptsAtOnce(db::Pool& pool, const std::vector<const AttemptStart*>& starts);

// One start in the next batch; nullopt: the batch failed and nothing of this
// start was done, so the caller starts on its own to learn why.
std::optional<AttemptStartFound> startAttemptBatched(db::Pool& pool, const AttemptStart& start);
