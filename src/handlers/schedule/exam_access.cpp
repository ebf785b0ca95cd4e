/*
 * Decides whether a caller can reach an exam or owns it, with at most one query per question. The
 * Context overloads take the pool, user id and admin role from the request and hand them to the
 * Pool overloads, where a database error becomes false. Reach for non-admins rests on
 * examReachCondition.
 */
#include "handlers/schedule/exam_access.h"

#include <fmt/format.h>

#include "db/pool.h"
#include "web/http.h"

bool isAdminCaller(const web::Context& c) { return c.userRole == "admin"; }

std::string examReachCondition(std::string_view alias, int n) {
    return fmt::format(
        "({0}.created_by = ${1} OR EXISTS (SELECT 1 FROM jadwal_collaborators jc_reach "
        "WHERE jc_reach.jadwal_id = {0}.id AND jc_reach.user_id = ${1}))",
        alias, n);
}

bool examInReach(db::Pool& pool, int ujianID, int userID, bool admin) {
    try {
        if (admin) return !pool.query("SELECT 1 FROM ujian WHERE id = $1", ujianID).empty();
        // Built once, on the first non-admin call. $1 is the exam, so the caller's id takes $2.
        static const std::string sql = "SELECT 1 FROM ujian u WHERE u.id = $1 AND " + examReachCondition("u", 2);
        return !pool.query(sql, ujianID, userID).empty();
    } catch (const db::Error&) {
        return false;
    }
}

bool examInReach(web::Context& c, int ujianID) {
    // A request without a user id is looked up as user 0.
    return examInReach(*c.db, ujianID, c.userID.value_or(0), isAdminCaller(c));
}

bool examIsOwn(db::Pool& pool, int ujianID, int userID, bool admin) {
    if (admin) return true;
    try {
        auto r = pool.query("SELECT created_by FROM ujian WHERE id = $1", ujianID);
        return !r.empty() && r[0][0].asInt() == userID;
    } catch (const db::Error&) {
        return false;
    }
}

bool examIsOwn(web::Context& c, int ujianID) {
    return examIsOwn(*c.db, ujianID, c.userID.value_or(0), isAdminCaller(c));
}
