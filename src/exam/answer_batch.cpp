#include "exam/answer_batch.h"

#include <functional>
#include <memory>
#include <vector>

#include "db/pool.h"
#include "db/statement.h"
#include "exam/answer_text.h"
#include "util/batcher.h"

namespace {

constexpr std::size_t kMaxBatch = 256;
// Batches running at once, each on its own connection and thread. Two keep saves going
// while one batch waits on a lock; more only split the saves into more
// commits (measured: 2 served a saturating load as fast as 4 with two thirds
// of the database time).
constexpr int kMaxInFlight = 2;

// The session check, the checks and the upsert of a save, for every row of
// the arrays at once (each row's student, attempt and question looked up
// through their keys on their own, LATERAL, whatever the planner guesses of
// the arrays' length): a row is written only when its token is held by a
// student who is not blocked, the attempt is "ongoing" and the question in
// the exam's bank, with the text shaped for the question's type ($5 for the
// types of $6, $4 otherwise). Rows are written in key order; the reply has
// one row per input row, in input order.
const db::Statement kSaveBatchSQL{"save_jawaban_batch", R"(
WITH inp AS (
    SELECT * FROM unnest($1::text[], $2::int[], $3::int[], $4::text[], $5::text[])
        WITH ORDINALITY AS t(token, ujian_id, soal_id, as_is, as_list, n)
), sess AS (
    SELECT inp.*, s.id AS siswa_id, s.status AS siswa_status
    FROM inp
    LEFT JOIN LATERAL (SELECT id, status FROM siswa WHERE session_token = inp.token LIMIT 1) s ON true
), chk AS (
    SELECT sess.*, a.status, COALESCE(a.found, false) AS found, q.tipe_soal
    FROM sess
    LEFT JOIN LATERAL (
        SELECT p.status, u.bank_id, true AS found
        FROM peserta_ujian p JOIN ujian u ON u.id = p.ujian_id
        WHERE p.ujian_id = sess.ujian_id AND p.siswa_id = sess.siswa_id
    ) a ON sess.siswa_status IS DISTINCT FROM 'blocked'
    LEFT JOIN LATERAL (SELECT tipe_soal FROM soal WHERE id = sess.soal_id AND bank_id = a.bank_id) q ON true
), saved AS (
    INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text, submitted_at, updated_at)
    SELECT ujian_id, siswa_id, soal_id, CASE WHEN tipe_soal = ANY($6::text[]) THEN as_list ELSE as_is END, NOW(), NOW()
    FROM chk WHERE found AND status = 'ongoing' AND tipe_soal IS NOT NULL
    ORDER BY ujian_id, siswa_id, soal_id
    ON CONFLICT (ujian_id, siswa_id, soal_id)
    DO UPDATE SET answer_text = EXCLUDED.answer_text, submitted_at = NOW(), updated_at = NOW()
    RETURNING ujian_id, siswa_id
)
SELECT chk.n, chk.siswa_id IS NOT NULL AS session_found, COALESCE(chk.siswa_id, 0) AS siswa_id,
       COALESCE(chk.siswa_status, '') AS siswa_status, chk.found, chk.status, chk.tipe_soal IS NOT NULL AS soal_found,
       EXISTS (SELECT 1 FROM saved s WHERE s.ujian_id = chk.ujian_id AND s.siswa_id = chk.siswa_id) AS saved
FROM chk ORDER BY chk.n)"};

}  // namespace

std::vector<AnswerSaveCheck> saveAnswersAtOnce(db::Pool& pool, const std::vector<const AnswerSave*>& saves) {
    std::vector<int> ujian, soal;
    std::vector<std::string> tokens, asIs, asList;
    for (const AnswerSave* s : saves) {
        tokens.push_back(s->sessionToken);
        ujian.push_back(s->ujianID);
        soal.push_back(s->soalID);
        asIs.push_back(s->asIs);
        asList.push_back(s->asList);
    }
    static const db::Param tipes = db::textArray({kListShapedTipes.begin(), kListShapedTipes.end()});
    // The saves of a batch wait on it together: it goes before single requests.
    db::Lease conn = pool.acquire(db::Pool::Turn::Ahead);
    db::Result r = conn->exec(kSaveBatchSQL, {db::textArray(tokens), db::intArray(ujian), db::intArray(soal),
                                              db::textArray(asIs), db::textArray(asList), tipes});
    return db::rowPerInput<AnswerSaveCheck>(r, saves.size(), "answer save", [](const db::Row& row, AnswerSaveCheck& out) {
        out.sessionFound = row["session_found"].asBool();
        out.siswaID = row["siswa_id"].asInt();
        out.siswaStatus = row["siswa_status"].str();
        out.attemptFound = row["found"].asBool();
        out.status = row["status"].str();
        out.soalFound = row["soal_found"].asBool();
        out.saved = row["saved"].asBool();
    });
}

void saveAnswerInBatch(db::Pool& pool, AnswerSave save, std::function<void(std::optional<AnswerSaveCheck>)> done) {
    using Runner = util::BatchRunner<AnswerSave, AnswerSaveCheck>;
    util::onePer<Runner>(static_cast<const db::Pool*>(&pool), [&pool] {
        return std::make_unique<Runner>(
            [&pool](const std::vector<const AnswerSave*>& saves) { return saveAnswersAtOnce(pool, saves); },
            // One token is one student: a batch holds one save per student.
            [](const AnswerSave& s) { return static_cast<long long>(std::hash<std::string>{}(s.sessionToken)); },
            kMaxBatch, kMaxInFlight);
    }).post(std::move(save), std::move(done));
}
