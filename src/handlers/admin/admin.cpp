// Staff dashboard, and the administration table in which the announcement,
// self-update, master data and staff user tables take their places.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "db/pool.h"
#include "handlers/maintenance/app_version.h"
#include "handlers/operator_scope.h"
#include "handlers/routes.h"
#include "middleware/activity_tracker.h"
#include "middleware/auth.h"
#include "web/bind.h"
#include "web/http.h"

void getDashboardStats(web::Context& c);
void getRecentActivities(web::Context& c);
void getServerInfo(web::Context& c);

// The group carries the path prefix and the AdminAuth middleware, and it is also handed to the
// other registrations, so a route added on app directly would get neither from here.
void RegisterAdminRoutes(web::App& app) {
    auto g = app.group("/api/admin", {middleware::AdminAuth});
    g.get("/dashboard/stats", getDashboardStats);
    g.get("/dashboard/activities", getRecentActivities);
    g.get("/dashboard/server-info", getServerInfo);
    RegisterPengumumanRoutes(g);
    RegisterUpdateRoutes(g);
    RegisterMasterDataRoutes(g);
    RegisterUsersRoutes(g);
}

namespace {

// The caller's scope for the dashboard: operators with groups see only
// those groups' students.
bool hasGroupList(const web::Context& c) { return operatorGroups(c) != nullptr; }

// Each figure fails on its own: a database error becomes 0 and the remaining counts still run, so
// a 0 on the dashboard can mean either no rows or a failed query. Reading [0][0] relies on
// COUNT(*) without GROUP BY, which returns one row even when nothing matches.
long long countOrZero(db::Pool& pool, const char* sql, const std::vector<db::Param>& params) {
    try {
        return pool.exec(sql, params)[0][0].asInt64();
    } catch (const db::Error&) {
        return 0;
    }
}

}  // namespace

constexpr const char* kCountSiswaSQL = "SELECT COUNT(*) FROM siswa";
// An empty array matches no student, and a student whose group_id is NULL is not counted either.
constexpr const char* kCountSiswaInGroupsSQL = "SELECT COUNT(*) FROM siswa WHERE group_id = ANY($1::int[])";
constexpr const char* kCountSiswaAktifSQL = "SELECT COUNT(*) FROM siswa WHERE status = 'active'";
constexpr const char* kCountSiswaAktifInGroupsSQL =
    "SELECT COUNT(*) FROM siswa WHERE status = 'active' AND group_id = ANY($1::int[])";
constexpr const char* kCountBankSoalSQL = "SELECT COUNT(*) FROM bank_soal WHERE is_active = true";
// EXISTS keeps a bank from being counted twice when its owner is also listed as a collaborator, or
// once per collaborator as a join could. Both uses of $1 take the same user id.
constexpr const char* kCountOwnOrSharedBankSoalSQL =
    "SELECT COUNT(*) FROM bank_soal b WHERE b.is_active = true AND (b.owner_id = $1 OR EXISTS "
    "(SELECT 1 FROM bank_soal_collaborators bc WHERE bc.bank_soal_id = b.id AND bc.user_id = $1))";
constexpr const char* kCountUjianAktifSQL = "SELECT COUNT(*) FROM ujian WHERE is_active = true";
constexpr const char* kCountOwnUjianAktifSQL = "SELECT COUNT(*) FROM ujian WHERE is_active = true AND created_by = $1";
constexpr const char* kCountNilaiSQL = "SELECT COUNT(*) FROM peserta_ujian WHERE status = 'completed'";
// Counts completed attempts, not students: one student in the groups with three completed exams
// adds 3.
constexpr const char* kCountNilaiInGroupsSQL =
    "SELECT COUNT(*) FROM peserta_ujian pu JOIN siswa s ON s.id = pu.siswa_id "
    "WHERE pu.status = 'completed' AND s.group_id = ANY($1::int[])";
constexpr const char* kCountOwnNilaiSQL =
    "SELECT COUNT(*) FROM peserta_ujian pu JOIN ujian u ON u.id = pu.ujian_id "
    "WHERE pu.status = 'completed' AND u.created_by = $1";

// Two separate rules pick the queries: the group list narrows the student counts, while the role
// decides whether bank and exam counts cover everything or only the caller's own. The result count
// combines both.
void getDashboardStats(web::Context& c) {
    db::Pool& pool = *c.db;
    const bool groups = hasGroupList(c);
    const bool allBanksAndExams = c.userRole == "admin" || c.userRole == "operator";
    // The group list is dereferenced only when hasGroupList reported one; otherwise an unused
    // default parameter stands in.
    const db::Param groupIDs = groups ? db::intArray(*c.allowedGroupIDs) : db::Param();
    const db::Param userID = db::toParam(c.userID.value_or(0));

    web::Json data;
    data["totalSiswa"] = groups ? countOrZero(pool, kCountSiswaInGroupsSQL, {groupIDs})
                                : countOrZero(pool, kCountSiswaSQL, {});
    data["siswaAktif"] = groups ? countOrZero(pool, kCountSiswaAktifInGroupsSQL, {groupIDs})
                                : countOrZero(pool, kCountSiswaAktifSQL, {});
    data["totalBankSoal"] = allBanksAndExams ? countOrZero(pool, kCountBankSoalSQL, {})
                                             : countOrZero(pool, kCountOwnOrSharedBankSoalSQL, {userID});
    data["ujianAktif"] = allBanksAndExams ? countOrZero(pool, kCountUjianAktifSQL, {})
                                          : countOrZero(pool, kCountOwnUjianAktifSQL, {userID});
    // An admin gets the full count whatever the group list says, an operator only without one. An
    // operator with groups falls to the next branch, and other roles count results of exams they
    // created.
    if (c.userRole == "admin" || (c.userRole == "operator" && !groups)) {
        data["totalNilai"] = countOrZero(pool, kCountNilaiSQL, {});
    } else if (c.userRole == "operator") {
        data["totalNilai"] = countOrZero(pool, kCountNilaiInGroupsSQL, {groupIDs});
    } else {
        data["totalNilai"] = countOrZero(pool, kCountOwnNilaiSQL, {userID});
    }
    c.json(200, web::Json{{"data", std::move(data)}});
}

constexpr const char* kActiveSiswaSQL =
    "SELECT s.id FROM siswa s LEFT JOIN groups g ON g.id = s.group_id WHERE s.id = ANY($1::int[])";
constexpr const char* kActiveSiswaInGroupsSQL =
    "SELECT s.id FROM siswa s LEFT JOIN groups g ON g.id = s.group_id "
    "WHERE s.id = ANY($1::int[]) AND s.group_id = ANY($2::int[])";

// The tracker's snapshot says who is active and doing what; the database then decides which of
// those ids count, dropping students that have no row or lie outside the operator's groups. The
// tally joins the two by student id.
void getRecentActivities(web::Context& c) {
    auto snapshot = middleware::GetActiveSiswa(middleware::activityWindowMinutes(c.req.query("minutes")));
    // With nobody active the query is skipped, and the answer holds only "total", without the
    // per-activity keys of the normal answer.
    if (snapshot.empty()) {
        c.json(200, web::Json{{"stats", web::Json{{"total", 0}}}});
        return;
    }
    std::vector<int> ids;
    for (const auto& [id, d] : snapshot) ids.push_back(id);
    db::Result r;
    try {
        r = hasGroupList(c) ? c.db->query(kActiveSiswaInGroupsSQL, db::intArray(ids), db::intArray(*c.allowedGroupIDs))
                            : c.db->query(kActiveSiswaSQL, db::intArray(ids));
    } catch (const db::Error&) {
        c.error(500, "Error fetching data");
        return;
    }
    // These words start at 0 so they appear in the answer even when no student is doing them.
    // Another activity word gets its own key when first counted.
    std::map<std::string, long long> counts{{"exam", 0}, {"view_result", 0}, {"online", 0}};
    // Taken from the rows, not the snapshot: with 5 active ids of which 4 come back, 3 in "exam"
    // and 1 in "online", the answer is total 4, exam 3, online 1, view_result 0.
    counts["total"] = r.size();
    for (const auto& row : r) {
        auto it = snapshot.find(row["id"].asInt());
        if (it != snapshot.end()) ++counts[it->second.CurrentActivity];
    }
    web::Json stats = web::Json::object();
    for (const auto& [word, n] : counts) stats[word] = n;
    c.json(200, web::Json{{"stats", std::move(stats)}});
}

namespace {

std::string hostName() {
    char buf[256] = {};
    // The buffer starts zeroed and its last byte is withheld from the call, so a name cut to fit
    // still ends in a null. A failed call or an empty name gives "Unknown".
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "Unknown";
    return buf;
}

// Present moment in the process's local zone, "2025-03-01 07:05:09".
std::string localTimeText() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // The _r form fills the caller's own struct, so requests running at once do not overwrite each
    // other's time as they could with localtime's shared one.
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

void getServerInfo(web::Context& c) {
    c.json(200, web::Json{{"server", hostName()}, {"version", AppVersion}, {"build", AppBuild}, {"time", localTimeText()}});
}
