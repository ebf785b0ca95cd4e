// A fixed set of threads draining one queue of tasks. A posted task wakes
// one idle thread, never all of them.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace util {

class TaskQueue {
public:
    explicit TaskQueue(unsigned threads);
    ~TaskQueue();  // shutdown()
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Queues the task; after shutdown() it is dropped. A task must not throw.
    void post(std::function<void()> task);
    // Drops what is still queued and waits for running tasks.
    void shutdown();

private:
    void loop();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace util
