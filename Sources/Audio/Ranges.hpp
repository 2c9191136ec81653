#pragma once

#include <algorithm>
#include <cmath>

namespace vessik {

// A value brought into lo..hi; one that is not finite takes `fallback` first.
inline float finiteInRange(float v, float lo, float hi, float fallback) noexcept {
    return std::clamp(std::isfinite(v) ? v : fallback, lo, hi);
}

// A value brought into lo..hi, infinities to the nearer bound; a NaN, which a plain clamp
// would let through, takes `fallback`.
inline float inRange(float v, float lo, float hi, float fallback) noexcept {
    return std::isnan(v) ? fallback : std::clamp(v, lo, hi);
}

} // namespace vessik
