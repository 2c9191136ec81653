#include "UI/Rack/RV4View.hpp"

#include "UI/Foundation/Animations.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Rack/RV4MainRow.hpp"
#include "UI/Rack/RV4Programmer.hpp"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

namespace vessik {
namespace {

// The panel's own surface: the chassis, and the rule between the main row and the programmer.
class RV4Content : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Rack::chassis());
        p.fillRect(QRectF(0, RV4MainRow::kHeight, width(), RV4View::kRuleHeight),
                   QColor(0, 0, 0, 204)); // black at 0.8
    }
};

int heightFor(bool expanded) {
    return static_cast<int>((expanded ? 3 : 1) * RV4View::kUnitHeight);
}

} // namespace

RV4View::RV4View(Binding<FXDeviceSettings> device, int index, MeterModel& meters, QWidget* parent)
    : QWidget(parent), device_(std::move(device)), index_(index) {
    content_ = new RV4Content(this);
    mainRow_ = new RV4MainRow(device_, meters, content_);
    programmer_ = new RV4Programmer(device_, content_);
    dimming_ = new QGraphicsOpacityEffect(content_);
    dimming_->setOpacity(kBypassedOpacity);
    content_->setGraphicsEffect(dimming_);

    fold_ = new QVariantAnimation(this);
    fold_->setEasingCurve(QEasingCurve::OutCubic);
    connect(fold_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        setFixedHeight(static_cast<int>(std::lround(value.toDouble())));
    });
    connect(fold_, &QVariantAnimation::finished, this,
            [this] { programmer_->setVisible(expanded_); });

    connect(mainRow_, &RV4MainRow::edited, this, [this] {
        programmer_->refresh();
        followRecord(true);
        Q_EMIT edited();
    });
    connect(programmer_, &RV4Programmer::edited, this, [this] {
        mainRow_->refresh();
        followRecord(true);
        Q_EMIT edited();
    });

    expanded_ = settings().expanded;
    programmer_->setVisible(expanded_);
    setFixedHeight(heightFor(expanded_));
    followRecord(false);
    resize(sizeHint());
    layoutChildren();
}

int RV4View::units() const {
    return settings().expanded ? 3 : 1;
}

double RV4View::contentOpacity() const {
    return settings().enabled ? 1.0 : kBypassedOpacity;
}

QSize RV4View::sizeHint() const {
    return {static_cast<int>(std::ceil(mainRow_->contentWidth())), height()};
}

QSize RV4View::minimumSizeHint() const {
    return {0, height()};
}

void RV4View::refresh() {
    mainRow_->refresh();
    programmer_->refresh();
    followRecord(true);
    update();
}

void RV4View::followRecord(bool animated) {
    const FXDeviceSettings d = settings();
    dimming_->setEnabled(!d.enabled);
    if (d.expanded == expanded_) return;
    expanded_ = d.expanded;
    if (expanded_) programmer_->show();
    const int target = heightFor(expanded_);
    if (!animated || !Animations::enabled()) {
        fold_->stop();
        setFixedHeight(target);
        programmer_->setVisible(expanded_);
        return;
    }
    fold_->stop();
    fold_->setStartValue(static_cast<double>(height()));
    fold_->setEndValue(static_cast<double>(target));
    fold_->setDuration(static_cast<int>(std::lround(kFoldSeconds * 1000)));
    fold_->start();
}

void RV4View::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

void RV4View::layoutChildren() {
    // The content keeps its open size while the frame folds over it, so nothing reflows.
    const int full = heightFor(true);
    content_->setGeometry(0, 0, width(), std::max(full, height()));
    mainRow_->setGeometry(0, 0, width(), static_cast<int>(RV4MainRow::kHeight));
    programmer_->setGeometry(0, static_cast<int>(RV4MainRow::kHeight + kRuleHeight), width(),
                             static_cast<int>(RV4Programmer::kHeight));
}

void RV4View::paintEvent(QPaintEvent*) {}

} // namespace vessik
