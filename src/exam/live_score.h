// The live score: a saved answer marks its attempt; the marked attempts are
// scored and written in batches, at most once a second, by one writer of
// their own, so the live monitor shows the running score while the exam
// runs. Marks of one attempt coalesce: only its latest answers matter. A
// live score is best-effort: marking never waits for the database and never
// fails a save.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "util/task_queue.h"

namespace db {
class Pool;
}

// A batch writes the scores of one exam only within this time from the
// moment the batch began; a later write fails at once.
inline constexpr std::chrono::seconds kLiveScoreDeadline{10};
// The shortest time between the starts of two background batches.
inline constexpr std::chrono::seconds kLiveScoreInterval{1};

struct LiveScoreRun {
    int written = 0;     // attempts whose score was stored
    int notOngoing = 0;  // attempts no longer "ongoing" (nothing written)
    int failed = 0;      // attempts whose exam could not be scored or written
};

class LiveScoreBatch {
public:
    explicit LiveScoreBatch(db::Pool& pool) : pool_(pool) {}
    LiveScoreBatch(const LiveScoreBatch&) = delete;
    LiveScoreBatch& operator=(const LiveScoreBatch&) = delete;

    // Marks the attempt for the next batch; with a writer, schedules that
    // batch unless one is scheduled already.
    void mark(int ujianID, int siswaID);
    // Scores every attempt marked so far from its stored answers and writes
    // the scores of those still "ongoing": per exam, the exam is read once,
    // the answers of its marked students in one read, and the scores written
    // in one statement. When it returns, every mark made before the call has
    // been handled (by this run or by the one it waited for).
    LiveScoreRun runOnce(std::chrono::seconds deadline = kLiveScoreDeadline);
    // From now on marks are written by batches on a task queue of one
    // thread, at most once per kLiveScoreInterval.
    void startWriter();

private:
    void scheduledBatch();

    db::Pool& pool_;
    std::mutex markMu_;  // guards marked_, scheduled_ and lastStart_
    std::unordered_set<std::uint64_t> marked_;  // exam id << 32 | student id
    bool scheduled_ = false;
    std::chrono::steady_clock::time_point lastStart_{};
    std::mutex runMu_;  // one batch at a time
    std::unique_ptr<util::TaskQueue> writer_;  // set once, before any mark
};

// The process-wide batch of this pool, its writer started on first use.
void noteLiveScore(db::Pool& pool, int ujianID, int siswaID);
