#pragma once

#include "UI/Rack/RackEars.hpp"

#include <QString>
#include <array>

namespace vessik {

class EQCurveView;
class FoldChip;
class LabelledKnob;
class RackPicker;
class RackChip;

// The knobs' laws and readouts of the EQ5 panel, in single precision.
namespace EQKnobs {
double outputValue(float outputDB); // -12 .. 12 dB
float outputDB(double value);
double frequencyValue(float frequency); // 20 Hz .. 20 kHz on a log scale
float frequency(double value);
double gainValue(float gainDB); // -18 .. 18 dB
float gainDB(double value);
double qValue(float q); // 0.2 .. 8 on a log scale
float q(double value);
QString frequencyText(float frequency); // "999", "1.0k", "12.5k"
QString gainText(float gainDB);         // "+0.1", "0.0", "-3.0"
QString qText(int band, float q);       // "0.90", or an em dash for the shelves
// The preset menu's labels, in menu order; "Custom" only while the preset is custom.
QString presetTitle(EQPreset preset);
} // namespace EQKnobs

// The EQ5 front panel: a 1U row with the preset menu, the output knob and a small curve,
// and, while open, a lower panel with the response screen and one column per band. Any edit
// of a band turns the preset into Custom.
class EQDeviceView : public RackEars {
    Q_OBJECT

public:
    EQDeviceView(AppModel& model, int index, QWidget* parent = nullptr);

    QWidget* body() const { return stack_; }
    FoldChip* foldChip() const { return fold_; }
    RackPicker* presetPicker() const { return preset_; }
    QAbstractButton* resetButton() const { return reset_; }
    LabelledKnob* outputKnob() const { return output_; }
    EQCurveView* smallCurve() const { return smallCurve_; }
    EQCurveView* screen() const { return screen_; }
    QWidget* lowerPanel() const { return lower_; }
    RackChip* bandChip(int band) const { return chips_[static_cast<std::size_t>(band)]; }
    // The band's knobs: 0 FREQ, 1 GAIN, 2 Q.
    LabelledKnob* bandKnob(int band, int knob) const {
        return bandKnobs_[static_cast<std::size_t>(band)][static_cast<std::size_t>(knob)];
    }
    // The rate the curves are drawn for: the model's, or 48 kHz while none is known.
    float curveSampleRate() const;

private:
    void refresh();
    void layoutLower();
    void writeBand(int band, const EQBand& value);
    void choosePreset(EQPreset preset);

    QWidget* stack_;
    QWidget* main_;
    QWidget* lower_;
    FoldChip* fold_;
    RackPicker* preset_;
    QAbstractButton* reset_;
    LabelledKnob* output_;
    EQCurveView* smallCurve_;
    EQCurveView* screen_;
    std::array<RackChip*, 5> chips_{};
    std::array<std::array<LabelledKnob*, 3>, 5> bandKnobs_{};
};

} // namespace vessik
