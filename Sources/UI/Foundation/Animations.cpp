/*
 * Supplies progress curves and a value that moves along them, repainting its owner as it goes. A
 * QVariantAnimation runs plain progress from 0 to 1, and the curve turns that into the share of
 * the way from the start to the target. With animations off, a new target is reached at once.
 */
#include "UI/Foundation/Animations.hpp"

#include <QVariantAnimation>
#include <QWidget>
#include <cmath>
#include <numbers>

namespace vessik::Animations {
namespace {
bool isEnabled = true;
}

bool enabled() {
    return isEnabled;
}
void setEnabled(bool enabled) {
    isEnabled = enabled;
}

// Fast at first, then slowing: half the time covers 1 - 0.5³ = 0.875 of the way.
Curve easeOut() {
    return [](double p) { return 1 - (1 - p) * (1 - p) * (1 - p); };
}

// Solves exp(-dampingFraction * omega * t) = 1/1000 for t. A response of 0.3 and a damping
// fraction of 0.8 give about 0.41 seconds.
double springSettleTime(double response, double dampingFraction) {
    const double omega = 2 * std::numbers::pi / response;
    return std::log(1000.0) / (dampingFraction * omega);
}

Curve spring(double response, double dampingFraction, double duration) {
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = dampingFraction;
    // The floor keeps the root above zero at a damping fraction of 1, where the division by damped
    // below would otherwise fail.
    const double damped = omega * std::sqrt(std::max(1e-9, 1 - zeta * zeta));
    return [=](double p) {
        // Lands exactly on the target, dropping the small remainder the decay leaves.
        if (p >= 1) return 1.0;
        const double t = p * duration;
        const double decay = std::exp(-zeta * omega * t);
        return 1 - decay * (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
    };
}

} // namespace vessik::Animations

namespace vessik {

AnimatedValue::AnimatedValue(QWidget* owner, double initial)
    : QObject(owner), owner_(owner), animation_(new QVariantAnimation(this)), value_(initial),
      target_(initial) {
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double p = v.toDouble();
        value_ = from_ + (target_ - from_) * (curve_ ? curve_(p) : p);
        owner_->update();
    });
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        value_ = target_;
        owner_->update();
    });
}

bool AnimatedValue::isAnimating() const {
    return animation_->state() == QAbstractAnimation::Running;
}

void AnimatedValue::jump(double value) {
    animation_->stop();
    value_ = target_ = value;
    owner_->update();
}

void AnimatedValue::animate(double target, double seconds, Animations::Curve curve) {
    if (!Animations::enabled() || seconds <= 0) {
        jump(target);
        return;
    }
    animation_->stop();
    // Starts from the value shown now, so a new target in mid-animation causes no jump.
    from_ = value_;
    target_ = target;
    curve_ = std::move(curve);
    animation_->setDuration(static_cast<int>(std::lround(seconds * 1000)));
    animation_->start();
}

} // namespace vessik
