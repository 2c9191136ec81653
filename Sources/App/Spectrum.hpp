#pragma once

#include "App/SpectrumSettings.hpp"

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessik {

class SpectrumTap;

// Turns the newest samples of a tap into log-spaced band levels, peak-hold markers and a peak
// readout for the spectrum views. Main thread only: the tap is the one contact with the render
// thread (its cursor is loaded with acquire ordering, then the samples below it are copied).
// Buffers and the FFT plan are made when the analysis shape changes, never per update.
class SpectrumAnalyzer : public QObject {
    Q_OBJECT

public:
    struct BinRange {
        int lower = 0; // inclusive FFT bin indices
        int upper = 0;
        bool operator==(const BinRange&) const = default;
    };

    explicit SpectrumAnalyzer(QObject* parent = nullptr);
    ~SpectrumAnalyzer() override;
    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    // Analyses the newest `settings.fftSize` samples of `tap`; `delta` is the time since the
    // previous update in seconds. Does nothing further while the tap holds too few samples.
    void update(const SpectrumTap& tap, const SpectrumSettings& settings, double sampleRate,
                double delta);
    // Back to silence (-200 dB), keeping the band count; nothing before the first analysis.
    void clear();

    const std::vector<float>& bands() const noexcept { return bands_; }
    const std::vector<float>& peaks() const noexcept { return peaks_; }
    float peakFrequency() const noexcept { return peakFrequency_; }
    float peakLevelDB() const noexcept { return peakLevelDB_; }
    bool isLive() const noexcept { return isLive_; }

    // The analysis shape, for inspection: each band's centre and FFT bins.
    const std::vector<float>& centres() const noexcept { return centres_; }
    const std::vector<BinRange>& binRanges() const noexcept { return binRanges_; }

Q_SIGNALS:
    void bandsChanged();
    void peaksChanged();
    void peakFrequencyChanged();
    void peakLevelDBChanged();
    void isLiveChanged();

private:
    struct FFT;

    void configure(const SpectrumSettings& settings, double sampleRate);
    void smoothNeighbours(int radius);

    void setPeakFrequency(float v);
    void setPeakLevelDB(float v);
    void setIsLive(bool v);

    std::vector<float> bands_;
    std::vector<float> peaks_;
    float peakFrequency_ = 0.0f;
    float peakLevelDB_ = -200.0f;
    bool isLive_ = false;

    std::vector<float> centres_;
    std::unique_ptr<FFT> fftSetup_;
    unsigned log2n_ = 0;
    int pointCount_ = 0;
    double sampleRate_ = 0.0;
    std::vector<float> window_;
    float windowSum_ = 1.0f;
    std::vector<float> samples_;
    std::vector<float> magnitudes_;
    std::vector<BinRange> binRanges_;
    std::vector<float> rawDB_;
    std::vector<float> smoothed_; // scratch of the smoothing pass
    std::vector<double> holdRemaining_;
    std::string shapeKey_;
};

} // namespace vessik
