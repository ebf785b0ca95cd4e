#include "exam/answer_batch.h"

#include <memory>
#include <vector>

#include "db/pool.h"
#include "db/statement.h"
#include "exam/answer_text.h"
#include "util/batcher.h"

namespace {

constexpr std::size_t kMaxBatch = 256;
// Batches running at once, each on its own connection. Two keep saves going
// while one batch waits on a lock; more only split the saves into more
// commits (measured: 2 served a saturating load as fast as 4 with two thirds
// of the database time).
constexpr int kMaxInFlight = 2;

// The checks and the upsert of a save, for every row of the arrays at once
// (each row's attempt and question looked up through their keys on their
// own, LATERAL, whatever the planner guesses of the arrays' length):
// a row is written only when its attempt is "ongoing" and its question in
// the exam's bank, with the text shaped for the question's type ($5 for the
// types of $6, $4 otherwise). Rows are written in key order; the reply has
// one row per input row, in input order.
const db::Statement kSaveBatchSQL{"save_jawaban_batch", R"(
WITH inp AS (
    SELECT * FROM unnest($1::int[], $2::int[], $3::int[], $4::text[], $5::text[])
        WITH ORDINALITY AS t(ujian_id, siswa_id, soal_id, as_is, as_list, n)
), chk AS (
    SELECT inp.*, a.status, COALESCE(a.found, false) AS found, q.tipe_soal
    FROM inp
    LEFT JOIN LATERAL (
        SELECT p.status, u.bank_id, true AS found
        FROM peserta_ujian p JOIN ujian u ON u.id = p.ujian_id
        WHERE p.ujian_id = inp.ujian_id AND p.siswa_id = inp.siswa_id
    ) a ON true
    LEFT JOIN LATERAL (SELECT tipe_soal FROM soal WHERE id = inp.soal_id AND bank_id = a.bank_id) q ON true
), saved AS (
    INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text, submitted_at, updated_at)
    SELECT ujian_id, siswa_id, soal_id, CASE WHEN tipe_soal = ANY($6::text[]) THEN as_list ELSE as_is END, NOW(), NOW()
    FROM chk WHERE found AND status = 'ongoing' AND tipe_soal IS NOT NULL
    ORDER BY ujian_id, siswa_id, soal_id
    ON CONFLICT (ujian_id, siswa_id, soal_id)
    DO UPDATE SET answer_text = EXCLUDED.answer_text, submitted_at = NOW(), updated_at = NOW()
    RETURNING ujian_id, siswa_id
)
SELECT chk.n, chk.found, chk.status, chk.tipe_soal IS NOT NULL AS soal_found,
       EXISTS (SELECT 1 FROM saved s WHERE s.ujian_id = chk.ujian_id AND s.siswa_id = chk.siswa_id) AS saved
FROM chk ORDER BY chk.n)"};

}  // namespace

std::vector<AnswerSaveCheck> saveAnswersAtOnce(db::Pool& pool, const std::vector<const AnswerSave*>& saves) {
    std::vector<int> ujian, siswa, soal;
    std::vector<std::string> asIs, asList;
    for (const AnswerSave* s : saves) {
        ujian.push_back(s->ujianID);
        siswa.push_back(s->siswaID);
        soal.push_back(s->soalID);
        asIs.push_back(s->asIs);
        asList.push_back(s->asList);
    }
    static const db::Param tipes = db::textArray({kListShapedTipes.begin(), kListShapedTipes.end()});
    // The saves of a batch wait on it together: it goes before single requests.
    db::Lease conn = pool.acquire(db::Pool::Turn::Ahead);
    db::Result r = conn->exec(kSaveBatchSQL, {db::intArray(ujian), db::intArray(siswa), db::intArray(soal),
                                              db::textArray(asIs), db::textArray(asList), tipes});
    return db::rowPerInput<AnswerSaveCheck>(r, saves.size(), "answer save", [](const db::Row& row, AnswerSaveCheck& out) {
        out.attemptFound = row["found"].asBool();
        out.status = row["status"].str();
        out.soalFound = row["soal_found"].asBool();
        out.saved = row["saved"].asBool();
    });
}

std::optional<AnswerSaveCheck> saveAnswerBatched(db::Pool& pool, const AnswerSave& save) {
    return util::batcherOf<AnswerSave, AnswerSaveCheck>(
               pool, [&pool](const std::vector<const AnswerSave*>& saves) { return saveAnswersAtOnce(pool, saves); },
               [](const AnswerSave& s) { return static_cast<long long>(s.siswaID); }, kMaxBatch, kMaxInFlight)
        .submit(save);
}
