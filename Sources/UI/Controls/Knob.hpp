#pragma once

#include "App/Binding.hpp"
#include "UI/Foundation/Accessibility.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QImage;

namespace vessik {

// The knob's angle and drag law. Angles are degrees clockwise from straight up.
namespace KnobGeometry {

// The angle for a value (drawn clamped to 0...1): -150 at 0, 0 at 0.5, +150 at 1.
double angle(double value);
// A relative drag: `dy` points below the press (positive downwards); `fine` while Shift is held.
double dragValue(double start, double dy, bool fine);
// The whole percent, truncated toward zero, that the value text reads.
long long accessibilityPercent(double value);
QString accessibilityValue(double value);

} // namespace KnobGeometry

// The rotary control of the window: a value from 0 to 1 turned by a relative vertical drag,
// finer while Shift is held, reset by a double click. With a tint it draws a value arc around
// its disc (the strips); without one it is a plain disc with a longer pointer (the rack). The
// keys and accessibility clients turn it by steps: a fiftieth of the travel, or one unit of the
// owner's grid.
class Knob : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    static constexpr double sweep = 300;

    Knob(Binding<double> value, double diameter, std::optional<double> resetValue,
         std::function<bool()> isActive, std::optional<QColor> tint, QWidget* parent = nullptr);

    double diameter() const { return diameter_; }
    std::optional<double> resetValue() const { return resetValue_; }
    std::optional<QColor> tint() const { return tint_; }
    // The full look, or the dimmed one; input is taken either way.
    bool isActive() const;
    bool isDragging() const { return dragStart_.has_value(); }

    QSize sizeHint() const override;

    QString accessibleLabel() const override;
    QString accessibleValueText() const override;
    bool isAccessibilityAdjustable() const override { return !accessibilityHidden_; }
    // Inside a strip knob the strip knob tells of the changes.
    bool announcesValueChanges() const override { return !accessibilityHidden_; }
    void accessibilityIncrement() override;
    void accessibilityDecrement() override;
    QAccessible::Role accessibleRole() const override { return QAccessible::Dial; }
    std::optional<Range> accessibleRange() const override;
    // A key of the adjustable controls' table: the accessibility step, or an end.
    void keyAdjust(KeyboardFocus::Adjustment adjustment);
    // The grid, counted from 0, on which the owner keeps the value (a binding that rounds or
    // truncates the travel to whole numbers or steps); 0, the default, while every value
    // counts. With one, a step is one unit, to the next value of the grid that way, so no step
    // is rounded back and every value the pointer can set is reached.
    void setUnit(double unit) { unit_ = unit; }
    double unit() const { return unit_; }
    // One step of the keys and of accessibility clients.
    double step() const;
    // Where a key of the adjustable controls' table turns it from its value.
    double adjusted(KeyboardFocus::Adjustment adjustment) const;
    // The knob's circle in its own coordinates.
    QRectF disc() const;

Q_SIGNALS:
    void edited();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    friend class StripKnob;

    double currentValue() const;
    bool hits(QPointF point) const;
    void write(double value);
    void paintFace(QPainter& painter, QPointF centre, bool active, double value) const;

    Binding<double> value_;
    double diameter_;
    std::optional<double> resetValue_;
    std::function<bool()> isActive_;
    std::optional<QColor> tint_;
    std::optional<double> dragStart_;
    double pressY_ = 0;
    double unit_ = 0;
    // Inside a strip knob the knob is no element of its own and offers no adjustment.
    bool accessibilityHidden_ = false;
};

// A knob of the strips with its value readout ("off" or the whole percent) and a caption,
// bound to a 32-bit level of the model.
class StripKnob : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    StripKnob(QString label, Binding<float> value, QColor tint, double diameter, double resetValue,
              QWidget* parent = nullptr);

    double contentHeight() const;        // knob + 1 + readout line + 1 + caption line
    static QString readout(float value); // "off" or round(value*100), halves away from zero
    // The readout's colour: the tertiary text while "off", the tint otherwise.
    static QColor readoutColor(float value, const QColor& tint);
    Knob* knob() const;

    QSize sizeHint() const override;

    QString accessibleLabel() const override;
    QString accessibleValueText() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::Dial; }
    std::optional<Range> accessibleRange() const override;

Q_SIGNALS:
    void edited();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    float currentValue() const;

    QString label_;
    Binding<float> value_;
    QColor tint_;
    double diameter_;
    Knob* knob_;
};

} // namespace vessik
