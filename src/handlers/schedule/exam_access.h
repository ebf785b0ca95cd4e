// Who may work with an exam. An exam is within a caller's reach when the
// caller is an admin, its creator (ujian.created_by) or one of its co-owners
// (jadwal_collaborators); it is the caller's own when the caller is an admin
// or its creator. Every role other than "admin" is treated alike.
#pragma once

#include <string>
#include <string_view>

namespace db {
class Pool;
}
namespace web {
class Context;
}

bool isAdminCaller(const web::Context& c);

// SQL condition for a non-admin caller whose id is parameter $n, on the exam
// table under the given alias, e.g. examReachCondition("u", 1) →
// "(u.created_by = $1 OR EXISTS (SELECT 1 FROM jadwal_collaborators ... = $1))".
std::string examReachCondition(std::string_view alias, int paramNumber);

// One statement: the exam exists and is within the caller's reach. A missing
// exam, one out of reach and a failed lookup all give false.
bool examInReach(db::Pool& pool, int ujianID, int userID, bool admin);
bool examInReach(web::Context& c, int ujianID);

// Admins pass without a lookup; others when created_by is their id. A missing
// exam or a failed lookup gives false.
bool examIsOwn(db::Pool& pool, int ujianID, int userID, bool admin);
bool examIsOwn(web::Context& c, int ujianID);
