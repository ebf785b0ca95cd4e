// The save of one answer (POST /api/peserta/ujian/:id/jawaban): the student
// of the session token, the attempt and the question are checked and the
// answer upserted in one statement, shared with the saves arriving together
// (answer_batch.h, saveAnswerInBatch); a stored answer marks its attempt for
// the live score.
#pragma once

#include <optional>
#include <string>

#include "exam/answer_batch.h"
#include "exam/session_token.h"

namespace db {
class Pool;
}

struct AnswerSaveOutcome {
    // The student of the token as the save read it (or, when the save could
    // not read it, as SiswaAuth admitted it); nullopt when the session check
    // failed in the database. Nothing is written unless it admits.
    std::optional<SiswaSession> session;
    AnswerSaveCheck check;  // the attempt and the question; saved when written
    enum class Failure {
        None,
        CheckUnread,  // the statement failed and so did the check alone
        WriteFailed,  // the statement failed, the check alone passed or refused
    };
    Failure failure = Failure::None;
    std::string error;  // the statement's error text (WriteFailed)
};

// The outcome of a save whose batch ran: the check as the batch found it,
// and the attempt marked for the live score when the row was written.
AnswerSaveOutcome savedInBatch(db::Pool& pool, const AnswerSave& save, const AnswerSaveCheck& check);

// Saves one answer on its own, after its batch failed. admitted: the
// student whose session SiswaAuth already checked, if it did (the statement
// checks it again); else the session is checked first on its own. When the
// statement fails too, the check is read alone to tell a refusal from a
// failed write.
AnswerSaveOutcome saveAnswerAlone(db::Pool& pool, const AnswerSave& save, std::optional<int> admitted);
