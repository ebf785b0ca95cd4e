// The session token a login stores on the student row, and the student a
// token names. Logins arriving together write their tokens in one statement,
// and so one commit; session checks arriving together read in one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace db {
class Pool;
}

struct SessionTokenWrite {
    int siswaID = 0;
    std::string token;
};

// The tokens given (at most one per student) in one statement of their own;
// per write, whether its row was found. Rows are locked in id order, so two
// such statements never wait on each other in a circle. Throws db::Error
// when the statement fails: then nothing of it was written.
std::vector<bool> writeSessionTokensAtOnce(db::Pool& pool, const std::vector<const SessionTokenWrite*>& writes);

// Writes one token in the next batch: true when the row was written, false
// when it is gone. nullopt: the batch's statement failed and nothing of this
// write may have been done; the caller writes on its own to learn why. Two
// logins of one student go in separate batches, in the order they came.
std::optional<bool> writeSessionTokenBatched(db::Pool& pool, const SessionTokenWrite& write);

// The student row of a session token, as a statement read it.
struct SiswaSession {
    bool found = false;  // a student holds the token
    int id = 0;
    std::string status;
    // The session admits its student unless the account is blocked.
    bool admits() const { return found && status != "blocked"; }
};

// The session check of a token on its own (lookups of requests arriving
// together share one statement). nullopt: the database failed.
std::optional<SiswaSession> siswaSessionOf(db::Pool& pool, const std::string& token);
