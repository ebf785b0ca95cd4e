// Live monitor, proctor actions and the activity diagnostics; the table is
// called by RegisterExamRoutes in its /api/admin group. The monitor keeps no
// exam reach rule: operators proctor exams they did not create. The actions
// are staff writes behind the monitor page's privilege.
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/timezone.h"
#include "db/tx.h"
#include "exam/attempt_close.h"
#include "exam/completeness.h"
#include "handlers/admin/privilege.h"
#include "handlers/operator_scope.h"
#include "handlers/routes.h"
#include "middleware/activity_tracker.h"
#include "web/bind.h"
#include "web/http.h"
#include "web/json_text.h"

void getMonitorData(web::Context& c);
void kickPeserta(web::Context& c);
void forceFinishPeserta(web::Context& c);
void forceFinishAll(web::Context& c);
void resetPeserta(web::Context& c);
void bulkResetPeserta(web::Context& c);
void extendTimePeserta(web::Context& c);
void pauseUjian(web::Context& c);
void resumeUjian(web::Context& c);
void testActivityCache(web::Context& c);
void testMyUA(web::Context& c);

void RegisterMonitorRoutes(web::Group& g) {
    g.get("/monitor/:jadwalId", getMonitorData);
    g.post("/monitor/:jadwalId/kick/:siswaId", kickPeserta);
    g.post("/monitor/:jadwalId/force-finish/:siswaId", forceFinishPeserta);
    g.post("/monitor/:jadwalId/force-finish-all", forceFinishAll);
    g.post("/monitor/:jadwalId/reset/:siswaId", resetPeserta);
    g.post("/monitor/:jadwalId/bulk-reset", bulkResetPeserta);
    g.post("/monitor/:jadwalId/extend-time/:siswaId", extendTimePeserta);
    g.post("/monitor/:jadwalId/pause", pauseUjian);
    g.post("/monitor/:jadwalId/resume", resumeUjian);
    g.get("/test/cache", testActivityCache);
    g.get("/test/my-ua", testMyUA);
}

namespace {

constexpr const char* kMonitorPage = "/admin/monitor";

// The operator's groups when the caller is limited to them; NULL otherwise.
db::Param groupScopeParam(const web::Context& c) { return operatorGroupsParam(c); }

// One participant row of the monitor; texts are views into the result.
struct PesertaMonitor {
    int id = 0;
    int siswaID = 0;
    std::string_view status;
    std::optional<std::string_view> startedAt, submittedAt;  // database text
    std::optional<double> score;
    std::string_view nis, nama, groupNama;
    long long elapsedSeconds = 0;
    long long answeredCount = 0;
    long long totalSoal = 0;
    int violationCount = 0;
};

// A stored timestamp as wallClockOrNull writes it.
std::optional<std::string> wallClockText(const std::optional<std::string_view>& dbText) {
    if (!dbText) return std::nullopt;
    return config::rfc3339WallClock(*dbText);
}

// Written straight into the reply: an exam of thousands of participants
// would otherwise be built as a tree of as many objects first.
void writeJson(web::JsonText& out, const PesertaMonitor& p) {
    out.beginObject();
    out.field("id", p.id);
    out.field("siswa_id", p.siswaID);
    out.field("status", p.status);
    out.field("started_at", wallClockText(p.startedAt));
    out.field("submitted_at", wallClockText(p.submittedAt));
    out.field("score", p.score);
    out.field("nis", p.nis);
    out.field("nama", p.nama);
    out.field("group_nama", p.groupNama);
    out.field("elapsed_seconds", p.elapsedSeconds);
    out.field("answered_count", p.answeredCount);
    out.field("total_soal", p.totalSoal);
    out.field("violation_count", p.violationCount);
    out.endObject();
}

// About the bytes of one participant in the reply.
constexpr std::size_t kMonitorRowBytes = 320;

}  // namespace

// ---------------------------------------------------------------------------
// Monitor

constexpr const char* kMonitorUjianSQL =
    "SELECT title, durasi, start_time, end_time, is_active, bank_id FROM ujian WHERE id = $1";

// Elapsed time: a completed attempt shows its span from start to close (whole
// seconds, cut), any other its running time (rounded), 0 before a start. The
// answered counts come from one grouped read of the exam's answers.
const std::string kMonitorRowsSQL = R"(
SELECT p.id, p.siswa_id, p.status, p.started_at, p.submitted_at, p.score, s.siswa_id AS nis, s.nama,
       COALESCE(g.nama, '-') AS group_nama,
       CASE WHEN p.status = 'completed' AND p.started_at IS NOT NULL AND p.submitted_at IS NOT NULL
                THEN trunc(EXTRACT(EPOCH FROM (p.submitted_at - p.started_at)))::bigint
            WHEN p.started_at IS NOT NULL THEN round(EXTRACT(EPOCH FROM (NOW() - p.started_at)))::bigint
            ELSE 0 END AS elapsed_seconds,
       COALESCE(a.answered, 0) AS answered_count, p.violation_count
FROM peserta_ujian p
JOIN siswa s ON s.id = p.siswa_id
LEFT JOIN groups g ON g.id = s.group_id
LEFT JOIN (SELECT j.siswa_id, COUNT(*) AS answered FROM jawaban_ujian j
           WHERE j.ujian_id = $1 AND )" + answeredCondition("j", 2) + R"(
           GROUP BY j.siswa_id) a ON a.siswa_id = p.siswa_id
WHERE p.ujian_id = $1 AND ($3::int[] IS NULL OR s.group_id = ANY ($3::int[]))
ORDER BY CASE p.status WHEN 'ongoing' THEN 0 WHEN 'not_started' THEN 1 WHEN 'completed' THEN 2
                       WHEN 'kicked' THEN 3 ELSE 4 END,
         s.nama, p.id)";

void getMonitorData(web::Context& c) {
    const int ujianID = c.paramInt("jadwalId");
    try {
        autoFinishExpiredPeserta(*c.db, ujianID);
    } catch (const db::Error&) {
        // The list below shows whatever the sweep left.
    }

    db::Result u;
    try {
        u = c.db->query(kMonitorUjianSQL, ujianID);
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat data monitor");
        return;
    }
    if (u.empty()) {
        c.error(404, "Ujian tidak ditemukan");
        return;
    }
    const db::Row exam = u[0];
    long long totalSoal = 0;
    try {
        totalSoal = requiredSoalCount(*c.db, exam["bank_id"].asInt());
    } catch (const db::Error&) {
        // Shown as 0, as for a bank that is gone.
    }

    db::Result r;
    try {
        r = c.db->query(kMonitorRowsSQL, ujianID, unansweredTextsParam(), groupScopeParam(c));
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat data monitor");
        return;
    }
    // The counts come before the rows in the reply.
    long long ongoing = 0, completed = 0, notStarted = 0, kicked = 0;
    for (db::Row row : r) {
        const std::string_view status = row["status"].view();
        if (status == "ongoing") ++ongoing;
        else if (status == "completed") ++completed;
        else if (status == "not_started") ++notStarted;
        else if (status == "kicked") ++kicked;
    }

    web::JsonText out;
    out.reserve(512 + r.size() * kMonitorRowBytes);
    out.beginObject();
    out.key("data");
    out.beginObject();
    out.key("ujian");
    out.beginObject();
    out.field("id", ujianID);
    out.field("title", exam["title"].view());
    out.field("durasi", exam["durasi"].asInt());
    out.field("start_time", config::rfc3339WallClock(exam["start_time"].view()));
    out.field("end_time", config::rfc3339WallClock(exam["end_time"].view()));
    out.field("is_active", exam["is_active"].asBool());
    out.endObject();
    out.key("stats");
    out.beginObject();
    out.field("total", static_cast<long long>(r.size()));
    out.field("ongoing", ongoing);
    out.field("completed", completed);
    out.field("not_started", notStarted);
    out.field("kicked", kicked);
    out.endObject();
    out.key("participants");
    out.beginArray();
    for (db::Row row : r) {
        PesertaMonitor p;
        p.id = row["id"].asInt();
        p.siswaID = row["siswa_id"].asInt();
        p.status = row["status"].view();
        if (!row["started_at"].isNull()) p.startedAt = row["started_at"].view();
        if (!row["submitted_at"].isNull()) p.submittedAt = row["submitted_at"].view();
        p.score = row["score"].optDouble();
        p.nis = row["nis"].view();
        p.nama = row["nama"].view();
        p.groupNama = row["group_nama"].view();
        p.elapsedSeconds = row["elapsed_seconds"].asInt64();
        p.answeredCount = row["answered_count"].asInt64();
        p.totalSoal = totalSoal;
        p.violationCount = row["violation_count"].asInt();
        writeJson(out, p);
    }
    out.endArray();
    out.endObject();
    out.endObject();
    web::sendJsonText(c, 200, std::move(out));
}

// ---------------------------------------------------------------------------
// Kick and force finish

namespace {

constexpr const char* kOngoingAttemptSQL =
    "SELECT 1 FROM peserta_ujian WHERE ujian_id = $1 AND siswa_id = $2 AND status = 'ongoing'";

// Whether the student's attempt runs; otherwise answers 400 (or, when the
// read fails, 500 with the action's failure message).
bool attemptRuns(web::Context& c, int ujianID, int siswaID, std::string_view failure) {
    try {
        if (!c.db->query(kOngoingAttemptSQL, ujianID, siswaID).empty()) return true;
    } catch (const db::Error&) {
        c.error(500, failure);
        return false;
    }
    c.error(400, "Peserta tidak sedang mengerjakan");
    return false;
}

}  // namespace

constexpr const char* kBlockSiswaSQL = "UPDATE siswa SET status = 'blocked' WHERE id = $1";

void kickPeserta(web::Context& c) {
    if (!checkPagePrivilege(c, kMonitorPage)) return;
    const int ujianID = c.paramInt("jadwalId");
    const int siswaID = c.paramInt("siswaId");
    if (!attemptRuns(c, ujianID, siswaID, "Gagal kick peserta")) return;

    const FinishResult f = finishAttempt(*c.db, ujianID, siswaID, AttemptEnd::Kicked);
    if (!f.scored) {
        c.error(500, "Gagal menghitung nilai");
        return;
    }
    // An attempt the student closed meanwhile leaves the student blocked all the same.
    if (f.close != CloseResult::Closed && f.close != CloseResult::NotOngoing) {
        c.error(500, "Gagal kick peserta");
        return;
    }
    // The attempt stays kicked whatever happens to the block.
    bool blocked = true;
    try {
        c.db->query(kBlockSiswaSQL, siswaID);
    } catch (const db::Error&) {
        blocked = false;
    }
    middleware::ClearSiswaActivity(siswaID);
    if (!blocked) {
        c.error(500, "Gagal memblokir peserta");
        return;
    }
    c.json(200, web::Json{{"message", "Peserta berhasil dikeluarkan dan diblokir"}, {"score", f.score}});
}

void forceFinishPeserta(web::Context& c) {
    if (!checkPagePrivilege(c, kMonitorPage)) return;
    const int ujianID = c.paramInt("jadwalId");
    const int siswaID = c.paramInt("siswaId");
    if (!attemptRuns(c, ujianID, siswaID, "Gagal force finish peserta")) return;

    const FinishResult f = finishAttempt(*c.db, ujianID, siswaID, AttemptEnd::Completed);
    if (!f.scored) {
        c.error(500, "Gagal menghitung nilai");
        return;
    }
    switch (f.close) {
        case CloseResult::Closed:
            c.json(200, web::Json{{"message", "Ujian peserta berhasil di-force finish"}, {"score", f.score}});
            return;
        case CloseResult::NotOngoing:  // another writer closed it first
            c.error(400, "Peserta tidak sedang mengerjakan");
            return;
        case CloseResult::BeginFailed:
        case CloseResult::UpdateFailed:
        case CloseResult::CommitFailed:
            c.error(500, "Gagal force finish peserta");
            return;
    }
}

constexpr const char* kOngoingSiswaSQL =
    "SELECT siswa_id FROM peserta_ujian WHERE ujian_id = $1 AND status = 'ongoing' ORDER BY id";

// The count is of the attempts this request closed: one the engine cannot
// score stays open, one another writer closed first is not counted twice.
void forceFinishAll(web::Context& c) {
    if (!checkPagePrivilege(c, kMonitorPage)) return;
    const int ujianID = c.paramInt("jadwalId");
    std::vector<int> siswaIDs;
    try {
        for (db::Row row : c.db->query(kOngoingSiswaSQL, ujianID)) siswaIDs.push_back(row["siswa_id"].asInt());
    } catch (const db::Error&) {
        c.error(500, "Gagal mengambil data peserta");
        return;
    }
    long long count = 0;
    const auto exam = siswaIDs.empty() ? std::nullopt : loadExamScoring(*c.db, ujianID);
    if (exam)
        for (int siswaID : siswaIDs)
            if (finishAttempt(*c.db, *exam, siswaID).closed()) ++count;
    c.json(200, web::Json{{"message", fmt::format("{} peserta berhasil di-force finish", count)}, {"count", count}});
}

// ---------------------------------------------------------------------------
// Resets

namespace {

constexpr const char* kDeleteJawabanSQL =
    "DELETE FROM jawaban_ujian WHERE ujian_id = $1 AND siswa_id = ANY ($2::int[])";
constexpr const char* kDeletePesertaSQL =
    "DELETE FROM peserta_ujian WHERE ujian_id = $1 AND siswa_id = ANY ($2::int[])";

// Removes the students' attempts on the exam with their answers, together
// or not at all: answers left behind would be scored into the next attempt.
// Returns the attempts removed; throws db::Error.
long long resetAttempts(db::Pool& pool, int ujianID, const std::vector<int>& siswaIDs) {
    db::Tx tx(pool);
    const db::Param ids = db::intArray(siswaIDs);
    tx.query(kDeleteJawabanSQL, ujianID, ids);
    const long long removed = tx.query(kDeletePesertaSQL, ujianID, ids).affected();
    tx.commit();
    return removed;
}

}  // namespace

void resetPeserta(web::Context& c) {
    if (!checkPagePrivilege(c, kMonitorPage)) return;
    const int ujianID = c.paramInt("jadwalId");
    const int siswaID = c.paramInt("siswaId");
    long long removed = 0;
    try {
        removed = resetAttempts(*c.db, ujianID, {siswaID});
    } catch (const db::Error&) {
        removed = 0;
    }
    if (removed == 0) {
        c.error(400, "Gagal reset peserta");
        return;
    }
    c.json(200, web::Json{{"message", "Ujian peserta berhasil direset"}});
}

void bulkResetPeserta(web::Context& c) {
    if (!checkPagePrivilege(c, kMonitorPage)) return;
    const int ujianID = c.paramInt("jadwalId");
    std::vector<int> siswaIDs;
    try {
        auto body = c.jsonBody();
        if (!body) throw web::BindError("not JSON");
        siswaIDs = web::getIntList(*body, "siswa_ids");
    } catch (const web::BindError&) {
        c.error(400, "Invalid request");
        return;
    }
    if (siswaIDs.empty()) {
        c.error(400, "Tidak ada peserta yang dipilih");
        return;
    }
    long long removed = 0;
    try {
        removed = resetAttempts(*c.db, ujianID, siswaIDs);
    } catch (const db::Error&) {
        c.error(500, "Gagal reset peserta");
        return;
    }
    c.json(200, web::Json{{"message", fmt::format("{} ujian peserta berhasil direset", removed)}, {"count", removed}});
}

// ---------------------------------------------------------------------------
// Extra time, pause and resume

// The attempt's clock runs from started_at, so moving it forward gives every
// rule measured from it (remaining time, minimum time, the sweep, the
// monitor's elapsed time) the same extra minutes.
constexpr const char* kExtendTimeSQL =
    "UPDATE peserta_ujian SET started_at = started_at + $3 * INTERVAL '1 minute' "
    "WHERE ujian_id = $1 AND siswa_id = $2 AND status = 'ongoing'";

void extendTimePeserta(web::Context& c) {
    if (!checkPagePrivilege(c, kMonitorPage)) return;
    const int ujianID = c.paramInt("jadwalId");
    const int siswaID = c.paramInt("siswaId");
    int minutes = 0;
    try {
        auto body = c.jsonBody();
        if (!body) throw web::BindError("not JSON");
        minutes = web::getInt(*body, "minutes");
    } catch (const web::BindError&) {
        minutes = 0;
    }
    if (minutes < 1) {
        c.error(400, "Jumlah menit tidak valid");
        return;
    }
    long long moved = 0;
    try {
        moved = c.db->query(kExtendTimeSQL, ujianID, siswaID, minutes).affected();
    } catch (const db::Error&) {
        moved = 0;
    }
    if (moved == 0) {
        c.error(400, "Gagal extend waktu");
        return;
    }
    c.json(200, web::Json{{"message", fmt::format("Waktu berhasil ditambah {} menit", minutes)}});
}

namespace {

constexpr const char* kSetActiveSQL = "UPDATE ujian SET is_active = $2, updated_at = NOW() WHERE id = $1";

// Open attempts keep running either way; the switch only refuses starts.
void setUjianActive(web::Context& c, bool active, std::string_view done, std::string_view failed) {
    if (!checkPagePrivilege(c, kMonitorPage)) return;
    try {
        c.db->query(kSetActiveSQL, c.paramInt("jadwalId"), active);
    } catch (const db::Error&) {
        c.error(500, failed);
        return;
    }
    c.json(200, web::Json{{"message", done}});
}

}  // namespace

void pauseUjian(web::Context& c) { setUjianActive(c, false, "Ujian berhasil di-pause", "Gagal pause ujian"); }

void resumeUjian(web::Context& c) { setUjianActive(c, true, "Ujian berhasil di-resume", "Gagal resume ujian"); }

// ---------------------------------------------------------------------------
// Diagnostics

// The raw cache, copied and written out under its read lock.
void testActivityCache(web::Context& c) {
    auto& cache = middleware::activityCache();
    web::Json data = web::Json::object();
    std::size_t size = 0;
    {
        std::shared_lock lock(cache.CacheMutex);
        size = cache.ActivityCache->size();
        for (const auto& [id, d] : *cache.ActivityCache)
            data[std::to_string(id)] = web::Json{{"LastActivity", config::rfc3339FromClock(d.LastActivity)},
                                                 {"CurrentActivity", d.CurrentActivity},
                                                 {"BrowserInfo", d.BrowserInfo}};
    }
    c.json(200, web::Json{{"cache_size", size}, {"cache_data", std::move(data)}});
}

void testMyUA(web::Context& c) {
    c.json(200, web::Json{{"raw_user_agent_received_by_server", c.userAgent()},
                          {"message", "Coba akses URL ini dari browser Opera Anda untuk melihat apa yang sebenarnya "
                                      "dikirim ke server."}});
}
