/*
 * Computes how many questions a bank requires and how many a student has answered. The SQL is
 * assembled from two reusable fragments, requiredCountSQL and answeredCondition, so other queries
 * can embed the same rules. submissionCompleteness reads both figures in one statement.
 */
#include "exam/completeness.h"

#include <fmt/format.h>

#include "exam/answer_text.h"

namespace {

// The required count of the bank given by bankExpr, as a scalar subquery.
constexpr const char* kRequiredSQL = R"(
(WITH per_tipe AS (
    SELECT tipe_soal, COUNT(*) AS n FROM soal WHERE bank_id = {0} AND is_active = true GROUP BY tipe_soal
)
SELECT COALESCE(SUM(CASE t.tipe_soal
            WHEN 'pg' THEN LEAST(GREATEST(b.soal_pg, 0), t.n)
            WHEN 'pgk' THEN LEAST(GREATEST(b.soal_pgk, 0), t.n)
            WHEN 'essay' THEN LEAST(GREATEST(b.soal_essay, 0), t.n)
            WHEN 'isian' THEN LEAST(GREATEST(b.soal_isian, 0), t.n)
            WHEN 'matriks' THEN LEAST(GREATEST(b.soal_matriks, 0), t.n)
            WHEN 'menjodohkan' THEN LEAST(GREATEST(b.soal_menjodohkan, 0), t.n)
            WHEN 'benar' THEN t.n
            ELSE 0 END), 0)
 FROM per_tipe t CROSS JOIN bank_soal b WHERE b.id = {0}))";

}  // namespace

// A quota of 20 with 15 active questions counts 15, and a negative quota counts 0. The bank
// expression is inserted as SQL text in two places, so it must be a parameter or column, not user
// input.
std::string requiredCountSQL(std::string_view bankExpr) { return fmt::format(kRequiredSQL, bankExpr); }

namespace {

const std::string kRequiredCountSQL = "SELECT " + requiredCountSQL("$1") + " AS required";

// The 4 given to answeredCondition must match the position of unansweredTextsParam() in the query
// call.
const db::Statement kCompletenessSQL{"submission_completeness", "SELECT " + requiredCountSQL("$1") + R"( AS required,
    (SELECT COUNT(*) FROM jawaban_ujian j WHERE j.ujian_id = $2 AND j.siswa_id = $3 AND )" +
                                     answeredCondition("j", 4) + ") AS answered"};

}  // namespace

std::string answeredCondition(std::string_view alias, int n) {
    // {1} is the formatter's argument index, so n = 4 yields $4.
    return fmt::format("{0}.answer_text IS NOT NULL AND {0}.answer_text <> ALL (${1}::text[])", alias, n);
}

db::Param unansweredTextsParam() {
    static const db::Param texts = db::textArray({kUnansweredTexts.begin(), kUnansweredTexts.end()});
    return texts;
}

long long requiredSoalCount(db::Pool& pool, int bankID) {
    // The scalar SELECT always returns one row, so indexing [0] holds even for a missing bank.
    return pool.query(kRequiredCountSQL, bankID)[0]["required"].asInt64();
}

Completeness submissionCompleteness(db::Pool& pool, int bankID, int ujianID, int siswaID) {
    db::Result r = pool.query(kCompletenessSQL, bankID, ujianID, siswaID, unansweredTextsParam());
    return {r[0]["required"].asInt64(), r[0]["answered"].asInt64()};
}
