#pragma once

namespace vessik {

// Display and peak-hold state of one meter. A new meter is (-80, -80, 0).
struct MeterBallistics {
    float displayDB = -80.0f;
    float holdDB = -80.0f;
    double holdRemaining = 0.0;

    // `peakLinear` is the peak taken since the last update, `delta` the seconds since then.
    void update(float peakLinear, double delta) noexcept;

    bool operator==(const MeterBallistics&) const = default;
};

namespace LevelMath {

inline constexpr float kSilenceDB = -80.0f;

// The fader law: -80 at the bottom, -60 just above it, -36 at 1/4, -12 at 1/2, 0 at 3/4,
// +6 at the top.
float faderDB(double position) noexcept;
double faderPosition(float db) noexcept;

// A level at or below -80 dB is silence; otherwise 10^(dB/20).
float gain(float db) noexcept;
// max(20*log10(peak), -80); 0, negative or NaN give -80.
float decibels(float linear) noexcept;

} // namespace LevelMath
} // namespace vessik
