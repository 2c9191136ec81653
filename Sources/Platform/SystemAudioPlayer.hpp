#pragma once

#include <atomic>
#include <cstdint>

namespace vessik {

// A test tone: amplitude × sin(2π·frequency·t); a frequency of 0 gives a constant level.
struct TestSignal {
    float amplitude = 0.0f;
    double frequency = 0.0;

    bool operator==(const TestSignal&) const = default;
};

// The system's own audio: what the desktop plays into its default output device. The
// device world asks it for each cycle of a device that is the default output.
class SystemAudioPlayer {
public:
    enum class Programme { silence, demo, signal };

    // Main thread; takes effect from the next rendered cycle.
    void play(Programme programme, TestSignal signal = {}) noexcept;
    Programme programme() const noexcept;

    // Adds the next `frames` samples to `left` and `right` (right may be null: a mono
    // device gets the average of both sides). IO thread; never allocates. When two devices ask at
    // once, the second gets nothing for that cycle.
    void render(float* left, float* right, std::uint32_t frames, double sampleRate) noexcept;

    // The demo programme at sample `n` of its loop: a few chords over a bass line and a
    // simple beat.
    static void demoFrame(std::uint64_t n, double sampleRate, float& left, float& right) noexcept;

private:
    std::atomic<int> programme_{static_cast<int>(Programme::silence)};
    std::atomic<float> amplitude_{0.0f};
    std::atomic<double> frequency_{0.0};
    std::atomic_flag rendering_ = ATOMIC_FLAG_INIT;
    std::uint64_t position_ = 0; // owned by whoever holds `rendering_`
};

} // namespace vessik
