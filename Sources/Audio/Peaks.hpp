#pragma once

// Peak levels without library calls: std::fmax is a call here, and the meters take several
// per frame. A NaN sample never raises a peak, as with std::fmax over a peak that is a number.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vessik::Peaks {

// `level` raised to `v`; a NaN `v` leaves it.
inline float larger(float level, float v) noexcept {
    return v > level ? v : level;
}

// The largest |x[k * stride]| for k in [0, frames), 0 for none.
inline float largestMagnitude(const float* x, int stride, int frames) noexcept {
    float peak = 0.0f;
    int k = 0;
#if defined(__SSE2__)
    if (stride == 1 && frames >= 8) {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
        for (; k + 8 <= frames; k += 8) {
            // max(v, m) keeps m where v is NaN, as larger() does.
            a = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + k), magnitude), a);
            b = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + k + 4), magnitude), b);
        }
        a = _mm_max_ps(a, b);
        a = _mm_max_ps(a, _mm_movehl_ps(a, a));
        a = _mm_max_ss(a, _mm_shuffle_ps(a, a, 1));
        peak = _mm_cvtss_f32(a);
    }
#endif
    for (; k < frames; ++k) {
        const float v = x[static_cast<std::int64_t>(k) * stride];
        peak = larger(peak, v < 0.0f ? -v : v);
    }
    return peak;
}

} // namespace vessik::Peaks
