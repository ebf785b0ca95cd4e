// Essay marking, AI answer keys and AI grading, and the annulment of
// questions; the table is called by RegisterExamRoutes in its /api/admin group.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai/ai_client.h"
#include "ai/essay_grading.h"
#include "config/console.h"
#include "config/env.h"
#include "db/pool.h"
#include "db/tx.h"
#include "exam/score_engine.h"
#include "handlers/admin/privilege.h"
#include "handlers/audit_log.h"
#include "handlers/request_tx.h"
#include "handlers/routes.h"
#include "handlers/schedule/exam_access.h"
#include "web/bind.h"
#include "web/http.h"

// Defined further down; declared here so that the route table can stand before the handlers it
// names.
void getKoreksiList(web::Context& c);
void getKoreksiSiswaSummary(web::Context& c);
void getKoreksiSoalSummary(web::Context& c);
void getKoreksiByPeserta(web::Context& c);
void getKoreksiBySoal(web::Context& c);
void checkKunjaw(web::Context& c);
void generateKunjaw(web::Context& c);
void aiGradeEssay(web::Context& c);
void getKoreksiDetail(web::Context& c);
void submitNilaiEssay(web::Context& c);
void getSoalListForAnulir(web::Context& c);
void getAnulirList(web::Context& c);
void saveAnulir(web::Context& c);

// The fixed POST paths under /koreksi/ also stand before POST /koreksi/:id, so that "ai-grade" is
// not taken for an answer id. In the /koreksi/:id routes the id is an answer row, in the
// /ujian/:id routes it is an exam.
void RegisterKoreksiRoutes(web::Group& g) {
    g.get("/koreksi", getKoreksiList);
    g.get("/koreksi/siswa-summary", getKoreksiSiswaSummary);
    g.get("/koreksi/soal-summary", getKoreksiSoalSummary);
    g.get("/koreksi/by-peserta", getKoreksiByPeserta);
    g.get("/koreksi/by-soal", getKoreksiBySoal);
    g.get("/koreksi/check-kunjaw", checkKunjaw);
    g.post("/koreksi/generate-kunjaw", generateKunjaw);
    g.post("/koreksi/ai-grade", aiGradeEssay);
    g.get("/koreksi/:id", getKoreksiDetail);  // after the literal /koreksi/... paths
    g.post("/koreksi/:id", submitNilaiEssay);
    g.get("/ujian/:id/soal-list", getSoalListForAnulir);
    g.get("/ujian/:id/anulir", getAnulirList);
    g.post("/ujian/:id/anulir", saveAnulir);
}

// The participant label of answer row j: the only name marking shows.
#define KELVARA_PESERTA_HASH \
    "upper(substr(encode(sha256(convert_to(j.siswa_id::text || '-' || j.ujian_id::text, 'UTF8')), 'hex'), 1, 6))"

namespace {

// The pages whose privilege the writing handlers ask for: marking and key generation use the
// first, saving annulments the second.
constexpr const char* kKoreksiPage = "/admin/koreksi";
constexpr const char* kNilaiPage = "/admin/nilai";

// The statement for the caller: for anyone but an admin the exam reach on
// alias u joins the conditions, with the caller's id as the next parameter.
db::Result queryInReach(web::Context& c, std::string_view where, std::string_view tail, std::vector<db::Param> args) {
    // The reach condition is appended as plain text, so "where" must end inside an open WHERE
    // clause that can see alias u, and "tail" must carry whatever closes or follows it. The
    // caller's id goes last in args so that parameter numbers already written stay valid: with one
    // argument given it becomes $2, with two it becomes $3. For an admin nothing is added.
    std::string sql(where);
    if (!isAdminCaller(c)) {
        args.push_back(db::toParam(callerID(c)));
        sql += " AND " + examReachCondition("u", static_cast<int>(args.size()));
    }
    sql += tail;
    return c.db->exec(sql, args);
}

// The handlers test only that the text is present. Text that is not a number comes out as 0 and is
// then used as the id.
int queryID(const web::Context& c, std::string_view key) { return web::toIntOrZero(c.req.query(key)); }

// SQL NULL stays apart from an empty string here, and from 0 in nullableNumber, so a client can
// tell an answer not yet marked from one marked 0.
web::Json nullable(const db::Field& f) { return f.isNull() ? web::Json() : web::Json(f.str()); }
web::Json nullableNumber(const db::Field& f) { return f.isNull() ? web::Json() : web::Json(f.asDouble()); }

// The labels are built in upper case in SQL, so a label from a request is raised before it is
// compared: "a1b2c3" finds "A1B2C3". The unsigned char parameter matters because std::toupper is
// undefined for negative values, which plain char can give for bytes above 127.
std::string upperASCII(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::toupper(ch); });
    return s;
}

// Marks and re-scorings of one attempt take turns: each holds this lock from
// its write until its score is stored, and the engine reads only committed
// marks, so the score stored last counts every mark.
class AttemptLock {
public:
    // Waits until the lock is free. The key is the pair in this order, exam then student, so two
    // students of one exam do not wait for each other, and a caller that swapped the ids would
    // take a different lock.
    AttemptLock(db::Conn& conn, int ujianID, int siswaID) : conn_(conn), ujianID_(ujianID), siswaID_(siswaID) {
        conn_.exec("SELECT pg_advisory_lock($1, $2)", {db::toParam(ujianID_), db::toParam(siswaID_)});
    }
    // A session-level advisory lock outlives the statement that took it. Without this unlock the
    // pooled connection would keep the lock after its lease ends, and the next mark for the
    // attempt on another connection would wait. Nothing may leave a destructor as an exception,
    // hence the catch.
    ~AttemptLock() {
        try {
            conn_.exec("SELECT pg_advisory_unlock($1, $2)", {db::toParam(ujianID_), db::toParam(siswaID_)});
        } catch (const std::exception&) {
            // A broken connection is dropped by its lease, and the server
            // frees its locks with it.
        }
    }
    // A copy would release the lock a second time when it is destroyed.
    AttemptLock(const AttemptLock&) = delete;
    AttemptLock& operator=(const AttemptLock&) = delete;

private:
    // PostgreSQL lets only the session that took an advisory lock release it, so lock and unlock
    // share this connection. It is held by reference and must outlive the object: callers declare
    // the lease before the lock, and destruction runs in the reverse order.
    db::Conn& conn_;
    int ujianID_, siswaID_;
};

// The score is $3 although it comes first in the text; storeScore passes exam, student, score in
// that order.
constexpr const char* kStoreScoreSQL = "UPDATE peserta_ujian SET score = $3 WHERE ujian_id = $1 AND siswa_id = $2";

// A failed engine run stores nothing: the attempt keeps its score.
void storeScore(db::Conn& conn, int ujianID, int siswaID, const std::optional<ScoreReport>& report) {
    // An empty report means the engine gave no score. Writing a default such as 0 would wipe out
    // the score the attempt already has.
    if (!report) return;
    // The error stops here because submitNilaiEssay has already written the mark by now; passing
    // it on would answer that the mark was not saved. In rescoreCompleted it would also end the
    // loop for the remaining attempts.
    try {
        conn.exec(kStoreScoreSQL, {db::toParam(ujianID), db::toParam(siswaID), db::toParam(report->score)});
    } catch (const db::Error&) {
        // The next re-scoring stores it.
    }
}

}  // namespace

// ------------------------------------------------------------ marking lists

constexpr const char* kKoreksiListWhereSQL =
    "SELECT j.id, j.ujian_id, j.siswa_id, j.soal_id, j.answer_text, j.nilai, j.is_submitted, s.pertanyaan, "
    "s.bobot::float8 AS bobot, replace(encode(convert_to(s.kunci_jawaban::text, 'UTF8'), 'base64'), E'\\n', '') "
    "AS kunci_b64, u.title, ROW_NUMBER() OVER (PARTITION BY j.ujian_id ORDER BY j.soal_id, j.siswa_id) AS nomor "
    "FROM jawaban_ujian j JOIN soal s ON s.id = j.soal_id JOIN ujian u ON u.id = j.ujian_id "
    "WHERE s.tipe_soal = 'essay'";
// Within an exam this is the order used by the ROW_NUMBER window, so nomor rises 1, 2, 3 down the
// rows and starts again at 1 with the next exam.
constexpr const char* kKoreksiListTailSQL = " ORDER BY j.ujian_id, j.soal_id, j.siswa_id";

// Lists essay answers of every exam in the caller's reach, or of one exam when ujian_id is given.
// SQL numbers rows after WHERE, so nomor counts only what the filters leave: if the first of three
// answers is marked, status=belum numbers the other two 1 and 2, not 2 and 3.
void getKoreksiList(web::Context& c) {
    std::string where = kKoreksiListWhereSQL;
    std::vector<db::Param> args;
    if (!c.req.query("ujian_id").empty()) {
        // The value is pushed before its number is formatted, so args.size() is its own position,
        // $1. The caller's id added by queryInReach then becomes $2, or $1 when there is no exam
        // filter.
        args.push_back(db::toParam(queryID(c, "ujian_id")));
        where += fmt::format(" AND j.ujian_id = ${}", args.size());
    }
    const std::string status = c.req.query("status");
    // Any other status, the empty one included, adds no condition and lists marked and unmarked
    // answers together.
    if (status == "belum") where += " AND j.nilai IS NULL";
    if (status == "sudah") where += " AND j.nilai IS NOT NULL";

    db::Result r;
    try {
        r = queryInReach(c, where, kKoreksiListTailSQL, std::move(args));
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat data koreksi");
        return;
    }
    web::Json data = web::Json::array();
    for (auto row : r) {
        // The indexes follow the column order of kKoreksiListWhereSQL, so a column added there
        // shifts the ones after it here. kunci_jawaban goes out as the base64 of the key's JSON
        // text; PostgreSQL breaks base64 into lines, which the SQL removes.
        data.push_back({{"id", row[0].asInt()},
                        {"ujian_id", row[1].asInt()},
                        {"siswa_id", row[2].asInt()},
                        {"soal_id", row[3].asInt()},
                        {"answer_text", nullable(row[4])},
                        {"nilai", nullableNumber(row[5])},
                        {"is_submitted", row[6].asBool()},
                        {"pertanyaan", row[7].str()},
                        {"bobot", nullableNumber(row[8])},
                        {"kunci_jawaban", nullable(row[9])},
                        {"ujian_title", row[10].str()},
                        {"nomor", row[11].asInt()}});
    }
    c.json(200, {{"data", std::move(data)}});
}

// COUNT(j.nilai) skips NULL, so corrected counts the answers that have a mark, a mark of 0
// included, while COUNT(*) counts them all. With answers marked 5, 0 and NULL the row reads
// total_essay 3, corrected 2. The label is a macro because it is pasted between string literals at
// compile time.
constexpr const char* kSiswaSummaryWhereSQL =
    "SELECT " KELVARA_PESERTA_HASH " AS peserta_hash, COUNT(*) AS total_essay, COUNT(j.nilai) AS corrected "
    "FROM jawaban_ujian j JOIN soal s ON s.id = j.soal_id JOIN ujian u ON u.id = j.ujian_id "
    "WHERE j.ujian_id = $1 AND s.tipe_soal = 'essay'";
// One row per student, even when two students share a label.
constexpr const char* kSiswaSummaryTailSQL = " GROUP BY j.siswa_id, j.ujian_id ORDER BY peserta_hash, j.siswa_id";

// Takes one exam, since the label is a hash over student and exam ids together: the same student
// has a separate label input in each exam. The reply carries the label and no student id.
void getKoreksiSiswaSummary(web::Context& c) {
    if (c.req.query("ujian_id").empty()) {
        c.error(400, "ujian_id wajib diisi");
        return;
    }
    db::Result r;
    try {
        r = queryInReach(c, kSiswaSummaryWhereSQL, kSiswaSummaryTailSQL, {db::toParam(queryID(c, "ujian_id"))});
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat summary siswa");
        return;
    }
    web::Json data = web::Json::array();
    for (auto row : r)
        data.push_back({{"peserta_hash", row[0].str()}, {"total_essay", row[1].asInt()}, {"corrected", row[2].asInt()}});
    c.json(200, {{"data", std::move(data)}});
}

// The numbering runs after the grouping, so nomor_soal counts questions and not answers. Only
// essay questions with at least one answer row in the exam take part. The preview is cut to 200
// characters in SQL.
constexpr const char* kSoalSummaryWhereSQL =
    "SELECT s.id, ROW_NUMBER() OVER (ORDER BY s.id) AS nomor_soal, LEFT(s.pertanyaan, 200) AS preview, "
    "COUNT(*) AS total_jawaban, COUNT(j.nilai) AS corrected "
    "FROM jawaban_ujian j JOIN soal s ON s.id = j.soal_id JOIN ujian u ON u.id = j.ujian_id "
    "WHERE j.ujian_id = $1 AND s.tipe_soal = 'essay'";
// Grouping by s.id alone is enough for the selected s.pertanyaan because PostgreSQL lets the other
// columns of a table follow from its primary key.
constexpr const char* kSoalSummaryTailSQL = " GROUP BY s.id ORDER BY s.id";

void getKoreksiSoalSummary(web::Context& c) {
    if (c.req.query("ujian_id").empty()) {
        c.error(400, "ujian_id wajib diisi");
        return;
    }
    db::Result r;
    try {
        r = queryInReach(c, kSoalSummaryWhereSQL, kSoalSummaryTailSQL, {db::toParam(queryID(c, "ujian_id"))});
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat summary soal");
        return;
    }
    web::Json data = web::Json::array();
    for (auto row : r) {
        data.push_back({{"soal_id", row[0].asInt()},
                        {"nomor_soal", row[1].asInt()},
                        {"preview", row[2].str()},
                        {"total_jawaban", row[3].asInt()},
                        {"corrected", row[4].asInt()}});
    }
    c.json(200, {{"data", std::move(data)}});
}

// The label cannot be turned back into a student id, so the query computes it for each essay
// answer of the exam and compares the result with $2. The window has the same order as the tail,
// which makes nomor_soal the position in the reply.
constexpr const char* kByPesertaWhereSQL =
    "SELECT j.id, s.id, s.pertanyaan, s.pembahasan, s.bobot::float8 AS bobot, j.answer_text, j.nilai, "
    "ROW_NUMBER() OVER (ORDER BY s.id, j.siswa_id) AS nomor_soal, " KELVARA_PESERTA_HASH " AS peserta_hash "
    "FROM jawaban_ujian j JOIN soal s ON s.id = j.soal_id JOIN ujian u ON u.id = j.ujian_id "
    "WHERE j.ujian_id = $1 AND s.tipe_soal = 'essay' AND " KELVARA_PESERTA_HASH " = $2";
constexpr const char* kByPesertaTailSQL = " ORDER BY s.id, j.siswa_id";

// Lists the essay answers behind one label from the student summary, so both calls need the same
// ujian_id: the exam id is part of what is hashed. A label that matches nothing gives an empty
// list with 200, not a 404.
void getKoreksiByPeserta(web::Context& c) {
    const std::string hash = c.req.query("hash");
    if (c.req.query("ujian_id").empty() || hash.empty()) {
        c.error(400, "ujian_id dan hash wajib diisi");
        return;
    }
    db::Result r;
    try {
        r = queryInReach(c, kByPesertaWhereSQL, kByPesertaTailSQL,
                         {db::toParam(queryID(c, "ujian_id")), db::toParam(upperASCII(hash))});
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat data peserta");
        return;
    }
    web::Json data = web::Json::array();
    for (auto row : r) {
        data.push_back({{"id", row[0].asInt()},
                        {"soal_id", row[1].asInt()},
                        {"pertanyaan", row[2].str()},
                        {"pembahasan", nullable(row[3])},
                        {"bobot", nullableNumber(row[4])},
                        {"answer_text", nullable(row[5])},
                        {"nilai", nullableNumber(row[6])},
                        {"nomor_soal", row[7].asInt()},
                        {"peserta_hash", row[8].str()}});
    }
    c.json(200, {{"data", std::move(data)}});
}

// The exam table adds no column here; it is joined because the reach condition needs alias u. The
// same holds for the statements that fetch the answers for grading and the target of a mark.
constexpr const char* kBySoalWhereSQL =
    "SELECT j.id, j.answer_text, j.nilai, s.bobot::float8 AS bobot, " KELVARA_PESERTA_HASH " AS peserta_hash "
    "FROM jawaban_ujian j JOIN soal s ON s.id = j.soal_id JOIN ujian u ON u.id = j.ujian_id "
    "WHERE j.ujian_id = $1 AND j.soal_id = $2";
// Sorting by label rather than by student id keeps the order from hinting at who wrote an answer;
// j.id settles ties.
constexpr const char* kBySoalTailSQL = " ORDER BY peserta_hash, j.id";

// The counterpart of getKoreksiByPeserta: one question across the students of an exam instead of
// one label across its questions. Both ids must be present, and the reply gives the label in place
// of the student id.
void getKoreksiBySoal(web::Context& c) {
    if (c.req.query("ujian_id").empty() || c.req.query("soal_id").empty()) {
        c.error(400, "ujian_id dan soal_id wajib diisi");
        return;
    }
    db::Result r;
    try {
        r = queryInReach(c, kBySoalWhereSQL, kBySoalTailSQL,
                         {db::toParam(queryID(c, "ujian_id")), db::toParam(queryID(c, "soal_id"))});
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat jawaban soal");
        return;
    }
    web::Json data = web::Json::array();
    for (auto row : r) {
        data.push_back({{"id", row[0].asInt()},
                        {"answer_text", nullable(row[1])},
                        {"nilai", nullableNumber(row[2])},
                        {"bobot", nullableNumber(row[3])},
                        {"peserta_hash", row[4].str()}});
    }
    c.json(200, {{"data", std::move(data)}});
}

// ------------------------------------------------------------ AI answer keys

// An essay question of the exam lacks both a key and an explanation; an
// explanation of other white space than blanks counts as one.
#define KELVARA_KUNJAW_MISSING                                                                                  \
    "((s.kunci_jawaban IS NULL OR s.kunci_jawaban = 'null'::jsonb OR s.kunci_jawaban = '[]'::jsonb) AND "       \
    "(s.pembahasan IS NULL OR btrim(s.pembahasan, ' ') = ''))"
// The exam's essay questions, the reach rule inside the EXISTS on its u.
#define KELVARA_EXAM_ESSAYS_WHERE                                                                               \
    "FROM soal s WHERE s.tipe_soal = 'essay' AND EXISTS (SELECT 1 FROM jawaban_ujian j JOIN ujian u "          \
    "ON u.id = j.ujian_id WHERE j.soal_id = s.id AND j.ujian_id = $1"

// The text ends inside the still open EXISTS, where u is visible. queryInReach therefore adds its
// condition there, giving "... AND j.ujian_id = $1 AND <reach on u with $2>" for a caller who is
// not an admin.
constexpr const char* kCheckKunjawWhereSQL =
    "SELECT s.id, ROW_NUMBER() OVER (ORDER BY s.id) AS nomor, LEFT(s.pertanyaan, 120) AS preview, "
    KELVARA_KUNJAW_MISSING " AS missing " KELVARA_EXAM_ESSAYS_WHERE;
// The parenthesis closes the EXISTS that the statement above leaves open, so it must stay first in
// the tail.
constexpr const char* kCheckKunjawTailSQL = ") ORDER BY s.id";

void checkKunjaw(web::Context& c) {
    if (c.req.query("ujian_id").empty()) {
        c.error(400, "ujian_id wajib diisi");
        return;
    }
    db::Result r;
    try {
        r = queryInReach(c, kCheckKunjawWhereSQL, kCheckKunjawTailSQL, {db::toParam(queryID(c, "ujian_id"))});
    } catch (const db::Error&) {
        c.error(500, "Gagal mengambil data soal");
        return;
    }
    web::Json missing = web::Json::array();
    for (auto row : r) {
        // Complete questions are dropped here and not in the SQL, because there the condition
        // would run before the numbering. If the exam has essays 11, 12 and 13 and only 13 lacks a
        // key, it is reported as nomor 3 rather than 1.
        if (!row[3].asBool()) continue;
        missing.push_back(
            {{"soal_id", row[0].asInt()}, {"nomor", row[1].asInt()}, {"preview", row[2].str()}, {"missing", true}});
    }
    // Taken before missing is moved into the reply. When nothing is missing the reply holds null
    // instead of an empty array. An exam without essay answers in the caller's reach also counts
    // as ready.
    const bool ready = missing.empty();
    c.json(200, {{"all_ready", ready}, {"missing", ready ? web::Json() : std::move(missing)}});
}

// Both AI routes use this one model and try no other.
std::string koreksiModel() { return config::env("OPENROUTER_MODEL", modelFallbacks.front()); }

// Applies to each question on its own. The calls run one after another, so three missing keys may
// hold the request for up to about 180 seconds.
constexpr auto kKunjawTimeout = std::chrono::seconds(60);
// Longer than the limit for a key, since a single call grades every answer in the prompt.
constexpr auto kGradeTimeout = std::chrono::seconds(120);

// Starts like the check above but needs the full question text for the prompt, not the short
// preview.
constexpr const char* kMissingKunjawWhereSQL =
    "SELECT s.id, s.pertanyaan " KELVARA_EXAM_ESSAYS_WHERE;
// Closes the EXISTS first, so the test for a missing key applies to the question row outside it.
// Here the filter may sit in the SQL because no position number is computed.
constexpr const char* kMissingKunjawTailSQL = ") AND " KELVARA_KUNJAW_MISSING " ORDER BY s.id";
constexpr const char* kStoreKunjawSQL =
    "UPDATE soal SET kunci_jawaban = $1::jsonb, pembahasan = $2, updated_at = NOW() WHERE id = $3";

// Writes a key and an explanation for each essay question of the exam that lacks both, asking the
// model once per question. The query picks only incomplete questions, so existing keys are left
// alone, and a question that failed can be picked up by calling the route again. The reply is 200
// even when no question succeeded; updated and soal_ids tell which keys were stored.
void generateKunjaw(web::Context& c) {
    if (!checkPagePrivilege(c, kKoreksiPage)) return;
    const std::string apiKey = config::env("OPENROUTER_API_KEY");
    if (apiKey.empty()) {
        c.error(400, "API Key OpenRouter belum dikonfigurasi");
        return;
    }
    if (c.req.query("ujian_id").empty()) {
        c.error(400, "ujian_id wajib diisi");
        return;
    }
    db::Result r;
    try {
        r = queryInReach(c, kMissingKunjawWhereSQL, kMissingKunjawTailSQL, {db::toParam(queryID(c, "ujian_id"))});
    } catch (const db::Error&) {
        c.error(500, "Gagal mengambil soal");
        return;
    }
    if (r.empty()) {
        c.json(200, {{"message", "Semua soal sudah memiliki kunci jawaban"}, {"updated", 0}});
        return;
    }
    const std::string model = koreksiModel();
    web::Json ids = web::Json::array();
    for (auto row : r) {
        const int soalID = row[0].asInt();
        // A failed call or an empty text costs only this question, and the loop goes on.
        auto reply = callOpenRouterSimple(apiKey, model, kKunjawSystemPrompt, kunjawUserPrompt(row[1].view()),
                                          kKunjawTimeout);
        if (!reply.errorType.empty() || reply.text.empty()) {
            config::logLine(fmt::format("[Generate Kunjaw] soal {}: {}", soalID, reply.error));
            continue;
        }
        GeneratedKunjaw k = readKunjawReply(reply.text);
        try {
            // Each key is stored as soon as it is read, with no transaction around the loop, so
            // keys stored earlier remain when a later question fails. The id joins the reply only
            // after the update ran without an error.
            c.db->query(kStoreKunjawSQL, kunjawKeyJSON(k.kunci), k.pembahasan, soalID);
        } catch (const db::Error& e) {
            config::logLine(fmt::format("[Generate Kunjaw] soal {}: {}", soalID, e.what()));
            continue;
        }
        ids.push_back(soalID);
    }
    // Read before ids is moved into the reply, since the size is needed in two of its fields.
    const auto updated = ids.size();
    c.json(200, {{"message", fmt::format("{} kunci jawaban berhasil digenerate", updated)},
                 {"updated", updated},
                 {"soal_ids", std::move(ids)}});
}

// ------------------------------------------------------------ AI grading

constexpr const char* kGradeSoalSQL =
    "SELECT pertanyaan, COALESCE(pembahasan, ''), kunci_jawaban::text, bobot::float8 FROM soal WHERE id = $1";
// Has no ROW_NUMBER: in mode "soal" the position of a row in the result is its number for the
// model.
constexpr const char* kGradeSoalAnswersWhereSQL =
    "SELECT j.id, j.answer_text, " KELVARA_PESERTA_HASH " AS peserta_hash "
    "FROM jawaban_ujian j JOIN ujian u ON u.id = j.ujian_id WHERE j.ujian_id = $1 AND j.soal_id = $2";
// A fixed order ties the numbered answers of the prompt to the entries of shown, as both are
// filled in one pass over these rows.
constexpr const char* kGradeSoalAnswersTailSQL = " ORDER BY j.id";
// The key comes before the explanation here, while kGradeSoalSQL has them the other way round; the
// indexes in aiGradeEssay follow each statement.
constexpr const char* kGradeSiswaWhereSQL =
    "SELECT j.id, s.id, ROW_NUMBER() OVER (ORDER BY s.id, j.id) AS nomor_soal, s.pertanyaan, "
    "s.kunci_jawaban::text, COALESCE(s.pembahasan, ''), s.bobot::float8, j.answer_text "
    "FROM jawaban_ujian j JOIN soal s ON s.id = j.soal_id JOIN ujian u ON u.id = j.ujian_id "
    "WHERE j.ujian_id = $1 AND s.tipe_soal = 'essay' AND " KELVARA_PESERTA_HASH " = $2";
// Repeats the order of the window, so nomor_soal equals the position of the row: 1 for the first,
// 2 for the second.
constexpr const char* kGradeSiswaTailSQL = " ORDER BY s.id, j.id";

namespace {

// A question without a weight is graded out of 10.
double gradingWeight(const db::Field& f) { return f.isNull() ? 10.0 : f.asDouble(); }

// One answer the model was shown, and what a result carries of it.
struct GradedAnswer {
    // The prompts carry no row id. A grade finds its way back to this row by its position in
    // shown.
    int jawabanID = 0;
    // The same weight that went into the prompt, kept so that gradeScore measures the returned
    // score against it.
    double bobot = 10;
    std::string pesertaHash;  // mode "soal"
    int nomorSoal = 0;        // mode "siswa"
};

// Exactly one of the two optional fields belongs to a mode, and the unused one keeps its empty
// value. A zero can stand for "not set" because ROW_NUMBER starts at 1.
web::Json gradeResultJson(const GradedAnswer& a, double skor, const std::string& alasan) {
    web::Json j{{"jawaban_id", a.jawabanID}, {"skor", skor}, {"alasan", alasan}};
    if (!a.pesertaHash.empty()) j["peserta_hash"] = a.pesertaHash;
    if (a.nomorSoal != 0) j["nomor_soal"] = a.nomorSoal;
    return j;
}

}  // namespace

// Asks the model to grade either all answers to one question (mode "soal", target is a question
// id) or the essays of one student (mode "siswa", target is a participant label). Each branch
// fills shown and the prompt from the same rows in the same order; the shared end makes one call
// and maps the returned positions back through shown. Nothing is written to the database here: the
// scores go back in the reply, and a mark is stored through submitNilaiEssay.
void aiGradeEssay(web::Context& c) {
    const std::string apiKey = config::env("OPENROUTER_API_KEY");
    if (apiKey.empty()) {
        c.error(400, "API Key OpenRouter belum dikonfigurasi");
        return;
    }
    int ujianID = 0;
    std::string mode, target;
    try {
        auto body = c.jsonBody();
        if (!body) throw web::BindError("unreadable");
        ujianID = web::getInt(*body, "ujian_id");
        mode = web::getString(*body, "mode");
        target = web::getString(*body, "target");
    } catch (const web::BindError&) {
        c.error(400, "Format request tidak valid");
        return;
    }
    // Tested after the parsing, so an exam id of 0 gets the message about required fields and not
    // the one about the format.
    if (ujianID == 0 || mode.empty() || target.empty()) {
        c.error(400, "ujian_id, mode, dan target wajib diisi");
        return;
    }
    if (mode != "soal" && mode != "siswa") {
        c.error(400, "mode harus 'soal' atau 'siswa'");
        return;
    }
    const std::string model = koreksiModel();

    std::vector<GradedAnswer> shown;
    std::string systemPrompt, userPrompt;
    if (mode == "soal") {
        auto soalID = web::parseInteger(target);
        // parseInteger can return more than an int holds, so the range is checked before the id
        // reaches the query. "12a" or 3000000000 is answered with 400 instead of a database error.
        if (!soalID || *soalID == 0 || *soalID < INT_MIN || *soalID > INT_MAX) {
            c.error(400, "target harus berupa soal_id angka untuk mode soal");
            return;
        }
        db::Result q, answers;
        try {
            q = c.db->query(kGradeSoalSQL, *soalID);
        } catch (const db::Error&) {
            // A failed lookup is treated like a question that does not exist, and both end in the
            // 404 below.
            q = db::Result();
        }
        if (q.empty()) {
            c.error(404, "Soal tidak ditemukan");
            return;
        }
        try {
            answers = queryInReach(c, kGradeSoalAnswersWhereSQL, kGradeSoalAnswersTailSQL,
                                   {db::toParam(ujianID), db::toParam(*soalID)});
        } catch (const db::Error&) {
            c.error(500, "Gagal mengambil jawaban");
            return;
        }
        // Index 2 is the key and index 1 the explanation, the reverse of their order in the item.
        // The last member stays empty because in this mode the answers go to the prompt as a
        // separate list.
        EssayPromptItem soal{q[0][0].str(), q[0][2].optStr(), q[0][1].str(), gradingWeight(q[0][3]), std::nullopt};
        std::vector<std::optional<std::string>> texts;
        for (auto row : answers) {
            // shown and texts grow together, one entry per row, so entry k of one belongs to entry
            // k of the other. Skipping a row without an answer text in only one of them would give
            // grades to the wrong student.
            shown.push_back({row[0].asInt(), soal.bobot, row[2].str(), 0});
            texts.push_back(row[1].optStr());
        }
        systemPrompt = kSoalGradingSystemPrompt;
        userPrompt = soalGradingPrompt(soal, texts);
    } else {
        db::Result essays;
        try {
            essays = queryInReach(c, kGradeSiswaWhereSQL, kGradeSiswaTailSQL,
                                  {db::toParam(ujianID), db::toParam(upperASCII(target))});
        } catch (const db::Error&) {
            c.error(500, "Gagal mengambil jawaban siswa");
            return;
        }
        std::vector<EssayPromptItem> items;
        for (auto row : essays) {
            // Each item holds its own question, key, weight and answer, as the weight may differ
            // from one question to the next. shown then copies the weight from the item just
            // added.
            items.push_back({row[3].str(), row[4].optStr(), row[5].str(), gradingWeight(row[6]), row[7].optStr()});
            shown.push_back({row[0].asInt(), items.back().bobot, "", row[2].asInt()});
        }
        systemPrompt = kSiswaGradingSystemPrompt;
        userPrompt = siswaGradingPrompt(items);
    }
    // With no answers there is nothing to grade, so the model is not called and an empty result is
    // a success.
    if (shown.empty()) {
        c.json(200, {{"results", web::Json::array()}, {"model_used", model}});
        return;
    }

    auto reply = callOpenRouterSimple(apiKey, model, systemPrompt, userPrompt, kGradeTimeout);
    // An empty text without an error type counts as a failure too, as there would be nothing to
    // parse.
    if (!reply.errorType.empty() || reply.text.empty()) {
        config::logLine("[AI Grade] " + reply.error);
        c.error(500, "AI grading gagal: " + reply.error);
        return;
    }
    const std::string cleaned = extractJSONFromContent(reply.text);
    // The position of a graded item is read from the field "index" in mode "soal" and from
    // "soal_index" in mode "siswa".
    GradeReply parsed = parseGradeReply(cleaned, mode == "soal" ? "index" : "soal_index");
    if (!parsed.items) {
        std::string message = "Gagal parse hasil AI: " + parsed.error;
        if (mode == "soal") message += ". Response: " + cleaned.substr(0, 200);
        config::logLine("[AI Grade] " + message);
        c.error(500, message);
        return;
    }
    web::Json results = web::Json::array();
    for (const auto& g : *parsed.items) {
        // Positions count from 1, and the model may return one that was never in the prompt. With
        // three answers shown, 1 to 3 map to shown[0] to shown[2], while 0 and 4 are dropped. An
        // answer the model left out simply has no result, so total can be smaller than the number
        // of answers shown.
        if (g.index < 1 || g.index > static_cast<long long>(shown.size())) continue;
        const GradedAnswer& a = shown[static_cast<std::size_t>(g.index - 1)];
        // The score passes through gradeScore with the weight of this answer instead of being
        // taken from the model as it is.
        results.push_back(gradeResultJson(a, gradeScore(g.skor, a.bobot), g.alasan));
    }
    const auto total = results.size();
    c.json(200, {{"results", std::move(results)}, {"model_used", model}, {"total", total}});
}

// ------------------------------------------------------------ one answer, marking

constexpr const char* kKoreksiDetailWhereSQL =
    "SELECT j.id, j.ujian_id, j.siswa_id, j.soal_id, j.answer_text, j.nilai, s.pertanyaan, s.bobot::float8, "
    "replace(encode(convert_to(s.kunci_jawaban::text, 'UTF8'), 'base64'), E'\\n', ''), s.pembahasan, u.title "
    "FROM jawaban_ujian j JOIN soal s ON s.id = j.soal_id JOIN ujian u ON u.id = j.ujian_id WHERE j.id = $1";

// Gives one answer with what is needed to mark it. An unknown id, an exam outside the caller's
// reach and a failed query all get the same 404, so the reply does not reveal that an answer out
// of reach exists.
void getKoreksiDetail(web::Context& c) {
    db::Result r;
    try {
        r = queryInReach(c, kKoreksiDetailWhereSQL, "", {db::toParam(c.paramInt("id"))});
    } catch (const db::Error&) {
        r = db::Result();
    }
    if (r.empty()) {
        c.error(404, "Jawaban tidak ditemukan");
        return;
    }
    auto row = r[0];
    c.json(200, {{"data",
                  {{"id", row[0].asInt()},
                   {"ujian_id", row[1].asInt()},
                   {"siswa_id", row[2].asInt()},
                   {"soal_id", row[3].asInt()},
                   {"answer_text", nullable(row[4])},
                   {"nilai", nullableNumber(row[5])},
                   {"pertanyaan", row[6].str()},
                   {"bobot", nullableNumber(row[7])},
                   {"kunci_jawaban", nullable(row[8])},
                   {"pembahasan", nullable(row[9])},
                   {"ujian_title", row[10].str()}}}});
}

// Finds the exam and student, which are the key of the attempt lock, and the weight that caps the
// mark.
constexpr const char* kMarkTargetWhereSQL =
    "SELECT j.ujian_id, j.siswa_id, s.bobot::float8 FROM jawaban_ujian j JOIN soal s ON s.id = j.soal_id "
    "JOIN ujian u ON u.id = j.ujian_id WHERE j.id = $1";
// Marking also sets is_submitted, so a marked answer counts as handed in even when the student
// never submitted it.
constexpr const char* kMarkSQL = "UPDATE jawaban_ujian SET nilai = $1, is_correct = $2, is_submitted = true WHERE id = $3";

// Stores the mark of one essay answer and then the new score of the whole attempt. The target is
// read first because the lock needs its exam and student ids; the mark is written under the lock,
// and the score is computed after it so that it includes the mark.
void submitNilaiEssay(web::Context& c) {
    if (!checkPagePrivilege(c, kKoreksiPage)) return;
    double nilai = 0;
    try {
        auto body = c.jsonBody();
        if (!body) throw web::BindError("unreadable");
        // A body without "nilai" is accepted and marks the answer 0; it does not clear the mark.
        nilai = web::optNumber(*body, "nilai").value_or(0);
        (void)web::getString(*body, "komentar");  // accepted, kept nowhere
    } catch (const web::BindError&) {
        c.error(400, "Format data tidak valid");
        return;
    }
    const int jawabanID = c.paramInt("id");
    db::Result target;
    try {
        target = queryInReach(c, kMarkTargetWhereSQL, "", {db::toParam(jawabanID)});
    } catch (const db::Error&) {
        target = db::Result();
    }
    if (target.empty()) {
        c.error(404, "Jawaban tidak ditemukan");
        return;
    }
    const int ujianID = target[0][0].asInt();
    const int siswaID = target[0][1].asInt();
    // A question without a weight allows a mark of at most 1.
    const double limit = target[0][2].isNull() ? 1.0 : target[0][2].asDouble();
    // A mark outside the range is pulled to its edge, not refused. With a weight of 5, a mark of 7
    // is stored as 5 and -2 as 0.
    nilai = std::max(std::min(nilai, limit), 0.0);

    try {
        // The lease comes before the lock, so on every way out of this block, the early return
        // included, the lock is released while the connection is still leased.
        db::Lease lease = c.db->acquire();
        AttemptLock lock(*lease, ujianID, siswaID);
        // Any mark above 0 sets is_correct, partial ones too: 2 out of 5 counts as correct, 0 does
        // not.
        auto updated = lease->exec(kMarkSQL, {db::toParam(nilai), db::toParam(nilai > 0), db::toParam(jawabanID)});
        // The row was found before the lock was taken and may have been deleted in the meantime;
        // then there is no mark to score.
        if (updated.affected() == 0) {
            c.error(404, "Jawaban tidak ditemukan");
            return;
        }
        // The engine gets the pool and not the leased connection, so it sees the mark only because
        // the update above is not part of an open transaction. The lock is still held while the
        // result is stored.
        storeScore(*lease, ujianID, siswaID, calculateScoreInternal(*c.db, ujianID, siswaID, true));
    } catch (const db::Error&) {
        c.error(500, "Gagal menyimpan nilai");
        return;
    }
    c.json(200, {{"message", "Nilai essay berhasil disimpan"}});
}

// ------------------------------------------------------------ annulment

constexpr const char* kAnulirExamWhereSQL = "SELECT u.bank_id FROM ujian u WHERE u.id = $1";
// Offers the active questions of the exam's bank, whether or not a student has answered them.
constexpr const char* kAnulirCandidatesSQL =
    "SELECT id, tipe_soal, pertanyaan, bobot::float8 FROM soal WHERE bank_id = $1 AND is_active = true ORDER BY id";

// Two steps: the first query applies the reach rule and gives the bank, the second lists its
// questions. An exam with no candidates returns an empty list, while one that is missing or out of
// reach returns 404.
void getSoalListForAnulir(web::Context& c) {
    db::Result exam, soal;
    try {
        exam = queryInReach(c, kAnulirExamWhereSQL, "", {db::toParam(c.paramInt("id"))});
        // Runs only when the exam was found, since exam[0] does not exist otherwise.
        if (!exam.empty()) soal = c.db->query(kAnulirCandidatesSQL, exam[0][0].asInt());
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat soal");
        return;
    }
    if (exam.empty()) {
        c.error(404, "Ujian tidak ditemukan");
        return;
    }
    web::Json data = web::Json::array();
    for (auto row : soal) {
        data.push_back({{"id", row[0].asInt()},
                        {"tipe_soal", row[1].str()},
                        {"pertanyaan", row[2].str()},
                        {"bobot", nullableNumber(row[3])}});
    }
    c.json(200, {{"data", std::move(data)}});
}

constexpr const char* kAnulirListWhereSQL =
    "SELECT a.soal_id, COALESCE(a.alasan, '') FROM soal_anulir a JOIN ujian u ON u.id = a.ujian_id "
    "WHERE a.ujian_id = $1";
constexpr const char* kAnulirListTailSQL = " ORDER BY a.id";

// An exam that is unknown or out of reach gives an empty list here, the same as an exam without
// annulments.
void getAnulirList(web::Context& c) {
    db::Result r;
    try {
        r = queryInReach(c, kAnulirListWhereSQL, kAnulirListTailSQL, {db::toParam(c.paramInt("id"))});
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat data anulir");
        return;
    }
    web::Json data = web::Json::array();
    for (auto row : r) data.push_back({{"soal_id", row[0].asInt()}, {"alasan", row[1].str()}});
    c.json(200, {{"data", std::move(data)}});
}

constexpr const char* kAnulirBankSQL = "SELECT bank_id FROM ujian WHERE id = $1";
constexpr const char* kAnulirClearSQL = "DELETE FROM soal_anulir WHERE ujian_id = $1";
constexpr const char* kAnulirInsertSQL =
    "INSERT INTO soal_anulir (ujian_id, soal_id, alasan, created_by) VALUES ($1, $2, $3, $4)";
// Attempts with another status are left out, so an annulment does not put a score on one that is
// still running.
constexpr const char* kCompletedAttemptsSQL =
    "SELECT siswa_id FROM peserta_ujian WHERE ujian_id = $1 AND status = 'completed' ORDER BY siswa_id";

namespace {

// One annulled question as sent by the client, with the reason kept beside it.
struct AnulirItem {
    int soalID = 0;
    std::string alasan;
};

// The "items" of the body; nullopt when the body does not read.
std::optional<std::vector<AnulirItem>> anulirItems(const std::optional<web::Json>& body) {
    // Keeps apart two outcomes that saveAnulir treats very differently: nullopt is refused with
    // 400 and changes nothing, while an empty list is valid and removes every annulment of the
    // exam.
    if (!body || !body->is_object()) return std::nullopt;
    std::vector<AnulirItem> items;
    try {
        auto it = body->find("items");
        // A missing or null "items" reads as the empty list, not as an error.
        if (it == body->end() || it->is_null()) return items;
        if (!it->is_array()) return std::nullopt;
        for (const auto& e : *it) {
            // One bad entry rejects the whole body, so a list is never saved in part.
            if (!e.is_object()) return std::nullopt;
            items.push_back({web::getInt(e, "soal_id"), web::getString(e, "alasan")});
        }
    } catch (const web::BindError&) {
        return std::nullopt;
    }
    return items;
}

// Completed attempts only; one that cannot be scored keeps its score.
void rescoreCompleted(db::Pool& pool, int ujianID) {
    try {
        auto attempts = pool.query(kCompletedAttemptsSQL, ujianID);
        // Without completed attempts the exam's scoring data need not be loaded.
        if (attempts.empty()) return;
        // Loaded once and shared by the attempts below. It must be read after the new annulments
        // are committed, because it goes through the pool and not through the transaction that
        // wrote them.
        auto exam = loadExamScoring(pool, ujianID);
        if (!exam) return;
        // One connection serves for the locks and score updates of the whole loop, while
        // scoreAttempt reads through the pool.
        db::Lease lease = pool.acquire();
        for (auto row : attempts) {
            const int siswaID = row[0].asInt();
            // Lives for one turn of the loop, so each attempt is released before the next is
            // locked and a teacher marking another student does not wait for the whole exam.
            AttemptLock lock(*lease, ujianID, siswaID);
            storeScore(*lease, ujianID, siswaID, scoreAttempt(pool, *exam, siswaID, true));
        }
    } catch (const db::Error& e) {
        // An error that gets this far ends the loop: attempts already handled keep their new
        // score, and the rest keep the old one.
        config::logLine(fmt::format("[Anulir] re-scoring exam {}: {}", ujianID, e.what()));
    }
}

}  // namespace

// Replaces the exam's whole list of annulments with the one sent, then writes audit rows and
// re-scores the completed attempts. Since the list is a replacement, a question left out of it is
// no longer annulled.
void saveAnulir(web::Context& c) {
    if (!checkPagePrivilege(c, kNilaiPage)) return;
    auto items = anulirItems(c.jsonBody());
    if (!items) {
        c.error(400, "Format data tidak valid");
        return;
    }
    const int ujianID = c.paramInt("id");
    if (!isAdminCaller(c) && !examInReach(c, ujianID)) {
        c.error(404, "Ujian tidak ditemukan");
        return;
    }
    // Needed only for the audit rows, so a failed lookup does not stop the save.
    int bankID = 0;
    try {
        auto r = c.db->query(kAnulirBankSQL, ujianID);
        if (!r.empty()) bankID = r[0][0].asInt();
    } catch (const db::Error&) {
        // The audit rows then name bank 0; the transaction decides the rest.
    }

    // An optional, so that a failure to begin gets its own message in one try block while the
    // transaction lives on into the next.
    std::optional<db::Tx> tx;
    try {
        tx.emplace(*c.db);
    } catch (const db::Error&) {
        c.error(500, "Gagal memulai transaksi");
        return;
    }
    try {
        // The delete must come before the inserts, or it would remove the new rows as well. Both
        // share one transaction, so other readers see either the old list or the new one.
        tx->query(kAnulirClearSQL, ujianID);
        for (const auto& item : *items) tx->query(kAnulirInsertSQL, ujianID, item.soalID, item.alasan, callerID(c));
        tx->commit();
    } catch (const db::Error&) {
        c.error(500, "Gagal menyimpan anulir");
        return;
    }
    // Ends the transaction object before the audit rows and the re-scoring go to the pool for
    // their own queries.
    tx.reset();

    // One audit row for each question in the new list. An empty list writes none, although it
    // clears the annulments.
    for (const auto& item : *items) {
        insertAuditLog(*c.db, callerID(c), "anulir_soal", "bank_soal", bankID,
                       {{"ujian_id", ujianID}, {"soal_id", item.soalID}, {"alasan", item.alasan}}, "");
    }
    // Comes after the commit because the scoring reads through the pool and would not see
    // uncommitted rows. It handles database errors itself, so the saved list is still answered
    // with 200.
    rescoreCompleted(*c.db, ujianID);
    c.json(200, {{"message", "Soal berhasil dianulir dan nilai dihitung ulang"}, {"anulir_count", items->size()}});
}
