// The students an operator with assigned groups works with: those whose group
// is one of the operator's groups ("allowedGroupIDs"); a student without a
// group is outside every group. Every other caller (an operator without
// groups, a guru, an admin) is not limited. Reads and writes of students use
// this one rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/param.h"

namespace web {
class Context;
}

// The caller's groups when it is limited to them, else nullptr.
const std::vector<int>* operatorGroups(const web::Context& c);

// The groups as an int[] parameter; NULL when the caller is not limited.
db::Param operatorGroupsParam(const web::Context& c);

// SQL condition on a student's group column, for an operatorGroupsParam value
// at parameter $n: "($n::int[] IS NULL OR <column> = ANY($n::int[]))".
std::string groupInScopeCondition(std::string_view groupColumn, int paramNumber);

// Whether a student's group (nullopt: no group) lies inside the caller's scope.
bool groupInScope(const web::Context& c, std::optional<long long> groupID);

// Whether the student row lies inside the caller's scope. A caller without a
// limit passes without a lookup; for a limited one a missing student and a
// failed lookup are outside.
bool siswaInScope(web::Context& c, long long siswaID);

// The answer to a single student write outside the scope, the same as the
// detail's for such a student: 404 {"error": "Siswa tidak ditemukan"}.
void refuseSiswaOutOfScope(web::Context& c);

// siswaInScope, answering the refusal itself when it is false.
bool checkSiswaInScope(web::Context& c, long long siswaID);
