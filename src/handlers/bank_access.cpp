/*
 * Answers access checks on one bank with a single query each, and builds the same
 * owner-or-collaborator test as SQL text for embedding in larger queries.
 */
#include "handlers/bank_access.h"

#include <fmt/format.h>

#include "db/pool.h"

namespace {
constexpr const char* kBankOwnerSQL = "SELECT owner_id FROM bank_soal WHERE id = $1";
constexpr const char* kBankReachSQL =
    "SELECT EXISTS(SELECT 1 FROM bank_soal WHERE id = $1 AND (owner_id = $2 OR EXISTS "
    "(SELECT 1 FROM bank_soal_collaborators WHERE bank_soal_id = $1 AND user_id = $2)))";
}  // namespace

// Both arguments enter the SQL text as they stand, so pass a fixed alias; ("b", 2) yields
// b.owner_id = $2, and the caller binds the user id there.
std::string ownOrSharedBankCondition(std::string_view bankAlias, int paramNumber) {
    return fmt::format(
        "({0}.owner_id = ${1} OR EXISTS (SELECT 1 FROM bank_soal_collaborators bsc "
        "WHERE bsc.bank_soal_id = {0}.id AND bsc.user_id = ${1}))",
        bankAlias, paramNumber);
}

bool isBankOwner(db::Pool& pool, const std::string& bankID, int userID) {
    try {
        auto r = pool.query(kBankOwnerSQL, bankID);
        // No row means no such bank; NULL is tested first because an ownerless bank matches
        // nobody.
        return !r.empty() && !r[0][0].isNull() && r[0][0].asInt() == userID;
    } catch (const db::Error&) {
        return false;
    }
}

bool isBankOwnerOrCollaborator(db::Pool& pool, const std::string& bankID, int userID) {
    try {
        auto r = pool.query(kBankReachSQL, bankID, userID);
        return !r.empty() && r[0][0].asBool();
    } catch (const db::Error&) {
        return false;
    }
}
