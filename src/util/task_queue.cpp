/*
 * Runs posted tasks on a fixed set of threads that share one queue and one stop flag under mu_.
 */
#include "util/task_queue.h"

namespace util {

TaskQueue::TaskQueue(unsigned threads) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

TaskQueue::~TaskQueue() { shutdown(); }

void TaskQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        if (stop_) return;
        tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void TaskQueue::shutdown() {
    // Declared outside the lock so that the dropped tasks, and what they captured, are destroyed
    // without holding mu_.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mu_);
        if (stop_ && threads_.empty()) return;
        stop_ = true;
        dropped.swap(tasks_);
    }
    cv_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

void TaskQueue::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            // Stopping wins over queued work, so no further task starts once the flag is set.
            if (stop_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs without the lock, so other threads can post and take tasks meanwhile.
        task();
    }
}

}  // namespace util
