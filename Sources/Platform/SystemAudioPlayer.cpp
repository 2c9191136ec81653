/*
 * Synthesises programme audio and adds it to a device's buffers. A choice made in play goes into
 * atomics, which render loads once per call before it computes each frame from the running
 * position. The demo is a pure function of sample index and rate, so it needs no stored voices or
 * envelopes. One flag admits a single render at a time and thereby guards the position.
 */
#include "Platform/SystemAudioPlayer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vessik {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kBeat = 0.625; // 96 beats per minute
constexpr double kBar = 4 * kBeat;
// Four bars of 2.5 s make a loop of 10 s, or 480000 frames at 48 kHz.
constexpr double kLoop = 4 * kBar;

// C, A minor, F, G: three chord notes and a bass note each, in Hz.
constexpr double kChords[4][4] = {
    {261.63, 329.63, 392.00, 65.41},
    {220.00, 261.63, 329.63, 55.00},
    {174.61, 220.00, 261.63, 87.31},
    {196.00, 246.94, 293.66, 98.00},
};
// Where each chord note sits, as its share of the left side.
constexpr double kNoteLeft[3] = {0.7, 0.5, 0.3};

// Stateless white noise from the sample index, so the programme is the same on every run.
double noise(std::uint64_t n) noexcept {
    n ^= n >> 33;
    n *= 0xff51afd7ed558ccdULL;
    n ^= n >> 33;
    n *= 0xc4ceb9fe1a85ec53ULL;
    n ^= n >> 33;
    // The shift leaves 53 bits, which a double holds exactly; the scale by 2/2^53 and the offset
    // give values from -1 up to just below 1.
    return static_cast<double>(n >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

double organ(double f, double t) noexcept {
    return std::sin(kTwoPi * f * t) + 0.35 * std::sin(kTwoPi * 2 * f * t) +
           0.12 * std::sin(kTwoPi * 3 * f * t);
}

} // namespace

void SystemAudioPlayer::play(Programme programme, TestSignal signal) noexcept {
    amplitude_.store(signal.amplitude, std::memory_order_relaxed);
    frequency_.store(signal.frequency, std::memory_order_relaxed);
    programme_.store(static_cast<int>(programme), std::memory_order_relaxed);
}

SystemAudioPlayer::Programme SystemAudioPlayer::programme() const noexcept {
    return static_cast<Programme>(programme_.load(std::memory_order_relaxed));
}

void SystemAudioPlayer::demoFrame(std::uint64_t n, double sampleRate, float& left,
                                  float& right) noexcept {
    const auto loopFrames = static_cast<std::uint64_t>(std::llround(kLoop * sampleRate));
    // A rate low enough to round the loop to no frames would otherwise divide by zero here.
    const std::uint64_t local = loopFrames ? n % loopFrames : 0;
    const double t = static_cast<double>(local) / sampleRate;
    // Splits the time into bar, beat and eighth. At t = 3.3 s: bar 1, inBar 0.8, beat 1, inBeat
    // 0.175, inEighth 0.175. The min keeps the table index at 3 should the division round up to 4.
    const int bar = std::min(3, static_cast<int>(t / kBar));
    const double inBar = t - bar * kBar;
    const int beat = std::min(3, static_cast<int>(inBar / kBeat));
    const double inBeat = inBar - beat * kBeat;
    const double inEighth = std::fmod(inBar, kBeat / 2);
    const double* chord = kChords[bar];

    // Chord pad: soft attack, settles, and fades out just before the next chord.
    const double pad = std::min(inBar / 0.08, 1.0) * (0.55 + 0.45 * std::exp(-1.5 * inBar)) *
                       std::min((kBar - inBar) / 0.08, 1.0) * 0.11;
    double l = 0.0, r = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double v = pad * organ(chord[i], t);
        l += v * kNoteLeft[i];
        r += v * (1.0 - kNoteLeft[i]);
    }

    // Bass plucked on every beat.
    const double bass =
        std::min(inBeat / 0.005, 1.0) * std::exp(-5.0 * inBeat) * 0.28 *
        (std::sin(kTwoPi * chord[3] * t) + 0.5 * std::sin(kTwoPi * 2 * chord[3] * t));
    l += 0.5 * bass;
    r += 0.5 * bass;

    // Kick on 1 and 3 (a falling sine), snare on 2 and 4, closed hat on every eighth.
    if (beat % 2 == 0) {
        // The integral of a frequency that falls from 120 Hz towards 45 Hz; multiplying the
        // momentary frequency by time would give a wrong sweep.
        const double phase =
            kTwoPi * (45.0 * inBeat + 75.0 * (1.0 - std::exp(-30.0 * inBeat)) / 30.0);
        const double kick = 0.55 * std::exp(-14.0 * inBeat) * std::sin(phase);
        l += 0.5 * kick;
        r += 0.5 * kick;
    } else {
        // Noise takes the unwrapped `n`, so the hiss differs from loop to loop while the notes
        // repeat.
        const double snare = 0.16 * std::exp(-22.0 * inBeat) * noise(n) +
                             0.12 * std::exp(-30.0 * inBeat) * std::sin(kTwoPi * 185.0 * inBeat);
        l += 0.5 * snare;
        r += 0.5 * snare;
    }
    // The offset gives the hat a noise sequence of its own, apart from the snare's.
    const double hat = 0.05 * std::exp(-70.0 * inEighth) * noise(n + 0x9e3779b97f4a7c15ULL);
    l += 0.4 * hat;
    r += 0.6 * hat;

    left = static_cast<float>(l);
    right = static_cast<float>(r);
}

void SystemAudioPlayer::render(float* left, float* right, std::uint32_t frames,
                               double sampleRate) noexcept {
    if (!left || sampleRate <= 0.0) return;
    // An IO thread must not wait, so a second caller leaves at once, with its buffers and the
    // position unchanged.
    if (rendering_.test_and_set(std::memory_order_acquire)) return;
    const auto programme = static_cast<Programme>(programme_.load(std::memory_order_relaxed));
    const float amplitude = amplitude_.load(std::memory_order_relaxed);
    const double frequency = frequency_.load(std::memory_order_relaxed);
    for (std::uint32_t k = 0; k < frames; ++k) {
        float l = 0.0f, r = 0.0f;
        const std::uint64_t n = position_ + k;
        if (programme == Programme::demo) {
            demoFrame(n, sampleRate, l, r);
        } else if (programme == Programme::signal) {
            l = r =
                frequency == 0.0
                    ? amplitude
                    : amplitude * static_cast<float>(std::sin(kTwoPi * frequency *
                                                              static_cast<double>(n) / sampleRate));
        }
        if (right) {
            left[k] += l;
            right[k] += r;
        } else {
            left[k] += 0.5f * (l + r);
        }
    }
    // Advances during silence too, so a demo chosen later starts wherever the position then is in
    // the loop.
    position_ += frames;
    rendering_.clear(std::memory_order_release);
}

} // namespace vessik
