#pragma once

#include "UI/Rack/RackEars.hpp"

#include <QRectF>
#include <QString>

namespace vessik {

class LabelledKnob;

// The knobs' laws of the DL1 panel, in single precision as the parameters are stored.
namespace DelayKnobs {
double timeValue(float timeMs); // 5 ms .. 2000 ms on a log scale
float timeMs(double value);
double feedbackValue(float feedback); // 0 .. 0.95
float feedback(double value);
double dampValue(float dampHz); // 200 Hz .. 18 kHz on a log scale
float dampHz(double value);
double panValue(float pan); // -1 .. 1
float pan(double value);
double levelValue(float level);
float level(double value);
// The screen: whole milliseconds, "375 ms".
QString timeText(float timeMs);
} // namespace DelayKnobs

// The 1U front panel of a DL1 delay: its name, the time screen, five knobs and the
// "Ping Pong" switch. It never folds.
class DelayDeviceView : public RackEars {
    Q_OBJECT

public:
    DelayDeviceView(AppModel& model, int index, QWidget* parent = nullptr);

    QWidget* body() const { return row_; }
    LabelledKnob* knob(int i) const { return knobs_[static_cast<std::size_t>(i)]; }
    QAbstractButton* pingPongSwitch() const { return pingPong_; }
    QString screenText() const;
    // The time screen's box in the body's coordinates.
    static QRectF screenRect();

private:
    void refresh();

    QWidget* row_;
    std::array<LabelledKnob*, 5> knobs_{};
    QAbstractButton* pingPong_;
};

} // namespace vessik
