// Answer saves of many requests written together: the requests waiting at
// the same moment share one statement, and so one commit, instead of one
// each. A save alone runs at once, as a batch of one. The statement reads
// the student from the session token too, so a save needs no session check
// of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace db {
class Pool;
}

struct AnswerSave {
    int ujianID = 0;
    std::string sessionToken;  // the student is whoever holds it
    int soalID = 0;
    std::string asIs;    // the stored text for most types
    std::string asList;  // the stored text for the list-shaped types
};

// What the checks found for one save, and whether its row was written.
struct AnswerSaveCheck {
    bool sessionFound = false;  // a student holds the token
    int siswaID = 0;
    std::string siswaStatus;  // nothing is written for a "blocked" student
    bool attemptFound = false;  // the student has an attempt of the exam
    std::string status;         // the attempt's status
    bool soalFound = false;     // the question is in the exam's bank
    bool saved = false;
};

// The saves given (at most one per student), in one statement of their own,
// without waiting for others; one check per save, in order. Throws db::Error
// when the statement fails: then nothing of it was written.
std::vector<AnswerSaveCheck> saveAnswersAtOnce(db::Pool& pool, const std::vector<const AnswerSave*>& saves);

// Queues one answer for the next batch and returns at once: the attempt
// must be "ongoing" and the question in the exam's bank, as for a save of
// its own. A batch holds at most one save per session and writes its rows
// in key order, so two batches, or a batch and a submission, never wait on
// each other in a circle. done gets the save's check once its batch has
// run, on the batch's own thread (it must not wait), or nullopt when the
// batch's statement failed: then nothing of this save may have been
// written, and the caller saves on its own to learn why.
void saveAnswerInBatch(db::Pool& pool, AnswerSave save, std::function<void(std::optional<AnswerSaveCheck>)> done);
