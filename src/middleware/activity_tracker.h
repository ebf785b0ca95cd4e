// What each student is doing, kept in memory and synchronised to the
// database every 30 seconds.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace db {
class Pool;
}
namespace web {
class Context;
}

namespace middleware {

struct ActivityData {
    std::chrono::system_clock::time_point LastActivity;
    std::string CurrentActivity;  // "online", "exam" or "view_result"
    std::string BrowserInfo;
};

using ActivityMap = std::map<int, ActivityData>;

// The cache and its lock. Readers that need the whole map take CacheMutex
// shared; ClearAllSiswaActivity swaps in a new map.
struct ActivityCacheState {
    std::shared_mutex CacheMutex;
    std::shared_ptr<ActivityMap> ActivityCache = std::make_shared<ActivityMap>();
};
ActivityCacheState& activityCache();

std::string parseUserAgent(const std::string& ua);
// "exam", "view_result" or "online" for a request path.
std::string activityForPath(const std::string& path);

void TrackSiswaActivity(web::Context& c);
// What TrackSiswaActivity records, for a route that checks the session
// itself: nothing until siswaID is set.
void noteSiswaActivity(const web::Context& c);

ActivityMap GetActiveSiswa(int minutes);
// The window of the active-student lists: query value "minutes", 5 when
// absent or not a whole number, bounded to a year either way.
int activityWindowMinutes(std::string_view queryValue);
void ClearSiswaActivity(int siswaID);
void ClearAllSiswaActivity();
// Records an entry directly (tests and the tracker).
void SetSiswaActivity(int siswaID, ActivityData d);

// One sync pass: writes every entry's time and activity, then drops entries
// idle for more than 10 minutes.
void syncActivityToDB(db::Pool& pool);
// Held by each sync pass and by a login reset across its database write and
// its cache clear, so a pass that copied the cache before the reset cannot
// write the old activity back after it. No request holds it otherwise.
[[nodiscard]] std::unique_lock<std::mutex> holdActivitySync();
// Starts the 30-second background task (once).
void StartActivitySync(db::Pool& pool, std::chrono::seconds interval = std::chrono::seconds(30));

}  // namespace middleware
