// Closing an ongoing attempt with its score: one transaction that locks the
// attempt row, writes the per-answer results in one statement and marks the
// attempt completed. Shared by the submission and the automatic finish of
// expired attempts.
#pragma once

#include "handlers/score_engine.h"

namespace db {
class Pool;
class Tx;
}  // namespace db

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

CloseResult closeAttempt(db::Pool& pool, int ujianID, int siswaID, const ScoreReport& report);
