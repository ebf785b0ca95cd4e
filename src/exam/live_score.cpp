#include "exam/live_score.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "config/console.h"
#include "db/tx.h"
#include "exam/score_engine.h"

std::counting_semaphore<30>& liveScoreQueue() {
    static std::counting_semaphore<30> q(30);
    return q;
}

namespace {

// A few threads of their own, so scoring never runs on a request worker.
// Queued tasks already hold their slot, so the queue never exceeds 30.
constexpr int kLiveScoreThreads = 6;

class LiveScoreWorkers {
public:
    LiveScoreWorkers() {
        for (int i = 0; i < kLiveScoreThreads; ++i) std::thread([this] { loop(); }).detach();
    }
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mu_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

// Never destroyed: its detached threads run for the life of the process.
LiveScoreWorkers& liveScoreWorkers() {
    static LiveScoreWorkers* w = new LiveScoreWorkers();
    return *w;
}

}  // namespace

constexpr const char* kLiveScoreTimeoutSQL = "SELECT set_config('statement_timeout', $1, true)";
constexpr const char* kWriteLiveScoreSQL =
    "UPDATE peserta_ujian SET score = $3 WHERE ujian_id = $1 AND siswa_id = $2 AND status = 'ongoing'";

LiveScoreResult runLiveScore(db::Pool& pool, int ujianID, int siswaID, std::chrono::steady_clock::time_point deadline) {
    auto report = calculateScoreInternal(pool, ujianID, siswaID, false);
    if (!report) return LiveScoreResult::ScoreFailed;
    try {
        db::Tx tx(pool);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return LiveScoreResult::DeadlinePassed;
        tx.query(kLiveScoreTimeoutSQL, std::to_string(left.count()));
        db::Result w = tx.query(kWriteLiveScoreSQL, ujianID, siswaID, report->score);
        tx.commit();
        return w.affected() == 1 ? LiveScoreResult::Written : LiveScoreResult::NotOngoing;
    } catch (const db::Error& e) {
        config::logLine("live score of exam " + std::to_string(ujianID) + " student " + std::to_string(siswaID) +
                        " not written: " + e.what());
        return LiveScoreResult::WriteFailed;
    }
}

bool startLiveScore(db::Pool& pool, int ujianID, int siswaID) {
    if (!liveScoreQueue().try_acquire()) return false;
    const auto deadline = std::chrono::steady_clock::now() + kLiveScoreDeadline;
    try {
        liveScoreWorkers().post([&pool, ujianID, siswaID, deadline] {
            try {
                runLiveScore(pool, ujianID, siswaID, deadline);
            } catch (const std::exception& e) {
                config::logLine(std::string("live score task failed: ") + e.what());
            }
            liveScoreQueue().release();
        });
    } catch (...) {
        liveScoreQueue().release();
        throw;
    }
    return true;
}
