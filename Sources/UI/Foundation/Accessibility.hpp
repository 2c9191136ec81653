#pragma once

#include <QAccessible>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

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

    // The value as a number, for clients that read one rather than the text (the desktop's
    // bridge carries no value text): counted as the text counts, so "75 percent" is 75 of 0
    // to 100 and a reader that speaks the number says what the text says.
    struct Range {
        double current, minimum, maximum, step;
    };
    virtual std::optional<Range> accessibleRange() const { return std::nullopt; }
    // Whether it announces its value changes; a level meter's value changes thirty times a
    // second and is read when asked for.
    virtual bool announcesValueChanges() const { return true; }

    // Tells accessibility clients of a new value when the value text differs from the one
    // last told. Controls call it after their own writes and when they repaint or their owner
    // refreshes them, so a change made elsewhere (the model, the settings file) is told too.
    void announceValueChange();

private:
    QString announced_;
    bool hasAnnounced_ = false;
};

// A view that offers itself as a named group of the elements inside it (a strip: its
// controls, its texts and its meters).
class AccessibleGroup {
public:
    virtual ~AccessibleGroup() = default;
    virtual QString accessibleGroupName() const = 0;
};

// A button that draws its own label: clients read the label it draws now as its name, and
// press it.
class AccessibleLabelledButton {
public:
    virtual ~AccessibleLabelledButton() = default;
    virtual QString accessibleButtonName() const = 0;
};

// A button that shows an on/off state: clients read it as a check box, or as a radio button
// where it is one of a choice, with its state, and press it.
class AccessibleSwitch {
public:
    enum class Kind { toggle, choice };

    virtual ~AccessibleSwitch() = default;
    // Whether it shows a state; clients read a plain button while it does not.
    virtual bool isAccessibleSwitch() const { return true; }
    virtual bool accessibleIsOn() const = 0;
    virtual Kind accessibleSwitchKind() const { return Kind::toggle; }

    // Tells clients of a new state when it differs from the one last told; the first state
    // it sees is where it starts, no change.
    void announceStateChange();
    // Takes the state as told without telling it.
    void takeStateAsTold();

private:
    std::optional<bool> announced_;
};

// A line of text that a view draws itself, offered as a static text element where it is
// drawn: its name is the text, or `label` with the text as its value. It draws nothing and
// lets every press through.
class AccessibleText : public QWidget {
public:
    AccessibleText(std::function<QString()> text, QWidget* parent, QString label = {});

    QString text() const { return text_ ? text_() : QString(); }
    const QString& label() const { return label_; }
    // Tells clients of a new text when it differs from the one last told; owners call it
    // when what they draw may have changed.
    void announceChange();

private:
    std::function<QString()> text_;
    QString label_;
    QString announced_;
};

namespace Accessibility {

// Gives a widget built without a parent its parent. A widget built inside a disabled one (the
// dimmed strips and rack) is disabled while QWidget's own constructor runs, and Qt, telling
// clients of that, asks for its interface and keeps the answer: the plain widget's, since the
// widget is not yet the element it becomes. So the widgets offered here are built without a
// parent and handed theirs at the end of their own constructor.
void adopt(QWidget* widget, QWidget* parent);

// Installs, once, the factory that gives every AccessibleControl, AccessibleGroup,
// AccessibleText, AccessibleLabelledButton and AccessibleSwitch widget its interface.
void install();

// Hands an event to accessibility clients, and to the listener if one is set. Qt drops
// events while no client listens, so tests watch them here.
void post(QAccessibleEvent& event);
void setListener(std::function<void(QAccessibleEvent&)> listener);

} // namespace Accessibility
} // namespace vessik
