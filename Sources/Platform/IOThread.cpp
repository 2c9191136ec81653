#include "Platform/IOThread.hpp"

#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

namespace vessik {

namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;

timespec toTimespec(std::uint64_t ns) noexcept {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / kNanosecondsPerSecond);
    t.tv_nsec = static_cast<long>(ns % kNanosecondsPerSecond);
    return t;
}

void sleepUntil(std::uint64_t deadline) noexcept {
    const timespec t = toTimespec(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

void raisePriority() noexcept {
    // The default 50 us timer slack of a normal thread would be added to every wake-up.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param{};
    const int lo = sched_get_priority_min(SCHED_FIFO);
    const int hi = sched_get_priority_max(SCHED_FIFO);
    if (lo < 0 || hi < 0) return;
    param.sched_priority = std::clamp(70, lo, hi);
    // Without the privilege this fails; the thread then keeps its normal priority.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

} // namespace

std::uint64_t IOThread::monotonicNanoseconds() noexcept {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * kNanosecondsPerSecond +
           static_cast<std::uint64_t>(t.tv_nsec);
}

IOThread::IOThread(Cycle cycle, void* context, std::uint32_t framesPerCycle, double sampleRate,
                   LatenessLog* lateness)
    : cycle_(cycle), context_(context), framesPerCycle_(std::max<std::uint32_t>(framesPerCycle, 1)),
      sampleRate_(sampleRate > 0.0 ? sampleRate : 48000.0), lateness_(lateness),
      thread_([this] { run(); }) {}

IOThread::~IOThread() {
    stop();
}

void IOThread::stop() noexcept {
    running_.store(false, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
}

void IOThread::run() noexcept {
    raisePriority();
    // Deadline k lies at start + k periods, computed from the frame count so no rounding
    // error builds up over a long run.
    std::uint64_t start = monotonicNanoseconds();
    std::uint64_t k = 0;
    const auto deadline = [&](std::uint64_t cycleIndex) {
        const double frames = static_cast<double>(cycleIndex * framesPerCycle_);
        return start + static_cast<std::uint64_t>(frames * 1e9 / sampleRate_);
    };
    const std::uint64_t period = deadline(1) - start;
    while (running_.load(std::memory_order_relaxed)) {
        const std::uint64_t due = deadline(k);
        sleepUntil(due);
        const std::uint64_t now = monotonicNanoseconds();
        if (lateness_) lateness_->record(static_cast<double>(now > due ? now - due : 0) * 1e-3);
        cycle_(context_, due);
        ++k;
        // After a long stall (a debugger, a suspended machine) start afresh rather than
        // running a burst of cycles to catch up.
        if (monotonicNanoseconds() > deadline(k) + 8 * period) {
            start = monotonicNanoseconds();
            k = 0;
        }
    }
}

} // namespace vessik
