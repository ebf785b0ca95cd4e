/*
 * Decides who owns a bank or may write to it. Owner and collaborator lookups treat a database
 * error as no access, and admins pass the write checks before any lookup. The check functions also
 * send the 403.
 */
#include "handlers/bank/bank_access.h"

#include <fmt/format.h>

#include "db/pool.h"
#include "handlers/schedule/exam_access.h"
#include "web/http.h"

namespace {
constexpr const char* kBankOwnerSQL = "SELECT owner_id FROM bank_soal WHERE id = $1";
constexpr const char* kSoalBankSQL = "SELECT bank_id::text FROM soal WHERE id = $1";
}  // namespace

std::string ownOrSharedBankCondition(std::string_view bankAlias, int paramNumber) {
    // Alias "b" with number 2 gives b.owner_id = $2, and the same $2 again in the collaborator
    // test.
    return fmt::format(
        "({0}.owner_id = ${1} OR EXISTS (SELECT 1 FROM bank_soal_collaborators bsc "
        "WHERE bsc.bank_soal_id = {0}.id AND bsc.user_id = ${1}))",
        bankAlias, paramNumber);
}

bool isBankOwner(db::Pool& pool, const std::string& bankID, int userID) {
    try {
        auto r = pool.query(kBankOwnerSQL, bankID);
        // A bank without an owner has no user as its owner.
        return !r.empty() && !r[0][0].isNull() && r[0][0].asInt() == userID;
    } catch (const db::Error&) {
        return false;
    }
}

bool isBankOwnerOrCollaborator(db::Pool& pool, const std::string& bankID, int userID) {
    // Built once. The number 2 must match the place of userID in the query call.
    static const std::string sql =
        "SELECT EXISTS(SELECT 1 FROM bank_soal b WHERE b.id = $1 AND " + ownOrSharedBankCondition("b", 2) + ")";
    try {
        auto r = pool.query(sql, bankID, userID);
        return !r.empty() && r[0][0].asBool();
    } catch (const db::Error&) {
        return false;
    }
}

bool mayWriteBank(web::Context& c, const std::string& bankID) {
    return isAdminCaller(c) || isBankOwnerOrCollaborator(*c.db, bankID, c.userID.value_or(0));
}

bool checkBankWrite(web::Context& c, const std::string& bankID) {
    if (mayWriteBank(c, bankID)) return true;
    c.error(403, "Akses ditolak");
    return false;
}

bool checkSoalBankWrite(web::Context& c, const std::string& soalID) {
    if (isAdminCaller(c)) return true;
    std::string bankID;
    try {
        auto r = c.db->query(kSoalBankSQL, soalID);
        if (!r.empty() && !r[0][0].isNull()) bankID = r[0][0].str();
    } catch (const db::Error&) {
    }
    // Empty for a missing question, a NULL bank or a failed lookup.
    if (bankID.empty()) {
        c.error(403, "Akses ditolak");
        return false;
    }
    return checkBankWrite(c, bankID);
}
