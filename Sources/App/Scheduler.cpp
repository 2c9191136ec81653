/*
 * Runs timed callbacks either on a hand-moved clock or on QTimers, and hands out handles that
 * cancel them. The manual clock keeps its entries in a map that schedule fills, advance fires from
 * and handles erase from. The Qt side uses single-shot timers, each re-armed from a shared grid
 * that turns the current time into the next whole-millisecond wait. Tasks for the main queue go
 * through Qt's queued calls.
 */
#include "App/Scheduler.hpp"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

namespace vessik {

class ManualScheduler::Handle final : public TimerHandle {
public:
    Handle(ManualScheduler* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    ~Handle() override { invalidate(); }
    void invalidate() override {
        // Ids only count up, so erasing one whose one-shot has already fired removes nothing else.
        if (owner_) owner_->timers_.erase(id_);
        owner_ = nullptr;
    }
    bool isValid() const override { return owner_ && owner_->timers_.count(id_) > 0; }

private:
    ManualScheduler* owner_;
    std::uint64_t id_;
};

std::unique_ptr<TimerHandle> ManualScheduler::schedule(double interval, bool repeats,
                                                       std::function<void()> fire) {
    const std::uint64_t id = nextId_++;
    timers_[id] = Entry{now_ + interval, interval, repeats, std::move(fire)};
    return std::make_unique<Handle>(this, id);
}

void ManualScheduler::advance(double seconds, const std::function<void()>& between) {
    const double end = now_ + seconds;
    for (;;) {
        auto next = timers_.end();
        // Searched afresh after each firing, because a callback may add or cancel timers. On equal
        // due times the strict comparison keeps the lower id, the one scheduled first.
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.due <= end + 1e-9 && (next == timers_.end() || it->second.due < next->second.due))
                next = it;
        if (next == timers_.end()) break;
        now_ = std::max(now_, next->second.due);
        // Copied out because the entry may be gone before the call ends: a one-shot is erased
        // below, and a callback may invalidate its own handle.
        std::function<void()> fire = next->second.fire;
        if (next->second.repeats)
            next->second.due += next->second.interval;
        else
            timers_.erase(next);
        fire();
        if (between) between();
    }
    now_ = end;
}

std::size_t ManualScheduler::activeTimers() const { return timers_.size(); }

bool ManualScheduler::hasTimerWithInterval(double interval) const {
    for (const auto& [id, e] : timers_)
        if (e.repeats && std::fabs(e.interval - interval) < 1e-9) return true;
    return false;
}

namespace {
class QtTimerHandle final : public TimerHandle {
public:
    explicit QtTimerHandle(QTimer* timer) : timer_(timer) {}
    ~QtTimerHandle() override { invalidate(); }
    void invalidate() override {
        if (timer_) {
            timer_->stop();
            // Deferred deletion, since invalidate may be called from inside this timer's own
            // callback.
            timer_->deleteLater();
        }
        timer_ = nullptr;
    }
    bool isValid() const override { return timer_ && timer_->isActive(); }

private:
    QPointer<QTimer> timer_;
};
} // namespace

namespace {
int roundedMilliseconds(double seconds) noexcept {
    // Written as a negation so that NaN also gives 0, as does a time already past.
    if (!(seconds > 0.0)) return 0;
    const double ms = std::round(seconds * 1000.0);
    return ms > static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                     : static_cast<int>(ms);
}
} // namespace

int RepeatingGrid::firstWaitMilliseconds() const noexcept { return roundedMilliseconds(interval_); }

int RepeatingGrid::nextWaitMilliseconds(double now) noexcept {
    if (!(interval_ > 0.0)) return 0;
    // Rounded waits can fire a fraction of a millisecond early, so the tick that just fired
    // is the one waited for, not the grid point below `now`.
    std::int64_t next = index_ + 1;
    // The first grid point after `now`. At 60 Hz from 0, a tick at 0.110 s gives floor(6.6) + 1 =
    // 7, due at 0.1167 s, so the wait is 7 ms. A tick at 0.033 s for point 2 gives only 2, and
    // index_ + 1 = 3 wins.
    const double behind = std::floor((now - origin_) / interval_) + 1.0;
    // The upper bound keeps the cast within the range of int64_t.
    if (behind > static_cast<double>(next) && behind < 9.0e18) next = static_cast<std::int64_t>(behind);
    index_ = next;
    return roundedMilliseconds(origin_ + static_cast<double>(next) * interval_ - now);
}

namespace {
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

double QtScheduler::now() const { return steadySeconds(); }

std::unique_ptr<TimerHandle> QtScheduler::schedule(double interval, bool repeats, std::function<void()> fire) {
    auto* timer = new QTimer();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true); // a repeating timer is re-armed against its grid at each tick
    auto grid = std::make_shared<RepeatingGrid>(steadySeconds(), interval);
    // With the timer as context, the connection and the captured callback go when the timer is
    // deleted.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, repeats, grid, fire = std::move(fire)] {
        // Re-arm first: the callback may invalidate the timer, which must stop it for good.
        if (repeats) timer->start(grid->nextWaitMilliseconds(steadySeconds()));
        fire();
    });
    timer->start(grid->firstWaitMilliseconds());
    return std::make_unique<QtTimerHandle>(timer);
}

QtMainQueue::QtMainQueue(QObject* context) : context_(context) {}

void QtMainQueue::post(Task task) {
    // Queued even when posted from the context's own thread, so the task never runs inside post.
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

} // namespace vessik
