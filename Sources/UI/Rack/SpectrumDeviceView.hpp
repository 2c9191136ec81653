#pragma once

#include "App/SpectrumSettings.hpp"
#include "UI/Rack/RackEars.hpp"

#include <QString>
#include <QWidget>
#include <array>

namespace vessik {

class FoldChip;
class LabelledKnob;
class RackChip;
class RackPicker;
class SpectrumAnalyzer;
class SpectrumCanvas;

// The knobs' laws of the SA1 panel. Each writes only values the settings file keeps, so what
// is set survives a restart unchanged.
namespace AnalyserKnobs {
double floorValue(float floorDB); // -120 .. -30 dB
float floorDB(double value);
double slopeValue(float slope); // 0 .. 6 dB per octave
float slope(double value);
double attackValue(float attackMS); // 1 .. 200 ms
float attackMS(double value);
double releaseValue(float releaseMS); // 20 .. 2000 ms
float releaseMS(double value);
double bandsValue(int bandCount); // 12 .. 120 bands
int bandCount(double value);
inline constexpr double kBandUnit = 1.0 / 108; // one band of the knob's travel
} // namespace AnalyserKnobs

// The one line of an analyser's peak: "1.23 k -18 dB". It repaints only when its text changes.
class SpectrumPeakReadout : public QWidget {
    Q_OBJECT

public:
    static constexpr double kWidth = 92;

    SpectrumPeakReadout(SpectrumAnalyzer& analyzer, std::function<float()> floorDB,
                        QWidget* parent = nullptr);

    static QString frequencyText(float peakFrequency); // "1.23"
    static QString levelText(float peakLevelDB, float floorDB); // "-18", never below the floor
    QString text() const;
    double lineHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    SpectrumAnalyzer& analyzer_;
    std::function<float()> floorDB_;
    QString drawn_;
};

// The SA1 front panel: its pickers, knobs and chips edit the one shared analyser setting; it
// shows the rack analyser of its slot as a small trace while folded and on a screen while open.
class SpectrumDeviceView : public RackEars {
    Q_OBJECT

public:
    SpectrumDeviceView(AppModel& model, int index, QWidget* parent = nullptr);

    // The analyser slot a panel at `index` shows: its own, or the first for an index outside
    // the rack's analysers (negative ones too).
    static int analyserSlot(int index, int analyserCount);
    int shownSlot() const { return shownSlot_; }
    // The folded trace's settings: the shared ones drawn as a plain line.
    static SpectrumSettings sparkSettings(const SpectrumSettings& settings);

    QWidget* body() const { return stack_; }
    FoldChip* foldChip() const { return fold_; }
    RackPicker* stylePicker() const { return pickers_[0]; }
    RackPicker* palettePicker() const { return pickers_[1]; }
    LabelledKnob* knob(int i) const { return knobs_[static_cast<std::size_t>(i)]; }
    RackChip* chip(int i) const { return chips_[static_cast<std::size_t>(i)]; }
    SpectrumCanvas* trace() const { return trace_; }
    SpectrumCanvas* display() const { return display_; }
    SpectrumPeakReadout* readout() const { return readout_; }
    QWidget* lowerPanel() const { return lower_; }

private:
    void refresh();
    void mountAnalyser();
    void layoutRows();
    void editSettings(const std::function<void(SpectrumSettings&)>& edit);

    QWidget* stack_;
    QWidget* main_;
    QWidget* lower_;
    FoldChip* fold_;
    std::array<RackPicker*, 2> pickers_{};
    std::array<LabelledKnob*, 5> knobs_{};
    std::array<RackChip*, 3> chips_{};
    SpectrumCanvas* trace_ = nullptr;
    SpectrumCanvas* display_ = nullptr;
    SpectrumPeakReadout* readout_ = nullptr;
    int shownSlot_ = -1;
};

} // namespace vessik
