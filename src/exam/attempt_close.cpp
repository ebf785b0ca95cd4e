/*
 * Scores an exam attempt and closes it in one database round. finishAttempt obtains a ScoreReport
 * without writing it and passes it through closeScored to closeAttempt, whose single statement
 * locks the ongoing row, stores the per-answer results and sets the final status and score. The
 * two sweeps select overdue attempts and send each through finishAttempt, so an attempt closed
 * meanwhile by another request is not counted twice. writeScoreDetails stores the same per-answer
 * results inside a transaction that its caller owns and commits.
 */
#include "exam/attempt_close.h"

#include <string>
#include <vector>

#include "db/tx.h"
#include "exam/attempt_clock.h"

namespace {

// Builds the text of a PostgreSQL bool array: true, false becomes {t,f}, and an empty vector
// becomes {}.
std::string boolArray(const std::vector<bool>& v) {
    std::string s = "{";
    for (std::size_t i = 0; i < v.size(); ++i) s.append(i ? "," : "").append(v[i] ? "t" : "f");
    return s + "}";
}

}  // namespace

// Unlike the close statement, this one does not test the attempt's status, so the caller has to
// decide whether the results may be written.
constexpr const char* kWriteScoreDetailsSQL = R"(
UPDATE jawaban_ujian j
SET is_submitted = true, is_correct = d.is_correct, nilai = d.nilai
FROM unnest($3::int[], $4::bool[], $5::float8[]) AS d(soal_id, is_correct, nilai)
WHERE j.ujian_id = $1 AND j.siswa_id = $2 AND j.soal_id = d.soal_id)";

namespace {

// The per-answer results of the drawn non-essay questions with a row, as
// the three arrays of the detail statements.
struct ScoreDetails {
    // The three vectors stay index-aligned, because unnest pairs them by position: ids[i],
    // correct[i] and nilai[i] form one row.
    std::vector<int> ids;
    std::vector<bool> correct;
    std::vector<double> nilai;
    explicit ScoreDetails(const ScoreReport& report) {
        for (const SoalScore& s : report.soal) {
            // A question without an answer row has nothing to update, and an essay's result must
            // not overwrite what marking stored.
            if (!s.hasRow || s.tipe == "essay") continue;
            ids.push_back(s.soalID);
            correct.push_back(s.correct);
            nilai.push_back(s.nilai);
        }
    }
};

}  // namespace

void writeScoreDetails(db::Tx& tx, int ujianID, int siswaID, const ScoreReport& report) {
    ScoreDetails d(report);
    // With no ids the update would match no row, so the query is spared.
    if (d.ids.empty()) return;
    tx.query(kWriteScoreDetailsSQL, ujianID, siswaID, db::intArray(d.ids), boolArray(d.correct), db::doubleArray(d.nilai));
}

// Locks the ongoing attempt, writes the per-answer results and closes it, in
// one statement: nothing is written unless the lock found the row.
const db::Statement kCloseAttemptSQL{"close_attempt", R"(
WITH locked AS (
    SELECT id FROM peserta_ujian WHERE ujian_id = $1 AND siswa_id = $2 AND status = 'ongoing' FOR UPDATE
), details AS (
    UPDATE jawaban_ujian j
    SET is_submitted = true, is_correct = d.is_correct, nilai = d.nilai
    FROM unnest($3::int[], $4::bool[], $5::float8[]) AS d(soal_id, is_correct, nilai), locked
    WHERE j.ujian_id = $1 AND j.siswa_id = $2 AND j.soal_id = d.soal_id
), closed AS (
    UPDATE peserta_ujian p SET status = $7, submitted_at = NOW(), score = $6
    FROM locked WHERE p.id = locked.id
    RETURNING 1
)
SELECT (SELECT count(*) FROM locked) AS locked, (SELECT count(*) FROM closed) AS closed)"};

std::string_view attemptEndStatus(AttemptEnd end) { return end == AttemptEnd::Kicked ? "kicked" : "completed"; }

// The result names the step that failed. Each early return leaves before commit().
CloseResult closeAttempt(db::Pool& pool, int ujianID, int siswaID, const ScoreReport& report, AttemptEnd end) {
    std::optional<db::Tx> tx;
    try {
        // BEGIN travels with the close statement.
        tx.emplace(pool, db::Pool::Turn::InLine, db::Tx::Begin::WithFirstStatement);
    } catch (const db::Error&) {
        return CloseResult::BeginFailed;
    }
    try {
        ScoreDetails d(report);
        db::Result r = tx->query(kCloseAttemptSQL, ujianID, siswaID, db::intArray(d.ids), boolArray(d.correct),
                                 db::doubleArray(d.nilai), report.score, attemptEndStatus(end));
        // When no ongoing row was locked, both updates joined to it matched nothing, so this
        // return loses no work.
        if (r[0]["locked"].asInt() == 0) return CloseResult::NotOngoing;
        if (r[0]["closed"].asInt() != 1) return CloseResult::UpdateFailed;
    } catch (const db::BeginError&) {
        // Since BEGIN is sent with the first statement, a failed begin can surface here as well as
        // at the emplace. Handlers are tried in order, so this one stands before db::Error to keep
        // the two results apart.
        return CloseResult::BeginFailed;
    } catch (const db::Error&) {
        return CloseResult::UpdateFailed;
    }
    try {
        tx->commit();
    } catch (const db::Error&) {
        return CloseResult::CommitFailed;
    }
    return CloseResult::Closed;
}

namespace {

FinishResult closeScored(db::Pool& pool, int ujianID, int siswaID, const std::optional<ScoreReport>& report,
                         AttemptEnd end) {
    // The default result has scored false, so closed() is false and the sweeps do not count it.
    if (!report) return {};
    // The score is returned even when the close fails; callers must check closed() before treating
    // it as stored.
    return {true, closeAttempt(pool, ujianID, siswaID, *report, end), report->score};
}

}  // namespace

// Scored without per-answer writes: closeAttempt writes them with the close,
// in one statement.
FinishResult finishAttempt(db::Pool& pool, int ujianID, int siswaID, AttemptEnd end) {
    return closeScored(pool, ujianID, siswaID, calculateScoreInternal(pool, ujianID, siswaID, false), end);
}

FinishResult finishAttempt(db::Pool& pool, const ExamScoring& exam, int siswaID, AttemptEnd end) {
    return closeScored(pool, exam.ujianID, siswaID, scoreAttempt(pool, exam, siswaID, false), end);
}

// "Overdue" is one rule for both sweeps: the attempt's own time is over.
const std::string kExpiredOfUjianSQL = R"(
SELECT p.siswa_id FROM peserta_ujian p JOIN ujian u ON u.id = p.ujian_id
WHERE p.ujian_id = $1 AND p.status = 'ongoing'
  AND )" + attemptDeadline() + R"( < NOW()
ORDER BY p.id)";
// The comparison is strict: an attempt started at 10:00 with durasi 90 is selected once NOW() is
// past 11:30.
const std::string kExpiredOfSiswaSQL = R"(
SELECT p.ujian_id FROM peserta_ujian p JOIN ujian u ON u.id = p.ujian_id
WHERE p.siswa_id = $1 AND p.status = 'ongoing'
  AND )" + attemptDeadline() + R"( < NOW()
ORDER BY p.id)";

// The exam is read once for all its overdue attempts.
int autoFinishExpiredPeserta(db::Pool& pool, int ujianID) {
    db::Result r = pool.query(kExpiredOfUjianSQL, ujianID);
    if (r.empty()) return 0;
    auto exam = loadExamScoring(pool, ujianID);
    // Without the exam no attempt can be scored, so all of them stay ongoing for a later sweep.
    if (!exam) return 0;
    int closed = 0;
    for (db::Row row : r)
        if (finishAttempt(pool, *exam, row["siswa_id"].asInt()).closed()) ++closed;
    return closed;
}

// One student's overdue attempts may belong to different exams, so the exam is loaded anew for
// each attempt.
int autoFinishExpiredOfSiswa(db::Pool& pool, int siswaID) {
    int closed = 0;
    for (db::Row row : pool.query(kExpiredOfSiswaSQL, siswaID))
        if (finishAttempt(pool, row["ujian_id"].asInt(), siswaID).closed()) ++closed;
    return closed;
}
