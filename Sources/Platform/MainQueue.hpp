#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vessik {

// Runs tasks on the main thread, in the order they were posted. The application plugs in
// its event loop; tests use ManualMainQueue and drain it by hand. `post` may be called from
// any thread.
class MainQueue {
public:
    using Task = std::function<void()>;

    virtual ~MainQueue() = default;
    virtual void post(Task task) = 0;
};

class ManualMainQueue final : public MainQueue {
public:
    void post(Task task) override;

    // Runs the oldest task; false when there was none.
    bool runOne();
    // Runs tasks until none is left, including those posted while draining; returns how
    // many ran. Stops after `limit` so two listeners feeding each other cannot hang a test.
    std::size_t drain(std::size_t limit = 100000);
    std::size_t pending() const;

private:
    mutable std::mutex lock_;
    std::deque<Task> tasks_;
};

} // namespace vessik
