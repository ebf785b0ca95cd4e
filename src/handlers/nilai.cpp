// Answer and score lists, re-scoring, the answer and score workbooks, and the
// difficulty-weighted and right/wrong/empty scores; the table is called by
// RegisterExamRoutes in its /api/admin group. Every per-exam read and write
// here applies the exam reach: an exam out of reach reads like an exam
// without rows and is never swept or scored.
#include <optional>
#include <string>
#include <vector>

#include "config/console.h"
#include "db/tx.h"
#include "config/timezone.h"
#include "handlers/answer_text.h"
#include "handlers/attempt_close.h"
#include "handlers/exam_access.h"
#include "handlers/placeholder.h"
#include "handlers/privilege.h"
#include "handlers/reply_fields.h"
#include "handlers/routes.h"
#include "handlers/score_engine.h"
#include "web/bind.h"
#include "web/http.h"

// Answers the exam, answer and score lists and scores attempts again on request. The two list
// handlers each have two modes: without ujian_id they return the exams the caller can reach, with
// it the rows of that one exam. The re-scoring handlers check the page privilege first and the
// exam reach second, then load the exam's scoring data once and go through rescoreAttempt for each
// attempt. Database rows are copied into small records, which the toJson overloads turn into reply
// objects. The handlers share no state in memory, only the database.
void getJawabanList(web::Context& c);
void exportJawaban(web::Context& c);
void getNilaiList(web::Context& c);
void regenerateNilai(web::Context& c);
void regenerateNilaiAll(web::Context& c);
void calculateIRTScores(web::Context& c);
void exportNilai(web::Context& c);
void getBSKConfig(web::Context& c);
void calculateBSK(web::Context& c);

// The lists take the exam from the query string as ujian_id, while the re-scoring paths carry it
// as ujianId. The path names must stay equal to the strings given to paramInt in regenerateNilai
// and regenerateNilaiAll.
void RegisterNilaiRoutes(web::Group& g) {
    g.get("/jawaban", getJawabanList);
    g.get("/jawaban/export", exportJawaban);
    g.get("/nilai", getNilaiList);
    g.post("/nilai/regenerate/:ujianId/:siswaId", regenerateNilai);
    g.post("/nilai/regenerate-all/:ujianId", regenerateNilaiAll);
    g.post("/nilai/calculate-irt/:ujianId", calculateIRTScores);
    g.get("/nilai/export", exportNilai);
    g.get("/ujian/:id/bsk-config", getBSKConfig);
    g.post("/ujian/:id/calculate-bsk", calculateBSK);
}

namespace {

// Page key that both re-scoring handlers pass to checkPagePrivilege. The list handlers do not
// check it and restrict the caller by exam reach alone.
constexpr const char* kNilaiPage = "/admin/nilai";


// A stored JSON column decoded for the reply; null when empty or unreadable.
web::Json decodedColumn(const db::Field& f) {
    if (f.isNull()) return nullptr;
    return web::Json(decodeStoredJson(f.view()));
}

// Records of the replies. Times are database text until written.
struct UjianSummary {
    int id = 0;
    std::string title, sesi, startTime;
    // Counted over one join, so completed is a subset of totalPeserta: with 30 attempts of which
    // 12 are completed, the values are 30 and 12.
    long long totalPeserta = 0, completed = 0;
};

// The start time is converted only here, so the record must hold the text as the database gave it;
// converting it earlier would run the conversion twice.
web::Json toJson(const UjianSummary& u) {
    return web::Json{{"id", u.id},
                     {"title", u.title},
                     {"sesi", u.sesi},
                     {"start_time", config::rfc3339WallClock(u.startTime)},
                     {"total_peserta", u.totalPeserta},
                     {"completed", u.completed}};
}

// Figures over the exam's completed attempts.
struct NilaiUjianSummary {
    int id = 0;
    std::string title, sesi, startTime;
    long long total = 0;
    // All three are 0 when the exam has no completed attempt with a score, because the query
    // replaces the null aggregate. A 0 here therefore does not prove that somebody scored 0; total
    // helps to tell the cases apart.
    double avgScore = 0, maxScore = 0, minScore = 0;
};

web::Json toJson(const NilaiUjianSummary& u) {
    return web::Json{{"id", u.id},
                     {"title", u.title},
                     {"sesi", u.sesi},
                     {"start_time", config::rfc3339WallClock(u.startTime)},
                     {"total", u.total},
                     {"avg_score", u.avgScore},
                     {"max_score", u.maxScore},
                     {"min_score", u.minScore}};
}

// One answer joined with its question and its student. The optional members keep a database null
// apart from a real value: an empty isCorrect means not judged yet, while false means judged
// wrong, and the reply keeps that difference as null against false.
struct JawabanItem {
    long long id = 0;
    int siswaID = 0, soalID = 0;
    std::optional<std::string> answerText;  // as stored
    std::optional<bool> isCorrect;
    std::optional<double> nilai;
    bool isSubmitted = false;
    std::string tipeSoal, pertanyaan;
    web::Json opsi, kunciJawaban;  // decoded; null when empty or unreadable
    std::optional<double> bobot;
    std::string nis, nama;
};

web::Json toJson(const JawabanItem& j) {
    return web::Json{{"id", j.id},
                     {"siswa_id", j.siswaID},
                     {"soal_id", j.soalID},
                     {"answer_text", nullable(j.answerText)},
                     {"is_correct", nullable(j.isCorrect)},
                     {"nilai", nullable(j.nilai)},
                     {"is_submitted", j.isSubmitted},
                     {"tipe_soal", j.tipeSoal},
                     {"pertanyaan", j.pertanyaan},
                     {"opsi", j.opsi},
                     {"kunci_jawaban", j.kunciJawaban},
                     {"bobot", nullable(j.bobot)},
                     {"nis", j.nis},
                     {"nama", j.nama}};
}

// One attempt with its student. The three scores are stored independently and each can be empty,
// but ranking is derived from score alone, so a change of scoreIRT or scoreBSK does not move
// anybody in the list.
struct NilaiItem {
    int id = 0, siswaID = 0;
    std::string status;
    std::optional<double> score, scoreIRT, scoreBSK;
    std::optional<std::string> startedAt, submittedAt;
    std::string nis, nama, groupNama;
    long long ranking = 0;
};

web::Json toJson(const NilaiItem& n) {
    return web::Json{{"id", n.id},
                     {"siswa_id", n.siswaID},
                     {"status", n.status},
                     {"score", nullable(n.score)},
                     {"score_irt", nullable(n.scoreIRT)},
                     {"score_bsk", nullable(n.scoreBSK)},
                     {"started_at", wallClockOrNull(n.startedAt)},
                     {"submitted_at", wallClockOrNull(n.submittedAt)},
                     {"nis", n.nis},
                     {"nama", n.nama},
                     {"group_nama", n.groupNama},
                     {"ranking", n.ranking}};
}

// The exam lists: every exam for an admin, the caller's own and shared ones
// otherwise (caller id in $1).
std::string inReachWhere(const web::Context& c) {
    // The number 1 is the placeholder that queryExamList fills with the caller's id, so the two
    // functions must take the same admin branch. The text starts with a space because it is
    // appended directly to a select that ends in its join condition.
    return isAdminCaller(c) ? "" : " WHERE " + examReachCondition("u", 1);
}
// An admin's text holds no placeholder, so no parameter may be bound in that branch. A caller
// without a user id is looked up as id 0.
db::Result queryExamList(web::Context& c, const std::string& sql) {
    return isAdminCaller(c) ? c.db->query(sql) : c.db->query(sql, c.userID.value_or(0));
}

}  // namespace

// ---------------------------------------------------------------------------
// Answer view

constexpr const char* kUjianSummarySelectSQL = R"(
SELECT u.id, u.title, COALESCE(u.sesi, '') AS sesi, u.start_time,
       COUNT(p.id) AS total_peserta, COUNT(p.id) FILTER (WHERE p.status = 'completed') AS completed
FROM ujian u LEFT JOIN peserta_ujian p ON p.ujian_id = u.id)";
// Shared by the answer and score exam lists. Grouping by the primary key alone is enough for
// PostgreSQL to allow the other exam columns in the select, and the id as second sort key keeps
// exams with the same start time in a stable order.
constexpr const char* kExamListOrderSQL = " GROUP BY u.id ORDER BY u.start_time DESC, u.id DESC";

// "benar"/"salah" keep judged answers of that verdict ($3); unjudged ones
// fall out of both.
constexpr const char* kJawabanItemsSQL = R"(
SELECT j.id, j.siswa_id, j.soal_id, j.answer_text, j.is_correct, j.nilai, j.is_submitted, q.tipe_soal,
       q.pertanyaan, q.opsi::text AS opsi, q.kunci_jawaban::text AS kunci_jawaban, q.bobot::float8 AS bobot,
       s.siswa_id AS nis, s.nama
FROM jawaban_ujian j
JOIN soal q ON q.id = j.soal_id
JOIN siswa s ON s.id = j.siswa_id
WHERE j.ujian_id = $1 AND ($2::int IS NULL OR j.siswa_id = $2) AND ($3::bool IS NULL OR j.is_correct = $3)
ORDER BY s.nama, j.soal_id, j.id)";

// An empty ujian_id selects the exam list, otherwise the answers of that exam are listed. The mode
// field in the reply tells the client which of the two record shapes it received.
void getJawabanList(web::Context& c) {
    const std::string ujianText = c.req.query("ujian_id");
    if (ujianText.empty()) {
        db::Result r;
        try {
            r = queryExamList(c, kUjianSummarySelectSQL + inReachWhere(c) + kExamListOrderSQL);
        } catch (const db::Error&) {
            c.error(500, "Gagal memuat data");
            return;
        }
        // Starting from an explicit array makes a result without rows go out as [] and not as
        // null.
        web::Json data = web::Json::array();
        for (db::Row row : r) {
            UjianSummary u;
            u.id = row["id"].asInt();
            u.title = row["title"].str();
            u.sesi = row["sesi"].str();
            u.startTime = row["start_time"].str();
            u.totalPeserta = row["total_peserta"].asInt64();
            u.completed = row["completed"].asInt64();
            data.push_back(toJson(u));
        }
        c.json(200, web::Json{{"data", std::move(data)}, {"mode", "ujian_list"}});
        return;
    }

    const int ujianID = web::toIntOrZero(ujianText);
    web::Json data = web::Json::array();
    // Tested before the other filters are read or any answer is queried. An exam out of reach gets
    // status 200 and the same shape as an exam without answers, so the reply does not reveal
    // whether it exists.
    if (!examInReach(c, ujianID)) {
        c.json(200, web::Json{{"data", std::move(data)}, {"mode", "jawaban_list"}});
        return;
    }
    const std::string siswaText = c.req.query("siswa_id");
    // An absent siswa_id is bound as a database null, which switches the filter off in the query.
    // A given one always filters, so the empty text has to be separated here before it is
    // converted to a number.
    const std::optional<int> siswaID =
        siswaText.empty() ? std::nullopt : std::optional<int>(web::toIntOrZero(siswaText));
    const std::string status = c.req.query("status");
    // Three outcomes: "benar" binds true, "salah" binds false, and other text, including none,
    // binds null and keeps all answers. With 5 right, 3 wrong and 2 unjudged answers the lists
    // hold 5, 3 and 10 rows.
    const std::optional<bool> verdict =
        status == "benar" ? std::optional<bool>(true) : status == "salah" ? std::optional<bool>(false) : std::nullopt;

    db::Result r;
    try {
        r = c.db->query(kJawabanItemsSQL, ujianID, siswaID, verdict);
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat jawaban");
        return;
    }
    for (db::Row row : r) {
        JawabanItem j;
        j.id = row["id"].asInt64();
        j.siswaID = row["siswa_id"].asInt();
        j.soalID = row["soal_id"].asInt();
        j.answerText = row["answer_text"].optStr();
        j.isCorrect = row["is_correct"].optBool();
        j.nilai = row["nilai"].optDouble();
        j.isSubmitted = row["is_submitted"].asBool();
        j.tipeSoal = row["tipe_soal"].str();
        j.pertanyaan = row["pertanyaan"].str();
        // The query casts both JSON columns to text, so they are decoded here into real JSON
        // values; putting the text into the reply unchanged would send a quoted string to the
        // client.
        j.opsi = decodedColumn(row["opsi"]);
        j.kunciJawaban = decodedColumn(row["kunci_jawaban"]);
        j.bobot = row["bobot"].optDouble();
        j.nis = row["nis"].str();
        j.nama = row["nama"].str();
        data.push_back(toJson(j));
    }
    c.json(200, web::Json{{"data", std::move(data)}, {"mode", "jawaban_list"}});
}

void exportJawaban(web::Context& c) { notYet(c); }

// ---------------------------------------------------------------------------
// Score view

constexpr const char* kNilaiSummarySelectSQL = R"(
SELECT u.id, u.title, COALESCE(u.sesi, '') AS sesi, u.start_time, COUNT(p.id) AS total,
       COALESCE(AVG(p.score), 0)::float8 AS avg_score, COALESCE(MAX(p.score), 0)::float8 AS max_score,
       COALESCE(MIN(p.score), 0)::float8 AS min_score
FROM ujian u LEFT JOIN peserta_ujian p ON p.ujian_id = u.id AND p.status = 'completed')";

// Competition ranking with the empty scores after every filled one, where
// they share the rank after the last scored row.
constexpr const char* kNilaiItemsSQL = R"(
SELECT p.id, p.siswa_id, p.status, p.score, p.score_irt, p.score_bsk, p.started_at, p.submitted_at,
       s.siswa_id AS nis, s.nama, COALESCE(g.nama, '-') AS group_nama,
       RANK() OVER (ORDER BY p.score DESC NULLS LAST) AS ranking
FROM peserta_ujian p
JOIN siswa s ON s.id = p.siswa_id
LEFT JOIN groups g ON g.id = s.group_id
WHERE p.ujian_id = $1
ORDER BY p.score DESC NULLS LAST, s.nama, p.id)";

// An aggregate without grouping returns exactly one row, even for an exam without attempts, so the
// caller can read row 0 without a check. AVG, MAX and MIN skip empty scores but COUNT(*) does not:
// completed attempts with 80, 60 and an empty score give avg 70, min 60 and total 3.
constexpr const char* kNilaiStatsSQL = R"(
SELECT COALESCE(AVG(score), 0)::float8 AS avg, COALESCE(MAX(score), 0)::float8 AS max,
       COALESCE(MIN(score), 0)::float8 AS min, COUNT(*) AS total
FROM peserta_ujian WHERE ujian_id = $1 AND status = 'completed')";
constexpr const char* kAnulirCountSQL = "SELECT COUNT(*) FROM soal_anulir WHERE ujian_id = $1";

// Same two modes as getJawabanList. For a single exam the order is reach check, sweep, list,
// figures, so that the rows and the figures are both read after the sweep has changed what it can.
void getNilaiList(web::Context& c) {
    const std::string ujianText = c.req.query("ujian_id");
    if (ujianText.empty()) {
        db::Result r;
        try {
            // The select tests the completed status in its join condition and not in a WHERE. That
            // keeps exams without a completed attempt in the list with zeros, and leaves room for
            // the WHERE that inReachWhere may append.
            r = queryExamList(c, kNilaiSummarySelectSQL + inReachWhere(c) + kExamListOrderSQL);
        } catch (const db::Error& e) {
            config::printError("Error in getNilaiList query 1 (ujian list):", e.what());
            c.error(500, "Gagal memuat data");
            return;
        }
        web::Json data = web::Json::array();
        for (db::Row row : r) {
            NilaiUjianSummary u;
            u.id = row["id"].asInt();
            u.title = row["title"].str();
            u.sesi = row["sesi"].str();
            u.startTime = row["start_time"].str();
            u.total = row["total"].asInt64();
            u.avgScore = row["avg_score"].asDouble();
            u.maxScore = row["max_score"].asDouble();
            u.minScore = row["min_score"].asDouble();
            data.push_back(toJson(u));
        }
        c.json(200, web::Json{{"data", std::move(data)}, {"mode", "ujian_list"}});
        return;
    }

    const int ujianID = web::toIntOrZero(ujianText);
    web::Json data = web::Json::array();
    // Complete before the first early return, so the out-of-reach reply and one whose figures
    // could not be read carry the same keys as a full one.
    web::Json stats{{"avg", 0.0}, {"max", 0.0}, {"min", 0.0}, {"total", 0}, {"anulir_count", 0}};
    if (!examInReach(c, ujianID)) {
        c.json(200, web::Json{{"data", std::move(data)}, {"mode", "nilai_list"}, {"stats", std::move(stats)}});
        return;
    }
    try {
        // Runs after the reach check, so asking for a foreign exam cannot change its attempts.
        // This makes the list a GET request that may write to the database.
        autoFinishExpiredPeserta(*c.db, ujianID);
    } catch (const db::Error&) {
        // The list below shows whatever the sweep left.
    }

    db::Result r;
    try {
        // The ranks come from the database. Scores 90, 80, 80, 70 and two empty ones get the ranks
        // 1, 2, 2, 4, 5 and 5; rows of equal score are then ordered by name and id, which does not
        // affect their rank.
        r = c.db->query(kNilaiItemsSQL, ujianID);
    } catch (const db::Error& e) {
        config::printError("Error in getNilaiList query 2 (nilai details):", e.what());
        c.error(500, "Gagal memuat nilai");
        return;
    }
    for (db::Row row : r) {
        NilaiItem n;
        n.id = row["id"].asInt();
        n.siswaID = row["siswa_id"].asInt();
        n.status = row["status"].str();
        n.score = row["score"].optDouble();
        n.scoreIRT = row["score_irt"].optDouble();
        n.scoreBSK = row["score_bsk"].optDouble();
        n.startedAt = row["started_at"].optStr();
        n.submittedAt = row["submitted_at"].optStr();
        n.nis = row["nis"].str();
        n.nama = row["nama"].str();
        n.groupNama = row["group_nama"].str();
        n.ranking = row["ranking"].asInt64();
        data.push_back(toJson(n));
    }

    // Each figure stays 0 when its read fails.
    try {
        // These figures cover completed attempts only, while the rows above include every status,
        // so total can be smaller than the number of rows in data.
        db::Result s = c.db->query(kNilaiStatsSQL, ujianID);
        stats["avg"] = s[0]["avg"].asDouble();
        stats["max"] = s[0]["max"].asDouble();
        stats["min"] = s[0]["min"].asDouble();
        stats["total"] = s[0]["total"].asInt64();
    } catch (const db::Error&) {
    }
    try {
        // Read in its own try block so that a failure here does not cost the averages, and a
        // failure there does not cost this count.
        stats["anulir_count"] = c.db->query(kAnulirCountSQL, ujianID)[0][0].asInt64();
    } catch (const db::Error&) {
    }
    c.json(200, web::Json{{"data", std::move(data)}, {"mode", "nilai_list"}, {"stats", std::move(stats)}});
}

// ---------------------------------------------------------------------------
// Re-scoring

namespace {

// Only a started attempt takes a score: a "not_started" row keeps none, so
// the ledger and the ranking never show an invented result.
constexpr const char* kStoreScoreSQL =
    "UPDATE peserta_ujian SET score = $3 WHERE ujian_id = $1 AND siswa_id = $2 AND status NOT IN ('not_started', '')";

// Outcome of one attempt. Stored means that no step failed, which includes the case where the
// update matched no row and nothing was written.
enum class Rescore { Stored, ScoreFailed, WriteFailed };

// Scores the attempt again and stores the score with the per-answer results
// in one transaction; an attempt not started, or no attempt, stores nothing.
Rescore rescoreAttempt(db::Pool& pool, const ExamScoring& exam, int siswaID, double& score) {
    // Scoring happens before the transaction is opened, so a failed calculation leaves the stored
    // score and the per-answer results untouched.
    const int ujianID = exam.ujianID;
    auto report = scoreAttempt(pool, exam, siswaID, false);
    if (!report) return Rescore::ScoreFailed;
    // Handed out before the write, so the caller also gets the calculated score when no row is
    // updated. After WriteFailed the value is set but not stored, and neither caller uses it then.
    score = report->score;
    try {
        db::Tx tx(pool);
        // The update decides whether the details may be written: its status test rejects an
        // attempt not started, zero rows are affected, and the per-answer results are skipped too.
        // Writing the details first would lose that guard.
        if (tx.query(kStoreScoreSQL, ujianID, siswaID, report->score).affected() > 0)
            writeScoreDetails(tx, ujianID, siswaID, *report);
        // Both writes take effect together here. An error in either one skips the commit and is
        // reported as WriteFailed.
        tx.commit();
    } catch (const db::Error&) {
        return Rescore::WriteFailed;
    }
    return Rescore::Stored;
}

}  // namespace

// The privilege check comes before any path value is read; when it fails, the handler ends without
// adding a reply of its own.
void regenerateNilai(web::Context& c) {
    if (!checkPagePrivilege(c, kNilaiPage)) return;
    const int ujianID = c.paramInt("ujianId");
    const int siswaID = c.paramInt("siswaId");
    double score = 0;
    // A missing exam, or one out of reach, scores 0 and stores nothing.
    if (examInReach(c, ujianID)) {
        const auto exam = loadExamScoring(*c.db, ujianID);
        // An exam whose scoring data could not be loaded is treated like a failed calculation, and
        // the attempt is then not touched. The conditional keeps *exam from being read when it is
        // empty.
        switch (exam ? rescoreAttempt(*c.db, *exam, siswaID, score) : Rescore::ScoreFailed) {
            case Rescore::Stored:
                break;
            case Rescore::ScoreFailed:
                c.error(500, "Gagal menghitung nilai");
                return;
            case Rescore::WriteFailed:
                c.error(500, "Gagal menyimpan nilai");
                return;
        }
    }
    c.json(200, web::Json{{"message", "Nilai berhasil dihitung ulang"}, {"score", score}});
}

// Uses the same status test as kStoreScoreSQL, and the two must stay in step: a status allowed
// only here would be scored without being stored. A row whose status is null passes neither test.
// The order by id makes the sequence of attempts repeatable.
constexpr const char* kStartedPesertaSQL =
    "SELECT siswa_id FROM peserta_ujian WHERE ujian_id = $1 AND status NOT IN ('not_started', '') ORDER BY id";

// One attempt after the other; a failure leaves that attempt as it was and
// the others are scored all the same, then the failure is reported.
void regenerateNilaiAll(web::Context& c) {
    if (!checkPagePrivilege(c, kNilaiPage)) return;
    const int ujianID = c.paramInt("ujianId");
    // Stays empty when the exam is out of reach or has no started attempt. Nothing is loaded or
    // scored then, and the reply is still the success message.
    std::vector<int> siswaIDs;
    if (examInReach(c, ujianID)) {
        try {
            // The query result is a temporary that the range loop keeps alive until its last row.
            // The ids are copied out first, so this result is no longer held while the attempts
            // are scored.
            for (db::Row row : c.db->query(kStartedPesertaSQL, ujianID)) siswaIDs.push_back(row["siswa_id"].asInt());
        } catch (const db::Error&) {
            c.error(500, "Gagal memuat peserta");
            return;
        }
    }
    // The exam is read once for all its attempts.
    bool scoreFailed = false, writeFailed = false;
    const auto exam = siswaIDs.empty() ? std::nullopt : loadExamScoring(*c.db, ujianID);
    // Counts as a failure only if there were attempts to score; otherwise the exam was
    // deliberately not loaded.
    if (!siswaIDs.empty() && !exam) scoreFailed = true;
    // Testing exam in the condition skips the whole loop when loading failed, so the dereference
    // below is never reached with an empty value.
    for (std::size_t i = 0; exam && i < siswaIDs.size(); ++i) {
        double score = 0;
        const Rescore r = rescoreAttempt(*c.db, *exam, siswaIDs[i], score);
        // The flags only ever go from false to true, so a later success cannot hide an earlier
        // failure.
        scoreFailed = scoreFailed || r == Rescore::ScoreFailed;
        writeFailed = writeFailed || r == Rescore::WriteFailed;
    }
    if (scoreFailed || writeFailed) {
        // One failed write among 30 attempts gives status 500 although the other 29 scores are
        // stored. If both kinds of failure occurred, the calculation message wins. The request can
        // be repeated, since each run calculates the scores again.
        c.error(500, scoreFailed ? "Gagal menghitung nilai" : "Gagal menyimpan nilai");
        return;
    }
    c.json(200, web::Json{{"message", "Semua nilai berhasil dihitung ulang"}});
}

void calculateIRTScores(web::Context& c) { notYet(c); }
void exportNilai(web::Context& c) { notYet(c); }
void getBSKConfig(web::Context& c) { notYet(c); }
void calculateBSK(web::Context& c) { notYet(c); }
