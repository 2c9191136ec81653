#pragma once

#include "UI/Foundation/Accessibility.hpp"

#include <QAbstractButton>
#include <functional>
#include <optional>

namespace vessik {

// A button that shows an on/off state its owner keeps (a send, a band, a page). Clients read
// it as a check box, or as a radio button where it is one of a choice, with that state, and
// are told each change of it, whatever made it: a key, the pointer, a client's action or the
// model. A press only reports itself (`clicked`); the owner changes the state. Without a
// state to read it is a plain button.
class SwitchButton : public QAbstractButton, public AccessibleSwitch {
    Q_OBJECT

public:
    explicit SwitchButton(QWidget* parent = nullptr);

    // Makes it a switch that reads whether it is on from `isOn`.
    void setSwitch(std::function<bool()> isOn, Kind kind = Kind::toggle);
    bool isOn() const { return isOn_ && isOn_(); }

    bool isAccessibleSwitch() const override { return static_cast<bool>(isOn_); }
    bool accessibleIsOn() const override { return isOn(); }
    Kind accessibleSwitchKind() const override { return kind_; }

protected:
    // Every repaint tells a change made elsewhere; showing again starts anew.
    bool event(QEvent* event) override;

private:
    std::function<bool()> isOn_;
    Kind kind_ = Kind::toggle;
};

} // namespace vessik
