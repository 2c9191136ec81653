/*
 * Draws antialiased bars and a smoothed curve straight into pixel buffers, either premultiplied
 * 32-bit colour or 8-bit coverage, and turns the coverage into a blurred glow. The shape code is
 * written once and reaches the pixel format through Ops. Shapes report the rows they wrote to
 * touch(), and that range bounds what reset() clears, what blur() spreads and what drawUnder()
 * reads. A mask goes through reset, shapes, blur and drawUnder in that order; drawUnder() fills
 * only the room the target's alpha leaves, so it can come after the target's own shapes. The SSE2
 * loops and the scalar loops that finish each row share the same arithmetic.
 */
#include "UI/Spectrum/SpectrumRaster.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vessik::SpectrumRaster {
namespace {

// Clamps to 0..1 and rounds to the nearest byte: 0.5 gives 127.5 + 0.5, so 128.
inline std::uint32_t unit8(float v) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// Alpha and channels round the same way, so for an opacity within 0..1 no channel ends above the
// alpha byte. The blends below add bytes without a carry check and depend on that. White at half
// opacity packs as 128 in all four bytes.
inline std::uint32_t pack(float r, float g, float b, float a) {
    // Premultiplied, rounded to the nearest step.
    const float k = 255.0f * a;
    auto c = [k](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * k + 0.5f); };
    return (unit8(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

// x * k / 255, rounded, for x and k up to 255.
inline std::uint32_t times(std::uint32_t x, std::uint32_t k) {
    // Adding t / 256 before the shift by 8 makes it a division by 255: 255 * 128 = 32640, plus 127
    // and 128 is 32895, and the shift gives 128.
    const std::uint32_t t = x * k;
    return (t + (t >> 8) + 0x80u) >> 8;
}

// What the shapes need from a pixel format: making a pixel from a colour, reading its alpha and
// scaling it by a coverage of 0 to 255. The general template has no body, so a pixel type without
// its own version fails to compile.
template <class Pixel>
struct Ops;

template <>
struct Ops<std::uint32_t> {
    static std::uint32_t solid(const Colour& c) { return pack(c.r, c.g, c.b, c.a); }
    static std::uint32_t alpha(std::uint32_t x) { return x >> 24; }
    // Every channel scaled by k / 255.
    static std::uint32_t scale(std::uint32_t x, std::uint32_t k) {
        // Two channels share one multiply, each in its own 16-bit half. The largest product with
        // its rounding is 65025 + 254 + 128 = 65407, so nothing carries into the neighbour. Red
        // and blue are shifted back down; alpha and green were moved down by 8 first, so their
        // results already stand in place.
        std::uint32_t t = (x & 0xff00ffu) * k;
        t = ((t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
        x = ((x >> 8) & 0xff00ffu) * k;
        x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
        return x | t;
    }
};

// A mask pixel is coverage alone: the colour's red, green and blue are dropped, and the value is
// its own alpha.
template <>
struct Ops<std::uint8_t> {
    static std::uint8_t solid(const Colour& c) { return static_cast<std::uint8_t>(unit8(c.a)); }
    static std::uint32_t alpha(std::uint8_t x) { return x; }
    static std::uint8_t scale(std::uint8_t x, std::uint32_t k) { return static_cast<std::uint8_t>(times(x, k)); }
};

// Source-over; a clear destination (the common case: the bands go down first) is a store.
template <class Pixel>
inline void blend(Pixel& dst, Pixel src) {
    // A source of alpha 0 changes nothing. Otherwise the destination keeps 255 - a parts of 255:
    // alpha 128 over a full 255 gives 128 + 127 = 255.
    const std::uint32_t a = Ops<Pixel>::alpha(src);
    if (a == 255 || dst == 0)
        dst = src;
    else if (a != 0)
        dst = static_cast<Pixel>(src + Ops<Pixel>::scale(dst, 255 - a));
}

// Source-over of one translucent colour along a span.
inline void blendSpan(std::uint8_t* line, int count, std::uint8_t colour) {
    // What is kept of a pixel is at most 255 - colour, so the sum below always fits a byte.
    const std::uint32_t keep = 255u - colour;
    for (int x = 0; x < count; ++x) line[x] = static_cast<std::uint8_t>(colour + times(line[x], keep));
}

inline void blendSpan(std::uint32_t* line, int count, std::uint32_t colour) {
    const std::uint32_t keep = 255u - (colour >> 24);
    int x = 0;
#if defined(__SSE2__)
    if (count < 4) {
        for (; x < count; ++x) line[x] = colour + Ops<std::uint32_t>::scale(line[x], keep);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i k = _mm_set1_epi16(static_cast<short>(keep));
    const __m128i c = _mm_set1_epi32(static_cast<int>(colour));
    // The rounding of times() in eight unsigned 16-bit lanes, so a pixel comes out the same
    // whether this loop or the scalar tail handles it.
    auto times16 = [&](__m128i v) {
        const __m128i t = _mm_mullo_epi16(v, k);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), half), 8);
    };
    for (; x + 4 <= count; x += 4) {
        auto* at = reinterpret_cast<__m128i*>(line + x);
        const __m128i d = _mm_loadu_si128(at);
        const __m128i kept = _mm_packus_epi16(times16(_mm_unpacklo_epi8(d, zero)), times16(_mm_unpackhi_epi8(d, zero)));
        _mm_storeu_si128(at, _mm_add_epi8(c, kept));
    }
#endif
    for (; x < count; ++x) line[x] = colour + Ops<std::uint32_t>::scale(line[x], keep);
}

// The clamp lets callers pass a signed distance as coverage: below 0 becomes 0 and above 1 becomes
// 255.
inline std::uint32_t coverage8(double c) {
    return static_cast<std::uint32_t>(std::clamp(c, 0.0, 1.0) * 255.0 + 0.5);
}

// How much of the pixel [i, i + 1] lies inside [lo, hi].
inline double overlap(int i, double lo, double hi) {
    // The outer maximum gives 0 where pixel and range lie apart. For the range 2.25 to 5.5, pixel
    // 2 gives 0.75, pixel 4 gives 1 and pixel 5 gives 0.5.
    return std::max(0.0, std::min<double>(i + 1, hi) - std::max<double>(i, lo));
}

inline Colour lerp(const Colour& a, const Colour& b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// A box of width 2r + 1 divides by its width as a multiply by the reciprocal rounded up, with
// half the width added first: the rounded mean, never above 255.
struct BoxDivision {
    // Needs a radius from 1 to 127. Radius 0 would make the reciprocal 65536, which does not fit
    // 16 bits, and above 127 a sum of 255s plus the bias passes 65535, the most the 16-bit sums of
    // the passes can hold. Radius 1 has width 3, bias 1 and reciprocal 21846, so the sum 765 gives
    // 766 * 21846 >> 16 = 255.
    explicit BoxDivision(int radius)
        : width(static_cast<std::uint32_t>(2 * radius + 1)),
          inverse(static_cast<std::uint16_t>(((1u << 16) + width - 1) / width)), bias(width / 2) {}
    std::uint8_t operator()(std::uint32_t sum) const {
        return static_cast<std::uint8_t>(((sum + bias) * inverse) >> 16);
    }
    std::uint32_t width;
    std::uint16_t inverse;
    std::uint32_t bias;
};

// One box pass along each of `rows` lines of `width`, through `padded` (the line with
// `radius` clear pixels either side).
void boxBlurRows(const std::uint8_t* src, std::uint8_t* dst, int width, int rows, int radius,
                 std::vector<std::uint8_t>& padded) {
    const BoxDivision divide(radius);
    // The margins are cleared once, as each row's copy overwrites only the middle. Pixels beyond
    // either end therefore count as 0, and the blur fades towards the sides.
    padded.assign(static_cast<std::size_t>(width + 2 * radius + 16), 0);
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* in = src + static_cast<std::ptrdiff_t>(y) * width;
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * width;
        std::memcpy(padded.data() + radius, in, static_cast<std::size_t>(width));
        const std::uint8_t* line = padded.data(); // line[x + radius] is in[x]
        int x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i bias = _mm_set1_epi16(static_cast<short>(divide.bias));
        const __m128i inverse = _mm_set1_epi16(static_cast<short>(divide.inverse));
        for (; x + 16 <= width; x += 16) {
            // Starting at the bias puts the rounding in before the multiply, whose high word is
            // the shift by 16 in BoxDivision.
            __m128i lo = bias, hi = bias;
            for (int k = 0; k <= 2 * radius; ++k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x + k));
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
                hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
            }
            lo = _mm_mulhi_epu16(lo, inverse);
            hi = _mm_mulhi_epu16(hi, inverse);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
        }
#endif
        for (; x < width; ++x) {
            std::uint32_t sum = 0;
            for (int k = 0; k <= 2 * radius; ++k) sum += line[x + k];
            out[x] = divide(sum);
        }
    }
}

// One box pass down every column of rows [first, last] at once, row by row, so the mask is
// read in order; clear rows lie beyond both ends.
void boxBlurColumns(const std::uint8_t* src, std::uint8_t* dst, int width, int first, int last,
                    int radius, std::vector<std::uint16_t>& sums) {
    // Keeps one running sum per column, so the cost per row does not grow with the radius. src and
    // dst must be separate buffers: a source row is read again, to be subtracted, after the output
    // for that row has been written.
    const BoxDivision divide(radius);
    sums.assign(static_cast<std::size_t>(width), static_cast<std::uint16_t>(divide.bias));
    std::uint16_t* sum = sums.data();
    auto at = [&](int y) { return src + static_cast<std::ptrdiff_t>(y) * width; };
    auto add = [&](const std::uint8_t* in, bool plus) {
        int x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; x + 16 <= width; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            auto* s0 = reinterpret_cast<__m128i*>(sum + x);
            auto* s1 = reinterpret_cast<__m128i*>(sum + x + 8);
            const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
            const __m128i a = _mm_loadu_si128(s0), b = _mm_loadu_si128(s1);
            _mm_storeu_si128(s0, plus ? _mm_add_epi16(a, lo) : _mm_sub_epi16(a, lo));
            _mm_storeu_si128(s1, plus ? _mm_add_epi16(b, hi) : _mm_sub_epi16(b, hi));
        }
#endif
        for (; x < width; ++x)
            sum[x] = static_cast<std::uint16_t>(plus ? sum[x] + in[x] : sum[x] - in[x]);
    };
    // Primes the sums with the rows ahead of the first output, all but the last one, which the
    // loop adds. With radius 2 and first 10 this adds rows 10 and 11; row 10 then adds 12 and is
    // written from 10 to 12, and row 12 adds 14 and is written from 10 to 14.
    for (int y = first; y < std::min(first + radius, last + 1); ++y) add(at(y), true);
    for (int y = first; y <= last; ++y) {
        if (y + radius <= last) add(at(y + radius), true);
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * width;
        int x = 0;
#if defined(__SSE2__)
        const __m128i inverse = _mm_set1_epi16(static_cast<short>(divide.inverse));
        for (; x + 16 <= width; x += 16) {
            const __m128i lo = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + x)), inverse);
            const __m128i hi = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + x + 8)), inverse);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
        }
#endif
        for (; x < width; ++x) out[x] = static_cast<std::uint8_t>((sum[x] * divide.inverse) >> 16);
        // Taken out only after row y is written, as that row's window still includes it. Just rows
        // that were added before are subtracted, so a sum never falls below its bias and cannot
        // wrap.
        if (y - radius >= first) add(at(y - radius), false);
    }
}

// out = a moved w/256 of the way towards b, rounded.
void blendRows(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t w, std::uint8_t* out,
               int count) {
    // The two weights add up to 256, so the largest sum, 255 * 256 + 128 = 65408, fits an unsigned
    // 16-bit lane. From 0 towards 255 with w = 64 the result is 16448 >> 8 = 64.
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i wb = _mm_set1_epi16(static_cast<short>(w));
    const __m128i wa = _mm_set1_epi16(static_cast<short>(256 - w));
    const __m128i half = _mm_set1_epi16(0x80);
    auto lerp8 = [&](__m128i p, __m128i q) {
        const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(p, wa), _mm_mullo_epi16(q, wb));
        return _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
    };
    for (; x + 16 <= count; x += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i lo = lerp8(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(q, zero));
        const __m128i hi = lerp8(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(q, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < count; ++x) out[x] = static_cast<std::uint8_t>((a[x] * (256 - w) + b[x] * w + 0x80u) >> 8);
}

// Lays colours[x] at coverage cover[x] under the premultiplied pixels of `out`:
// out += colour * cover * (1 - out's alpha).
void compositeUnder(const std::uint8_t* cover, const std::uint32_t* colours, std::uint32_t* out,
                    int count) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi32(255);
    const __m128i half = _mm_set1_epi16(0x80);
    // x * k / 255, rounded, in 16-bit lanes.
    auto times16 = [&](__m128i t) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), half), 8);
    };
    for (; x + 4 <= count; x += 4) {
        std::int32_t four;
        std::memcpy(&four, cover + x, sizeof four);
        // Four uncovered pixels are left as they are, without reading target or colours.
        if (four == 0) continue;
        const __m128i m = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + x));
        // An opaque target pixel has no room and takes nothing. Alpha 200 leaves 55, of which
        // coverage 128 fills 28. As premultiplied channels do not exceed their alpha, target plus
        // glow stays within a byte and the plain add below cannot wrap.
        const __m128i room = _mm_sub_epi32(full, _mm_srli_epi32(d, 24));
        const __m128i k = times16(_mm_mullo_epi16(m, room)); // per pixel, in its low lane
        // The factor sits in the low half of each pixel's 32 bits. Copying it to the upper half,
        // then doubling each pixel in the unpack, puts the same factor against all four channels.
        const __m128i kk = _mm_or_si128(k, _mm_slli_epi32(k, 16));
        const __m128i lo = times16(_mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi32(kk, kk)));
        const __m128i hi = times16(_mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi32(kk, kk)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_add_epi8(d, _mm_packus_epi16(lo, hi)));
    }
#endif
    for (; x < count; ++x) {
        const std::uint32_t m = cover[x];
        if (m == 0) continue;
        const std::uint32_t d = out[x];
        const std::uint32_t k = times(m, 255 - (d >> 24));
        if (k) out[x] = d + Ops<std::uint32_t>::scale(colours[x], k);
    }
}

} // namespace

std::uint32_t pack(const RGBA& c) {
    return pack(c.r, c.g, c.b, c.a);
}

template <class Pixel>
void Surface<Pixel>::reset(QSize size) {
    // Negative sizes count as 0. At an unchanged size the buffer is kept and only the touched rows
    // are cleared, so pixels written to a row that touch() was not told of would survive into the
    // next frame.
    const int w = std::max(0, size.width()), h = std::max(0, size.height());
    if (w != width_ || h != height_) {
        width_ = w;
        height_ = h;
        pixels_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), Pixel{0});
    } else if (bottom_ >= top_) {
        // Only the rows the last frame touched hold anything.
        std::fill(row(top_), row(bottom_) + width_, Pixel{0});
    }
    // The empty range: any touch() replaces both ends through its min and max, while blur() and
    // drawUnder() take bottom_ < top_ as nothing drawn.
    top_ = height_;
    bottom_ = -1;
}

template <class Pixel>
void Surface<Pixel>::touch(int y0, int y1) {
    // Only widens the range. Callers clip the rows to the surface first, because reset() turns
    // this range into row pointers unchecked.
    top_ = std::min(top_, y0);
    bottom_ = std::max(bottom_, y1);
}

template <class Pixel>
void Surface<Pixel>::fillBar(const QRectF& rect, double radius, Colour top, Colour bottom,
                             double gradientTop, double gradientBottom) {
    using O = Ops<Pixel>;
    const double x0 = rect.left(), x1 = rect.right(), y0 = rect.top(), y1 = rect.bottom();
    const int ix0 = std::max(0, static_cast<int>(std::floor(x0)));
    // Pixel i spans i to i + 1, so the last column reached is ceil(x1) - 1. A bar from 2.25 to 5.5
    // reaches columns 2 to 5; of these 3 and 4, inner0 to inner1, are wholly covered, and the
    // outer two get 0.75 and 0.5, as 191 and 128.
    const int ix1 = std::min(width_ - 1, static_cast<int>(std::ceil(x1)) - 1);
    const int iy0 = std::max(0, static_cast<int>(std::floor(y0)));
    const int iy1 = std::min(height_ - 1, static_cast<int>(std::ceil(y1)) - 1);
    if (ix0 > ix1 || iy0 > iy1) return;
    touch(iy0, iy1);
    // At most half the shorter side, so the arcs of opposite corners cannot overlap: a bar 3 wide
    // and taller than that, asked for radius 4, gets 1.5.
    const double r = std::clamp(radius, 0.0, std::min(x1 - x0, y1 - y0) / 2);
    const double span = gradientBottom - gradientTop;
    // Away from the corner rows, columns wholly inside the bar take the row's colour as it is.
    const int inner0 = static_cast<int>(std::ceil(x0));
    const int inner1 = static_cast<int>(std::floor(x1)) - 1;
    const std::uint32_t coverLeft = coverage8(overlap(ix0, x0, x1));
    const std::uint32_t coverRight = coverage8(overlap(ix1, x0, x1));
    const bool sameHue = top.r == bottom.r && top.g == bottom.g && top.b == bottom.b;
    // A span of 0 or less turns shading off, so the whole bar takes the top colour and the
    // division by the span is never made.
    const bool shaded = span > 0 && (!sameHue || top.a != bottom.a);
    const double perRow = span > 0 ? 1 / span : 0;
    Pixel solid = O::solid(top); // the whole bar's, unless shaded
    for (int y = iy0; y <= iy1; ++y) {
        const double cy = y + 0.5;
        if (shaded) {
            // The gradient's ends are independent of the bar's, so a short bar shows just its part
            // of the shading. With ends 0 and 100, the row centred at 25.5 is 0.255 of the way
            // down wherever the bar starts; rows outside the ends take the nearer colour.
            const auto t = static_cast<float>(std::clamp((cy - gradientTop) * perRow, 0.0, 1.0));
            // Only the opacity moves along the usual shading; the colour's channels stay.
            solid = sameHue ? O::solid({top.r, top.g, top.b, top.a + (bottom.a - top.a) * t})
                            : O::solid(lerp(top, bottom, t));
        }
        // A first or last row cut by the surface instead of by the bar still gets 1 here, as the
        // bar covers it wholly.
        const double coverY = y == iy0 || y == iy1 ? overlap(y, y0, y1) : 1.0;
        const bool cornerRow = r > 0 && (cy < y0 + r || cy > y1 - r);
        Pixel* line = row(y);
        if (cornerRow) {
            const double cornerY = cy < y0 + r ? y0 + r : y1 - r;
            // Outside the arc's centre lines, cover falls from 1 to 0 over one pixel across the
            // edge: with r = 4, a pixel centre 3.5 away from the arc's centre is full and one 4.25
            // away gets 0.25. Taking the minimum with the straight-edge cover keeps a fractional
            // side from being painted fuller than it is.
            auto corner = [&](int x) __attribute__((always_inline)) {
                double cover = overlap(x, x0, x1) * coverY;
                const double cx = x + 0.5;
                if (cx < x0 + r || cx > x1 - r) {
                    const double dx = cx - (cx < x0 + r ? x0 + r : x1 - r), dy = cy - cornerY;
                    cover = std::min(cover, r + 0.5 - std::sqrt(dx * dx + dy * dy));
                }
                const std::uint32_t k = coverage8(cover);
                if (k) blend(line[x], k == 255 ? solid : O::scale(solid, k));
            };
            // Between the two arcs the row is as even as any other.
            const int middle0 = std::max(inner0, static_cast<int>(std::ceil(x0 + r - 0.5)));
            const int middle1 = std::min(inner1, static_cast<int>(std::floor(x1 - r - 0.5)));
            if (middle0 > middle1) {
                for (int x = ix0; x <= ix1; ++x) corner(x);
                continue;
            }
            for (int x = ix0; x < middle0; ++x) corner(x);
            const std::uint32_t k = coverage8(coverY);
            if (k) blendSpan(line + middle0, middle1 - middle0 + 1, k == 255 ? solid : O::scale(solid, k));
            for (int x = middle1 + 1; x <= ix1; ++x) corner(x);
            continue;
        }
        const std::uint32_t k = coverage8(coverY);
        const Pixel colour = k == 255 ? solid : O::scale(solid, k);
        int a = ix0, b = ix1;
        if (ix0 < inner0) {
            blend(line[ix0], O::scale(colour, coverLeft));
            a = ix0 + 1;
        }
        // The second test keeps a bar that lies within a single pixel column from being blended
        // twice, since the left edge has then drawn it already.
        if (ix1 > inner1 && ix1 >= a) {
            blend(line[ix1], O::scale(colour, coverRight));
            b = ix1 - 1;
        }
        if (O::alpha(colour) == 255) {
            if (a <= b) std::fill(line + a, line + b + 1, colour);
        } else if (a <= b) {
            blendSpan(line + a, b - a + 1, colour);
        }
    }
}

template <class Pixel>
void Surface<Pixel>::fillRect(const QRectF& rect, Colour colour) {
    // Equal end colours take the unshaded path of fillBar(), and radius 0 leaves out its corner
    // rows.
    fillBar(rect, 0, colour, colour, rect.top(), rect.bottom());
}

template <class Pixel>
void Surface<Pixel>::curveHeights(std::span<const QPointF> p, double left, double right) {
    // Stores the curve's height at each of the width + 1 column boundaries, so that a column has a
    // left and a right height to take its mean and slope from. Needs at least one point, and
    // points in rising x, because the piece index only moves forward while X grows.
    const int width = width_;
    heights_.assign(static_cast<std::size_t>(width) + 1, p.front().y());
    const std::size_t n = p.size();
    auto mid = [&](std::size_t i) { return (p[i] + p[i + 1]) / 2; };
    // Walks the path's pieces left to right; x is linear in each piece's parameter (the
    // control points sit halfway between the ends), so y follows from x directly.
    std::size_t piece = 0; // 0: flat lead-in, 1: to the first midpoint, 2..n-1: quads, n: tail
    for (int X = 0; X <= width; ++X) {
        const double x = std::clamp<double>(X, left, right);
        double y = p.front().y();
        for (;;) {
            if (piece == 0) {
                if (x <= p[0].x()) { y = p[0].y(); break; }
                piece = 1;
            } else if (piece == 1) {
                const QPointF b = n > 1 ? mid(0) : p[0];
                if (x <= b.x() || n < 2) {
                    const double t = b.x() > p[0].x() ? (x - p[0].x()) / (b.x() - p[0].x()) : 1.0;
                    y = p[0].y() + (b.y() - p[0].y()) * std::clamp(t, 0.0, 1.0);
                    break;
                }
                piece = 2;
            } else if (piece < n) {
                // The band's point is the control point between two midpoints, so the curve bends
                // towards it without reaching it. Points at x 10, 30 and 50 with y 0, 40 and 0
                // have midpoints (20, 20) and (40, 20); at x = 30, t is 0.5 and y is 5 + 20 + 5 =
                // 30.
                const QPointF a = mid(piece - 2), c = p[piece - 1], b = mid(piece - 1);
                if (x <= b.x()) {
                    const double t = std::clamp((x - a.x()) / (b.x() - a.x()), 0.0, 1.0);
                    const double u = 1 - t;
                    y = u * u * a.y() + 2 * t * u * c.y() + t * t * b.y();
                    break;
                }
                ++piece;
            } else {
                const QPointF a = mid(n - 2);
                // The tail is a straight line that arrives at the last point's height at `right`,
                // not at the point's own x.
                const double t = right > a.x() ? std::clamp((x - a.x()) / (right - a.x()), 0.0, 1.0) : 1.0;
                y = a.y() + (p[n - 1].y() - a.y()) * t;
                break;
            }
        }
        heights_[static_cast<std::size_t>(X)] = y;
    }
}

template <class Pixel>
void Surface<Pixel>::drawCurve(std::span<const QPointF> points, double left, double right,
                               double floor, std::span<const RGBA> stops, double fillOpacity,
                               double strokeOpacity, double width) {
    using O = Ops<Pixel>;
    if (points.size() < 2 || stops.size() < 2 || width_ == 0) return;
    curveHeights(points, left, right);
    const int height = height_;
    const int x0 = std::max(0, static_cast<int>(std::floor(left)));
    const int x1 = std::min(width_ - 1, static_cast<int>(std::ceil(right)) - 1);
    const double half = width / 2;
    const double bottom = std::min<double>(floor, height);
    int touchedTop = height, touchedBottom = -1;
    for (int x = x0; x <= x1; ++x) {
        const double cover = overlap(x, left, right);
        if (cover <= 0) continue;
        // The colour at the column's centre along the axis.
        const double u = std::clamp((x + 0.5 - left) / std::max(right - left, 1e-9), 0.0, 1.0);
        const double s = u * static_cast<double>(stops.size() - 1);
        // Capped at the last pair so that u = 1 reads no stop past the end but mixes that pair at
        // 1. With nine stops, u = 0.3 gives s = 2.4: stops 2 and 3, mixed at 0.4.
        const auto i = std::min(stops.size() - 2, static_cast<std::size_t>(s));
        const RGBA c = stops[i].mixed(stops[i + 1], s - static_cast<double>(i));

        const double yl = heights_[static_cast<std::size_t>(x)], yr = heights_[static_cast<std::size_t>(x) + 1];
        if (fillOpacity > 0) {
            // Within one column the sloping top is replaced by a level one at its mean height,
            // which keeps the filled area the same.
            const double top = (yl + yr) / 2;
            const Pixel solid = O::solid({c.r, c.g, c.b, static_cast<float>(fillOpacity * cover)});
            const int y0 = std::max(0, static_cast<int>(std::floor(top)));
            const int y1 = static_cast<int>(std::ceil(bottom)) - 1;
            // Only the end rows are partly covered.
            auto edge = [&](int y) {
                const std::uint32_t k = coverage8(overlap(y, top, bottom));
                if (k) blend(row(y)[x], k == 255 ? solid : O::scale(solid, k));
            };
            if (y0 <= y1) edge(y0);
            // The cap matters when the fill starts on the last row: the loop then has nothing to
            // do, but the pointer must still be formed from a row that exists.
            Pixel* p = row(std::min(y0 + 1, height - 1)) + x;
            for (int y = y0 + 1; y < y1; ++y, p += width_) blend(*p, solid);
            if (y1 > y0) edge(y1);
            touchedTop = std::min(touchedTop, y0);
            touchedBottom = std::max(touchedBottom, y1);
        }
        // The stroke: its vertical extent in this column, spread evenly over that extent.
        const double slope = yr - yl;
        // The stroke's width is measured across the line, so its vertical extent grows with the
        // slope. For width 2 and a slope of 0.75 it is 2 * 1.25 = 2.5. The line also moves 0.75
        // within the column, so the extent drawn is 3.25 and the density 2.5 / 3.25, about 0.77; a
        // level line has density 1.
        const double thickness = 2 * half * std::sqrt(1 + slope * slope);
        const double lo = std::min(yl, yr) - thickness / 2, hi = std::max(yl, yr) + thickness / 2;
        const double density = thickness / (hi - lo);
        const Pixel solid =
            O::solid({c.r, c.g, c.b, static_cast<float>(strokeOpacity * cover * density)});
        const int y0 = std::max(0, static_cast<int>(std::floor(lo)));
        const int y1 = std::min(height - 1, static_cast<int>(std::ceil(hi)) - 1);
        for (int y = y0; y <= y1; ++y) {
            const std::uint32_t k = coverage8(overlap(y, lo, hi));
            if (k) blend(row(y)[x], k == 255 ? solid : O::scale(solid, k));
        }
        touchedTop = std::min(touchedTop, y0);
        touchedBottom = std::max(touchedBottom, y1);
    }
    // Reported once for all columns. The lower end is capped because the last row must stay within
    // the range reset() can clear.
    if (touchedBottom >= 0) touch(touchedTop, std::min(touchedBottom, height - 1));
}

// The member templates are defined in this source file, so both pixel types are instantiated here
// for the other sources to link against.
template class Surface<std::uint32_t>;
template class Surface<std::uint8_t>;

void Canvas::reset(QSize size) {
    // Compared before Surface::reset() stores the new size. The image wraps the pixel buffer
    // without owning or copying it, and a resize may move that buffer, so the image is rebuilt
    // then; otherwise it goes on showing the same memory.
    const bool resized = size.width() != width_ || size.height() != height_;
    Surface::reset(size);
    if (resized)
        image_ = width_ > 0 && height_ > 0
                     ? QImage(reinterpret_cast<uchar*>(pixels_.data()), width_, height_, 4 * width_,
                              QImage::Format_ARGB32_Premultiplied)
                     : QImage();
}

void Canvas::clipCorners(double radius) {
    const int w = width_, h = height_;
    const int reach = static_cast<int>(std::ceil(radius));
    if (reach <= 0) return;
    for (int y = 0; y < h; ++y) {
        const bool topRow = y < reach, bottomRow = y >= h - reach;
        if (!topRow && !bottomRow) continue;
        const double cy = (topRow ? radius : h - radius) - (y + 0.5);
        std::uint32_t* line = row(y);
        for (int x = 0; x < w; ++x) {
            const bool leftColumn = x < reach, rightColumn = x >= w - reach;
            if (!leftColumn && !rightColumn) {
                // Jumps over the middle of the row, which no corner reaches; the loop's own
                // increment then lands on w - reach, the first column of the right corner.
                x = w - reach - 1;
                continue;
            }
            const double cx = (leftColumn ? radius : w - radius) - (x + 0.5);
            // Pixels on the inner side of the arc's centre, in either direction, lie within the
            // straight part of the edge and are kept whole.
            if ((topRow ? cy < 0 : cy > 0) || (leftColumn ? cx < 0 : cx > 0)) continue;
            // The same one-pixel ramp as in fillBar(). With radius 8, pixel (0, 0) is 10.6 from
            // the centre and is cleared, while pixel (2, 2) is 7.78 away and keeps 184 of 255. All
            // four channels are scaled, so the pixel stays premultiplied.
            const std::uint32_t k = coverage8(radius + 0.5 - std::sqrt(cx * cx + cy * cy));
            std::uint32_t& px = line[x];
            if (k < 255) px = k == 0 ? 0 : Ops<std::uint32_t>::scale(px, k);
        }
    }
}

void GlowMask::blur(double sigma) {
    if (sigma <= 0 || width_ == 0 || bottom_ < top_) return;
    // Box widths whose three passes give the wanted deviation.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    // Widths must be odd for a box to be centred on its pixel, so the passes mix the two odd
    // widths around the ideal. For sigma 3 the ideal is 6.08, giving 5 and 7; m is 1.5, rounded to
    // 2, so the passes are 5, 5 and 7 wide.
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = (12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4);
    const int lowerPasses = static_cast<int>(std::lround(m));
    scratch_.resize(pixels_.size());
    const int w = width_, h = height_;
    std::uint8_t* a = pixels_.data();
    std::uint8_t* b = scratch_.data();
    // The blur spreads what was drawn by at most this many rows.
    const int reach = 3 * (upper / 2);
    // One row range serves all three passes, as it already includes the full spread; sigma 3 gives
    // a reach of 9 rows. Only these rows of the scratch buffer are written and read back, so
    // whatever else it holds does not matter.
    const int first = std::max(0, top_ - reach), last = std::min(h - 1, bottom_ + reach);
    for (int pass = 0; pass < 3; ++pass) {
        const int radius = ((pass < lowerPasses ? lower : upper) - 1) / 2;
        // A box one pixel wide changes nothing, and BoxDivision cannot represent it.
        if (radius <= 0) continue;
        const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(first) * w;
        // Rows go from the mask to the scratch buffer and columns back again, so after each pass,
        // skipped ones included, the result is in the mask.
        boxBlurRows(a + offset, b + offset, w, last - first + 1, radius, padded_);
        boxBlurColumns(b, a, w, first, last, radius, sums_);
    }
    // Includes the rows the blur spread into, so that drawUnder() draws them and the next reset()
    // clears them.
    touch(first, last);
}

void GlowMask::drawUnder(Canvas& target, double factor, std::span<const std::uint32_t> colours) const {
    if (bottom_ < top_ || factor <= 0) return;
    const int sw = width_, sh = height_;
    // `factor` is target pixels per mask pixel. The width is also capped by the number of colours,
    // since each target column reads its own.
    const int tw = std::min<int>(target.width(), static_cast<int>(colours.size())), th = target.height();
    if (sw == 0 || tw == 0) return;
    const auto wide = static_cast<std::size_t>(tw);

    // Every drawn row widened to the target's width once; each target row then only blends
    // the two rows it lies between.
    const int rows = bottom_ - top_ + 1;
    // The extra row at the end stays clear and stands in for a neighbour that holds nothing. These
    // buffers belong to the mask and are reused between calls, so two calls on one mask must not
    // run at the same time, even though the method is const.
    widened_.resize(static_cast<std::size_t>(rows + 1) * wide);
    lit_.assign(static_cast<std::size_t>(rows + 1), 0);
    std::uint8_t* clear = widened_.data() + static_cast<std::size_t>(rows) * wide;
    std::fill(clear, clear + wide, std::uint8_t{0});
    auto mix = [](std::uint32_t p, std::uint32_t q, std::uint32_t w) { // w of 256 towards q
        return static_cast<std::uint8_t>((p * (256 - w) + q * w + 0x80u) >> 8);
    };
    if (factor != 4) {
        columns_.resize(wide);
        for (int x = 0; x < tw; ++x) {
            const double sx = std::clamp((x + 0.5) / factor - 0.5, 0.0, sw - 1.0);
            const auto c0 = static_cast<std::uint32_t>(sx);
            // Packs the left source column above bit 9 and the weight of its right neighbour, 0 to
            // 255, below it. The positions depend on x alone, so they are worked out once for all
            // rows.
            columns_[static_cast<std::size_t>(x)] = (c0 << 9) | static_cast<std::uint32_t>((sx - c0) * 256);
        }
    }
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* v = row(top_ + r);
        std::uint8_t* out = widened_.data() + static_cast<std::size_t>(r) * wide;
        lit_[static_cast<std::size_t>(r)] = std::any_of(v, v + sw, [](std::uint8_t c) { return c != 0; });
        if (!lit_[static_cast<std::size_t>(r)]) {
            std::fill(out, out + wide, std::uint8_t{0});
            continue;
        }
        if (factor == 4) {
            // The common case: each source pixel covers four targets, reached 5/8 and 7/8 of
            // the way from the pixel before it, then 1/8 and 3/8 towards the one after.
            auto four = [&](int i, std::uint32_t prev, std::uint32_t here, std::uint32_t next) {
                std::uint8_t* o = out + 4 * i;
                const int n = std::min(4, tw - 4 * i);
                if (n > 0) o[0] = mix(prev, here, 160);
                if (n > 1) o[1] = mix(prev, here, 224);
                if (n > 2) o[2] = mix(here, next, 32);
                if (n > 3) o[3] = mix(here, next, 96);
            };
            // The last group may be partly outside the target, which four() handles by writing
            // only the pixels that fit. At both ends the edge pixel serves as its own neighbour,
            // the same result as the clamp in the general case.
            const int count = std::min(sw, (tw + 3) / 4);
            four(0, v[0], v[0], count > 1 ? v[1] : v[0]);
            for (int i = 1; i < count - 1; ++i) four(i, v[i - 1], v[i], v[i + 1]);
            if (count > 1) four(count - 1, v[count - 2], v[count - 1], v[count - 1]);
            // Does something only where the target is wider than four times the mask; those
            // columns repeat the mask's last pixel.
            std::fill(out + std::min(tw, 4 * count), out + tw, v[sw - 1]);
        } else {
            const auto lastColumn = static_cast<std::uint32_t>(sw - 1);
            for (int x = 0; x < tw; ++x) {
                const std::uint32_t entry = columns_[static_cast<std::size_t>(x)];
                const std::uint32_t c0 = entry >> 9, c1 = std::min(c0 + 1, lastColumn);
                out[x] = mix(v[c0], v[c1], entry & 0x1ffu);
            }
        }
    }

    coverage_.resize(wide);
    std::uint8_t* cover = coverage_.data();
    // Mask row r contributes to target rows from (r - 0.5) * factor to (r + 1.5) * factor, so this
    // is the span of the drawn rows, clipped to the target.
    const int ty0 = std::max(0, static_cast<int>(std::floor((top_ - 0.5) * factor)));
    const int ty1 = std::min(th - 1, static_cast<int>(std::ceil((bottom_ + 1.5) * factor)));
    auto widenedRow = [&](int r) -> const std::uint8_t* {
        // Null stands for a row that is clear, either outside the drawn range or found empty
        // above. The widened buffer has no place for rows outside the range, so they must not be
        // looked up.
        if (r < top_ || r > bottom_) return nullptr;
        const auto i = static_cast<std::size_t>(r - top_);
        return lit_[i] ? widened_.data() + i * wide : nullptr;
    };
    int drawnTop = th, drawnBottom = -1;
    for (int y = ty0; y <= ty1; ++y) {
        // Pixel centres are matched, hence the two halves. With factor 4, target row 9 lies at 9.5
        // / 4 - 0.5 = 1.875, which mixes mask rows 1 and 2 with a weight of 224 of 256 on row 2.
        const double sy = std::clamp((y + 0.5) / factor - 0.5, 0.0, sh - 1.0);
        const int r0 = static_cast<int>(sy), r1 = std::min(r0 + 1, sh - 1);
        const std::uint8_t* a = widenedRow(r0);
        const std::uint8_t* b = widenedRow(r1);
        // With both neighbours clear the target row is not touched at all, which also keeps it out
        // of the range reported at the end.
        if (!a && !b) continue;
        if (!a) a = clear;
        if (!b) b = clear;
        blendRows(a, b, static_cast<std::uint32_t>((sy - r0) * 256), cover, tw);
        compositeUnder(cover, colours.data(), target.row(y), tw);
        drawnTop = std::min(drawnTop, y);
        drawnBottom = std::max(drawnBottom, y);
    }
    if (drawnBottom >= 0) target.touch(drawnTop, drawnBottom);
}

} // namespace vessik::SpectrumRaster
