#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace vessik {

// How late each cycle woke, in microseconds after its deadline. Filled by one IO thread;
// read once that thread has stopped.
class LatenessLog {
public:
    explicit LatenessLog(std::size_t capacity) : samples_(capacity) {}

    void record(double microseconds) noexcept {
        const std::size_t n = count_.load(std::memory_order_relaxed);
        if (n < samples_.size()) {
            samples_[n] = microseconds;
            count_.store(n + 1, std::memory_order_release);
        }
    }
    std::size_t count() const noexcept { return count_.load(std::memory_order_acquire); }
    const double* samples() const noexcept { return samples_.data(); }

private:
    std::vector<double> samples_;
    std::atomic<std::size_t> count_{0};
};

// A real-time thread that runs one IO cycle per buffer period, on absolute deadlines so
// the timing error of one cycle does not carry into the next. Asks for SCHED_FIFO and runs
// at normal priority when the system refuses.
class IOThread {
public:
    // Called on the IO thread with the cycle's deadline on the monotonic clock (ns).
    using Cycle = void (*)(void* context, std::uint64_t hostTime) noexcept;

    IOThread(Cycle cycle, void* context, std::uint32_t framesPerCycle, double sampleRate,
             LatenessLog* lateness = nullptr);
    ~IOThread();
    IOThread(const IOThread&) = delete;
    IOThread& operator=(const IOThread&) = delete;

    // Returns once the thread has finished its current cycle and exited.
    void stop() noexcept;

    static std::uint64_t monotonicNanoseconds() noexcept;

private:
    void run() noexcept;

    Cycle cycle_;
    void* context_;
    std::uint64_t framesPerCycle_;
    double sampleRate_;
    LatenessLog* lateness_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

} // namespace vessik
