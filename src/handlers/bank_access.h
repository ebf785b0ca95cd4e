// Who may reach a question bank: its owner, its collaborators and admins
// (isAdminCaller of exam_access.h tells admins apart; every other role is
// treated alike).
// Bank ids arrive as path text and go to the database as text, so an id the
// database cannot read fails the lookup (and counts as no access).
#pragma once

#include <string>
#include <string_view>

namespace db {
class Pool;
}

// SQL condition "the bank is the caller's own or shared with the caller",
// for a bank table alias and the parameter number holding the caller's id
// (used at both places): (b.owner_id = $n OR EXISTS (... collaborators ...)).
std::string ownOrSharedBankCondition(std::string_view bankAlias, int paramNumber);

// The bank exists and the user owns it. A failed lookup is false.
bool isBankOwner(db::Pool& pool, const std::string& bankID, int userID);
// The bank exists and the user owns it or is a collaborator. A failed lookup is false.
bool isBankOwnerOrCollaborator(db::Pool& pool, const std::string& bankID, int userID);
