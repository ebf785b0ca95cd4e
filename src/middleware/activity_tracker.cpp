/*
 * Keeps one entry per student in a process-wide map and copies it to the database in the
 * background. A request passes noteSiswaActivity, which derives an activity from the path and a
 * label from the user agent and stores both with the current time; GetActiveSiswa hands out copies
 * of recent entries. A detached thread repeats syncActivityToDB, which copies the map, writes the
 * copy and then prunes the live map. The sync mutex is taken before CacheMutex; the opposite order
 * elsewhere could deadlock.
 */
#include "middleware/activity_tracker.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>
#include <vector>

#include "db/pool.h"
#include "db/statement.h"
#include "config/timezone.h"
#include "web/bind.h"
#include "web/http.h"

namespace middleware {

// Built on the first call, which the language makes thread-safe; later calls return the same
// object, so all callers share one map and one lock.
ActivityCacheState& activityCache() {
    static ActivityCacheState s;
    return s;
}

namespace {
bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// One leading sign is accepted: "-5" and "+5" pass, while "", "-" and "4a" do not. The value
// itself is not bounded.
bool isDecimal(std::string_view s) {
    if (s.empty()) return false;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}
}  // namespace

std::string parseUserAgent(const std::string& ua) {
    if (ua.empty()) return "Tidak diketahui";
    std::string s = ua;
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 would give where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (s.size() > 8) {
        if (s.rfind("vostrelpc", 0) == 0) return "Vostrel PC";
        if (s.rfind("vostreleb", 0) == 0) return "Vostrel EB";
    }
    std::string os = "Unknown OS";
    // Android agents usually name Linux as well, so "android" has to be tested before "linux".
    if (contains(s, "windows")) os = "Windows";
    else if (contains(s, "mac os")) os = "MacOS";
    else if (contains(s, "android")) os = "Android";
    else if (contains(s, "linux")) os = "Linux";
    else if (contains(s, "iphone") || contains(s, "ipad")) os = "iOS";
    std::string br = "Unknown Browser";
    // Order decides here, since browsers quote each other: Edge and Opera agents also contain
    // "chrome", and Chrome agents also contain "safari". The more specific names therefore come
    // first.
    if (contains(s, "kvabrowser") || contains(s, "kvaexam")) br = "KvaBrowser";
    else if (contains(s, "edg/")) br = "Edge";
    else if (contains(s, "opr/") || contains(s, "opera")) br = "Opera";
    else if (contains(s, "chrome") || contains(s, "crios")) br = "Chrome";
    else if (contains(s, "firefox") || contains(s, "fxios")) br = "Firefox";
    else if (contains(s, "safari")) br = "Safari";
    return os + " - " + br;
}

std::string activityForPath(const std::string& path) {
    if (path.rfind("/api/peserta/ujian/", 0) == 0) {
        // pieces: "", "api", "peserta", "ujian", "<id>", ...
        std::vector<std::string_view> pieces;
        // The pieces are views into path and copy no text, so they must not outlive it.
        std::string_view p = path;
        size_t start = 0;
        while (true) {
            size_t slash = p.find('/', start);
            pieces.push_back(p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        // "/api/peserta/ujian/42/x" has "42" as its fifth piece and counts as "exam". With a word
        // or nothing in that place the path falls through and ends as "online".
        if (pieces.size() >= 5 && isDecimal(pieces[4])) return "exam";
    }
    if (path.rfind("/api/peserta/hasil", 0) == 0) return "view_result";
    return "online";
}

void SetSiswaActivity(int siswaID, ActivityData d) {
    auto& st = activityCache();
    std::unique_lock lk(st.CacheMutex);
    (*st.ActivityCache)[siswaID] = std::move(d);
}

// The activity is recorded before the rest of the chain runs, so a request counts even when its
// handler fails later.
void TrackSiswaActivity(web::Context& c) {
    noteSiswaActivity(c);
    c.next();
}

void noteSiswaActivity(const web::Context& c) {
    if (!c.siswaID) return;
    // Both texts are worked out before the lock is taken, which keeps the exclusive section short
    // for other requests.
    std::string activity = activityForPath(c.req.path);
    std::string browser = parseUserAgent(c.userAgent());
    {
        auto& st = activityCache();
        std::unique_lock lk(st.CacheMutex);
        auto& m = *st.ActivityCache;
        // Fetching announcements says nothing new about the student: one in an exam stays "exam".
        // Without an earlier entry the "online" from the path is used.
        if (c.req.path == "/api/peserta/pengumuman") {
            auto it = m.find(*c.siswaID);
            if (it != m.end()) activity = it->second.CurrentActivity;
        }
        // Copied into the entry's own texts, so a student's every request
        // leaves the long-lived entry where it is instead of reallocating it.
        ActivityData& d = m[*c.siswaID];
        d.LastActivity = std::chrono::system_clock::now();
        d.CurrentActivity = activity;
        d.BrowserInfo = browser;
    }
}

int activityWindowMinutes(std::string_view queryValue) {
    constexpr long long kMaxMinutes = 366LL * 24 * 60;
    // The clamp comes before the cast, so the value fits an int. The bound is 366 * 24 * 60 =
    // 527040, so 600000 minutes become 527040.
    return static_cast<int>(std::clamp(web::parseInteger(queryValue).value_or(5), -kMaxMinutes, kMaxMinutes));
}

ActivityMap GetActiveSiswa(int minutes) {
    // Callers pass query values; keep the window arithmetic in range.
    minutes = std::clamp(minutes, -5256000, 5256000);
    // A negative window puts the cutoff in the future, so entries stamped with the present time
    // are left out. The comparison below is strict: an entry exactly as old as the window is not
    // listed.
    auto cutoff = std::chrono::system_clock::now() - std::chrono::minutes(minutes);
    ActivityMap out;
    auto& st = activityCache();
    std::shared_lock lk(st.CacheMutex);
    for (const auto& [id, d] : *st.ActivityCache)
        if (d.LastActivity > cutoff) out.emplace(id, d);
    return out;
}

void ClearSiswaActivity(int siswaID) {
    auto& st = activityCache();
    std::unique_lock lk(st.CacheMutex);
    st.ActivityCache->erase(siswaID);
}

void ClearAllSiswaActivity() {
    // Declared before the lock, so it is destroyed after it: the swap leaves the old map in fresh,
    // and its entries are freed once CacheMutex is released.
    auto fresh = std::make_shared<ActivityMap>();
    auto& st = activityCache();
    std::unique_lock lk(st.CacheMutex);
    st.ActivityCache.swap(fresh);
}

// The caller owns the returned lock and releases it by letting it go out of scope. The mutex is
// not recursive, so syncActivityToDB must not be called while holding it.
std::unique_lock<std::mutex> holdActivitySync() {
    static std::mutex syncMutex;
    return std::unique_lock(syncMutex);
}

namespace {
constexpr const char* kSyncOneSQL = "UPDATE siswa SET last_activity = $1, current_activity = $2 WHERE id = $3";
// The same for many students in one statement, rows locked in id order (as
// the logins and starts of many students lock them).
const db::Statement kSyncManySQL{"activity_sync", R"(
WITH d AS (
    SELECT * FROM unnest($1::int[], $2::text[], $3::text[]) AS t(id, at, activity)
), locked AS (
    SELECT id FROM siswa WHERE id = ANY($1::int[]) ORDER BY id FOR NO KEY UPDATE
)
UPDATE siswa s SET last_activity = d.at::timestamp, current_activity = d.activity
FROM d WHERE s.id = ANY($1::int[]) AND s.id = d.id AND s.id IN (SELECT id FROM locked))"};
constexpr std::size_t kSyncChunk = 500;  // rows a statement; keeps each one's locks short
}  // namespace

void syncActivityToDB(db::Pool& pool) {
    auto hold = holdActivitySync();
    ActivityMap snapshot;
    {
        auto& st = activityCache();
        std::shared_lock lk(st.CacheMutex);
        // Working on a copy means that requests do not wait for CacheMutex while the database is
        // written.
        snapshot = *st.ActivityCache;
    }
    std::vector<int> ids;
    std::vector<std::string> times, activities;
    for (const auto& [id, d] : snapshot) {
        // The statements store a timestamp without a zone, so the time is turned into local time
        // first, cut to the microseconds the database can hold.
        auto local = config::toLocal(std::chrono::time_point_cast<std::chrono::microseconds>(d.LastActivity));
        ids.push_back(id);
        times.push_back(config::formatDbTimestamp(local));
        activities.push_back(d.CurrentActivity);
    }
    // Many students a statement; when one fails, its students are written
    // one by one, so that a row that fails keeps only its own old value.
    for (std::size_t from = 0; from < ids.size(); from += kSyncChunk) {
        const std::size_t to = std::min(ids.size(), from + kSyncChunk);
        try {
            pool.query(kSyncManySQL, db::intArray({ids.begin() + static_cast<long>(from), ids.begin() + static_cast<long>(to)}),
                       db::textArray({times.begin() + static_cast<long>(from), times.begin() + static_cast<long>(to)}),
                       db::textArray({activities.begin() + static_cast<long>(from), activities.begin() + static_cast<long>(to)}));
            // Success skips the row-by-row fallback below.
            continue;
        } catch (const std::exception&) {
        }
        for (std::size_t i = from; i < to; ++i) {
            try {
                pool.query(kSyncOneSQL, times[i], activities[i], ids[i]);
            } catch (const std::exception&) {
                // retried with a newer value on the next tick
            }
        }
    }
    // Pruning looks at the live map and not at the snapshot, so a student who became active during
    // the writes stays.
    auto cutoff = std::chrono::system_clock::now() - std::chrono::minutes(10);
    auto& st = activityCache();
    std::unique_lock lk(st.CacheMutex);
    for (auto it = st.ActivityCache->begin(); it != st.ActivityCache->end();) {
        // erase returns the following iterator; advancing the erased one would be undefined.
        if (it->second.LastActivity < cutoff) it = st.ActivityCache->erase(it);
        else ++it;
    }
}

void StartActivitySync(db::Pool& pool, std::chrono::seconds interval) {
    static std::once_flag once;
    // Only the first call starts a thread; a later one changes neither pool nor interval.
    std::call_once(once, [&pool, interval] {
        // The detached thread keeps a reference to pool and loops without end, so the pool must
        // live as long as the process. It sleeps first, so the first pass comes one interval after
        // the start.
        std::thread([&pool, interval] {
            for (;;) {
                std::this_thread::sleep_for(interval);
                syncActivityToDB(pool);
            }
        }).detach();
    });
}

}  // namespace middleware

