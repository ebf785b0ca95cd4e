// Answer and score lists, re-scoring, the answer and score workbooks, and the
// difficulty-weighted and right/wrong/empty scores; the table is called by
// RegisterExamRoutes in its /api/admin group. Every per-exam read and write
// here applies the exam reach: an exam out of reach reads like an exam
// without rows and is never swept or scored.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <date/date.h>

#include "config/console.h"
#include "config/timezone.h"
#include "db/tx.h"
#include "exam/answer_text.h"
#include "exam/attempt_close.h"
#include "exam/score_engine.h"
#include "exam/soal_selection.h"
#include "handlers/admin/privilege.h"
#include "handlers/reply_fields.h"
#include "handlers/routes.h"
#include "handlers/schedule/exam_access.h"
#include "util/unicode_text.h"
#include "web/bind.h"
#include "web/http.h"
#include "web/json_text.h"
#include "xlsx/spreadsheet_io.h"
#include "xlsx/xlsx.h"

// The handlers are declared ahead of the route table so that it can name them before their
// definitions further down. They stay outside the unnamed namespaces that hold the helpers.
void getJawabanList(web::Context& c);
void exportJawaban(web::Context& c);
void getNilaiList(web::Context& c);
void regenerateNilai(web::Context& c);
void regenerateNilaiAll(web::Context& c);
void calculateIRTScores(web::Context& c);
void exportNilai(web::Context& c);
void getBSKConfig(web::Context& c);
void calculateBSK(web::Context& c);

// The POST handlers begin with checkPagePrivilege for kNilaiPage and return at once when it
// refuses; the GET handlers make no such check of their own. Reach is a separate question that
// each handler settles itself, through inReachWhere for the lists of exams and through examInReach
// for a single exam, so a new per-exam route has to do the same.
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
    // Both counts come from one LEFT JOIN on the attempts: totalPeserta takes attempts of every
    // status, completed only the finished part of them. An exam without attempts keeps its row
    // with 0 and 0, because COUNT(p.id) skips the empty joined row.
    long long totalPeserta = 0, completed = 0;
};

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
    // Unlike totalPeserta in UjianSummary, this counts completed attempts only. The status
    // condition stands in the join and not in a WHERE, so an exam nobody has finished stays in the
    // list, with 0 here and 0 in the three score figures.
    long long total = 0;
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

// The question's part of an answer item, from "tipe_soal" to "bobot";
// written once per question and placed in each of its answers.
struct JawabanSoal {
    std::string tipeSoal, pertanyaan;
    web::Json opsi, kunciJawaban;  // decoded; null when empty or unreadable
    // An unset weight stays empty in the answer list and is reported as null. The answer workbook
    // reads the same column through COALESCE and takes 1 instead.
    std::optional<double> bobot;
};

std::string jsonMembers(const JawabanSoal& q) {
    // Question texts and options can be long, so they are serialised once per question and the
    // finished text is placed in each answer. With 40 questions and 1,500 students that is 40
    // serialisations for 60,000 items.
    return web::jsonMembers(web::Json{{"tipe_soal", q.tipeSoal},
                                      {"pertanyaan", q.pertanyaan},
                                      {"opsi", q.opsi},
                                      {"kunci_jawaban", q.kunciJawaban},
                                      {"bobot", nullable(q.bobot)}});
}

// Texts are views into the database result they were read from.
struct JawabanItem {
    long long id = 0;
    int siswaID = 0, soalID = 0;
    // Empty means the column is null; an answer emptied by the student is a present text of length
    // 0. Since this is a view, an item must not outlive the result set it was filled from.
    std::optional<std::string_view> answerText;  // as stored
    std::optional<bool> isCorrect;
    std::optional<double> nilai;
    bool isSubmitted = false;
    std::string_view nis, nama;
};

// soalMembers: jsonMembers of the item's question.
void writeJson(web::JsonText& out, const JawabanItem& j, std::string_view soalMembers) {
    out.beginObject();
    out.field("id", j.id);
    out.field("siswa_id", j.siswaID);
    out.field("soal_id", j.soalID);
    out.field("answer_text", j.answerText);
    out.field("is_correct", j.isCorrect);
    out.field("nilai", j.nilai);
    out.field("is_submitted", j.isSubmitted);
    out.members(soalMembers);
    out.field("nis", j.nis);
    out.field("nama", j.nama);
    out.endObject();
}

struct NilaiItem {
    int id = 0, siswaID = 0;
    std::string status;
    // The three scores are worked out by separate actions, so one can be filled while the others
    // are still empty. Empty is kept apart from 0, which is a real result.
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
    // The returned text goes between a SELECT that names the exam table "u" and kExamListOrderSQL,
    // so the alias and the position of $1 have to fit both exam list queries. For an admin it is
    // empty and the statement has no parameter.
    return isAdminCaller(c) ? "" : " WHERE " + examReachCondition("u", 1);
}
db::Result queryExamList(web::Context& c, const std::string& sql) {
    // The test must match the one in inReachWhere: the admin statement has no $1, and binding an
    // id to it would make the database refuse the query. A caller without an id is bound as 0.
    return isAdminCaller(c) ? c.db->query(sql) : c.db->query(sql, c.userID.value_or(0));
}

// ---- Workbooks of an exam

xlsx::Style headerStyle() {
    xlsx::Style s;
    s.bold = true;
    s.fontColor = 0x000000;
    s.fillColor = 0xFFFFCC;
    s.hAlign = xlsx::HAlign::Center;
    return s;
}

// Points cells: green when the question's full weight was earned, red otherwise.
xlsx::Style pointsStyle(bool full) {
    xlsx::Style s;
    s.fontColor = 0x000000;
    s.fillColor = full ? 0x00FF00 : 0xFF0000;
    s.hAlign = xlsx::HAlign::Center;
    return s;
}

// The writer refuses a cell whose stored form exceeds 32,767 characters; a
// character it escapes (controls, carriage return, an underscore that could
// open an escape) takes seven there. Longer texts, long essays mostly, are cut.
std::string fitCellText(std::string_view text) {
    constexpr std::size_t kCellChars = 32767;
    // The quick way out for short texts: 32,767 / 7 is 4,681, and a text of that many bytes has at
    // most that many characters, so even if each were escaped it would take 4,681 × 7 = 32,767 and
    // still fit. Only longer texts are decoded and counted.
    if (text.size() <= kCellChars / 7) return std::string(text);
    const std::u32string cps = util::decodeUtf8(text);
    std::size_t used = 0, keep = 0;
    for (; keep < cps.size(); ++keep) {
        const char32_t cp = cps[keep];
        // Tab and newline count as one character, other control characters as seven. Every
        // underscore is charged seven, although only some of them need the escape, so the count
        // can be too high but not too low for them; a text full of underscores may be cut a little
        // early.
        const bool escaped = (cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0xFFFE || cp == 0xFFFF || cp == '_';
        used += escaped ? 7 : 1;
        // Leaving before keep is raised excludes the character that went over the limit, so keep
        // is the number of characters that fit. The cut is made between whole code points and
        // cannot split a UTF-8 sequence.
        if (used > kCellChars) break;
    }
    if (keep == cps.size()) return std::string(text);
    return util::encodeUtf8(std::u32string_view(cps).substr(0, keep));
}

// Query "ujian_id" of the exports: absent, 0 or not a number answers 400.
std::optional<int> exportUjianID(web::Context& c) {
    const int id = web::toIntOrZero(c.req.query("ujian_id"));
    // The 400 is already sent when this returns nullopt, so the caller only has to return.
    if (id == 0) {
        c.error(400, "ujian_id diperlukan");
        return std::nullopt;
    }
    return id;
}

struct ExamHeading {
    std::string title, sesi, bankCode;
};

constexpr const char* kExamHeadingSQL = R"(
SELECT u.title, COALESCE(u.sesi, '') AS sesi, COALESCE(b.code, '-') AS bank_code
FROM ujian u LEFT JOIN bank_soal b ON b.id = u.bank_id
WHERE u.id = $1)";

// Empty fields for a missing exam and when the read fails.
ExamHeading examHeading(db::Pool& pool, int ujianID) {
    // A failed read is treated like a missing exam because the heading is only decoration on the
    // sheet: the workbook is still built, with blank heading cells. An exam without a question
    // bank is different, its code reads "-".
    ExamHeading h;
    try {
        db::Result r = pool.query(kExamHeadingSQL, ujianID);
        if (!r.empty()) {
            h.title = r[0]["title"].str();
            h.sesi = r[0]["sesi"].str();
            h.bankCode = r[0]["bank_code"].str();
        }
    } catch (const db::Error&) {
    }
    return h;
}

// ---- Extra scores

// Stores one value per completed attempt of the exam in a single statement;
// the SQL takes the exam ($1), student ids ($2) and values ($3).
bool storeAttemptValues(db::Pool& pool, const char* sql, int ujianID, const std::vector<int>& siswaIDs,
                        const std::vector<double>& values) {
    // The two vectors are paired by position, so values[i] belongs to siswaIDs[i] and both must
    // have the same length. PostgreSQL's unnest fills the shorter array with NULL, which would
    // store an empty score for the students left over.
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (double v : values) texts.push_back(*db::toParam(v));
    try {
        // One statement for all students means that either every score is stored or none is. The
        // statements passed in test for 'completed' again, so an attempt that changed status after
        // its id was read is left alone.
        pool.query(sql, ujianID, db::intArray(siswaIDs), db::textArray(texts));
    } catch (const db::Error&) {
        return false;
    }
    return true;
}

// Answer rows of completed attempts only: rows of attempts still running or
// kicked count in neither extra score.
constexpr const char* kCompletedVerdictsSQL = R"(
SELECT j.siswa_id, j.soal_id, COALESCE(j.is_correct, false) AS is_correct
FROM jawaban_ujian j
WHERE j.ujian_id = $1
  AND EXISTS (SELECT 1 FROM peserta_ujian p
              WHERE p.ujian_id = j.ujian_id AND p.siswa_id = j.siswa_id AND p.status = 'completed'))";

constexpr const char* kCompletedSiswaSQL =
    "SELECT siswa_id FROM peserta_ujian WHERE ujian_id = $1 AND status = 'completed' ORDER BY id";

// The completed attempts' student ids in reading order; answers 500 or 400
// itself and returns nullopt when there are none to score.
std::optional<std::vector<int>> completedSiswa(web::Context& c, int ujianID) {
    // Both extra scores divide or loop over this list, and an empty one is refused here. Callers
    // can therefore rely on at least one id, which is what keeps the division by the number of
    // attempts in calculateIRTScores valid.
    std::vector<int> ids;
    try {
        for (db::Row row : c.db->query(kCompletedSiswaSQL, ujianID)) ids.push_back(row["siswa_id"].asInt());
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat peserta");
        return std::nullopt;
    }
    if (ids.empty()) {
        c.error(400, "Tidak ada peserta yang sudah selesai");
        return std::nullopt;
    }
    return ids;
}

}  // namespace

// ---------------------------------------------------------------------------
// Answer view

constexpr const char* kUjianSummarySelectSQL = R"(
SELECT u.id, u.title, COALESCE(u.sesi, '') AS sesi, u.start_time,
       COUNT(p.id) AS total_peserta, COUNT(p.id) FILTER (WHERE p.status = 'completed') AS completed
FROM ujian u LEFT JOIN peserta_ujian p ON p.ujian_id = u.id)";
// Appended after the optional WHERE of inReachWhere, which is why the grouping is not part of the
// SELECT text. Both exam lists use it, and the id breaks ties so that exams with the same start
// time keep a stable order.
constexpr const char* kExamListOrderSQL = " GROUP BY u.id ORDER BY u.start_time DESC, u.id DESC";

// "benar"/"salah" keep judged answers of that verdict ($3); unjudged ones
// fall out of both. The rows come unsorted with their student's place by
// name ("urut", shared by equal names); ordered by place, question and id in
// the handler they are in ORDER BY s.nama, j.soal_id, j.id order, without the
// database sorting every answer row. The questions' own columns come from
// kJawabanSoalSQL, once per question.
constexpr const char* kJawabanItemsSQL = R"(
SELECT j.id, j.siswa_id, j.soal_id, j.answer_text, j.is_correct, j.nilai, j.is_submitted,
       s.siswa_id AS nis, s.nama, s.urut
FROM jawaban_ujian j
JOIN soal q ON q.id = j.soal_id
JOIN (SELECT id, siswa_id, nama, rank() OVER (ORDER BY nama) AS urut FROM siswa) s ON s.id = j.siswa_id
WHERE j.ujian_id = $1 AND ($2::int IS NULL OR j.siswa_id = $2) AND ($3::bool IS NULL OR j.is_correct = $3))";
// Its columns by position: read once per item, 60,000 times for a large exam.
enum JawabanItemsCol {
    // The values count from 0 in the order of the SELECT list above, from kColId = 0 for j.id to
    // kColUrut = 9 for s.urut. A column added, removed or moved in the query must be moved here
    // too, or the handler reads the wrong field without any error about a name.
    kColId, kColSiswa, kColSoal, kColAnswer, kColCorrect, kColNilai, kColSubmitted, kColNis, kColNama, kColUrut
};

// The questions of the listed answers ($1, their ids).
constexpr const char* kJawabanSoalSQL = R"(
SELECT q.id, q.tipe_soal, q.pertanyaan, q.opsi::text AS opsi, q.kunci_jawaban::text AS kunci_jawaban,
       q.bobot::float8 AS bobot
FROM soal q
WHERE q.id = ANY($1))";

// Answers in one of two shapes, told apart by "mode": without "ujian_id" the exams with their
// attempt counts, with it the answers of that exam. The answers are read unsorted, put in order
// through small index records, joined in memory with their question's prepared text and written
// straight into one JSON text, because a large exam has tens of thousands of them.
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

    // Text that is not a number becomes exam 0 and goes through the same reach check as a real id,
    // so a bad "ujian_id" is not reported as an error of its own.
    const int ujianID = web::toIntOrZero(ujianText);
    web::Json data = web::Json::array();
    if (!examInReach(c, ujianID)) {
        c.json(200, web::Json{{"data", std::move(data)}, {"mode", "jawaban_list"}});
        return;
    }
    const std::string siswaText = c.req.query("siswa_id");
    // Only an absent or empty "siswa_id" turns the filter off. A value that is not a number
    // becomes student 0 and filters on that, so a typing error does not suddenly list the whole
    // class.
    const std::optional<int> siswaID =
        siswaText.empty() ? std::nullopt : std::optional<int>(web::toIntOrZero(siswaText));
    const std::string status = c.req.query("status");
    // Any other "status", an empty one included, leaves the verdict empty. It is then bound as
    // NULL, which makes the $3 condition true for every row, so unjudged answers are listed too.
    const std::optional<bool> verdict =
        status == "benar" ? std::optional<bool>(true) : status == "salah" ? std::optional<bool>(false) : std::nullopt;

    // Each row's order: its student's place by name, its question, its id.
    struct Place {
        long long urut, id;
        // The row is the position in the query result. Sorting moves these small records while the
        // result, and the text views into it, stay where they are. The fields are filled by
        // position, so their order here matters to the push_back below.
        int soalID, row;
    };
    std::vector<Place> order;
    db::Result r, soal;
    // The reply is reserved once: each question's part times its answers,
    // the rows' texts and a fixed part per item.
    std::unordered_map<int, std::size_t> answersPerSoal;
    std::size_t replyBytes = 64;
    try {
        r = c.db->query(kJawabanItemsSQL, ujianID, siswaID, verdict);
        order.reserve(static_cast<std::size_t>(r.size()));
        for (db::Row row : r) {
            const int soalID = row[kColSoal].asInt();
            // The size before the push is the index of the current row, which holds because every
            // row read is recorded and none is skipped.
            order.push_back({row[kColUrut].asInt64(), row[kColId].asInt64(), soalID, static_cast<int>(order.size())});
            ++answersPerSoal[soalID];
            // This counts the stored size of the texts, so the total is an estimate: characters
            // that JSON has to escape take more room once written.
            replyBytes += 160 + row[kColAnswer].view().size() + row[kColNis].view().size() + row[kColNama].view().size();
        }
        std::vector<int> soalIDs;
        for (const auto& [id, n] : answersPerSoal) soalIDs.push_back(id);
        // Without answers the second query is left out and its result stays empty, so the loops
        // below do nothing and the reply has an empty "data". The ids come from a hash map in no
        // particular order, which does not matter because the questions are looked up by id.
        if (!soalIDs.empty()) soal = c.db->query(kJawabanSoalSQL, db::intArray(soalIDs));
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat jawaban");
        return;
    }
    std::sort(order.begin(), order.end(), [](const Place& a, const Place& b) {
        // The answer id is the last key, so the order does not depend on how the database returned
        // the rows. Students with the same name share a place and their answers are mixed by
        // question: with place 3 for both, question and id pairs (7, 50), (9, 12) and (7, 41) come
        // out as 41, 50, 12.
        return std::tie(a.urut, a.soalID, a.id) < std::tie(b.urut, b.soalID, b.id);
    });

    // A question gone between the two reads drops its answers, as the join would.
    std::unordered_map<int, std::string> soalMembers;
    for (db::Row row : soal) {
        JawabanSoal q;
        q.tipeSoal = row["tipe_soal"].str();
        q.pertanyaan = row["pertanyaan"].str();
        q.opsi = decodedColumn(row["opsi"]);
        q.kunciJawaban = decodedColumn(row["kunci_jawaban"]);
        q.bobot = row["bobot"].optDouble();
        const int id = row["id"].asInt();
        std::string members = jsonMembers(q);
        // Has to come before the move below, which may leave the text empty. A question of 1,200
        // bytes with 500 answers adds 600,000 bytes to the reserve.
        replyBytes += answersPerSoal[id] * members.size();
        soalMembers.emplace(id, std::move(members));
    }

    web::JsonText out;
    out.reserve(replyBytes);
    out.beginObject();
    out.key("data");
    out.beginArray();
    for (const Place& place : order) {
        const db::Row row = r[place.row];
        JawabanItem j;
        j.soalID = place.soalID;
        const auto q = soalMembers.find(j.soalID);
        // Skipping comes before anything is written for the item, so a dropped answer leaves no
        // half object in the array.
        if (q == soalMembers.end()) continue;
        j.id = place.id;
        j.siswaID = row[kColSiswa].asInt();
        // The view points into r, which lives until the function ends, and the item is written at
        // the end of the same round. A null column leaves the text empty instead of turning it
        // into a zero-length answer.
        if (!row[kColAnswer].isNull()) j.answerText = row[kColAnswer].view();
        j.isCorrect = row[kColCorrect].optBool();
        j.nilai = row[kColNilai].optDouble();
        j.isSubmitted = row[kColSubmitted].asBool();
        j.nis = row[kColNis].view();
        j.nama = row[kColNama].view();
        writeJson(out, j, q->second);
    }
    out.endArray();
    out.field("mode", "jawaban_list");
    out.endObject();
    web::sendJsonText(c, 200, std::move(out));
}

// The columns of the workbook are all active questions of the exam's bank, not the draw of one
// participant. Answers to a question that has since been made inactive therefore find no column
// and are left out, although they may still count in the stored total.
constexpr const char* kExportSoalSQL = R"(
SELECT q.id, q.tipe_soal, q.kunci_jawaban::text AS kunci, COALESCE(q.bobot::float8, 1) AS bobot
FROM soal q JOIN ujian u ON u.bank_id = q.bank_id
WHERE u.id = $1 AND q.is_active = true
ORDER BY q.id)";

// There is no test on the status, so attempts that are running or not started get a row as well,
// and a missing score is shown as 0.
constexpr const char* kExportPesertaSQL = R"(
SELECT p.siswa_id, s.siswa_id AS nis, s.nama, COALESCE(p.score, 0)::float8 AS score
FROM peserta_ujian p JOIN siswa s ON s.id = p.siswa_id
WHERE p.ujian_id = $1
ORDER BY s.nama, p.id)";

constexpr const char* kExportCellsSQL =
    "SELECT siswa_id, soal_id, answer_text, nilai FROM jawaban_ujian WHERE ujian_id = $1";

namespace {

// Title cleaned for a file name: blanks become underscores, then only ASCII
// letters, digits, underscores and hyphens stay, at most 40 of them.
std::string fileTitle(std::string_view title) {
    std::string out;
    for (char ch : title) {
        // For example "Ujian: Kelas 7/A" becomes "Ujian_Kelas_7A": the colon and slash are dropped
        // and the blanks replaced. Letters outside ASCII vanish completely, as none of their UTF-8
        // bytes falls in the kept ranges, and a title made only of such letters ends as "Ujian".
        if (ch == ' ') ch = '_';
        const bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                          ch == '_' || ch == '-';
        if (keep && out.size() < 40) out.push_back(ch);
    }
    return out.empty() ? "Ujian" : out;
}

// An answer as the table shows it: the canonical text of its JSON, or the
// text as stored when it is not JSON.
std::string answerCellText(const std::string& stored) {
    const web::Json v = decodeStoredJson(stored);
    // Decoding gives null both for text that is not JSON and for a real JSON null, so the stored
    // text decides between them. A plain word is returned untouched, while a stored "null", with
    // or without blanks around it, goes on to canonicalText.
    if (v.is_null() && util::trimUnicodeSpace(stored) != "null") return stored;
    return canonicalText(v);
}

struct ExportSoal {
    int id = 0;
    std::string tipe, kunci;
    double bobot = 1;
};

struct ExportPeserta {
    int siswaID = 0;
    std::string nis, nama;
    double score = 0;
};

struct ExportCell {
    // Tells an answer row with no points yet from a question that was never answered. The grid
    // starts with false in every cell and only rows that were read set it.
    bool hasRow = false;
    std::optional<std::string> answerText;
    std::optional<double> nilai;
};

}  // namespace

// The "type" chooses between three tables: "skor" writes the points of each answer with a colour,
// "jawaban" the answer texts under a row with the keys, and any other word the answer texts
// without that row. Questions, participants and answers are read first into a grid in memory, and
// the sheet is then written from it row by row.
void exportJawaban(web::Context& c) {
    const auto ujianID = exportUjianID(c);
    if (!ujianID) return;
    std::string type = c.req.query("type");
    if (type.empty()) type = "jawaban";
    const bool points = type == "skor";
    const bool keyRow = type == "jawaban";

    // Out of reach reads as a missing exam. Each failed read leaves its part
    // of the table empty.
    const bool inReach = examInReach(c, *ujianID);
    const ExamHeading heading = inReach ? examHeading(*c.db, *ujianID) : ExamHeading{};
    std::vector<ExportSoal> soal;
    std::vector<ExportPeserta> peserta;
    if (inReach) {
        try {
            for (db::Row row : c.db->query(kExportSoalSQL, *ujianID))
                soal.push_back({row["id"].asInt(), row["tipe_soal"].str(), row["kunci"].str(), row["bobot"].asDouble()});
        } catch (const db::Error&) {
            // Questions read before the failure are dropped as well, so the sheet has all its
            // question columns or none of them and a shortened list cannot pass for the full one.
            soal.clear();
        }
        try {
            for (db::Row row : c.db->query(kExportPesertaSQL, *ujianID))
                peserta.push_back({row["siswa_id"].asInt(), row["nis"].str(), row["nama"].str(), row["score"].asDouble()});
        } catch (const db::Error&) {
            peserta.clear();
        }
    }

    // The whole table in memory, read in one query.
    std::unordered_map<int, std::size_t> soalCol;
    for (std::size_t i = 0; i < soal.size(); ++i) soalCol[soal[i].id] = i;
    std::unordered_map<int, std::vector<std::size_t>> pesertaRows;
    // Each student id leads to a list of rows, since nothing here assumes that a student has only
    // one attempt row in the exam. All of these rows show the same answers.
    for (std::size_t i = 0; i < peserta.size(); ++i) pesertaRows[peserta[i].siswaID].push_back(i);
    // One flat grid, participant after participant. With 40 questions the cell of the third
    // participant (index 2) and the sixth question (index 5) is 2 × 40 + 5 = 85. The same formula
    // is used for filling and for writing and must change in both places.
    std::vector<ExportCell> cells(soal.size() * peserta.size());
    if (!cells.empty()) {
        try {
            for (db::Row row : c.db->query(kExportCellsSQL, *ujianID)) {
                auto q = soalCol.find(row["soal_id"].asInt());
                auto p = pesertaRows.find(row["siswa_id"].asInt());
                // Drops answers that have no place in the table: their question is no longer
                // active in the bank, or their student has no attempt row in this exam.
                if (q == soalCol.end() || p == pesertaRows.end()) continue;
                ExportCell cell{true, row["answer_text"].optStr(), row["nilai"].optDouble()};
                // Should a student have two answer rows for one question, the one read later
                // replaces the earlier one.
                for (std::size_t r : p->second) cells[r * soal.size() + q->second] = cell;
            }
        } catch (const db::Error&) {
            // Clears what was already filled, so after a failed read the table shows no answers at
            // all instead of those of some students only.
            std::fill(cells.begin(), cells.end(), ExportCell{});
        }
    }

    std::string body;
    try {
        xlsx::Workbook wb;
        xlsx::Sheet& sh = wb.addSheet("Data");
        const xlsx::Style header = headerStyle(), full = pointsStyle(true), shortOf = pointsStyle(false);
        sh.writeText(0, 0, "Ujian");
        sh.writeText(0, 1, fitCellText(heading.title));
        sh.writeText(1, 0, "Bank Soal");
        sh.writeText(1, 1, fitCellText(heading.bankCode));
        sh.writeText(2, 0, "Sesi");
        sh.writeText(2, 1, fitCellText(heading.sesi));

        // Rows and columns count from 0. Number, exam number and name take columns 0 to 2, the
        // questions start at 3 and the total follows the last of them: with 40 questions it is
        // column 43, with none it is column 3.
        const int firstQ = 3;
        const int totalCol = firstQ + static_cast<int>(soal.size());
        sh.writeText(4, 0, "Bobot");
        sh.writeText(5, 0, "No");
        sh.writeText(5, 1, "No Ujian");
        sh.writeText(5, 2, "Nama");
        for (std::size_t i = 0; i < soal.size(); ++i) {
            sh.writeNumber(4, firstQ + static_cast<int>(i), soal[i].bobot);
            sh.writeNumber(5, firstQ + static_cast<int>(i), static_cast<double>(i + 1));
        }
        sh.writeText(5, totalCol, "Total");
        if (keyRow) {
            sh.writeText(6, 2, "KUNCI");
            for (std::size_t i = 0; i < soal.size(); ++i)
                sh.writeText(6, firstQ + static_cast<int>(i), fitCellText(canonicalText(decodeStoredJson(soal[i].kunci))));
        }
        // The last row above the participants: 6 when the keys are written, otherwise 5 with the
        // question numbers. It alone gets the header style, and the first participant goes on the
        // row after it, so 7 or 6.
        const int headerRow = keyRow ? 6 : 5;
        sh.setStyle(headerRow, 0, headerRow, totalCol, header);

        for (std::size_t r = 0; r < peserta.size(); ++r) {
            const int row = headerRow + 1 + static_cast<int>(r);
            sh.writeNumber(row, 0, static_cast<double>(r + 1));
            sh.writeText(row, 1, fitCellText(peserta[r].nis));
            sh.writeText(row, 2, fitCellText(peserta[r].nama));
            for (std::size_t i = 0; i < soal.size(); ++i) {
                const ExportCell& cell = cells[r * soal.size() + i];
                const int col = firstQ + static_cast<int>(i);
                if (points) {
                    // No answer row and an answer without points both show as 0, so every cell of
                    // a points table has a number and a colour. An answer that earned 1.5 of a
                    // weight of 2 is red, because only the exact full weight makes it green.
                    const double nilai = cell.hasRow ? cell.nilai.value_or(0) : 0;
                    sh.writeNumber(row, col, nilai, nilai == soal[i].bobot ? full : shortOf);
                } else if (cell.answerText && !cell.answerText->empty()) {
                    // The text is first brought into its readable form and then cut to length,
                    // since the limit applies to what lands in the cell. Unanswered questions
                    // leave the cell blank.
                    sh.writeText(row, col, fitCellText(answerCellText(*cell.answerText)));
                }
            }
            sh.writeNumber(row, totalCol, peserta[r].score);
        }
        sh.columnWidth(1, 1, 15);
        sh.columnWidth(2, 2, 25);
        // Without questions the range would run from column 3 back to column 2, so it is only set
        // when there is at least one.
        if (!soal.empty()) sh.columnWidth(firstQ, totalCol - 1, 3);
        // Saving stays inside the try and nothing is sent before it succeeds, so an error from the
        // writer at any step still becomes a plain 500 reply and not a broken download.
        body = wb.save();
    } catch (const xlsx::Error& e) {
        config::printError("Error Export:", e.what());
        c.error(500, "Gagal export");
        return;
    }
    // The day is taken from the configured local clock, so a file made shortly after midnight
    // carries the local date and not that of UTC.
    const auto today = std::chrono::floor<date::days>(config::nowLocal().t);
    const std::string name = "Tabel_" + type + "_" + fileTitle(heading.title) + "_" + date::format("%Y%m%d", today) + ".xlsx";
    c.attachment(name, kXlsxContentType, std::move(body));
}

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

// These figures cover completed attempts only, while the list beside them shows every attempt of
// the exam, so they cannot be worked out from all listed rows. AVG, MAX and MIN pass over an empty
// score, but COUNT(*) still counts its attempt in the total.
constexpr const char* kNilaiStatsSQL = R"(
SELECT COALESCE(AVG(score), 0)::float8 AS avg, COALESCE(MAX(score), 0)::float8 AS max,
       COALESCE(MIN(score), 0)::float8 AS min, COUNT(*) AS total
FROM peserta_ujian WHERE ujian_id = $1 AND status = 'completed')";
constexpr const char* kAnulirCountSQL = "SELECT COUNT(*) FROM soal_anulir WHERE ujian_id = $1";

// Works like getJawabanList with two modes, but here a read of one exam also changes data:
// attempts whose time has run out are closed before anything is listed. The order is sweep, list,
// figures, so that the list and the figures both see the attempts just closed.
void getNilaiList(web::Context& c) {
    const std::string ujianText = c.req.query("ujian_id");
    if (ujianText.empty()) {
        db::Result r;
        try {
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
    // The zeros are set before the reach check so that an exam out of reach answers with the same
    // fields as one without attempts, and so that the figures have a value to fall back on later.
    web::Json stats{{"avg", 0.0}, {"max", 0.0}, {"min", 0.0}, {"total", 0}, {"anulir_count", 0}};
    if (!examInReach(c, ujianID)) {
        c.json(200, web::Json{{"data", std::move(data)}, {"mode", "nilai_list"}, {"stats", std::move(stats)}});
        return;
    }
    try {
        autoFinishExpiredPeserta(*c.db, ujianID);
    } catch (const db::Error&) {
        // The list below shows whatever the sweep left.
    }

    db::Result r;
    try {
        // exportNilai runs the same query, so a change to its columns or order also changes the
        // workbook. For the scores 90, 90, 80 and two empty ones the ranking is 1, 1, 3, 4, 4.
        // Every status takes part in it, not only the completed attempts.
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
        // An aggregate without GROUP BY returns exactly one row even for an exam without attempts,
        // so reading row 0 needs no check. The annulled count below relies on the same rule.
        db::Result s = c.db->query(kNilaiStatsSQL, ujianID);
        stats["avg"] = s[0]["avg"].asDouble();
        stats["max"] = s[0]["max"].asDouble();
        stats["min"] = s[0]["min"].asDouble();
        stats["total"] = s[0]["total"].asInt64();
    } catch (const db::Error&) {
    }
    try {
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

// ScoreFailed means that no score could be worked out and nothing was written; WriteFailed means
// that there was a score but the database did not take it. Stored also covers the attempt that was
// not started, where no row was changed.
enum class Rescore { Stored, ScoreFailed, WriteFailed };

// Scores the attempt again and stores the score with the per-answer results
// in one transaction; an attempt not started, or no attempt, stores nothing.
Rescore rescoreAttempt(db::Pool& pool, const ExamScoring& exam, int siswaID, double& score) {
    const int ujianID = exam.ujianID;
    // The score is worked out before the transaction opens, so the transaction holds only the
    // writes and stays short. When scoring fails the old score and the old results remain.
    auto report = scoreAttempt(pool, exam, siswaID, false);
    if (!report) return Rescore::ScoreFailed;
    score = report->score;
    try {
        db::Tx tx(pool);
        // No changed row means that the attempt does not exist or has not started. The per-answer
        // results are then left out too, so that an attempt without a score does not get details.
        // The caller still receives the score that was worked out.
        if (tx.query(kStoreScoreSQL, ujianID, siswaID, report->score).affected() > 0)
            writeScoreDetails(tx, ujianID, siswaID, *report);
        // An error before this point leaves the transaction uncommitted, so the score and the
        // results it is made of change together or not at all.
        tx.commit();
    } catch (const db::Error&) {
        return Rescore::WriteFailed;
    }
    return Rescore::Stored;
}

}  // namespace

void regenerateNilai(web::Context& c) {
    if (!checkPagePrivilege(c, kNilaiPage)) return;
    const int ujianID = c.paramInt("ujianId");
    const int siswaID = c.paramInt("siswaId");
    double score = 0;
    // A missing exam, or one out of reach, scores 0 and stores nothing.
    if (examInReach(c, ujianID)) {
        const auto exam = loadExamScoring(*c.db, ujianID);
        // An exam that cannot be loaded is handled like a failed scoring, because without its
        // settings no attempt can be scored. Both answer the same 500.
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

constexpr const char* kStartedPesertaSQL =
    "SELECT siswa_id FROM peserta_ujian WHERE ujian_id = $1 AND status NOT IN ('not_started', '') ORDER BY id";

// One attempt after the other; a failure leaves that attempt as it was and
// the others are scored all the same, then the failure is reported.
void regenerateNilaiAll(web::Context& c) {
    // Each attempt has its own transaction in rescoreAttempt, so this is not all or nothing: if
    // one of 30 attempts fails, the other 29 keep their new scores and the reply is still 500.
    // Running it again is harmless to those, as they are simply scored once more.
    if (!checkPagePrivilege(c, kNilaiPage)) return;
    const int ujianID = c.paramInt("ujianId");
    std::vector<int> siswaIDs;
    if (examInReach(c, ujianID)) {
        try {
            for (db::Row row : c.db->query(kStartedPesertaSQL, ujianID)) siswaIDs.push_back(row["siswa_id"].asInt());
        } catch (const db::Error&) {
            c.error(500, "Gagal memuat peserta");
            return;
        }
    }
    // The exam is read once for all its attempts.
    bool scoreFailed = false, writeFailed = false;
    // With nothing to score the exam is not loaded at all and the reply is a success. That covers
    // an exam without started attempts as well as one out of reach.
    const auto exam = siswaIDs.empty() ? std::nullopt : loadExamScoring(*c.db, ujianID);
    if (!siswaIDs.empty() && !exam) scoreFailed = true;
    for (std::size_t i = 0; exam && i < siswaIDs.size(); ++i) {
        double score = 0;
        const Rescore r = rescoreAttempt(*c.db, *exam, siswaIDs[i], score);
        // The flags only ever go from false to true, so a later success cannot hide an earlier
        // failure. When both kinds happened the reply names the scoring failure.
        scoreFailed = scoreFailed || r == Rescore::ScoreFailed;
        writeFailed = writeFailed || r == Rescore::WriteFailed;
    }
    if (scoreFailed || writeFailed) {
        c.error(500, scoreFailed ? "Gagal menghitung nilai" : "Gagal menyimpan nilai");
        return;
    }
    c.json(200, web::Json{{"message", "Semua nilai berhasil dihitung ulang"}});
}

// ---------------------------------------------------------------------------
// Difficulty-weighted score

constexpr const char* kUjianBankSQL = "SELECT bank_id FROM ujian WHERE id = $1";
// Only active questions carry weight. Their position in this list is the index used by the weight
// and count vectors in calculateIRTScores.
constexpr const char* kActiveSoalIDsSQL = "SELECT id FROM soal WHERE bank_id = $1 AND is_active = true ORDER BY id";

constexpr const char* kStoreIRTSQL = R"(
UPDATE peserta_ujian p SET score_irt = v.score
FROM unnest($2::int[], $3::float8[]) AS v(siswa_id, score)
WHERE p.ujian_id = $1 AND p.siswa_id = v.siswa_id AND p.status = 'completed')";

// Each active question of the bank weighs TK = 1.2 − right/N over the N
// completed attempts, scaled so that all weights make 1000; an attempt scores
// the weights of the questions it got right.
void calculateIRTScores(web::Context& c) {
    // Runs in two passes. The first goes through all answers, counting the right ones per question
    // and noting them per student; only when every count is final can the weights be worked out,
    // and the second pass adds them up for each student. The scores depend on the whole group, so
    // they go stale when another attempt is completed and have to be calculated again.
    if (!checkPagePrivilege(c, kNilaiPage)) return;
    const int ujianID = c.paramInt("ujianId");
    if (!examInReach(c, ujianID)) {
        c.error(404, "Ujian tidak ditemukan");
        return;
    }
    std::vector<int> soalIDs;
    try {
        db::Result u = c.db->query(kUjianBankSQL, ujianID);
        if (u.empty()) {
            c.error(404, "Ujian tidak ditemukan");
            return;
        }
        for (db::Row row : c.db->query(kActiveSoalIDsSQL, u[0]["bank_id"].asInt())) soalIDs.push_back(row["id"].asInt());
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat soal");
        return;
    }
    if (soalIDs.empty()) {
        c.error(400, "Tidak ada soal aktif");
        return;
    }
    const auto siswaIDs = completedSiswa(c, ujianID);
    if (!siswaIDs) return;

    std::unordered_map<int, std::size_t> soalIndex;
    for (std::size_t i = 0; i < soalIDs.size(); ++i) soalIndex[soalIDs[i]] = i;
    std::unordered_map<int, std::vector<std::size_t>> rightOf;  // student → question indexes
    std::vector<long long> right(soalIDs.size(), 0);
    try {
        for (db::Row row : c.db->query(kCompletedVerdictsSQL, ujianID)) {
            if (!row["is_correct"].asBool()) continue;
            auto q = soalIndex.find(row["soal_id"].asInt());
            // An answer to a question that is not active is left out of both records. The count
            // and the student's list must be filled together, or the weights would no longer fit
            // the points given for them.
            if (q == soalIndex.end()) continue;
            ++right[q->second];
            rightOf[row["siswa_id"].asInt()].push_back(q->second);
        }
    } catch (const db::Error&) {
        // Scoring without the answers would store 0 for everyone.
        c.error(500, "Gagal memuat jawaban");
        return;
    }

    // Kept as a double because dividing the whole numbers would make every share either 0 or 1. It
    // is at least 1, since completedSiswa refuses an empty list.
    const double n = static_cast<double>(siswaIDs->size());
    std::vector<double> tk(soalIDs.size());
    double sum = 0;
    for (std::size_t i = 0; i < tk.size(); ++i) {
        // A question nobody got right weighs 1.2 before scaling and one that everybody got right
        // 0.2, so even the easiest still counts. With 4 attempts and right counts of 4 and 1 the
        // values are 0.2 and 0.95, together 1.15, which scale to about 173.9 and 826.1 points.
        tk[i] = 1.2 - static_cast<double>(right[i]) / n;
        sum += tk[i];
    }
    // The sum is the divisor below, so it is tested before any score is worked out.
    if (sum == 0) {
        c.error(400, "Total TK = 0, tidak bisa menghitung");
        return;
    }

    std::vector<double> scores;
    web::Json results = web::Json::array();
    for (int siswaID : *siswaIDs) {
        double score = 0;
        // A student without a right answer has no entry here and keeps 0. The score is still added
        // to the list, which keeps scores and ids in step for storeAttemptValues and replaces a
        // value from an earlier calculation.
        if (auto it = rightOf.find(siswaID); it != rightOf.end())
            for (std::size_t i : it->second) score += tk[i] / sum * 1000;
        scores.push_back(score);
        results.push_back(web::Json{{"siswa_id", siswaID}, {"score_irt", score}});
    }
    if (!storeAttemptValues(*c.db, kStoreIRTSQL, ujianID, *siswaIDs, scores)) {
        c.error(500, "Gagal menyimpan nilai");
        return;
    }
    c.json(200, web::Json{{"message", "Skor IRT berhasil dihitung"},
                          {"total_siswa", siswaIDs->size()},
                          {"total_soal", soalIDs.size()},
                          {"results", std::move(results)}});
}

// ---------------------------------------------------------------------------
// Score recapitulation workbook

namespace {

struct RekapColumns {
    bool biasa = false, bsk = false, irt = false;
};

// Comma-separated words matched exactly; the percentage column stays unless
// another known column is asked for without it.
RekapColumns rekapColumns(std::string_view list) {
    RekapColumns cols;
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view word = list.substr(0, comma);
        // A word sets its flag and never clears it, so order and repeats do not matter. "bsk,irt"
        // gives those two columns without the percentage, "biasa,irt" gives both, and an empty
        // list gives the percentage alone. A blank after the comma makes a word unknown, and
        // unknown words are ignored.
        cols.biasa = cols.biasa || word == "biasa";
        cols.bsk = cols.bsk || word == "bsk";
        cols.irt = cols.irt || word == "irt";
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    if (!cols.bsk && !cols.irt) cols.biasa = true;
    return cols;
}

// Whole minutes from start to submission, rounded down; "-" without both.
std::string durationMinutes(const std::optional<std::string>& started, const std::optional<std::string>& submitted) {
    const auto a = started ? config::parseDbTimestamp(*started) : std::nullopt;
    const auto b = submitted ? config::parseDbTimestamp(*submitted) : std::nullopt;
    if (!a || !b) return "-";
    // From 10:00:00 to 11:29:59 gives 89. A time that is present but cannot be parsed shows "-"
    // like a missing one.
    return std::to_string(std::chrono::floor<std::chrono::minutes>(b->t - a->t).count());
}

}  // namespace

void exportNilai(web::Context& c) {
    const auto ujianID = exportUjianID(c);
    if (!ujianID) return;
    // The query text is a temporary that lives only for this call. That is enough, because the
    // result holds three flags and no view into it.
    const RekapColumns cols = rekapColumns(c.req.query("columns"));
    const bool inReach = examInReach(c, *ujianID);
    const ExamHeading heading = inReach ? examHeading(*c.db, *ujianID) : ExamHeading{};
    // Stays empty for an exam out of reach, which then gives a workbook with headings and no rows.
    // Unlike in exportJawaban a failed read stops the export here. The attempts are exported as
    // they stand, without the sweep that getNilaiList runs first.
    db::Result rows;
    if (inReach) {
        try {
            rows = c.db->query(kNilaiItemsSQL, *ujianID);
        } catch (const db::Error& e) {
            config::printError("Error Export:", e.what());
            c.error(500, "Gagal export");
            return;
        }
    }

    std::string body;
    try {
        xlsx::Workbook wb;
        xlsx::Sheet& sh = wb.addSheet("Rekap Nilai");
        sh.writeText(0, 0, "Ujian");
        sh.writeText(0, 1, fitCellText(heading.title));
        sh.writeText(1, 0, "Sesi");
        sh.writeText(1, 1, fitCellText(heading.sesi));
        // The six fixed headers take columns 0 to 5 and the chosen scores follow from 6 in the
        // order percentage, BSK, IRT, whatever order the caller asked for. The cells below are
        // written in this same order, so a new column needs a change in both places.
        std::vector<std::string> headers = {"No", "Ranking", "No Ujian", "Nama", "Grup", "Durasi (Menit)"};
        if (cols.biasa) headers.push_back("Nilai Biasa");
        if (cols.bsk) headers.push_back("Nilai BSK");
        if (cols.irt) headers.push_back("Skor IRT");
        const xlsx::Style header = headerStyle();
        for (std::size_t i = 0; i < headers.size(); ++i) sh.writeText(3, static_cast<int>(i), headers[i], header);

        int r = 4;
        for (db::Row row : rows) {
            // Data begins at row 4, so r - 3 numbers the lines from 1. This is the line number;
            // the ranking beside it can repeat for equal scores.
            sh.writeNumber(r, 0, r - 3);
            sh.writeNumber(r, 1, static_cast<double>(row["ranking"].asInt64()));
            sh.writeText(r, 2, fitCellText(row["nis"].str()));
            sh.writeText(r, 3, fitCellText(row["nama"].str()));
            sh.writeText(r, 4, fitCellText(row["group_nama"].str()));
            sh.writeText(r, 5, durationMinutes(row["started_at"].optStr(), row["submitted_at"].optStr()));
            // The column moves on only for scores that were asked for, which keeps the values
            // under their headers: with BSK and IRT alone they land in columns 6 and 7.
            int col = 6;
            if (cols.biasa) sh.writeNumber(r, col++, row["score"].asDouble());
            // Scores never worked out show "-".
            auto writeOptional = [&](const char* column) {
                if (const auto v = row[column].optDouble()) sh.writeNumber(r, col, *v);
                else sh.writeText(r, col, "-");
                // Advances for the dash as well as for a number, otherwise a missing BSK score
                // would pull the IRT score into its column.
                ++col;
            };
            if (cols.bsk) writeOptional("score_bsk");
            if (cols.irt) writeOptional("score_irt");
            ++r;
        }
        sh.columnWidth(2, 2, 15);
        sh.columnWidth(3, 3, 25);
        sh.columnWidth(4, 4, 15);
        body = wb.save();
    } catch (const xlsx::Error& e) {
        config::printError("Error Export:", e.what());
        c.error(500, "Gagal export");
        return;
    }
    c.attachment("Rekap_Nilai_" + heading.title + ".xlsx", kXlsxContentType, std::move(body));
}

// ---------------------------------------------------------------------------
// Right/wrong/empty score

constexpr const char* kBSKConfigSQL =
    "SELECT bsk_poin_benar, bsk_poin_salah, bsk_poin_kosong FROM ujian WHERE id = $1";
constexpr const char* kStoreBSKPointsSQL =
    "UPDATE ujian SET bsk_poin_benar = $2, bsk_poin_salah = $3, bsk_poin_kosong = $4 WHERE id = $1";
// Used only after loadExamScoring has given nothing, to find out why. The inner join makes an exam
// whose question bank is gone look missing as well.
constexpr const char* kUjianWithBankSQL =
    "SELECT 1 FROM ujian u JOIN bank_soal b ON b.id = u.bank_id WHERE u.id = $1";

constexpr const char* kStoreBSKSQL = R"(
UPDATE peserta_ujian p SET score_bsk = v.score
FROM unnest($2::int[], $3::float8[]) AS v(siswa_id, score)
WHERE p.ujian_id = $1 AND p.siswa_id = v.siswa_id AND p.status = 'completed')";

void getBSKConfig(web::Context& c) {
    const int ujianID = c.paramInt("id");
    db::Result r;
    try {
        // Out of reach the query is not run and the result stays empty, so it gives the same 404
        // as an exam that does not exist. Points never set are passed on as null, which lets the
        // page tell them from a stored 0.
        if (examInReach(c, ujianID)) r = c.db->query(kBSKConfigSQL, ujianID);
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat data");
        return;
    }
    if (r.empty()) {
        c.error(404, "Ujian tidak ditemukan");
        return;
    }
    c.json(200, web::Json{{"poin_benar", nullable(r[0]["bsk_poin_benar"].optDouble())},
                          {"poin_salah", nullable(r[0]["bsk_poin_salah"].optDouble())},
                          {"poin_kosong", nullable(r[0]["bsk_poin_kosong"].optDouble())}});
}

// Each participant is charged for the questions of their own draw, as the
// score engine draws them, less essays and the exam's annulled questions:
// right, wrong (an answer row, emptied or not) or empty (no row).
void calculateBSK(web::Context& c) {
    // The points come from the body, are saved with the exam and are then applied to every
    // completed attempt. The body is checked before the exam is looked up, so a malformed one
    // answers 400 even for an exam that does not exist.
    if (!checkPagePrivilege(c, kNilaiPage)) return;
    const int ujianID = c.paramInt("id");
    double benar = 0, salah = 0, kosong = 0;
    try {
        const auto body = c.jsonBody();
        // A body that is missing or not an object is thrown as the same error as a bad field, so
        // the single handler below answers all of them.
        if (!body || !body->is_object()) throw web::BindError("body is not an object");
        // A field left out counts as 0 and is saved as 0, replacing the points stored earlier.
        // Negative values are not refused here, so a wrong answer can cost points.
        benar = web::optNumber(*body, "poin_benar").value_or(0);
        salah = web::optNumber(*body, "poin_salah").value_or(0);
        kosong = web::optNumber(*body, "poin_kosong").value_or(0);
    } catch (const web::BindError&) {
        c.error(400, "Format data tidak valid");
        return;
    }
    if (!examInReach(c, ujianID)) {
        c.error(404, "Ujian tidak ditemukan");
        return;
    }
    try {
        // The calculation uses the values of the request and not the stored ones, so a failure
        // here does not stop it. It also means that the points are already saved when a later step
        // fails.
        c.db->query(kStoreBSKPointsSQL, ujianID, benar, salah, kosong);
    } catch (const db::Error&) {
        // The page offers its own defaults next time.
    }

    const auto exam = loadExamScoring(*c.db, ujianID);
    if (!exam) {
        // Starts as false so that the 404 is given only when the query has shown that the exam is
        // missing. If this check fails too, the reply is the 500.
        bool missing = false;
        try {
            missing = c.db->query(kUjianWithBankSQL, ujianID).empty();
        } catch (const db::Error&) {
        }
        if (missing) c.error(404, "Ujian tidak ditemukan");
        else c.error(500, "Gagal memuat soal");
        return;
    }
    const auto siswaIDs = completedSiswa(c, ujianID);
    if (!siswaIDs) return;

    // Whether an entry exists matters as much as its value: present and false is wrong, absent is
    // empty. The query turns an answer not yet judged into false, so it is charged as wrong.
    std::unordered_map<int, std::unordered_map<int, bool>> verdicts;  // student → question → right
    try {
        for (db::Row row : c.db->query(kCompletedVerdictsSQL, ujianID))
            verdicts[row["siswa_id"].asInt()][row["soal_id"].asInt()] = row["is_correct"].asBool();
    } catch (const db::Error&) {
        // Without the answers every question would count as empty.
        c.error(500, "Gagal memuat jawaban");
        return;
    }

    std::vector<double> scores;
    std::size_t totalSoal = 0;
    // Stands in for students without a single answer row. It lives outside the loop because "mine"
    // is a reference to it and must have something to refer to; every question of such a student
    // then counts as empty.
    const std::unordered_map<int, bool> none;
    for (int siswaID : *siswaIDs) {
        SelectionSettings sel = exam->sel;
        // The draw depends on the student, so each round works on its own copy of the exam's
        // settings and changes only the id. Scoring against the whole bank instead would charge a
        // participant for questions they were never shown.
        sel.siswaID = siswaID;
        const std::vector<SoalInfo> drawn =
            drawSoal(exam->soal, sel, false, [](const SoalInfo& q) -> const std::string& { return q.tipe; });
        auto it = verdicts.find(siswaID);
        const auto& mine = it == verdicts.end() ? none : it->second;
        double score = 0;
        std::size_t counted = 0;
        for (const SoalInfo& q : drawn) {
            // Essays and annulled questions are passed over before counting, so they neither give
            // nor cost points, even when they were answered.
            if (q.tipe == "essay" || exam->anulir.count(q.id)) continue;
            ++counted;
            auto v = mine.find(q.id);
            // With 4 for right, -1 for wrong and 0 for empty, a draw of 10 with one essay and one
            // annulled question leaves 8; 5 right, 2 wrong and 1 empty make 20 - 2 + 0 = 18. The
            // sum is not scaled or limited, so it can fall below 0.
            score += v == mine.end() ? kosong : v->second ? benar : salah;
        }
        // The number left after the exclusions can differ between draws, so the reply gives the
        // largest: for counts of 38 and 40 it reports 40.
        totalSoal = std::max(totalSoal, counted);
        scores.push_back(score);
    }
    // Stored only after every student has been scored, so a failure leaves all the earlier BSK
    // scores in place.
    if (!storeAttemptValues(*c.db, kStoreBSKSQL, ujianID, *siswaIDs, scores)) {
        c.error(500, "Gagal menyimpan nilai");
        return;
    }
    c.json(200, web::Json{{"message", "Nilai BSK berhasil dihitung"},
                          {"total_siswa", siswaIDs->size()},
                          {"total_soal", totalSoal},
                          {"poin_benar", benar},
                          {"poin_salah", salah},
                          {"poin_kosong", kosong}});
}
