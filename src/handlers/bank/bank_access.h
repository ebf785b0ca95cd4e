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
namespace web {
class Context;
}

// SQL condition "the bank is the caller's own or shared with the caller",
// for a bank table alias and the parameter number holding the caller's id
// (used at both places): (b.owner_id = $n OR EXISTS (... collaborators ...)).
std::string ownOrSharedBankCondition(std::string_view bankAlias, int paramNumber);

// The bank exists and the user owns it. A failed lookup is false.
bool isBankOwner(db::Pool& pool, const std::string& bankID, int userID);
// The bank exists and the user owns it or is a collaborator. A failed lookup is false.
bool isBankOwnerOrCollaborator(db::Pool& pool, const std::string& bankID, int userID);

// The rule of every write to a bank's questions and media: admins always,
// otherwise the bank's owner or a collaborator. A bank that does not exist is
// refused to a non-admin like a bank of someone else.
bool mayWriteBank(web::Context& c, const std::string& bankID);
// mayWriteBank, answering 403 {"error": "Akses ditolak"} itself when it is false.
bool checkBankWrite(web::Context& c, const std::string& bankID);
// checkBankWrite for the bank the question belongs to; a question that does
// not exist is refused to a non-admin.
bool checkSoalBankWrite(web::Context& c, const std::string& soalID);
