#pragma once

#include "App/Binding.hpp"
#include "Audio/FXDeviceSettings.hpp"

#include <QRectF>
#include <QWidget>
#include <array>

class QPainter;

namespace vessik {

class FXLadder;
class Knob;
class MeterModel;
class RackButton;

// The RV4 panel's 80-point main row: power LEDs and a return meter, the brand strip, the
// algorithm LCD with its stepper and the programmer chip, the EQ and gate switches, the four
// main knobs and the two-channel return meter beside the device's name.
class RV4MainRow : public QWidget {
    Q_OBJECT

public:
    static constexpr double kHeight = 80;

    RV4MainRow(Binding<FXDeviceSettings> device, MeterModel& meters, QWidget* parent = nullptr);

    // What the LCD shows: the algorithm's title in capitals.
    static QString algorithmText(ReverbAlgorithm algorithm);
    // The algorithm one step up or down, stopping at the ends.
    static ReverbAlgorithm stepped(ReverbAlgorithm algorithm, bool up);
    static QString chipToolTip(bool expanded);

    // The width the row's content needs, margins included.
    double contentWidth() const;

    // Called after the record changed elsewhere.
    void refresh();

Q_SIGNALS:
    // The row wrote the device record.
    void edited();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    FXDeviceSettings settings() const { return device_.get(); }
    void write(const FXDeviceSettings& settings);
    void layoutChildren();
    void paintFace(QPainter& painter) const;

    Binding<FXDeviceSettings> device_;
    std::array<RackButton*, 3> power_{}; // Bypass, On, Off
    std::array<RackButton*, 2> steps_{}; // up, down
    RackButton* chip_;
    std::array<RackButton*, 2> switches_{}; // EQ, gate
    std::array<Knob*, 4> knobs_{};          // Decay, HF Damp, Hi EQ, Dry - Wet
    FXLadder* powerMeter_;
    FXLadder* outputMeter_;

    // Where the painted parts go, set by the layout.
    std::array<double, 4> dividers_{};
    QRectF brand_, lcd_, enableTitles_[2], enableLEDs_[2], knobTitles_[4], knobValues_[4], name_;
};

} // namespace vessik
