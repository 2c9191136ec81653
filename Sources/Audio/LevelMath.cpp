/*
 * Converts between linear peaks, decibels and fader positions, and moves a meter from one update
 * to the next. Both meter values come from decibels(), so they share its -80 dB floor. Above -60
 * dB the two fader functions undo each other: 0.375 gives -24 dB and back.
 */
#include "Audio/LevelMath.hpp"

#include <algorithm>
#include <cmath>

namespace vessik {

void MeterBallistics::update(float peakLinear, double delta) noexcept {
    const float level = LevelMath::decibels(peakLinear);
    const float dt = static_cast<float>(delta);
    // A louder level shows at once; a quieter one is approached at 26 dB per second.
    if (level >= displayDB)
        displayDB = level;
    else
        displayDB = std::max(displayDB - 26.0f * dt, level);

    if (level >= holdDB) {
        holdDB = level;
        holdRemaining = 1.5;
    } else if (holdRemaining > 0.0) {
        holdRemaining -= delta;
    } else {
        // displayDB is already updated here, so the falling hold stops at the bar.
        holdDB = std::max(holdDB - 12.0f * dt, displayDB);
    }
}

namespace LevelMath {

float faderDB(double position) noexcept {
    if (!(position > 0.0)) return kSilenceDB;
    if (position > 1.0) return 6.0f;
    const float p = static_cast<float>(position);
    // A tiny positive double can round to 0 as a float.
    if (p == 0.0f) return kSilenceDB;
    if (p < 0.25f) return 96.0f * p - 60.0f;
    if (p < 0.5f) return 96.0f * (p - 0.25f) - 36.0f;
    if (p < 0.75f) return 48.0f * (p - 0.5f) - 12.0f;
    return 24.0f * (p - 0.75f);
}

double faderPosition(float d) noexcept {
    if (!(d > -60.0f)) return 0.0; // everything from -80 dB (and below, or NaN) sits at the bottom
    float p;
    if (d < -36.0f)
        p = 0.25f * (d + 60.0f) / 24.0f;
    else if (d < -12.0f)
        p = 0.25f * (d + 36.0f) / 24.0f + 0.25f;
    else if (d < 0.0f)
        p = 0.25f * (d + 12.0f) / 12.0f + 0.5f;
    else
        p = std::min(0.25f * d / 6.0f + 0.75f, 1.0f);
    return static_cast<double>(p);
}

float gain(float db) noexcept {
    if (!(db > kSilenceDB)) return 0.0f;
    return std::pow(10.0f, db / 20.0f);
}

float decibels(float linear) noexcept {
    if (!(linear > 0.0f)) return kSilenceDB;
    return std::max(20.0f * std::log10(linear), kSilenceDB);
}

} // namespace LevelMath
} // namespace vessik
