#pragma once

#include <QObject>
#include <functional>

class QVariantAnimation;
class QWidget;

namespace vessik::Animations {

// Whether the views animate their changes. Tests and the snapshot renderer turn it off so
// every change lands at once.
bool enabled();
void setEnabled(bool enabled);

// Progress curves over 0...1 of an animation's time.
using Curve = std::function<double(double)>;
Curve easeOut();
// A damped spring with the given response (its undamped period, seconds) and damping
// fraction, settled within `duration` seconds.
Curve spring(double response, double dampingFraction, double duration);
// How long a spring takes to settle to within a thousandth of its travel.
double springSettleTime(double response, double dampingFraction);

} // namespace vessik::Animations

namespace vessik {

// A displayed value that follows its target, by an animation when animations are on and at
// once otherwise. It repaints its owner on every step.
class AnimatedValue : public QObject {
    Q_OBJECT

public:
    explicit AnimatedValue(QWidget* owner, double initial = 0);

    double value() const { return value_; }
    double target() const { return target_; }
    bool isAnimating() const;

    void jump(double value);
    void animate(double target, double seconds, Animations::Curve curve);

private:
    QWidget* owner_;
    QVariantAnimation* animation_;
    Animations::Curve curve_;
    double from_ = 0, value_ = 0, target_ = 0;
};

} // namespace vessik
