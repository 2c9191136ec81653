/*
 * A mutex-guarded first-in, first-out queue: post appends, runOne takes the front task and runs it
 * on the calling thread, and drain repeats that until the queue is empty or the limit is reached.
 */
#include "Platform/MainQueue.hpp"

namespace vessik {

void ManualMainQueue::post(Task task) {
    std::lock_guard guard(lock_);
    tasks_.push_back(std::move(task));
}

bool ManualMainQueue::runOne() {
    Task task;
    {
        std::lock_guard guard(lock_);
        if (tasks_.empty()) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    // Run outside the lock: a task may post more.
    if (task) task();
    // An empty task also counts as run.
    return true;
}

std::size_t ManualMainQueue::drain(std::size_t limit) {
    std::size_t ran = 0;
    while (ran < limit && runOne())
        ++ran;
    return ran;
}

std::size_t ManualMainQueue::pending() const {
    std::lock_guard guard(lock_);
    return tasks_.size();
}

} // namespace vessik
