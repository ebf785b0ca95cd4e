// The student's exam lists: the exams running now, the exams available now
// with the student's state of each, and the exams of the next twelve hours.
#include "handlers/delivery/student_exams.h"

#include <optional>
#include <string>

#include "config/console.h"
#include "config/timezone.h"
#include "db/pool.h"
#include "exam/attempt_clock.h"
#include "exam/attempt_close.h"
#include "handlers/delivery/visibility.h"
#include "handlers/routes.h"
#include "util/exam_time.h"
#include "web/http.h"

void getJadwalUjianSiswa(web::Context& c);
void getAvailableUjian(web::Context& c);
void getUpcomingUjian(web::Context& c);

void RegisterStudentExamsRoutes(web::Group& g) {
    g.get("/jadwal", getJadwalUjianSiswa);
    g.get("/ujian/available", getAvailableUjian);
    g.get("/ujian/upcoming", getUpcomingUjian);
}

namespace {

// The list's "now": the application zone's wall clock, as the stored exam
// times are.
std::string nowParam() { return config::formatDbTimestamp(config::nowLocal()); }

// A missing and an empty event name both leave the title bare, so no loose separator appears:
// "Matematika" with event "UTS" gives "Matematika - UTS", with "" it stays "Matematika".
std::string judulOf(const std::string& title, const std::optional<std::string>& eventNama) {
    if (eventNama && !eventNama->empty()) return title + " - " + *eventNama;
    return title;
}

// One row of the available list. The times stay database text here and are converted only in
// toJson.
struct UjianItem {
    int id = 0;
    std::string judul;
    std::optional<std::string> eventNama;
    std::string startTime, endTime;  // database text
    int durasi = 0;
    bool useToken = false;
    std::string sesi;
    // Not a column: 'Selesai', 'Berlangsung' or 'Tersedia', as the CASE in kAvailableUjianSQL
    // decides.
    std::string status;
    long long totalSoal = 0;
};

// The event name goes out twice: joined into judul for display, and alone in event_nama, where a
// missing name becomes null.
web::Json toJson(const UjianItem& u) {
    return web::Json{{"id", u.id},
                     {"judul", u.judul},
                     {"event_nama", u.eventNama ? web::Json(*u.eventNama) : web::Json(nullptr)},
                     {"start_time", util::examTimeText(u.startTime)},
                     {"end_time", util::examTimeText(u.endTime)},
                     {"durasi", u.durasi},
                     {"use_token", u.useToken},
                     {"sesi", u.sesi},
                     {"status", u.status},
                     {"total_soal", u.totalSoal}};
}

struct UpcomingUjian {
    int id = 0;
    std::string title;
    std::string startTime, endTime;  // database text
    int durasi = 0;
};

web::Json toJson(const UpcomingUjian& u) {
    return web::Json{{"id", u.id},
                     {"title", u.title},
                     {"start_time", util::examTimeText(u.startTime)},
                     {"end_time", util::examTimeText(u.endTime)},
                     {"durasi", u.durasi}};
}

// $1 is the student's row id and $2 the wall-clock text of nowParam. Joining siswa on $1 supplies
// the `s` row that visibleRule refers to, so an unknown id gives an empty list. Both ends of the
// exam window are inclusive, and the limit keeps the exams that end soonest. The text is built
// during static initialization, which is sound for visibleRule because it reads only compile-time
// constants.
const std::string kCurrentUjianSQL = R"(
SELECT u.id, u.title, u.start_time, u.end_time, u.durasi, u.use_token,
       EXISTS (SELECT 1 FROM peserta_ujian p WHERE p.ujian_id = u.id AND p.siswa_id = s.id
               AND p.status IN ('completed', 'kicked')) AS is_completed
FROM ujian u JOIN siswa s ON s.id = $1
WHERE )" + visibleRule(AgamaMatch::MissingAsEmpty) + R"(
  AND u.start_time <= $2::timestamp AND u.end_time >= $2::timestamp
ORDER BY u.end_time ASC
LIMIT 20)";

// The CASE branches are tried in order, so a completed or kicked attempt wins over an ongoing one.
// For an exam open from 08:00 to 10:00, at 08:30 an ongoing attempt with deadline 09:00 gives
// 'Berlangsung', a completed one 'Selesai', and no attempt at all 'Tersedia'. total_soal counts
// just the active questions of the exam's bank.
const std::string kAvailableUjianSQL = R"(
SELECT u.id, u.title, u.event_nama, u.start_time, u.end_time, u.durasi, u.use_token,
       COALESCE(u.sesi, '') AS sesi,
       CASE
         WHEN $2::timestamp > u.end_time OR EXISTS (
              SELECT 1 FROM peserta_ujian p WHERE p.ujian_id = u.id AND p.siswa_id = s.id
              AND p.status IN ('completed', 'kicked')) THEN 'Selesai'
         WHEN EXISTS (
              SELECT 1 FROM peserta_ujian p WHERE p.ujian_id = u.id AND p.siswa_id = s.id
              AND p.status = 'ongoing'
              AND )" + attemptDeadline() + R"( > $2::timestamp) THEN 'Berlangsung'
         ELSE 'Tersedia'
       END AS status,
       (SELECT COUNT(*) FROM soal q WHERE q.bank_id = u.bank_id AND q.is_active = true) AS total_soal
FROM ujian u JOIN siswa s ON s.id = $1
WHERE )" + visibleRule(AgamaMatch::Exact) + R"(
  AND u.start_time <= $2::timestamp AND u.end_time >= $2::timestamp
ORDER BY u.start_time ASC)";

// The start must lie strictly after now, so an exam that starts at this very moment belongs to the
// running lists and not to both. At 07:00 the window reaches up to and including 19:00.
const std::string kUpcomingUjianSQL = R"(
SELECT u.id, u.title, u.event_nama, u.start_time, u.end_time, u.durasi
FROM ujian u JOIN siswa s ON s.id = $1
WHERE )" + visibleRule(AgamaMatch::MissingAsEmpty) + R"(
  AND u.start_time > $2::timestamp AND u.start_time <= $2::timestamp + INTERVAL '12 hours'
ORDER BY u.start_time ASC
LIMIT 10)";

}  // namespace

void getJadwalUjianSiswa(web::Context& c) {
    const int siswaID = c.siswaID.value_or(0);
    // Has to come before the query: is_completed is read from the attempt's status, which this
    // step may change.
    autoFinishSiswaExpiredExams(c, siswaID);
    db::Result r;
    try {
        r = c.db->query(kCurrentUjianSQL, siswaID, nowParam());
    } catch (const db::Error& e) {
        config::logLine(std::string("Error querying ujian: ") + e.what());
        c.error(500, std::string("Gagal mengambil jadwal ujian: ") + e.what());
        return;
    }
    // An explicit array, so that an empty result is sent as [] and not as null.
    web::Json data = web::Json::array();
    // The status can be a fixed "ongoing" because the query returns only exams whose window
    // contains now. Whether the student is done is told by is_completed alone.
    for (db::Row row : r) {
        data.push_back(web::Json{{"id", row["id"].asInt()},
                                 {"title", row["title"].str()},
                                 {"start_time", config::rfc3339WallClock(row["start_time"].view())},
                                 {"end_time", config::rfc3339WallClock(row["end_time"].view())},
                                 {"durasi", row["durasi"].asInt()},
                                 {"use_token", row["use_token"].asBool()},
                                 {"status", "ongoing"},
                                 {"is_completed", row["is_completed"].asBool()}});
    }
    c.json(200, web::Json{{"data", data}});
}

void getAvailableUjian(web::Context& c) {
    const int siswaID = c.siswaID.value_or(0);
    // Overdue attempts are closed before their state is read. One still ongoing past its deadline
    // matches neither the 'Selesai' nor the 'Berlangsung' test on attempts and would be listed as
    // 'Tersedia'.
    autoFinishSiswaExpiredExams(c, siswaID);
    db::Result r;
    try {
        r = c.db->query(kAvailableUjianSQL, siswaID, nowParam());
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat jadwal ujian");
        return;
    }
    web::Json data = web::Json::array();
    for (db::Row row : r) {
        UjianItem u;
        u.id = row["id"].asInt();
        u.eventNama = row["event_nama"].optStr();
        u.judul = judulOf(row["title"].str(), u.eventNama);
        u.startTime = row["start_time"].str();
        u.endTime = row["end_time"].str();
        u.durasi = row["durasi"].asInt();
        u.useToken = row["use_token"].asBool();
        u.sesi = row["sesi"].str();
        u.status = row["status"].str();
        u.totalSoal = row["total_soal"].asInt64();
        data.push_back(toJson(u));
    }
    c.json(200, web::Json{{"data", data}});
}

// Reports no attempt state, so unlike the other two lists it closes no overdue attempts first.
void getUpcomingUjian(web::Context& c) {
    db::Result r;
    try {
        r = c.db->query(kUpcomingUjianSQL, c.siswaID.value_or(0), nowParam());
    } catch (const db::Error&) {
        c.error(500, "Gagal mengambil jadwal ujian mendatang");
        return;
    }
    web::Json data = web::Json::array();
    for (db::Row row : r) {
        UpcomingUjian u;
        u.id = row["id"].asInt();
        // The event name is only part of the title here; this list has no separate event field.
        u.title = judulOf(row["title"].str(), row["event_nama"].optStr());
        u.startTime = row["start_time"].str();
        u.endTime = row["end_time"].str();
        u.durasi = row["durasi"].asInt();
        data.push_back(toJson(u));
    }
    c.json(200, web::Json{{"data", data}});
}

// Does nothing without a database pool. A database error is only logged, so the calling handler
// goes on and answers from the statuses as they stand in the table.
void autoFinishSiswaExpiredExams(web::Context& c, int siswaID) {
    if (!c.db) return;
    try {
        autoFinishExpiredOfSiswa(*c.db, siswaID);
    } catch (const db::Error& e) {
        config::logLine(std::string("Error autoFinishSiswaExpiredExams: ") + e.what());
    }
}
