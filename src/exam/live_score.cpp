/*
 * Keeps the scores of ongoing attempts current without scoring on every answer save. noteLiveScore
 * finds the pool's batch and marks the attempt; the first mark posts a task to the writer thread,
 * which waits out the interval and calls runOnce. That takes all marks, groups them by exam,
 * scores the stored answers and writes each exam's scores in its own transaction. Marks form a set
 * under markMu_, so many saves of one attempt cost one scoring, while runMu_ keeps runs from
 * overlapping.
 */
#include "exam/live_score.h"

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/console.h"
#include "db/tx.h"
#include "exam/score_engine.h"

namespace {

// Exam 3 and student 7 give 3 * 2^32 + 7 = 12884901895. Casting through uint32 first keeps a
// negative student id from sign-extending into the exam's half.
std::uint64_t attemptKey(int ujianID, int siswaID) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(ujianID)) << 32) | static_cast<std::uint32_t>(siswaID);
}

void logNotWritten(int ujianID, std::size_t attempts, const std::string& why) {
    config::logLine("live score of exam " + std::to_string(ujianID) + " (" + std::to_string(attempts) +
                    " attempts) not written: " + why);
}

}  // namespace

// The third argument makes the setting local to the transaction, so the connection returns to its
// earlier timeout afterwards.
constexpr const char* kLiveScoreTimeoutSQL = "SELECT set_config('statement_timeout', $1, true)";
// The status test keeps a late live score from overwriting the final score of an attempt closed in
// the meantime.
const db::Statement kWriteLiveScoresSQL{"live_score_write", R"(
UPDATE peserta_ujian p SET score = d.score
FROM unnest($2::int[], $3::float8[]) AS d(siswa_id, score)
WHERE p.ujian_id = $1 AND p.siswa_id = ANY($2::int[]) AND p.siswa_id = d.siswa_id AND p.status = 'ongoing')"};

void LiveScoreBatch::mark(int ujianID, int siswaID) {
    bool schedule = false;
    {
        std::lock_guard lock(markMu_);
        marked_.insert(attemptKey(ujianID, siswaID));
        // While a batch is scheduled, further marks only join the set. Before startWriter nothing
        // is scheduled, and marks wait for a direct runOnce.
        schedule = writer_ && !scheduled_;
        if (schedule) scheduled_ = true;
    }
    if (schedule) writer_->post([this] { scheduledBatch(); });
}

// Waits out the interval since the last batch began (the writer's one
// thread is its own), then takes the marks; marks made from then on
// schedule the next batch.
void LiveScoreBatch::scheduledBatch() {
    std::chrono::steady_clock::time_point last;
    {
        std::lock_guard lock(markMu_);
        last = lastStart_;
    }
    std::this_thread::sleep_until(last + kLiveScoreInterval);
    {
        std::lock_guard lock(markMu_);
        lastStart_ = std::chrono::steady_clock::now();
        // Cleared before runOnce takes the marks: a mark arriving after the swap then schedules
        // its own batch instead of being stranded.
        scheduled_ = false;
    }
    try {
        runOnce();
    } catch (const std::exception& e) {
        config::logLine(std::string("live score batch failed: ") + e.what());
    }
}

LiveScoreRun LiveScoreBatch::runOnce(std::chrono::seconds deadlineAfter) {
    std::lock_guard run(runMu_);
    // The deadline starts once runMu_ is held, so waiting for another run does not use it up.
    const auto deadline = std::chrono::steady_clock::now() + deadlineAfter;
    std::unordered_set<std::uint64_t> taken;
    {
        std::lock_guard lock(markMu_);
        // The swap keeps the lock short. Marks taken here are not put back on failure; such an
        // attempt is scored again only after a new mark.
        taken.swap(marked_);
    }
    std::map<int, std::vector<int>> byExam;
    for (std::uint64_t k : taken) byExam[static_cast<int>(k >> 32)].push_back(static_cast<int>(k & 0xffffffffu));

    LiveScoreRun out;
    for (auto& [ujianID, siswaIDs] : byExam) {
        const int n = static_cast<int>(siswaIDs.size());
        // A failed read stores nothing (the engine logs why).
        auto exam = loadExamScoring(pool_, ujianID);
        if (!exam) {
            out.failed += n;
            continue;
        }
        std::vector<double> scores;
        scores.reserve(siswaIDs.size());
        try {
            auto answers = readAnswersOf(pool_, ujianID, siswaIDs);
            static const std::unordered_map<int, AnswerInfo> none;
            for (int siswaID : siswaIDs) {
                auto it = answers.find(siswaID);
                // A student without answer rows is scored against an empty map, which keeps scores
                // aligned with siswaIDs for the two arrays of the update.
                scores.push_back(scoreAnswers(*exam, siswaID, it == answers.end() ? none : it->second).score);
            }
        } catch (const std::exception& e) {
            logNotWritten(ujianID, siswaIDs.size(), e.what());
            out.failed += n;
            continue;
        }
        try {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Zero must not reach the setting, since PostgreSQL reads a statement_timeout of 0 as
            // no limit. With 1.2 s left, the text sent is 1200.
            if (left.count() <= 0) throw db::Error("deadline passed");
            db::Tx tx(pool_);
            tx.query(kLiveScoreTimeoutSQL, std::to_string(left.count()));
            const int written =
                static_cast<int>(tx.query(kWriteLiveScoresSQL, ujianID, db::intArray(siswaIDs), db::doubleArray(scores)).affected());
            tx.commit();
            out.written += written;
            // If 10 attempts were scored and 8 rows updated, the other 2 were no longer ongoing.
            out.notOngoing += n - written;
        } catch (const db::Error& e) {
            logNotWritten(ujianID, siswaIDs.size(), e.what());
            out.failed += n;
        }
    }
    return out;
}

// One thread is enough, and scheduledBatch may sleep on it without holding up other work.
void LiveScoreBatch::startWriter() { writer_ = std::make_unique<util::TaskQueue>(1); }

void noteLiveScore(db::Pool& pool, int ujianID, int siswaID) {
    // One batch per pool, never destroyed: its writer runs for the life of
    // the process. The server has one pool; tests may bring their own.
    struct Batches {
        std::mutex mu;
        std::map<db::Pool*, std::unique_ptr<LiveScoreBatch>> of;
    };
    static Batches* batches = new Batches();
    try {
        LiveScoreBatch* b = nullptr;
        {
            // Held across lookup and creation, so two first calls for a pool cannot make two
            // batches. The writer is started before the batch becomes visible to other threads.
            std::lock_guard lock(batches->mu);
            auto it = batches->of.find(&pool);
            if (it == batches->of.end()) {
                auto fresh = std::make_unique<LiveScoreBatch>(pool);
                fresh->startWriter();
                it = batches->of.emplace(&pool, std::move(fresh)).first;
            }
            // The pointer stays valid after the lock is released, because entries are never
            // removed and the map owns each batch through a unique_ptr.
            b = it->second.get();
        }
        b->mark(ujianID, siswaID);
    } catch (const std::exception& e) {
        // Best-effort: the save stands, this answer gets no live score.
        config::logLine(std::string("live score not queued: ") + e.what());
    }
}
