// The live score: after a saved answer the attempt's running score is
// recomputed in the background, at most 30 tasks at a time across the
// server, so the live monitor shows it while the exam runs.
#pragma once

#include <chrono>
#include <semaphore>

namespace db {
class Pool;
}

// The score is written only within this time from the moment its slot was
// taken; a later write fails at once.
inline constexpr std::chrono::seconds kLiveScoreDeadline{10};

// 30 live-score slots; a saved answer takes one only when free.
std::counting_semaphore<30>& liveScoreQueue();

// Takes a live-score slot without waiting and queues the task for the
// background workers; false (and nothing started) when every slot is busy.
bool startLiveScore(db::Pool& pool, int ujianID, int siswaID);

enum class LiveScoreResult { Written, NotOngoing, ScoreFailed, DeadlinePassed, WriteFailed };

// The task itself, run on the calling thread: scores the attempt without
// per-answer results and writes the score only while the attempt is
// "ongoing", under a statement time-out of what remains until the deadline.
LiveScoreResult runLiveScore(db::Pool& pool, int ujianID, int siswaID, std::chrono::steady_clock::time_point deadline);
