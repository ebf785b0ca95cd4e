// The worker threads' queue: tasks posted together each get a thread of
// their own, though a post wakes only one.
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "util/task_queue.h"

namespace {

TEST(TaskQueue, TasksPostedTogetherRunSideBySide) {
    util::TaskQueue q(4);
    for (int round = 0; round < 50; ++round) {
        // One thread has just finished a task as the next four come.
        auto first = std::make_shared<std::promise<void>>();
        auto ran = first->get_future();
        q.post([first] { first->set_value(); });
        ran.wait();
        struct Meeting {
            std::mutex mu;
            std::condition_variable cv;
            int running = 0;
            std::promise<void> all;
        };
        auto m = std::make_shared<Meeting>();
        auto met = m->all.get_future();
        for (int i = 0; i < 4; ++i)
            q.post([m] {
                std::unique_lock lock(m->mu);
                if (++m->running == 4) {
                    m->all.set_value();
                    m->cv.notify_all();
                }
                // Each waits for the others: four threads must be awake at once.
                m->cv.wait_for(lock, std::chrono::seconds(10), [&] { return m->running == 4; });
            });
        ASSERT_EQ(met.wait_for(std::chrono::seconds(10)), std::future_status::ready) << round;
    }
}

}  // namespace
