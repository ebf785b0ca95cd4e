#include "exam/attempt_start.h"

#include <memory>

#include "db/pool.h"
#include "db/statement.h"
#include "db/tx.h"
#include "util/batcher.h"

namespace {

constexpr std::size_t kMaxBatch = 256;
constexpr int kMaxInFlight = 4;  // batches running at once, each on its own connection

// The students of the batch, locked in id order: the starts of one student
// take turns, so "one ongoing attempt" holds and a double start resumes. NO
// KEY leaves the foreign-key checks of the students' answer saves unblocked.
const db::Statement kLockSiswaBatchSQL{"start_lock_siswa",
                                       "SELECT id FROM siswa WHERE id = ANY($1::int[]) ORDER BY id FOR NO KEY UPDATE"};

// Read after the locks are held (a statement of its own, so it sees every
// start that held them before): per student the other ongoing exam and the
// attempt of this exam, each looked up through its keys on its own
// (LATERAL, whatever the planner guesses of the arrays' length); where the
// student may start, a new attempt is made, or one assigned by staff is
// begun. One row per input row, in input order.
const db::Statement kStartBatchSQL{"start_attempts", R"(
WITH inp AS (
    SELECT * FROM unnest($1::int[], $2::int[], $3::bool[]) WITH ORDINALITY AS t(ujian_id, siswa_id, may_create, n)
), other AS (
    SELECT inp.n, o.title FROM inp CROSS JOIN LATERAL (
        SELECT u.title FROM peserta_ujian p JOIN ujian u ON u.id = p.ujian_id
        WHERE p.siswa_id = inp.siswa_id AND p.status = 'ongoing' AND p.ujian_id <> inp.ujian_id
        ORDER BY p.id LIMIT 1
    ) o
), cur AS (
    SELECT inp.n, c.id, c.status FROM inp CROSS JOIN LATERAL (
        SELECT id, status FROM peserta_ujian WHERE ujian_id = inp.ujian_id AND siswa_id = inp.siswa_id
    ) c
), todo AS (
    SELECT inp.ujian_id, inp.siswa_id, cur.id AS cur_id
    FROM inp LEFT JOIN cur ON cur.n = inp.n
    WHERE inp.may_create AND NOT EXISTS (SELECT 1 FROM other WHERE other.n = inp.n)
      AND (cur.id IS NULL OR cur.status = 'not_started' OR cur.status = '')
), ins AS (
    INSERT INTO peserta_ujian (ujian_id, siswa_id, status, started_at, created_at, submitted_at)
    SELECT ujian_id, siswa_id, 'ongoing', NOW(), NOW(), NOW() FROM todo WHERE cur_id IS NULL
    ORDER BY ujian_id, siswa_id
    ON CONFLICT (ujian_id, siswa_id) DO NOTHING
    RETURNING ujian_id, siswa_id, id
), upd AS (
    UPDATE peserta_ujian p SET status = 'ongoing', started_at = NOW()
    WHERE p.id = ANY (ARRAY(SELECT cur_id FROM todo WHERE cur_id IS NOT NULL))
    RETURNING p.id
)
SELECT inp.n, other.title AS other_title, cur.id AS cur_id, cur.status AS cur_status,
       COALESCE(ins.id, upd.id) AS started_id
FROM inp
LEFT JOIN other ON other.n = inp.n
LEFT JOIN cur ON cur.n = inp.n
LEFT JOIN ins ON ins.ujian_id = inp.ujian_id AND ins.siswa_id = inp.siswa_id
LEFT JOIN upd ON upd.id = cur.id
ORDER BY inp.n)"};

}  // namespace

std::vector<AttemptStartFound> startAttemptsAtOnce(db::Pool& pool, const std::vector<const AttemptStart*>& starts) {
    std::vector<int> ujian, siswa;
    std::vector<std::string> mayCreate;
    for (const AttemptStart* s : starts) {
        ujian.push_back(s->ujianID);
        siswa.push_back(s->siswaID);
        mayCreate.push_back(s->mayCreate ? "t" : "f");
    }
    // The students of a batch wait on it together: it goes before single requests.
    db::Tx tx(pool, db::Pool::Turn::Ahead, db::Tx::Begin::WithFirstStatement);
    tx.exec(kLockSiswaBatchSQL, {db::intArray(siswa)});
    db::Result r = tx.exec(kStartBatchSQL, {db::intArray(ujian), db::intArray(siswa), db::textArray(mayCreate)});
    tx.commit();
    return db::rowPerInput<AttemptStartFound>(r, starts.size(), "attempt start", [](const db::Row& row, AttemptStartFound& f) {
        f.otherOngoing = row["other_title"].optStr();
        f.attemptID = row["cur_id"].asInt64();
        f.status = row["cur_status"].str();
        f.startedID = row["started_id"].asInt64();
    });
}

std::optional<AttemptStartFound> startAttemptBatched(db::Pool& pool, const AttemptStart& start) {
    return util::batcherOf<AttemptStart, AttemptStartFound>(
               pool, [&pool](const std::vector<const AttemptStart*>& starts) { return startAttemptsAtOnce(pool, starts); },
               [](const AttemptStart& s) { return static_cast<long long>(s.siswaID); }, kMaxBatch, kMaxInFlight)
        .submit(start);
}
