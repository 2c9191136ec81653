/*
 * Windows a block of samples, transforms it and reduces the bins to one decibel level per
 * log-spaced band. An update first lets configure rebuild the transform, window, band table and
 * level arrays, which happens only when the shape key changes. The loudest bin of a band gives its
 * raw level, which may be blended with its neighbours. The displayed bands follow the raw levels
 * with attack and release, the peak markers follow the displayed bands, and the readout follows
 * the raw levels directly.
 */
#include "App/Spectrum.hpp"

#include "Audio/SharedState.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <fftw3.h>
#include <mutex>
#include <numbers>

namespace vessik {

namespace {

constexpr float kSilentDB = -200.0f;

// FFTW's planner keeps global state; only plan execution is thread-safe.
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}

// Shortest text that reads back as the same float, always with a decimal point ("20.0").
std::string floatKey(float v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    // A whole number such as "20" gains ".0"; exponent forms, "inf" and "nan" contain one of these
    // letters and stay as they are.
    if (s.find_first_of(".eni") == std::string::npos) s += ".0";
    return s;
}

} // namespace

// One real forward transform of N points with its own aligned buffers.
struct SpectrumAnalyzer::FFT {
    explicit FFT(int n)
        : size(n), input(fftwf_alloc_real(static_cast<std::size_t>(n))),
          output(fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1))) {
        // A failed allocation leaves the plan null, which configure checks before keeping the
        // object.
        if (!input || !output) return;
        std::fill_n(input, n, 0.0f);
        std::lock_guard lock(plannerMutex());
        plan = fftwf_plan_dft_r2c_1d(n, input, output, FFTW_ESTIMATE);
    }
    ~FFT() {
        if (plan) {
            std::lock_guard lock(plannerMutex());
            fftwf_destroy_plan(plan);
        }
        fftwf_free(output);
        fftwf_free(input);
    }
    // The raw buffers and the plan have one owner; a copy would free them twice.
    FFT(const FFT&) = delete;
    FFT& operator=(const FFT&) = delete;

    int size;
    float* input;
    fftwf_complex* output;
    fftwf_plan plan = nullptr;
};

SpectrumAnalyzer::SpectrumAnalyzer(QObject* parent) : QObject(parent) {}

// Defined here because destroying the unique_ptr needs the complete FFT type, which the header
// only declares.
SpectrumAnalyzer::~SpectrumAnalyzer() = default;

void SpectrumAnalyzer::configure(const SpectrumSettings& settings, double sampleRate) {
    std::string key = std::to_string(settings.fftSize) + "|" + std::to_string(settings.bandCount) +
                      "|" + floatKey(settings.minHz) + "|" + floatKey(settings.maxHz) + "|" +
                      std::to_string(static_cast<std::int64_t>(sampleRate));
    // An unchanged shape keeps the levels, peaks and hold timers running. The key is stored before
    // anything is built, so a shape without a usable transform is not retried on every update.
    if (key == shapeKey_) return;
    shapeKey_ = std::move(key);

    const int n = settings.fftSize;
    pointCount_ = n;
    sampleRate_ = sampleRate;
    log2n_ = n > 0 ? static_cast<unsigned>(std::lround(std::log2(n))) : 0;

    // Only a power of two the ring can hold gets a transform; anything else stays unanalysed.
    fftSetup_.reset();
    // Four points is the smallest power of two that leaves a bin between DC and Nyquist.
    const bool usable = n >= 4 && n <= static_cast<int>(SpectrumTap::kCapacity) &&
                        std::has_single_bit(static_cast<unsigned>(n));
    if (usable) {
        auto fft = std::make_unique<FFT>(n);
        if (fft->plan) fftSetup_ = std::move(fft);
    }

    const std::size_t points = n > 0 ? static_cast<std::size_t>(n) : 0;
    window_.assign(points, 0.0f);
    double sum = 0.0;
    for (std::size_t i = 0; i < points; ++i) {
        const double w =
            0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n));
        window_[i] = static_cast<float>(w);
        sum += window_[i];
    }
    // A Hann window of n points sums to about n / 2, so 2048 for 4096 points. The lower limit of 1
    // keeps the later division valid for empty or tiny sizes.
    windowSum_ = sum > 1.0 ? static_cast<float>(sum) : 1.0f;
    samples_.assign(points, 0.0f);
    magnitudes_.assign(points / 2, 0.0f);

    const int bandCount = std::max(settings.bandCount, 0);
    const auto b = static_cast<std::size_t>(bandCount);
    const double minHz = settings.minHz;
    const double ratio = settings.maxHz / minHz;
    const double binWidth = sampleRate / std::max(n, 1);
    // Bins stop just below Nyquist, which is also the last index of magnitudes_.
    const double topBin = std::max(n / 2 - 1, 0);
    centres_.assign(b, 0.0f);
    binRanges_.assign(b, BinRange{});
    // With 4096 points at 48000 Hz a bin is 11.72 Hz wide. Ten bands over 20 to 20000 Hz put band
    // 0 at 20 to 39.9 Hz: bins 1 to 3, centre 28.2 Hz. Band 1 starts at bin 3 again, so neighbours
    // can share an edge bin, and a band narrower than a bin still gets one.
    for (std::size_t i = 0; i < b; ++i) {
        const double lo = minHz * std::pow(ratio, static_cast<double>(i) / bandCount);
        const double hi = minHz * std::pow(ratio, static_cast<double>(i + 1) / bandCount);
        // Clamped in double first, so no out-of-range value is ever converted.
        const double lower = std::min(std::max(std::floor(lo / binWidth), 1.0), topBin);
        const double upper = std::max(std::min(std::ceil(hi / binWidth) - 1.0, topBin), lower);
        binRanges_[i] = {static_cast<int>(lower), static_cast<int>(upper)};
        centres_[i] = static_cast<float>(std::sqrt(lo * hi));
    }

    rawDB_.assign(b, kSilentDB);
    smoothed_.assign(b, kSilentDB);
    holdRemaining_.assign(b, 0.0);
    bands_.assign(b, kSilentDB);
    Q_EMIT bandsChanged();
    peaks_.assign(b, kSilentDB);
    Q_EMIT peaksChanged();
}

void SpectrumAnalyzer::update(const SpectrumTap& tap, const SpectrumSettings& settings,
                              double sampleRate, double delta) {
    // Written as a negation so that NaN is turned away along with zero and negative rates.
    if (!(sampleRate > 0.0)) return;
    configure(settings, sampleRate);
    if (!fftSetup_) return;
    const int n = pointCount_;
    if (n < 1 || n > static_cast<int>(SpectrumTap::kCapacity)) return;
    if (!tap.readNewest(samples_.data(), static_cast<std::size_t>(n))) return;

    FFT& fft = *fftSetup_;
    for (int i = 0; i < n; ++i)
        fft.input[i] = samples_[i] * window_[i];
    fftwf_execute(fft.plan);
    // Squared magnitudes: the loudest bin of a band is the same either way, so the square
    // root and the scale 2|X| / windowSum are taken once per band rather than once per bin.
    const int half = n / 2;
    for (int k = 1; k < half; ++k) {
        const float re = fft.output[k][0];
        const float im = fft.output[k][1];
        magnitudes_[k] = re * re + im * im;
    }

    const std::size_t b = bands_.size();
    const float floorDB = settings.floorDB;
    for (std::size_t i = 0; i < b; ++i) {
        const auto [lower, upper] = binRanges_[i];
        float power = 0.0f;
        for (int k = lower; k <= upper; ++k)
            power = std::max(power, magnitudes_[k]);
        // Dividing by half the window sum makes a sine of amplitude 1 centred on a bin read 1,
        // hence 0 dB before the slope.
        const float s = 2.0f * std::sqrt(power) / windowSum_;
        float level = kSilentDB;
        // The threshold, -140 dB, keeps zero out of the logarithm. The slope pivots at 1000 Hz: 3
        // dB per octave adds 6 dB at 4000 Hz and takes 3 dB off at 500 Hz.
        if (s > 1e-7f)
            level = 20.0f * std::log10(s) +
                    settings.slopeDBPerOctave * std::log2(std::max(centres_[i], 1.0f) / 1000.0f);
        // Silence settles 12 dB under the floor, so a fading band passes below the floor instead
        // of stopping on it.
        rawDB_[i] = std::max(level, floorDB - 12.0f);
    }

    if (settings.neighbourSmoothing > 0) smoothNeighbours(settings.neighbourSmoothing);

    // The share of the old level kept after delta seconds, so the speed does not depend on the
    // update rate. A 10 ms attack with a 20 ms delta keeps e^-2, about 0.14, and covers 86% of the
    // way.
    const double attack = std::exp(-delta / std::max(settings.attackMS / 1000.0, 0.001));
    const double release = std::exp(-delta / std::max(settings.releaseMS / 1000.0, 0.001));
    for (std::size_t i = 0; i < b; ++i) {
        const double x = bands_[i];
        const double w = rawDB_[i];
        const double keep = x < w ? attack : release;
        const float y = static_cast<float>(x + (w - x) * (1.0 - keep));
        bands_[i] = y;

        // A level at or above the marker lifts it and restarts the hold. Otherwise the hold runs
        // out first, then the marker falls, at 20 dB per second and a 0.05 s delta by 1 dB per
        // update, but never below its band.
        if (!settings.showPeaks) {
            peaks_[i] = kSilentDB;
        } else if (y >= peaks_[i]) {
            peaks_[i] = y;
            holdRemaining_[i] = settings.peakHoldSeconds;
        } else if (holdRemaining_[i] > 0.0) {
            holdRemaining_[i] -= delta;
        } else {
            const double fallen = peaks_[i] - settings.peakFallDBPerSecond * delta;
            peaks_[i] = std::max(static_cast<float>(fallen), y);
        }
    }

    float loudest = kSilentDB;
    std::size_t loudestBand = 0;
    for (std::size_t i = 0; i < b; ++i) {
        // The strict comparison gives a tie to the lowest band.
        if (rawDB_[i] > loudest) {
            loudest = rawDB_[i];
            loudestBand = i;
        }
    }

    Q_EMIT bandsChanged();
    Q_EMIT peaksChanged();
    const bool live = loudest > floorDB;
    if (live) {
        setPeakLevelDB(loudest);
        setPeakFrequency(b > 0 ? centres_[loudestBand] : 0.0f);
    } else {
        // The frequency is left alone, so the readout keeps the last live one.
        setPeakLevelDB(floorDB);
    }
    setIsLive(live);
}

// Triangular average in decibels: with radius 1, levels -60, -30, -60 weigh 1, 2, 1 and give -45.
// At the ends only existing bands count towards the weights, so the edges are not pulled down.
void SpectrumAnalyzer::smoothNeighbours(int radius) {
    const int count = static_cast<int>(rawDB_.size());
    // The full width must fit: radius 2 needs at least five bands, otherwise the levels stay
    // unsmoothed.
    if (2 * radius >= count) return;
    for (int i = 0; i < count; ++i) {
        double sum = 0.0;
        double weights = 0.0;
        for (int j = -radius; j <= radius; ++j) {
            const int k = i + j;
            if (k < 0 || k >= count) continue;
            const double w = radius - std::abs(j) + 1;
            sum += w * rawDB_[k];
            weights += w;
        }
        smoothed_[i] = static_cast<float>(sum / weights);
    }
    // Each sum needs its neighbours' unsmoothed levels, so results collect in the scratch array
    // and are swapped in at the end.
    rawDB_.swap(smoothed_);
}

// The transform and shape key stay, so the next update with the same shape rises from silence at
// attack speed without rebuilding.
void SpectrumAnalyzer::clear() {
    if (bands_.empty()) return;
    std::fill(bands_.begin(), bands_.end(), kSilentDB);
    Q_EMIT bandsChanged();
    std::fill(peaks_.begin(), peaks_.end(), kSilentDB);
    Q_EMIT peaksChanged();
    setPeakLevelDB(kSilentDB);
    setPeakFrequency(0.0f);
    setIsLive(false);
}

// Like the two setters below, stores before emitting, so a directly connected slot reads the new
// value, and emits even when the value is unchanged.
void SpectrumAnalyzer::setPeakFrequency(float v) {
    peakFrequency_ = v;
    Q_EMIT peakFrequencyChanged();
}

void SpectrumAnalyzer::setPeakLevelDB(float v) {
    peakLevelDB_ = v;
    Q_EMIT peakLevelDBChanged();
}

void SpectrumAnalyzer::setIsLive(bool v) {
    isLive_ = v;
    Q_EMIT isLiveChanged();
}

} // namespace vessik
