/*
 * Presents custom widgets to accessibility clients through Qt and tells those clients when a
 * value, state or text changes. The factory picks an interface class by the mixin a widget
 * inherits, and that interface asks the widget anew at each query. Announcements go the other way:
 * the mixin compares what the widget shows now with what it last told, and posts an event on a
 * difference. The factory has to be installed before Qt first asks for a widget's interface, since
 * Qt keeps the answer.
 */
#include "UI/Foundation/Accessibility.hpp"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QWidget>

namespace vessik {
namespace {

class ControlInterface : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    ControlInterface(QWidget* widget, AccessibleControl* control)
        : QAccessibleWidget(widget, control->accessibleRole()), control_(control) {}

    QAccessible::Role role() const override { return control_->accessibleRole(); }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return control_->accessibleLabel();
        case QAccessible::Value:
            return control_->accessibleValueText();
        case QAccessible::Description: {
            // The desktop's bridge reads no value text, only the description: it carries
            // the value text where the control has no help text of its own.
            const QString own = QAccessibleWidget::text(t);
            return own.isEmpty() ? control_->accessibleValueText() : own;
        }
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // The value interface is offered only while the control has a range. The cast to the second
    // base must come before the pointer turns into void*, or the client would read the wrong part
    // of the object.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface && control_->accessibleRange())
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return part(&AccessibleControl::Range::current); }
    QVariant minimumValue() const override { return part(&AccessibleControl::Range::minimum); }
    QVariant maximumValue() const override { return part(&AccessibleControl::Range::maximum); }
    QVariant minimumStepSize() const override { return part(&AccessibleControl::Range::step); }
    // The controls move by their steps only (the increment and decrement actions).
    void setCurrentValue(const QVariant&) override {}

    // The control is one element: its inner widgets are not offered.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override {
        if (!control_->isAccessibilityAdjustable()) return {};
        return {increaseAction(), decreaseAction()};
    }

    // An action can be asked for by name without the list being read first, so the adjustable
    // check is repeated here. Unknown names do nothing.
    void doAction(const QString& name) override {
        if (!control_->isAccessibilityAdjustable()) return;
        if (name == increaseAction())
            control_->accessibilityIncrement();
        else if (name == decreaseAction())
            control_->accessibilityDecrement();
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Reads one field of a freshly fetched range; without a range the result is an invalid
    // QVariant, not zero.
    QVariant part(double AccessibleControl::Range::*field) const {
        const auto range = control_->accessibleRange();
        return range ? QVariant((*range).*field) : QVariant();
    }

    // The widget itself under its mixin type, so it is not owned here.
    AccessibleControl* control_;
};

// Unlike a control, a group keeps QAccessibleWidget's child handling, so the elements inside it
// stay reachable.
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

    // With the label "Level" and the text "-6.0", the name is "Level" and both value and
    // description are "-6.0". Without a label the text is the name and the other two are empty.
    QString text(QAccessible::Text t) const override {
        const bool labelled = !text_->label().isEmpty();
        switch (t) {
        case QAccessible::Name:
            return labelled ? text_->label() : text_->text();
        case QAccessible::Value:
            return labelled ? text_->text() : QString();
        case QAccessible::Description:
            // The desktop's bridge carries no value text: a labelled text's own text goes here.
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

// A button that draws its own label, or shows an on/off state, or both.
class ButtonInterface : public QAccessibleWidget {
public:
    // Either mixin pointer may be null, but the factory passes at least one that is not.
    ButtonInterface(QAbstractButton* button, AccessibleLabelledButton* labelled,
                    AccessibleSwitch* switched)
        : QAccessibleWidget(button, QAccessible::Button), button_(button), labelled_(labelled),
          switch_(switched) {}

    // Worked out at each query, because a button may start or stop showing a state while its
    // interface lives on.
    QAccessible::Role role() const override {
        if (!isSwitch()) return QAccessible::Button;
        return switch_->accessibleSwitchKind() == AccessibleSwitch::Kind::choice
                   ? QAccessible::RadioButton
                   : QAccessible::CheckBox;
    }

    // The label a button draws comes first, then an accessible name set on the widget, then the
    // button's own text.
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name) return QAccessibleWidget::text(t);
        if (labelled_) return labelled_->accessibleButtonName();
        const QString own = button_->accessibleName();
        return own.isEmpty() ? button_->text() : own;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (button_->isDown()) s.pressed = true;
        if (isSwitch()) {
            s.checkable = true;
            s.checked = switch_->accessibleIsOn();
        }
        return s;
    }

    QStringList actionNames() const override {
        return {isSwitch() ? toggleAction() : pressAction()};
    }

    // Both names are accepted whichever one is listed, so a name read before the button changed
    // between plain and switch still works. The click runs the same path as a user's, with its
    // signals.
    void doAction(const QString& name) override {
        if ((name == pressAction() || name == toggleAction()) && button_->isEnabled())
            button_->click();
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    bool isSwitch() const { return switch_ && switch_->isAccessibleSwitch(); }

    QAbstractButton* button_;
    AccessibleLabelledButton* labelled_;
    AccessibleSwitch* switch_;
};

// The order of the tests decides for a widget with several mixins: a control comes before a group,
// a text and a button. A null result leaves the widget to Qt's other factories and its default. Qt
// takes ownership of the interface returned.
QAccessibleInterface* factory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (auto* control = dynamic_cast<AccessibleControl*>(widget))
        return new ControlInterface(widget, control);
    if (auto* group = dynamic_cast<AccessibleGroup*>(widget)) return new GroupInterface(widget, group);
    if (auto* text = dynamic_cast<AccessibleText*>(widget)) return new TextInterface(text);
    auto* labelled = dynamic_cast<AccessibleLabelledButton*>(widget);
    auto* switched = dynamic_cast<AccessibleSwitch*>(widget);
    // Only a real QAbstractButton gets the button interface, since pressing it relies on click()
    // and isDown().
    if (labelled || switched)
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            return new ButtonInterface(button, labelled, switched);
    return nullptr;
}

} // namespace

// If the text is first "75 percent", it is recorded silently; a change to "80 percent" posts both
// events, and a further call with "80 percent" posts none.
void AccessibleControl::announceValueChange() {
    if (!announcesValueChanges()) return;
    const QString value = accessibleValueText();
    // The separate flag tells "nothing told yet" from an empty value text.
    if (hasAnnounced_ && value == announced_) return;
    const bool first = !hasAnnounced_;
    // Recorded before posting, so a listener that calls back in here finds nothing new and does
    // not loop.
    announced_ = value;
    hasAnnounced_ = true;
    if (first) return; // where it starts is no change
    // The mixin is no QObject, so this casts across to the widget that inherits both; it is null
    // where there is none.
    auto* object = dynamic_cast<QObject*>(this);
    if (!object) return;
    QAccessibleValueChangeEvent event(object, value);
    Accessibility::post(event);
    // ControlInterface also gives the value text as the description when there is no help text, so
    // clients that read only that need this second event.
    QAccessibleEvent described(object, QAccessible::DescriptionChanged);
    Accessibility::post(described);
}

// An empty announced_ means no state has been told yet. While the button shows no state, nothing
// is compared or recorded.
void AccessibleSwitch::announceStateChange() {
    if (!isAccessibleSwitch()) return;
    const bool on = accessibleIsOn();
    const bool first = !announced_;
    if (!first && *announced_ == on) return;
    announced_ = on;
    if (first) return; // where it starts is no change
    auto* object = dynamic_cast<QObject*>(this);
    if (!object) return;
    QAccessible::State changed;
    // This names the flag that changed, not its new value, so it is true for switching off as
    // well; clients read the new value from the interface's state().
    changed.checked = true;
    QAccessibleStateChangeEvent event(object, changed);
    Accessibility::post(event);
}

// For a button that shows no state now, the memory is cleared, so the first state seen by a later
// announcement counts as a start, not a change.
void AccessibleSwitch::takeStateAsTold() {
    if (isAccessibleSwitch())
        announced_ = accessibleIsOn();
    else
        announced_.reset();
}

// The text function is called here already, so whatever it reads must exist before this object is
// built.
AccessibleText::AccessibleText(std::function<QString()> text, QWidget* parent, QString label)
    : QWidget(nullptr), text_(std::move(text)), label_(std::move(label)) {
    Accessibility::install();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Without "this->" the name would mean the parameter, which has been moved from.
    announced_ = this->text();
    Accessibility::adopt(this, parent);
}

// The event follows where TextInterface puts the text: in the name without a label, in the
// description with one.
void AccessibleText::announceChange() {
    const QString now = text();
    if (now == announced_) return;
    announced_ = now;
    QAccessibleEvent event(this, label_.isEmpty() ? QAccessible::NameChanged
                                                  : QAccessible::DescriptionChanged);
    Accessibility::post(event);
}

namespace Accessibility {

namespace {
// Created on first use, so it is ready even for a call made during static initialisation.
std::function<void(QAccessibleEvent&)>& listener() {
    static std::function<void(QAccessibleEvent&)> l;
    return l;
}
} // namespace

// Both calls finish before this returns, so callers can keep the event on their stack; a listener
// must not hold on to it.
void post(QAccessibleEvent& event) {
    if (listener()) listener()(event);
    QAccessible::updateAccessibility(&event);
}

// An empty function removes the listener.
void setListener(std::function<void(QAccessibleEvent&)> l) {
    listener() = std::move(l);
}

// With a null parent the widget stays top-level. Qt leaves a widget added to an already visible
// parent hidden until it is shown.
void adopt(QWidget* widget, QWidget* parent) {
    if (parent) widget->setParent(parent);
}

void install() {
    // The initialiser runs on the first call only, so constructors can call this freely.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

} // namespace Accessibility
} // namespace vessik
