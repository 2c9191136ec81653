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

class GroupInterface : public QAccessibleWidget {
public:
    GroupInterface(QWidget* widget, AccessibleGroup* group)
        : QAccessibleWidget(widget, QAccessible::Grouping), group_(group) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return group_->accessibleGroupName();
        return QAccessibleWidget::text(t);
    }

private:
    AccessibleGroup* group_;
};

class TextInterface : public QAccessibleWidget {
public:
    explicit TextInterface(AccessibleText* text)
        : QAccessibleWidget(text, QAccessible::StaticText), text_(text) {}

    QString text(QAccessible::Text t) const override {
        const bool labelled = !text_->label().isEmpty();
        switch (t) {
        case QAccessible::Name:
            return labelled ? text_->label() : text_->text();
        case QAccessible::Value:
            return labelled ? text_->text() : QString();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }

private:
    AccessibleText* text_;
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (auto* control = dynamic_cast<AccessibleControl*>(widget))
        return new ControlInterface(widget, control);
    if (auto* group = dynamic_cast<AccessibleGroup*>(widget)) return new GroupInterface(widget, group);
    if (auto* text = dynamic_cast<AccessibleText*>(widget)) return new TextInterface(text);
    return nullptr;
}

} // namespace

void AccessibleControl::announceValueChange() {
    if (!announcesValueChanges()) return;
    const QString value = accessibleValueText();
    if (hasAnnounced_ && value == announced_) return;
    const bool first = !hasAnnounced_;
    announced_ = value;
    hasAnnounced_ = true;
    if (first) return; // where it starts is no change
    auto* object = dynamic_cast<QObject*>(this);
    if (!object) return;
    QAccessibleValueChangeEvent event(object, value);
    Accessibility::post(event);
}

AccessibleText::AccessibleText(std::function<QString()> text, QWidget* parent, QString label)
    : QWidget(parent), text_(std::move(text)), label_(std::move(label)) {
    Accessibility::install();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

namespace Accessibility {

namespace {
std::function<void(QAccessibleEvent&)>& listener() {
    static std::function<void(QAccessibleEvent&)> l;
    return l;
}
} // namespace

void post(QAccessibleEvent& event) {
    if (listener()) listener()(event);
    QAccessible::updateAccessibility(&event);
}

void setListener(std::function<void(QAccessibleEvent&)> l) {
    listener() = std::move(l);
}

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace Accessibility
} // namespace vessik
