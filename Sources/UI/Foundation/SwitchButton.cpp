#include "UI/Foundation/SwitchButton.hpp"

#include <QEvent>

namespace vessik {

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(nullptr) {
    Accessibility::install();
    // The owner changes the state once the press has reached it.
    connect(
        this, &QAbstractButton::clicked, this, [this] { announceStateChange(); },
        Qt::QueuedConnection);
    Accessibility::adopt(this, parent);
}

void SwitchButton::setSwitch(std::function<bool()> isOn, Kind kind) {
    isOn_ = std::move(isOn);
    kind_ = kind;
    takeStateAsTold();
    update();
}

bool SwitchButton::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Paint:
        announceStateChange();
        break;
    case QEvent::Show:
        // What changed while it was hidden was never heard; it is where it starts.
        takeStateAsTold();
        break;
    default:
        break;
    }
    return QAbstractButton::event(event);
}

} // namespace vessik
