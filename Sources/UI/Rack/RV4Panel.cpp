/*
 * Stacks the main row over the programmer, both bound to the same device record, and keeps them in
 * step. An edit in one refreshes the other and is passed on as the panel's own edited(). An edit
 * from the main row also repeats the layout, since its chip can change whether the programmer
 * shows.
 */
#include "UI/Rack/RV4Panel.hpp"

#include "UI/Foundation/Theme.hpp"
#include "UI/Rack/RV4MainRow.hpp"
#include "UI/Rack/RV4Programmer.hpp"

#include <QPainter>
#include <cmath>

namespace vessik {

RV4Panel::RV4Panel(Binding<FXDeviceSettings> device, MeterModel& meters, QWidget* parent)
    : QWidget(parent), device_(std::move(device)) {
    // Qt then skips clearing the background, so paintEvent() must keep filling the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    mainRow_ = new RV4MainRow(device_, meters, this);
    programmer_ = new RV4Programmer(device_, this);
    connect(mainRow_, &RV4MainRow::edited, this, [this] {
        programmer_->refresh();
        layoutChildren();
        Q_EMIT edited();
    });
    connect(programmer_, &RV4Programmer::edited, this, [this] {
        mainRow_->refresh();
        Q_EMIT edited();
    });
    resize(sizeHint());
    layoutChildren();
}

int RV4Panel::units() const {
    return device_.get().expanded ? 3 : 1;
}

// One unit is 80 points high: 80 when folded, 240 when open. The width is rounded up so the row's
// content is not cut.
QSize RV4Panel::sizeHint() const {
    return {static_cast<int>(std::ceil(mainRow_->contentWidth())),
            static_cast<int>(units() * RV4MainRow::kHeight)};
}

void RV4Panel::refresh() {
    mainRow_->refresh();
    programmer_->refresh();
    layoutChildren();
    update();
}

void RV4Panel::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

void RV4Panel::layoutChildren() {
    mainRow_->setGeometry(0, 0, width(), static_cast<int>(RV4MainRow::kHeight));
    programmer_->setGeometry(0, static_cast<int>(RV4MainRow::kHeight + kRuleHeight), width(),
                             static_cast<int>(RV4Programmer::kHeight));
    // While the frame folds it keeps the taller height, and the programmer is seen going.
    programmer_->setVisible(device_.get().expanded || height() > RV4MainRow::kHeight);
}

void RV4Panel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Rack::chassis());
    p.fillRect(QRectF(0, RV4MainRow::kHeight, width(), kRuleHeight),
               QColor(0, 0, 0, 204)); // black at 0.8
}

} // namespace vessik
