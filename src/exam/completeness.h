// The completeness rule of a submission: how many questions a student of an
// exam must answer (as many as the draw shows) and which stored answers count
// as answered. The submission refuses an incomplete attempt by it; the live
// monitor shows the same two figures.
#pragma once

#include <string>
#include <string_view>

#include "db/pool.h"

// Per limited type the lesser of its quota (none when 0 or less) and its
// active questions, plus every active true/false question; 0 for a bank that
// is gone. Throws db::Error.
long long requiredSoalCount(db::Pool& pool, int bankID);
// The same count as a scalar SQL subquery of the bank id bankExpr (a
// parameter or a column), for reads that want it beside other figures.
std::string requiredCountSQL(std::string_view bankExpr);

// SQL condition on the answer row under the alias: its text is not one of the
// unanswered forms (a missing text is unanswered). Parameter $n must carry
// unansweredTextsParam().
std::string answeredCondition(std::string_view alias, int n);
db::Param unansweredTextsParam();

struct Completeness {
    long long required = 0;
    long long answered = 0;  // the student's answered rows of the exam, whatever question they belong to
};

// Both figures in one read. Throws db::Error.
Completeness submissionCompleteness(db::Pool& pool, int bankID, int ujianID, int siswaID);
