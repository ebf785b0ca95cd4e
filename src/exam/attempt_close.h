// Closing an ongoing attempt with its score: one transaction that locks the
// attempt row, writes the per-answer results in one statement and marks the
// attempt closed. Shared by the submission, the automatic finish of expired
// attempts and the proctor's kick and finish.
#pragma once

#include <string_view>

#include "exam/score_engine.h"

namespace db {
class Pool;
class Tx;
}  // namespace db

// The state an attempt closes in: "completed", or "kicked" by a proctor.
enum class AttemptEnd { Completed, Kicked };
std::string_view attemptEndStatus(AttemptEnd end);

enum class CloseResult {
    Closed,
    NotOngoing,    // another request closed it first (or it never ran)
    BeginFailed,   // the transaction could not be begun
    UpdateFailed,  // the lock, the per-answer results or the attempt could not be written
    CommitFailed,
};

// Writes is_submitted, is_correct and nilai of the answer rows of the scored
// questions (essays excepted: marking owns them) in one statement.
void writeScoreDetails(db::Tx& tx, int ujianID, int siswaID, const ScoreReport& report);

CloseResult closeAttempt(db::Pool& pool, int ujianID, int siswaID, const ScoreReport& report,
                         AttemptEnd end = AttemptEnd::Completed);

struct FinishResult {
    bool scored = false;  // false: the score engine failed and nothing was written
    CloseResult close = CloseResult::NotOngoing;
    double score = 0;
    bool closed() const { return scored && close == CloseResult::Closed; }
};

// Scores the attempt (its per-answer results are written with the close) and
// closes it while it is still ongoing. A failed engine run stores nothing.
FinishResult finishAttempt(db::Pool& pool, int ujianID, int siswaID, AttemptEnd end = AttemptEnd::Completed);
// The same against an exam loaded once for many of its attempts.
FinishResult finishAttempt(db::Pool& pool, const ExamScoring& exam, int siswaID, AttemptEnd end = AttemptEnd::Completed);

// The sweeps of overdue attempts: the ongoing attempts whose time has run out
// (their start plus the exam's duration; the exam's window plays no part),
// of one exam or of one student, scored and closed one after the other. An
// attempt the engine cannot score stays ongoing. Both return the number of
// attempts they closed; a failed selection throws db::Error.
int autoFinishExpiredPeserta(db::Pool& pool, int ujianID);
int autoFinishExpiredOfSiswa(db::Pool& pool, int siswaID);
