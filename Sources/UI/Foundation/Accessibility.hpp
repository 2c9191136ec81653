#pragma once

#include <QAccessible>
#include <QString>

namespace vessik {

// A control that offers itself to accessibility clients as one element with its children
// hidden: a label, a value text and, when adjustable, increment and decrement actions.
class AccessibleControl {
public:
    virtual ~AccessibleControl() = default;

    virtual QString accessibleLabel() const = 0;
    virtual QString accessibleValueText() const = 0;
    virtual bool isAccessibilityAdjustable() const { return false; }
    virtual void accessibilityIncrement() {}
    virtual void accessibilityDecrement() {}
    virtual QAccessible::Role accessibleRole() const { return QAccessible::Slider; }
};

namespace Accessibility {

// Installs, once, the factory that gives every AccessibleControl widget its interface.
void install();

} // namespace Accessibility
} // namespace vessik
