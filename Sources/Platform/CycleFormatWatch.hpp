#pragma once

// Tells a periodic format check what changed in an IO's cycles since it last looked. Changes
// are counted rather than compared with what was last reported: a rate that goes away and
// comes back between two checks still reaches the listeners, which may have read it while it
// was away.

#include <atomic>
#include <cstdint>

namespace vessik {

class CycleFormatWatch {
public:
    struct Changes {
        bool frames = false;
        bool rate = false;
    };

    // The data thread, every cycle: wait-free, no allocation. Zero means unknown and is
    // not a change.
    void note(std::uint32_t frames, std::uint32_t rate) noexcept {
        count(frames, frames_, frameChanges_);
        count(rate, rate_, rateChanges_);
    }

    // The checking thread, one at a time: what changed since the last call.
    Changes changes() noexcept {
        const std::uint32_t frames = frameChanges_.load(std::memory_order_acquire);
        const std::uint32_t rate = rateChanges_.load(std::memory_order_acquire);
        const Changes changed{frames != seenFrameChanges_, rate != seenRateChanges_};
        seenFrameChanges_ = frames;
        seenRateChanges_ = rate;
        return changed;
    }

private:
    static void count(std::uint32_t value, std::uint32_t& last,
                      std::atomic<std::uint32_t>& changes) noexcept {
        if (value == 0 || value == last) return;
        last = value;
        // Release: a check that sees the count also sees the cycle's values stored before.
        changes.fetch_add(1, std::memory_order_release);
    }

    std::uint32_t frames_ = 0, rate_ = 0; // the data thread's
    std::atomic<std::uint32_t> frameChanges_{0}, rateChanges_{0};
    std::uint32_t seenFrameChanges_ = 0, seenRateChanges_ = 0; // the check's
};

} // namespace vessik
