#pragma once

#include "Platform/MainQueue.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QObject;

namespace vessik {

// A scheduled timer; invalidating it (or dropping the last handle) cancels it.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};

// Time and timers of the main thread, behind one seam: Qt timers in the application, a
// manual clock in tests, so no model test waits on a clock.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Seconds on a monotonic clock.
    virtual double now() const = 0;
    // Fires on the main thread after `interval` seconds, again every `interval` when repeating.
    virtual std::unique_ptr<TimerHandle> schedule(double interval, bool repeats, std::function<void()> fire) = 0;
};

// Tests: time moves only when the test advances it; due timers fire in time order.
class ManualScheduler final : public Scheduler {
public:
    double now() const override { return now_; }
    std::unique_ptr<TimerHandle> schedule(double interval, bool repeats, std::function<void()> fire) override;

    // Moves time forward, firing every timer that falls due on the way. After each firing
    // `between` runs (e.g. draining the main queue), so deferred work happens in order.
    void advance(double seconds, const std::function<void()>& between = {});
    std::size_t activeTimers() const;
    // The interval of the only active repeating timer with that interval, for tests.
    bool hasTimerWithInterval(double interval) const;

private:
    struct Entry {
        double due;
        double interval;
        bool repeats;
        std::function<void()> fire;
    };
    class Handle;
    double now_ = 0.0;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, Entry> timers_;
};

// The ticks of a repeating timer on a fixed grid from the time it was scheduled. Each wait is
// rounded to whole milliseconds (what QTimer takes), but against the grid, so the rounding
// does not add up: a 60 Hz timer ticks 60 times a second on average, not 1000/17. A tick
// that comes more than a period late skips the ticks it missed instead of bursting.
class RepeatingGrid {
public:
    RepeatingGrid(double start, double interval) noexcept : origin_(start), interval_(interval) {}

    // The wait before the first tick.
    int firstWaitMilliseconds() const noexcept;
    // Called when a tick fires at `now`: the wait until the next one.
    int nextWaitMilliseconds(double now) noexcept;

private:
    double origin_;
    double interval_;
    std::int64_t index_ = 1; // the tick being waited for
};

// The application: QTimers on the main thread and a steady clock.
class QtScheduler final : public Scheduler {
public:
    double now() const override;
    std::unique_ptr<TimerHandle> schedule(double interval, bool repeats, std::function<void()> fire) override;
};

// The application's main queue: posts onto Qt's event loop of the main thread.
class QtMainQueue final : public MainQueue {
public:
    explicit QtMainQueue(QObject* context);
    void post(Task task) override;

private:
    QObject* context_;
};

} // namespace vessik
