#include "exam/answer_save.h"

#include "db/pool.h"
#include "db/statement.h"
#include "exam/live_score.h"

namespace {

// The attempt and, in the same read, the question's type when it belongs to
// the exam's bank (active or not).
const db::Statement kSaveCheckSQL{"save_check", R"(
SELECT p.status, q.tipe_soal
FROM peserta_ujian p
JOIN ujian u ON u.id = p.ujian_id
LEFT JOIN soal q ON q.id = $3 AND q.bank_id = u.bank_id
WHERE p.ujian_id = $1 AND p.siswa_id = $2)"};

AnswerSaveCheck checkOf(const db::Result& r) {
    AnswerSaveCheck k;
    if (r.empty()) return k;
    k.attemptFound = true;
    k.status = r[0]["status"].str();
    k.soalFound = !r[0]["tipe_soal"].isNull();
    return k;
}

}  // namespace

AnswerSaveOutcome savedInBatch(db::Pool& pool, const AnswerSave& save, const AnswerSaveCheck& check) {
    AnswerSaveOutcome out;
    out.session = SiswaSession{check.sessionFound, check.siswaID, check.siswaStatus};
    out.check = check;
    if (check.saved) noteLiveScore(pool, save.ujianID, check.siswaID);
    return out;
}

AnswerSaveOutcome saveAnswerAlone(db::Pool& pool, const AnswerSave& save, std::optional<int> admitted) {
    AnswerSaveOutcome out;
    if (admitted) {
        out.session = SiswaSession{true, *admitted, ""};
    } else {
        out.session = siswaSessionOf(pool, save.sessionToken);
        if (!out.session || !out.session->admits()) return out;
    }
    AnswerSaveCheck k;
    try {
        k = saveAnswersAtOnce(pool, {&save})[0];
    } catch (const db::Error& e) {
        // The statement does not say which part failed: the check alone
        // tells a failed read (or a refusal) from a failed write.
        try {
            out.check = checkOf(pool.query(kSaveCheckSQL, save.ujianID, out.session->id, save.soalID));
        } catch (const db::Error&) {
            out.failure = AnswerSaveOutcome::Failure::CheckUnread;
            return out;
        }
        out.failure = AnswerSaveOutcome::Failure::WriteFailed;
        out.error = e.what();
        return out;
    }
    return savedInBatch(pool, save, k);
}
