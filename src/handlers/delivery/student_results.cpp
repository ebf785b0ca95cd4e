// The student's own dashboard counters, results and progress. Each handler
// serves only the calling student (the session's siswa row id).
#include <optional>
#include <string>
#include <vector>

#include "config/console.h"
#include "config/timezone.h"
#include "db/pool.h"
#include "handlers/delivery/student_exams.h"
#include "handlers/delivery/visibility.h"
#include "handlers/routes.h"
#include "util/exam_time.h"
#include "web/http.h"

void getSiswaDashboard(web::Context& c);
void getHasilUjian(web::Context& c);
void getHasilDetail(web::Context& c);
void getProgress(web::Context& c);
void getProgressByMapel(web::Context& c);

void RegisterStudentResultsRoutes(web::Group& g) {
    g.get("/dashboard", getSiswaDashboard);
    g.get("/hasil", getHasilUjian);
    // The id is that of the attempt row (peserta_ujian.id), as /hasil lists it, not that of the
    // exam.
    g.get("/hasil/:id", getHasilDetail);
    g.get("/progress", getProgress);
    g.get("/progress/mapel", getProgressByMapel);
}

namespace {

web::Json optNumber(const std::optional<double>& v) { return v ? web::Json(*v) : web::Json(nullptr); }

web::Json optText(const std::optional<std::string>& v) { return v ? web::Json(*v) : web::Json(nullptr); }

// A stored time as exam time text; null when the column is NULL.
web::Json timeText(const db::Field& f) {
    if (f.isNull()) return nullptr;
    return util::examTimeText(f.view());
}

// Stored JSON text decoded; null when empty, NULL or not valid JSON.
web::Json decodedOrNull(const db::Field& f) {
    if (f.isNull() || f.view().empty()) return nullptr;
    // The last argument turns parse exceptions off, so bad text comes back as a discarded value,
    // which the next test turns into null. A stored JSON null gives the same result, and the
    // client cannot tell these cases apart.
    web::Json v = web::Json::parse(f.view(), nullptr, false);
    if (v.is_discarded()) return nullptr;
    return v;
}

// One completed attempt in the result list. The scores are filled in even when the exam hides
// them; toJson is the place that withholds them, so this struct must not be sent by another path.
struct HasilItem {
    int id = 0;
    std::string title;
    std::optional<std::string> eventNama;
    web::Json submittedAt;
    bool showScore = false;
    bool showExplanation = false;
    std::optional<double> score, scoreIRT;
};

// A hidden score keeps its key with the value null, exactly like an attempt without a score. The
// detail view differs: there the key is left out.
web::Json toJson(const HasilItem& h) {
    return web::Json{{"id", h.id},
                     {"title", h.title},
                     {"event_nama", optText(h.eventNama)},
                     {"submitted_at", h.submittedAt},
                     {"show_explanation", h.showExplanation},
                     {"score", h.showScore ? optNumber(h.score) : web::Json(nullptr)},
                     {"score_irt", h.showScore ? optNumber(h.scoreIRT) : web::Json(nullptr)}};
}

// One answered question with its correct key and explanation. It is built only for exams that show
// explanations.
struct AnswerDetail {
    int soalID = 0;
    std::string pertanyaan;
    std::string tipeSoal;
    web::Json jawaban, kunci, opsi;  // decoded, null when unreadable
    // Empty when the column is NULL. That is sent as null and stays distinct from a false, which
    // means wrong.
    std::optional<bool> isCorrect;
    std::string pembahasan;
};

web::Json toJson(const AnswerDetail& a) {
    return web::Json{{"soal_id", a.soalID},
                     {"pertanyaan", a.pertanyaan},
                     {"tipe_soal", a.tipeSoal},
                     {"jawaban", a.jawaban},
                     {"kunci", a.kunci},
                     {"is_correct", a.isCorrect ? web::Json(*a.isCorrect) : web::Json(nullptr)},
                     {"pembahasan", a.pembahasan},
                     {"opsi", a.opsi}};
}

// A single attempt as the detail view shows it. As in HasilItem, the scores are held regardless of
// showScore and filtered in toJson.
struct HasilDetail {
    std::string ujianTitle;
    web::Json startedAt, submittedAt;
    bool showScore = false;
    bool showExplanation = false;
    std::optional<double> score, scoreIRT;
    // An empty optional and an empty vector differ: the first drops the "answers" key, also when
    // reading the answers failed, while the second sends [] for an attempt in which nothing was
    // answered.
    std::optional<std::vector<AnswerDetail>> answers;  // read only when explanations are shown
};

// Scores only when the exam shows them and they exist; answers only when read.
web::Json toJson(const HasilDetail& h) {
    web::Json out{{"ujian_title", h.ujianTitle},
                  {"started_at", h.startedAt},
                  {"submitted_at", h.submittedAt},
                  {"show_score", h.showScore},
                  {"show_explanation", h.showExplanation}};
    if (h.showScore && h.score) out["score"] = *h.score;
    if (h.showScore && h.scoreIRT) out["score_irt"] = *h.scoreIRT;
    if (h.answers) {
        web::Json list = web::Json::array();
        for (const auto& a : *h.answers) list.push_back(toJson(a));
        out["answers"] = std::move(list);
    }
    return out;
}

// The query casts this text to a timestamp without zone and compares it with the stored exam
// times, so it has to be local wall-clock time and not UTC.
std::string nowParam() { return config::formatDbTimestamp(config::nowLocal()); }

}  // namespace

// Exams the student can take now and has not finished (completed or kicked).
const std::string kUjianTersediaSQL = R"(
SELECT COUNT(DISTINCT u.id)
FROM ujian u JOIN siswa s ON s.id = $1
WHERE )" + visibleRule(AgamaMatch::Exact) + R"(
  AND u.start_time <= $2::timestamp AND u.end_time >= $2::timestamp
  AND NOT EXISTS (SELECT 1 FROM peserta_ujian p WHERE p.ujian_id = u.id AND p.siswa_id = s.id
                  AND p.status IN ('completed', 'kicked')))";

// Kicked attempts count as finished here, but the average and the result list take completed ones
// only. With three completed attempts and one kicked, the dashboard says 4 while /hasil lists 3.
constexpr const char* kUjianSelesaiSQL =
    "SELECT COUNT(*) FROM peserta_ujian WHERE siswa_id = $1 AND status IN ('completed', 'kicked')";

// Per completed attempt: the share of the answered weight that was answered
// correctly. An attempt whose answered questions weigh nothing in total has
// no share and stays out of the average, as does one without answer rows.
constexpr const char* kRataRataNilaiSQL = R"(
SELECT COALESCE(AVG(pct), 0) FROM (
  SELECT 100.0 * SUM(CASE WHEN j.is_correct THEN q.bobot ELSE 0 END) / NULLIF(SUM(q.bobot), 0) AS pct
  FROM peserta_ujian p
  JOIN jawaban_ujian j ON j.ujian_id = p.ujian_id AND j.siswa_id = p.siswa_id
  JOIN soal q ON q.id = j.soal_id
  WHERE p.siswa_id = $1 AND p.status = 'completed'
  GROUP BY p.id
) per_attempt)";

// Collects three counters with one query after another. Each has its own try block so that the
// error reply can name the counter that failed, and the first failure ends the request without
// partial figures.
void getSiswaDashboard(web::Context& c) {
    if (!c.siswaID) {
        c.error(401, "Unauthorized - siswa_id not found");
        return;
    }
    if (!c.db) {
        c.error(500, "Database connection not found");
        return;
    }
    const int siswaID = *c.siswaID;
    // Runs before the counting, since an attempt past its time but still ongoing would count its
    // open exam as available and be missing from the finished ones.
    autoFinishSiswaExpiredExams(c, siswaID);

    // Sends the reply itself, so every use must be followed by a return; otherwise a second reply
    // would be written.
    auto failed = [&](const char* what, const db::Error& e) {
        c.json(500, web::Json{{"error", what}, {"detail", e.what()}});
    };
    long long tersedia = 0, selesai = 0;
    double rataRata = 0;
    try {
        // Indexing [0][0] without an empty check holds for all three queries: an aggregate without
        // an outer GROUP BY returns exactly one row, even when nothing matches.
        tersedia = c.db->query(kUjianTersediaSQL, siswaID, nowParam())[0][0].asInt64();
    } catch (const db::Error& e) {
        failed("Failed to get ujian tersedia", e);
        return;
    }
    try {
        selesai = c.db->query(kUjianSelesaiSQL, siswaID)[0][0].asInt64();
    } catch (const db::Error& e) {
        failed("Failed to get ujian selesai", e);
        return;
    }
    try {
        // Computed from the answers and question weights, not from the stored score. With answered
        // weights 2, 3 and 5 and the first two correct, an attempt gives 100 * 5 / 10 = 50; with a
        // second attempt at 100 the average is 75. An answer not yet marked (NULL) counts as
        // wrong, and a student without any usable attempt gets 0.
        rataRata = c.db->query(kRataRataNilaiSQL, siswaID)[0][0].asDouble();
    } catch (const db::Error& e) {
        failed("Failed to calculate rata-rata nilai", e);
        return;
    }
    c.json(200, web::Json{{"data", web::Json{{"ujian_tersedia", tersedia},
                                             {"ujian_selesai", selesai},
                                             {"rata_rata_nilai", rataRata}}}});
}

// PostgreSQL puts NULLs first in a descending sort, so NULLS LAST is needed to keep attempts
// without a submit time at the end. The id settles equal times and makes the order stable.
constexpr const char* kHasilListSQL = R"(
SELECT p.id, u.title, u.event_nama, p.submitted_at, u.show_score, u.show_explanation, p.score, p.score_irt
FROM peserta_ujian p JOIN ujian u ON u.id = p.ujian_id
WHERE p.siswa_id = $1 AND p.status = 'completed'
ORDER BY p.submitted_at DESC NULLS LAST, p.id DESC)";

// Lists what is stored as completed and does not close overdue attempts itself, so one still
// marked ongoing shows up only once another request, such as the dashboard, has closed it.
void getHasilUjian(web::Context& c) {
    db::Result r;
    try {
        r = c.db->query(kHasilListSQL, c.siswaID.value_or(0));
    } catch (const db::Error& e) {
        config::logLine(std::string("getHasilUjian error: ") + e.what());
        c.error(500, "Gagal mengambil hasil ujian");
        return;
    }
    web::Json data = web::Json::array();
    for (db::Row row : r) {
        HasilItem h;
        h.id = row["id"].asInt();
        h.title = row["title"].str();
        h.eventNama = row["event_nama"].optStr();
        h.submittedAt = timeText(row["submitted_at"]);
        h.showScore = row["show_score"].asBool();
        h.showExplanation = row["show_explanation"].asBool();
        // NULL scores stay empty instead of becoming 0, so an attempt that was not scored does not
        // look like one that scored nothing.
        h.score = row["score"].optDouble();
        h.scoreIRT = row["score_irt"].optDouble();
        data.push_back(toJson(h));
    }
    c.json(200, web::Json{{"data", data}});
}

// The condition on siswa_id is what keeps students to their own results: with another student's
// attempt id the query finds no row, and the answer is the same 404 as for an id that does not
// exist.
constexpr const char* kHasilDetailSQL = R"(
SELECT p.ujian_id, u.title, p.started_at, p.submitted_at, u.show_score, u.show_explanation, p.score, p.score_irt
FROM peserta_ujian p JOIN ujian u ON u.id = p.ujian_id
WHERE p.id = $1 AND p.siswa_id = $2 AND p.status = 'completed')";

// Only the questions the student answered, in the order first answered.
constexpr const char* kHasilAnswersSQL = R"(
SELECT j.soal_id, q.pertanyaan, q.tipe_soal, j.answer_text, q.kunci_jawaban, j.is_correct,
       COALESCE(q.pembahasan, '') AS pembahasan, q.opsi
FROM jawaban_ujian j JOIN soal q ON q.id = j.soal_id
WHERE j.ujian_id = $1 AND j.siswa_id = $2
ORDER BY j.id)";

// Reads the attempt first, then its answers if the exam shows explanations. The first read decides
// between 404 and 200; trouble with the second only leaves the answers out.
void getHasilDetail(web::Context& c) {
    const int pesertaID = c.paramInt("id");
    const int siswaID = c.siswaID.value_or(0);
    db::Result r;
    try {
        r = c.db->query(kHasilDetailSQL, pesertaID, siswaID);
    } catch (const db::Error& e) {
        config::logLine(std::string("getHasilDetail error: ") + e.what());
        // The empty result leads into the 404 below, so a failed lookup answers like a missing
        // attempt and differs only in the log.
        r = db::Result();
    }
    if (r.empty()) {
        c.error(404, "Hasil tidak ditemukan");
        return;
    }
    db::Row row = r[0];
    // The answer rows carry exam and student instead of the attempt id, so the exam id is needed
    // for the second query.
    const int ujianID = row["ujian_id"].asInt();
    HasilDetail h;
    h.ujianTitle = row["title"].str();
    h.startedAt = timeText(row["started_at"]);
    h.submittedAt = timeText(row["submitted_at"]);
    h.showScore = row["show_score"].asBool();
    h.showExplanation = row["show_explanation"].asBool();
    h.score = row["score"].optDouble();
    h.scoreIRT = row["score_irt"].optDouble();

    // For an exam without explanations the correct keys and explanations are not even read, so the
    // reply cannot contain them.
    if (h.showExplanation) {
        try {
            auto answers = c.db->query(kHasilAnswersSQL, ujianID, siswaID);
            // Filled locally and moved into h only when complete. A database error part way
            // through therefore leaves h.answers empty instead of holding some of the answers.
            std::vector<AnswerDetail> list;
            for (db::Row a : answers) {
                AnswerDetail d;
                d.soalID = a["soal_id"].asInt();
                d.pertanyaan = a["pertanyaan"].str();
                d.tipeSoal = a["tipe_soal"].str();
                d.jawaban = decodedOrNull(a["answer_text"]);
                d.kunci = decodedOrNull(a["kunci_jawaban"]);
                d.isCorrect = a["is_correct"].optBool();
                d.pembahasan = a["pembahasan"].str();
                d.opsi = decodedOrNull(a["opsi"]);
                list.push_back(std::move(d));
            }
            h.answers = std::move(list);
        } catch (const db::Error& e) {
            config::logLine(std::string("getHasilDetail answers error: ") + e.what());
        }
    }
    c.json(200, web::Json{{"data", toJson(h)}});
}

// The stored score of every completed attempt, whatever the exam shows.
constexpr const char* kProgressSQL = R"(
SELECT COUNT(*), COALESCE(AVG(score), 0), COALESCE(MAX(score), 0), COALESCE(MIN(score), 0)
FROM peserta_ujian WHERE siswa_id = $1 AND status = 'completed')";

// Answers 200 even when the query fails, with all four figures at zero. A student without
// completed attempts gets the same zeros, so only the log tells the two apart.
void getProgress(web::Context& c) {
    long long total = 0;
    double rataRata = 0, tertinggi = 0, terendah = 0;
    try {
        // COUNT(*) includes attempts without a score, while AVG, MAX and MIN skip them. Scores of
        // 60, 80 and NULL give a total of 3, an average of 70, a highest of 80 and a lowest of 60.
        auto r = c.db->query(kProgressSQL, c.siswaID.value_or(0));
        total = r[0][0].asInt64();
        rataRata = r[0][1].asDouble();
        tertinggi = r[0][2].asDouble();
        terendah = r[0][3].asDouble();
    } catch (const db::Error& e) {
        config::logLine(std::string("getProgress error: ") + e.what());  // the zeros stand
    }
    c.json(200, web::Json{{"data", web::Json{{"total_ujian", total},
                                             {"rata_rata", rataRata},
                                             {"nilai_tertinggi", tertinggi},
                                             {"nilai_terendah", terendah}}}});
}

// Attempts of exams without a subject row drop out with the join.
constexpr const char* kProgressByMapelSQL = R"(
SELECT m.nama, COUNT(*) AS total, COALESCE(AVG(p.score), 0) AS avg_score
FROM peserta_ujian p
JOIN ujian u ON u.id = p.ujian_id
JOIN mapel m ON m.id = u.mapel_id
WHERE p.siswa_id = $1 AND p.status = 'completed'
GROUP BY m.id, m.nama
ORDER BY m.nama, m.id)";

// Grouping goes by subject id, so two subjects with the same name stay two entries. Within an
// entry the total includes attempts without a score, which the average skips. A failed query is
// reported as an error here, unlike in getProgress.
void getProgressByMapel(web::Context& c) {
    db::Result r;
    try {
        r = c.db->query(kProgressByMapelSQL, c.siswaID.value_or(0));
    } catch (const db::Error& e) {
        config::logLine(std::string("getProgressByMapel error: ") + e.what());
        c.error(500, "Gagal mengambil progress by mapel");
        return;
    }
    web::Json data = web::Json::array();
    for (db::Row row : r) {
        data.push_back(web::Json{{"mapel", row["nama"].str()},
                                 {"total", row["total"].asInt64()},
                                 {"avg_score", row["avg_score"].asDouble()}});
    }
    c.json(200, web::Json{{"data", data}});
}
