/*
 * Turns the caller's allowed groups into one rule with two forms: groupInScope tests it in memory,
 * groupInScopeCondition with operatorGroupsParam tests it in SQL. The groups come from
 * operatorGroups, so an absent and an empty list alike mean no limit. siswaInScope applies the SQL
 * form to one student row, and checkSiswaInScope adds the 404.
 */
#include "handlers/operator_scope.h"

#include <algorithm>

#include <fmt/format.h>

#include "db/pool.h"
#include "web/http.h"

const std::vector<int>* operatorGroups(const web::Context& c) {
    return c.allowedGroupIDs && !c.allowedGroupIDs->empty() ? &*c.allowedGroupIDs : nullptr;
}

db::Param operatorGroupsParam(const web::Context& c) {
    const auto* groups = operatorGroups(c);
    return groups ? db::intArray(*groups) : db::Param();
}

std::string groupInScopeCondition(std::string_view groupColumn, int n) {
    return fmt::format("(${0}::int[] IS NULL OR {1} = ANY(${0}::int[]))", n, groupColumn);
}

bool groupInScope(const web::Context& c, std::optional<long long> groupID) {
    const auto* groups = operatorGroups(c);
    if (!groups) return true;
    // No group fails here, just as group_id = ANY(...) yields NULL in SQL and selects nothing.
    return groupID && std::find(groups->begin(), groups->end(), *groupID) != groups->end();
}

bool siswaInScope(web::Context& c, long long siswaID) {
    if (!operatorGroups(c)) return true;
    static const std::string sql = "SELECT 1 FROM siswa WHERE id = $1 AND " + groupInScopeCondition("group_id", 2);
    try {
        return !c.db->query(sql, siswaID, operatorGroupsParam(c)).empty();
    } catch (const db::Error&) {
        return false;
    }
}

void refuseSiswaOutOfScope(web::Context& c) { c.error(404, "Siswa tidak ditemukan"); }

bool checkSiswaInScope(web::Context& c, long long siswaID) {
    if (siswaInScope(c, siswaID)) return true;
    refuseSiswaOutOfScope(c);
    return false;
}
