#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/console.h"
#include "config/timezone.h"
#include "db/lookup_batch.h"
#include "db/tx.h"
#include "exam/answer_save.h"
#include "exam/answer_text.h"
#include "exam/attempt_close.h"
#include "exam/attempt_start.h"
#include "exam/completeness.h"
#include "exam/score_engine.h"
#include "exam/soal_cache.h"
#include "exam/soal_selection.h"
#include "exam/token_pass.h"
#include "handlers/delivery/exam_session.h"
#include "handlers/delivery/visibility.h"
#include "handlers/routes.h"
#include "middleware/auth.h"
#include "web/bind.h"
#include "web/http.h"
#include "web/json_text.h"

void startUjian(web::Context& c);
void getUjianData(web::Context& c);
void saveJawaban(web::Context& c);
void submitUjian(web::Context& c);

void RegisterExamSessionRoutes(web::Group& g) {
    g.post("/ujian/:id/start", startUjian);
    g.get("/ujian/:id", getUjianData);
    g.post("/ujian/:id/jawaban", saveJawaban).checksCredential();
    g.post("/ujian/:id/submit", submitUjian);
}

namespace {

void alreadySubmitted(web::Context& c) {
    c.json(403, web::Json{{"error", "Ujian sudah disubmit"}, {"already_submitted", true}});
}

// The stored wall clock placed in the application zone.
std::optional<std::chrono::sys_time<std::chrono::microseconds>> examInstant(std::string_view dbText) {
    auto t = config::parseDbTimestamp(dbText);
    if (!t) return std::nullopt;
    return config::InterpretAsAppTimezone(*t);
}

// The key of a student's attempt in the batch reads below: "ujian:siswa".
std::string attemptKey(int ujianID, int siswaID) { return std::to_string(ujianID) + ":" + std::to_string(siswaID); }

}  // namespace

// ---------------------------------------------------------------------------
// Start

const std::string kStartUjianColumns = R"(
u.use_token, u.start_time, u.end_time, COALESCE(u.sesi, '') AS sesi,
COALESCE(NULLIF(s.sesi, ''), 'Sesi 1') AS siswa_sesi,
)" + targetingRule(AgamaMatch::Exact) + " AS targeted";
const db::Statement kStartUjianSQL{"start_ujian", "SELECT " + kStartUjianColumns + R"(
FROM ujian u JOIN siswa s ON s.id = $2
WHERE u.id = $1 AND u.is_active = true)"};
// The same for the starts of many requests at once, by attemptKey.
const db::Statement kStartUjianBatchSQL{"start_ujian_batch", R"(
SELECT inp.n, x.* FROM unnest($1::text[]) WITH ORDINALITY AS inp(k, n)
CROSS JOIN LATERAL (
    SELECT )" + kStartUjianColumns + R"(
    FROM ujian u JOIN siswa s ON s.id = split_part(inp.k, ':', 2)::int
    WHERE u.id = split_part(inp.k, ':', 1)::int AND u.is_active = true
    LIMIT 1
) x)"};
// Serialises the starts of one student, so that "one ongoing attempt" holds
// and a double start resumes instead of colliding on the unique pair. NO KEY
// leaves the foreign-key checks of the student's answer saves unblocked.
constexpr const char* kLockSiswaSQL = "SELECT id FROM siswa WHERE id = $1 FOR NO KEY UPDATE";
constexpr const char* kOtherOngoingSQL = R"(
SELECT u.title FROM peserta_ujian p JOIN ujian u ON u.id = p.ujian_id
WHERE p.siswa_id = $1 AND p.status = 'ongoing' AND p.ujian_id <> $2
LIMIT 1)";
constexpr const char* kAttemptSQL = "SELECT id, status FROM peserta_ujian WHERE ujian_id = $1 AND siswa_id = $2";
constexpr const char* kInsertAttemptSQL = R"(
INSERT INTO peserta_ujian (ujian_id, siswa_id, status, started_at, created_at, submitted_at)
VALUES ($1, $2, 'ongoing', NOW(), NOW(), NOW())
ON CONFLICT (ujian_id, siswa_id) DO NOTHING
RETURNING id)";
constexpr const char* kBeginAssignedSQL =
    "UPDATE peserta_ujian SET status = 'ongoing', started_at = NOW() WHERE id = $1";

namespace {
std::string otherOngoingMessage(const std::string& title) {
    return "Tidak dapat memulai ujian baru karena ujian '" + title +
           "' sedang berlangsung. Harap submit ujian tersebut terlebih dahulu.";
}
void startAlone(web::Context& c, int ujianID, int siswaID, bool useToken);

void replyStarted(web::Context& c, long long pesertaID, bool resume, bool useToken, int siswaID, int ujianID) {
    if (resume) {
        c.json(200, web::Json{{"message", "Melanjutkan sesi ujian"}, {"peserta_id", pesertaID}, {"is_resume", true}});
        return;
    }
    if (useToken) tokenPasses().forget(siswaID, ujianID);  // one pass, one new attempt
    c.json(200, web::Json{{"message", "Ujian berhasil dimulai"}, {"peserta_id", pesertaID}, {"is_resume", false}});
}
}  // namespace

void startUjian(web::Context& c) {
    const int ujianID = c.paramInt("id");
    const int siswaID = c.siswaID.value_or(0);
    auto failed = [&](const std::exception& e) { c.error(500, std::string("Gagal memulai ujian: ") + e.what()); };

    // Starts arriving together share the read; when it fails, this one reads alone.
    db::FoundRow u;
    try {
        u = db::lookupShared(*c.db, kStartUjianBatchSQL, attemptKey(ujianID, siswaID), kStartUjianSQL,
                             {db::toParam(ujianID), db::toParam(siswaID)});
    } catch (const db::Error& e) {
        failed(e);
        return;
    }
    if (!u.found() || !u.row()["targeted"].asBool()) {
        c.error(404, "Ujian tidak ditemukan atau tidak aktif");
        return;
    }
    const db::Row exam = u.row();

    // Both bounds count as inside the window.
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    auto start = examInstant(exam["start_time"].view());
    auto end = examInstant(exam["end_time"].view());
    if (start && now < *start) {
        c.error(403, "Ujian belum dimulai");
        return;
    }
    if (end && now > *end) {
        c.error(403, "Ujian sudah berakhir");
        return;
    }

    const std::string sesi = exam["sesi"].str();
    if (!sesi.empty() && sesi != exam["siswa_sesi"].str()) {
        c.error(403, "Anda tidak berhak mengikuti ujian ini. Ujian ini hanya untuk " + sesi);
        return;
    }

    const bool useToken = exam["use_token"].asBool();
    // A new attempt of an exam with a token needs the pass of the token check.
    const AttemptStart begin{ujianID, siswaID, !useToken || tokenPassValid(siswaID, ujianID)};
    const std::optional<AttemptStartFound> f = startAttemptBatched(*c.db, begin);
    // A failed batch, or an attempt that appeared between the read and the
    // insert, is handled by a start of its own.
    if (!f || (!f->otherOngoing && begin.mayCreate && f->startedID == 0 &&
               (f->attemptID == 0 || f->status == "not_started" || f->status.empty()))) {
        startAlone(c, ujianID, siswaID, useToken);
        return;
    }
    if (f->otherOngoing) {
        c.error(403, otherOngoingMessage(*f->otherOngoing));
        return;
    }
    if (f->attemptID != 0 && f->status == "completed") {
        c.error(403, "Anda sudah menyelesaikan ujian ini");
        return;
    }
    if (f->attemptID != 0 && f->status != "not_started" && !f->status.empty()) {
        replyStarted(c, f->attemptID, true, useToken, siswaID, ujianID);
        return;
    }
    if (!begin.mayCreate) {
        c.error(403, "Token ujian diperlukan");
        return;
    }
    replyStarted(c, f->startedID, false, useToken, siswaID, ujianID);
}

namespace {

// The start of one student in a transaction of its own.
void startAlone(web::Context& c, int ujianID, int siswaID, bool useToken) {
    auto failed = [&](const std::exception& e) { c.error(500, std::string("Gagal memulai ujian: ") + e.what()); };
    long long pesertaID = 0;
    bool resume = false;
    try {
        db::Tx tx(*c.db);
        tx.query(kLockSiswaSQL, siswaID);

        db::Result other = tx.query(kOtherOngoingSQL, siswaID, ujianID);
        if (!other.empty()) {
            c.error(403, otherOngoingMessage(other[0]["title"].str()));
            return;
        }

        // Two rounds at most: a row assigned by staff between the read and
        // the insert is read again and handled by its state.
        for (int round = 0; round < 2 && pesertaID == 0; ++round) {
            db::Result a = tx.query(kAttemptSQL, ujianID, siswaID);
            const std::string status = a.empty() ? "" : a[0]["status"].str();
            if (!a.empty() && status == "completed") {
                c.error(403, "Anda sudah menyelesaikan ujian ini");
                return;
            }
            if (!a.empty() && status != "not_started" && !status.empty()) {
                pesertaID = a[0]["id"].asInt64();
                resume = true;
                break;
            }
            // A new attempt of an exam with a token needs the pass of the token check.
            if (useToken && !tokenPassValid(siswaID, ujianID)) {
                c.error(403, "Token ujian diperlukan");
                return;
            }
            if (a.empty()) {
                db::Result ins = tx.query(kInsertAttemptSQL, ujianID, siswaID);
                if (!ins.empty()) pesertaID = ins[0]["id"].asInt64();
            } else {
                pesertaID = a[0]["id"].asInt64();
                tx.query(kBeginAssignedSQL, pesertaID);
            }
        }
        if (pesertaID == 0) throw db::Error("attempt row could not be created");
        tx.commit();
    } catch (const db::Error& e) {
        failed(e);
        return;
    }

    replyStarted(c, pesertaID, resume, useToken, siswaID, ujianID);
}

}  // namespace

// ---------------------------------------------------------------------------
// Payload

namespace {

constexpr const char* kDeliverySoalSQL =
    "SELECT id, tipe_soal, bobot::float8 AS bobot, pertanyaan, opsi::text AS opsi "
    "FROM soal WHERE bank_id = $1 AND is_active = true ORDER BY id";

// A question as delivered: never its key, never its explanation.
SoalCacheRow deliveryRow(const db::Row& r) {
    web::Json opsi = web::Json::parse(r["opsi"].view(), nullptr, false);
    if (!opsi.is_object()) opsi = nullptr;
    auto bobot = r["bobot"].optDouble();
    return web::Json{{"id", r["id"].asInt()},
                     {"tipe_soal", r["tipe_soal"].str()},
                     {"bobot", bobot ? web::Json(*bobot) : web::Json(nullptr)},
                     {"pertanyaan", r["pertanyaan"].str()},
                     {"opsi", std::move(opsi)},
                     {"pembahasan", ""}};
}

// Loads of a bank's rows in progress: a class opening the exam at once
// reads the bank once and the others wait for that read. The lock guards the
// map only, never the read.
struct SoalLoads {
    std::mutex mu;
    std::unordered_map<int, std::shared_future<SoalCacheRows>> inflight;
};
SoalLoads& soalLoads() {
    static SoalLoads loads;
    return loads;
}

// The bank's delivery rows, from the cache when fresh; throws db::Error.
SoalCacheRows deliveryRows(db::Pool& pool, int bankID) {
    if (SoalCacheRows rows = GetCachedSoal(bankID)) return rows;

    SoalLoads& loads = soalLoads();
    std::promise<SoalCacheRows> promise;
    std::shared_future<SoalCacheRows> pending;
    {
        std::lock_guard lock(loads.mu);
        auto it = loads.inflight.find(bankID);
        if (it != loads.inflight.end()) {
            pending = it->second;
        } else {
            loads.inflight.emplace(bankID, promise.get_future().share());
        }
    }
    if (pending.valid()) return pending.get();  // rethrows the reader's failure

    auto finish = [&] {
        std::lock_guard lock(loads.mu);
        loads.inflight.erase(bankID);
    };
    try {
        std::vector<SoalCacheRow> built;
        for (db::Row r : pool.query(kDeliverySoalSQL, bankID)) built.push_back(deliveryRow(r));
        auto rows = std::make_shared<const std::vector<SoalCacheRow>>(built);
        SetSoalCache(bankID, std::move(built));
        promise.set_value(rows);
        finish();
        return rows;
    } catch (...) {
        promise.set_exception(std::current_exception());
        finish();
        throw;
    }
}

const std::string& tipeOf(const SoalCacheRow& row) {
    static const std::string none;
    auto it = row.find("tipe_soal");
    return it != row.end() && it->is_string() ? it->get_ref<const std::string&>() : none;
}

// The drawn questions in delivery order, written from the shared rows, the
// option order of "pg"/"pgk" questions after each one's own members.
void writeDrawnSoal(web::JsonText& out, const std::vector<SoalCacheRow>& rows, const SelectionSettings& sel,
                    bool randomizeOpsi) {
    std::vector<std::string_view> tipes;
    tipes.reserve(rows.size());
    for (const SoalCacheRow& r : rows) tipes.emplace_back(tipeOf(r));

    out.beginArray();
    OpsiShuffle shuffle(selectionSeed(sel.ujianID, sel.siswaID));
    for (std::size_t i : drawSoalIndexes(tipes, sel, true)) {
        const SoalCacheRow& q = rows[i];
        if (!(randomizeOpsi && shufflesOpsi(tipes[i]))) {
            out.value(q);
            continue;
        }
        out.beginObject(q);
        out.key("opsi_order");
        out.beginArray();
        const auto opsi = q.find("opsi");
        if (opsi != q.end()) {
            for (const std::string& key : shuffle.order(opsiKeys(*opsi))) {
                out.beginObject();
                out.field("key", key);
                out.field("value", (*opsi)[key]);
                out.endObject();
            }
        }
        out.endArray();
        out.endObject();
    }
    out.endArray();
}

// About the bytes of one question in a payload, its text aside.
constexpr std::size_t kPayloadSoalBytes = 256;

}  // namespace

constexpr const char* kPayloadAttemptSQL = R"(
SELECT status, COALESCE(trunc(EXTRACT(EPOCH FROM (NOW() - started_at)))::bigint, 0) AS elapsed_seconds
FROM peserta_ujian WHERE ujian_id = $1 AND siswa_id = $2)";
const std::string kPayloadUjianColumns =
    "u.id, u.title, u.durasi, u.min_durasi, u.bank_id, u.is_randomized, u.randomize_opsi, u.show_score, "
    "u.show_explanation, u.allow_unanswered, b.soal_pg, b.soal_pgk, b.soal_essay, b.soal_isian, "
    "b.soal_matriks, b.soal_menjodohkan";
const std::string kPayloadUjianSQL = "SELECT " + kPayloadUjianColumns + R"(
FROM ujian u JOIN bank_soal b ON b.id = u.bank_id
WHERE u.id = $1)";
constexpr const char* kPayloadAnswersSQL =
    "SELECT soal_id, answer_text FROM jawaban_ujian WHERE ujian_id = $1 AND siswa_id = $2 ORDER BY soal_id";
// The three for many students at once, in one snapshot: per attemptKey
// the attempt, the exam (NULL columns when it cannot be found) and the answers
// as a JSON list of [soal_id, answer_text].
const db::Statement kPayloadBatchSQL{"payload_batch", R"(
SELECT inp.n, a.status, a.elapsed_seconds, x.*, ans.list AS answers
FROM unnest($1::text[]) WITH ORDINALITY AS inp(k, n)
CROSS JOIN LATERAL (SELECT split_part(inp.k, ':', 1)::int AS ujian_id, split_part(inp.k, ':', 2)::int AS siswa_id) key
LEFT JOIN LATERAL (
    SELECT status, COALESCE(trunc(EXTRACT(EPOCH FROM (NOW() - started_at)))::bigint, 0) AS elapsed_seconds
    FROM peserta_ujian WHERE ujian_id = key.ujian_id AND siswa_id = key.siswa_id
) a ON true
LEFT JOIN LATERAL (
    SELECT )" + kPayloadUjianColumns + R"(
    FROM ujian u JOIN bank_soal b ON b.id = u.bank_id WHERE u.id = key.ujian_id
) x ON true
LEFT JOIN LATERAL (
    SELECT json_agg(json_build_array(soal_id, answer_text) ORDER BY soal_id)::text AS list
    FROM jawaban_ujian WHERE ujian_id = key.ujian_id AND siswa_id = key.siswa_id
) ans ON true)"};

namespace {

web::Json answerValue(const std::optional<std::string>& text) {
    return text ? web::Json(decodeStoredJson(*text)) : web::Json(nullptr);
}

// The reply from what was read: the attempt's status ("" for none) and
// time, the exam row (null: not found) and the student's answers.
void replyPayload(web::Context& c, int ujianID, int siswaID, const std::string& status, long long elapsed,
                  const db::Row* exam, const std::function<web::Json()>& readAnswers) {
    if (status == "completed" || status == "kicked") {
        alreadySubmitted(c);
        return;
    }
    if (status != "ongoing") {
        c.error(404, "Sesi ujian tidak ditemukan");
        return;
    }
    if (!exam) {
        c.error(404, "Ujian tidak ditemukan");
        return;
    }
    const db::Row& row = *exam;
    web::Json ujian{{"id", row["id"].asInt()},
                    {"title", row["title"].str()},
                    {"durasi", row["durasi"].asInt()},
                    {"min_durasi", row["min_durasi"].asInt()},
                    {"bank_id", row["bank_id"].asInt()},
                    {"is_randomized", row["is_randomized"].asBool()},
                    {"randomize_opsi", row["randomize_opsi"].asBool()},
                    {"show_score", row["show_score"].asBool()},
                    {"show_explanation", row["show_explanation"].asBool()},
                    {"allow_unanswered", row["allow_unanswered"].asBool()}};
    SelectionSettings sel;
    sel.ujianID = ujianID;
    sel.siswaID = siswaID;
    sel.randomized = row["is_randomized"].asBool();
    sel.quota.pg = row["soal_pg"].asInt();
    sel.quota.pgk = row["soal_pgk"].asInt();
    sel.quota.essay = row["soal_essay"].asInt();
    sel.quota.isian = row["soal_isian"].asInt();
    sel.quota.matriks = row["soal_matriks"].asInt();
    sel.quota.menjodohkan = row["soal_menjodohkan"].asInt();

    SoalCacheRows rows;
    try {
        rows = deliveryRows(*c.db, row["bank_id"].asInt());
    } catch (const std::exception&) {
        c.error(500, "Gagal mengambil soal");
        return;
    }

    // Written straight into the reply from the shared rows: no copy of them.
    web::JsonText out;
    std::size_t bytes = 1024;
    for (const SoalCacheRow& q : *rows) {
        const auto text = q.find("pertanyaan");
        bytes += kPayloadSoalBytes + (text != q.end() && text->is_string() ? text->get_ref<const std::string&>().size() : 0);
    }
    out.reserve(bytes);
    out.beginObject();
    out.key("data");
    out.beginObject();
    out.field("ujian", ujian);
    out.key("soal");
    writeDrawnSoal(out, *rows, sel, row["randomize_opsi"].asBool());
    out.field("answers", readAnswers());
    out.field("elapsed_seconds", elapsed);
    out.endObject();
    out.endObject();
    web::sendJsonText(c, 200, std::move(out));
}

// The same read one statement after the other, when the shared one failed:
// each failure has its own reply.
void payloadAlone(web::Context& c, int ujianID, int siswaID) {
    db::Result a;
    try {
        a = c.db->query(kPayloadAttemptSQL, ujianID, siswaID);
    } catch (const db::Error&) {
        c.error(500, "Database error");
        return;
    }
    const std::string status = a.empty() ? "" : a[0]["status"].str();
    if (status != "ongoing") return replyPayload(c, ujianID, siswaID, status, 0, nullptr, {});
    db::Result u;
    try {
        u = c.db->query(kPayloadUjianSQL, ujianID);
    } catch (const db::Error&) {
        u = db::Result();
    }
    const db::Row exam = u.empty() ? db::Row(nullptr, 0) : u[0];
    replyPayload(c, ujianID, siswaID, status, a[0]["elapsed_seconds"].asInt64(), u.empty() ? nullptr : &exam, [&] {
        web::Json answers = web::Json::object();
        try {
            for (db::Row r : c.db->query(kPayloadAnswersSQL, ujianID, siswaID))
                answers[std::to_string(r["soal_id"].asInt())] = answerValue(r["answer_text"].optStr());
        } catch (const db::Error&) {
            answers = web::Json::object();
        }
        return answers;
    });
}

}  // namespace

void getUjianData(web::Context& c) {
    c.setHeader("Cache-Control", "no-store, no-cache, must-revalidate, proxy-revalidate");
    c.setHeader("Pragma", "no-cache");
    c.setHeader("Expires", "0");
    const int ujianID = c.paramInt("id");
    const int siswaID = c.siswaID.value_or(0);

    // Students loading the exam together share one read.
    std::optional<db::FoundRow> f = db::lookupBatcherOf(*c.db, kPayloadBatchSQL).lookup(attemptKey(ujianID, siswaID));
    if (!f || !f->found()) return payloadAlone(c, ujianID, siswaID);
    const db::Row row = f->row();
    replyPayload(c, ujianID, siswaID, row["status"].str(), row["elapsed_seconds"].asInt64(),
                 row["id"].isNull() ? nullptr : &row, [&] {
                     web::Json answers = web::Json::object();
                     const web::Json list = web::Json::parse(row["answers"].view(), nullptr, false);
                     if (!list.is_array()) return answers;
                     for (const web::Json& pair : list) {
                         if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer()) continue;
                         answers[std::to_string(pair[0].get<long long>())] =
                             answerValue(pair[1].is_string() ? std::optional<std::string>(pair[1].get<std::string>())
                                                             : std::nullopt);
                     }
                     return answers;
                 });
}

// ---------------------------------------------------------------------------
// Save

namespace {

// The refusal of the save's checks, if any: the replies in the order of the
// checks. False means the save may be written.
bool refuseSave(web::Context& c, const AnswerSaveCheck& k) {
    if (!k.attemptFound) {
        c.error(404, "Sesi ujian tidak ditemukan");
        return true;
    }
    if (k.status == "completed" || k.status == "kicked") {
        alreadySubmitted(c);
        return true;
    }
    if (k.status != "ongoing") {
        c.error(404, "Sesi ujian tidak ditemukan");
        return true;
    }
    if (!k.soalFound) {
        c.error(400, "Soal tidak ditemukan");
        return true;
    }
    return false;
}

// The reply of a save: SiswaAuth's verdict on the session the save read,
// then the save's own.
void replySave(web::Context& c, const AnswerSaveOutcome& saved) {
    if (!middleware::admitSiswaSession(c, saved.session)) return;
    if (saved.failure == AnswerSaveOutcome::Failure::CheckUnread) {
        c.error(500, "Database error");
        return;
    }
    if (refuseSave(c, saved.check)) return;
    if (saved.failure == AnswerSaveOutcome::Failure::WriteFailed) {
        c.error(500, "Gagal menyimpan jawaban: " + saved.error);
        return;
    }
    if (!saved.check.saved) {
        // Checked and not written cannot both hold within one statement.
        c.error(500, "Gagal menyimpan jawaban: answer row not written");
        return;
    }
    c.json(200, web::Json{{"message", "Jawaban tersimpan"}});
}

}  // namespace

// The session is checked by the save's own statement when SiswaAuth left it
// here (the body came with the request's head); the replies are those of
// SiswaAuth and then the save's, in that order, either way.
void saveJawaban(web::Context& c) {
    const int ujianID = c.paramInt("id");
    auto body = c.jsonBody();
    int soalID = 0;
    web::Json jawaban;
    try {
        if (!body || !body->is_object()) throw web::BindError("not an object");
        soalID = web::getInt(*body, "soal_id");
        auto it = body->find("jawaban");
        if (it != body->end()) jawaban = *it;
    } catch (const web::BindError&) {
        if (c.siswaID) {
            c.error(400, "Invalid JSON");
            return;
        }
        // The session check on its own, on a worker: this route may run on
        // its connection's I/O thread, which must not wait on the database.
        c.later().replyOnWorker([](web::Context& c) {
            if (!middleware::admitSiswaSession(c, siswaSessionOf(*c.db, c.siswaToken))) return;
            c.error(400, "Invalid JSON");
        });
        return;
    }

    // Both shapes travel; the statement picks the one of the question's type.
    const AnswerSave save{ujianID, c.siswaToken, soalID, storedAnswerText("", jawaban),
                    storedAnswerText(kListShapedTipes[0], jawaban)};
    // The save waits for its batch without holding this thread; the reply
    // is made once the batch has run (on a worker when the save must then
    // run on its own).
    const web::Later later = c.later();
    db::Pool* pool = c.db;
    const std::optional<int> admitted = c.siswaID;
    saveAnswerInBatch(*pool, save, [later, pool, save, admitted](std::optional<AnswerSaveCheck> k) {
        if (k) {
            later.reply([pool, save, k = std::move(*k)](web::Context& c) { replySave(c, savedInBatch(*pool, save, k)); });
        } else {
            later.replyOnWorker(
                [pool, save, admitted](web::Context& c) { replySave(c, saveAnswerAlone(*pool, save, admitted)); });
        }
    });
}

// ---------------------------------------------------------------------------
// Submit

std::counting_semaphore<50>& submitQueue() {
    static std::counting_semaphore<50> q(50);
    return q;
}

namespace {

// Given back when the request ends, whatever its outcome.
struct SubmitSlot {
    SubmitSlot() { submitQueue().acquire(); }
    ~SubmitSlot() { submitQueue().release(); }
    SubmitSlot(const SubmitSlot&) = delete;
    SubmitSlot& operator=(const SubmitSlot&) = delete;
};

std::string wholeNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

}  // namespace

// The ongoing attempt and, in the same read, the exam's settings (NULL
// when the exam row cannot be read).
const std::string kSubmitAttemptColumns = R"(
SELECT p.id, u.id AS ujian_id, u.min_durasi, u.allow_unanswered, u.bank_id,
       COALESCE(EXTRACT(EPOCH FROM (NOW() - p.started_at)) / 60.0, 0)::float8 AS elapsed_minutes)";
const std::string kSubmitAttemptFrom = R"(
FROM peserta_ujian p LEFT JOIN ujian u ON u.id = p.ujian_id
WHERE p.ujian_id = $1 AND p.siswa_id = $2 AND p.status = 'ongoing')";
const db::Statement kSubmitAttemptSQL{"submit_attempt", kSubmitAttemptColumns + kSubmitAttemptFrom};
// The same, with the completeness figures when the exam asks for every answer.
const db::Statement kSubmitCheckSQL{"submit_check", kSubmitAttemptColumns + R"(,
       CASE WHEN u.id IS NOT NULL AND NOT u.allow_unanswered THEN )" + requiredCountSQL("u.bank_id") + R"( END AS required,
       CASE WHEN u.id IS NOT NULL AND NOT u.allow_unanswered THEN
           (SELECT COUNT(*) FROM jawaban_ujian j WHERE j.ujian_id = $1 AND j.siswa_id = $2 AND )" +
                                        answeredCondition("j", 3) + R"()
       END AS answered)" + kSubmitAttemptFrom};

void submitUjian(web::Context& c) {
    if (!c.db) {
        c.error(500, "Database error");
        return;
    }
    const int ujianID = c.paramInt("id");
    const int siswaID = c.siswaID.value_or(0);

    // One read for the attempt and its completeness; when it fails, the two
    // reads one after the other, so each failure keeps its own message.
    db::Result s;
    bool checked = true;
    try {
        s = c.db->query(kSubmitCheckSQL, ujianID, siswaID, unansweredTextsParam());
    } catch (const db::Error&) {
        checked = false;
        try {
            s = c.db->query(kSubmitAttemptSQL, ujianID, siswaID);
        } catch (const db::Error&) {
            c.error(500, "Database error");
            return;
        }
    }
    if (s.empty()) {
        c.error(404, "Sesi ujian tidak ditemukan");
        return;
    }
    if (s[0]["ujian_id"].isNull()) {
        c.error(500, "Gagal memeriksa pengaturan ujian");
        return;
    }
    const double minDurasi = s[0]["min_durasi"].asDouble();
    const double elapsed = s[0]["elapsed_minutes"].asDouble();
    if (minDurasi > elapsed) {
        c.json(403, web::Json{{"error", "Anda belum dapat submit. Waktu minimum: " + wholeNumber(minDurasi) + " menit"},
                              {"remaining_minutes", static_cast<long long>(minDurasi - elapsed)}});
        return;
    }

    if (!s[0]["allow_unanswered"].asBool()) {
        Completeness n;
        if (checked) {
            n = {s[0]["required"].asInt64(), s[0]["answered"].asInt64()};
        } else {
            try {
                n = submissionCompleteness(*c.db, s[0]["bank_id"].asInt(), ujianID, siswaID);
            } catch (const db::Error& e) {
                c.error(500, std::string("Gagal memeriksa jawaban: ") + e.what());
                return;
            }
        }
        if (n.answered < n.required) {
            c.json(403, web::Json{{"error", "Anda harus menjawab semua soal sebelum submit"},
                                  {"total_soal", n.required},
                                  {"answered_count", n.answered},
                                  {"unanswered_count", n.required - n.answered}});
            return;
        }
    }

    // The request workers far outnumber the 50 slots, so a submission waiting
    // here leaves enough workers for saves and heartbeats.
    SubmitSlot slot;

    // Scored without per-answer writes: closeAttempt writes them in its
    // transaction, in one statement.
    auto report = calculateScoreInternal(*c.db, ujianID, siswaID, false);
    if (!report) {
        c.error(500, "Gagal menghitung nilai ujian");
        return;
    }

    switch (closeAttempt(*c.db, ujianID, siswaID, *report)) {
        case CloseResult::Closed:
            c.json(200, web::Json{{"message", "Ujian berhasil disubmit"}, {"score", report->score}});
            return;
        case CloseResult::NotOngoing:
            c.error(404, "Sesi ujian tidak ditemukan atau sudah disubmit");
            return;
        case CloseResult::BeginFailed:
            c.error(500, "Gagal memulai transaksi");
            return;
        case CloseResult::UpdateFailed:
            c.error(500, "Gagal submit ujian");
            return;
        case CloseResult::CommitFailed:
            c.error(500, "Gagal menyimpan ujian");
            return;
    }
}
