#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>

namespace vessik {

// One float shared between the main and the render thread. Relaxed: every cell stands alone.
class AtomicFloat {
public:
    AtomicFloat(float initial = 0.0f) noexcept : bits_(std::bit_cast<std::uint32_t>(initial)) {}
    AtomicFloat(const AtomicFloat&) = delete;
    AtomicFloat& operator=(const AtomicFloat&) = delete;

    float value() const noexcept { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
    void setValue(float v) noexcept { bits_.store(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed); }

    // Max-hold: keeps the largest value offered since the last take. A NaN never raises.
    void raiseTo(float v) noexcept {
        std::uint32_t old = bits_.load(std::memory_order_relaxed);
        while (std::bit_cast<float>(old) < v &&
               !bits_.compare_exchange_weak(old, std::bit_cast<std::uint32_t>(v),
                                            std::memory_order_relaxed)) {
        }
    }

    // Takes the held value and leaves 0 in one step, so nothing raised in between is lost.
    float take() noexcept {
        return std::bit_cast<float>(bits_.exchange(0u, std::memory_order_relaxed));
    }

    std::uint32_t bits() const noexcept { return bits_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> bits_;
};

class AtomicBool {
public:
    AtomicBool(bool initial = false) noexcept : flag_(initial) {}
    AtomicBool(const AtomicBool&) = delete;
    AtomicBool& operator=(const AtomicBool&) = delete;

    bool value() const noexcept { return flag_.load(std::memory_order_relaxed); }
    void setValue(bool v) noexcept { flag_.store(v, std::memory_order_relaxed); }

private:
    std::atomic<bool> flag_;
};

// Single-writer ring of mono analyser samples. Sample n lives at buffer[n & kMask]; the
// cursor counts every sample ever written and is published with release ordering.
class SpectrumTap {
public:
    static constexpr std::size_t kCapacity = 32768;
    static constexpr std::uint64_t kMask = kCapacity - 1;

    SpectrumTap();
    SpectrumTap(const SpectrumTap&) = delete;
    SpectrumTap& operator=(const SpectrumTap&) = delete;

    // Writer side (one thread at a time). Never allocates.
    void write(const float* samples, int count) noexcept;
    void writeSilence(int count) noexcept;

    // Reader side: load the cursor with acquire, then read the buffer.
    std::uint64_t cursor() const noexcept { return cursor_.load(std::memory_order_acquire); }
    const float* buffer() const noexcept { return buffer_.get(); }

    // The `count` newest samples, oldest first, into `out`. False (and nothing read) while
    // fewer than `count` samples were ever written or `count` exceeds the ring.
    bool readNewest(float* out, std::size_t count) const noexcept;

private:
    std::unique_ptr<float[]> buffer_;
    std::atomic<std::uint64_t> cursor_{0};
};

struct SourceState {
    AtomicFloat gain{1.0f};
    AtomicFloat panLeft{1.0f};
    AtomicFloat panRight{1.0f};
    AtomicBool muted{false};
    std::array<AtomicBool, 2> sends{true, true};
    std::array<AtomicFloat, 2> peak{};
};

// The engine's cross-thread cells; fixed arrays so the render thread indexes them freely.
struct SharedState {
    static constexpr int kMaxSources = 8;

    std::array<SourceState, kMaxSources> sources{};
    std::array<AtomicFloat, 2> pairGain{1.0f, 1.0f};
    std::array<AtomicBool, 2> pairMuted{};
    std::array<AtomicBool, 2> pairToSpectrum{true, true};
    std::array<AtomicFloat, 4> channelPeak{};
    SpectrumTap spectrum;
    AtomicBool safetyMuted{false};
};

} // namespace vessik
