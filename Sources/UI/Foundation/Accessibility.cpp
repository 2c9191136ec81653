#include "UI/Foundation/Accessibility.hpp"

#include <QAccessibleWidget>
#include <QWidget>

namespace vessik {
namespace {

class ControlInterface : public QAccessibleWidget {
public:
    ControlInterface(QWidget* widget, AccessibleControl* control)
        : QAccessibleWidget(widget, control->accessibleRole()), control_(control) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return control_->accessibleLabel();
        case QAccessible::Value:
            return control_->accessibleValueText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // The control is one element: its inner widgets are not offered.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override {
        if (!control_->isAccessibilityAdjustable()) return {};
        return {increaseAction(), decreaseAction()};
    }

    void doAction(const QString& name) override {
        if (!control_->isAccessibilityAdjustable()) return;
        if (name == increaseAction())
            control_->accessibilityIncrement();
        else if (name == decreaseAction())
            control_->accessibilityDecrement();
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    AccessibleControl* control_;
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (auto* control = dynamic_cast<AccessibleControl*>(widget))
        return new ControlInterface(widget, control);
    return nullptr;
}

} // namespace

namespace Accessibility {

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace Accessibility
} // namespace vessik
