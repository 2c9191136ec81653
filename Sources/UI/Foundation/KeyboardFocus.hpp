#pragma once

#include <QPainterPath>
#include <QRectF>
#include <Qt>
#include <functional>
#include <optional>
#include <vector>

class QObject;
class QWidget;

namespace vessik {

// The outline a control shows itself in, in the control's own coordinates; the focus ring
// runs around it.
struct FocusShape {
    enum class Kind { roundedRect, circle, capsule };
    Kind kind = Kind::roundedRect;
    QRectF rect;
    double radius = 0; // of a rounded rectangle

    static FocusShape roundedRect(QRectF rect, double radius) {
        return {Kind::roundedRect, rect, radius};
    }
    static FocusShape circle(QRectF rect) { return {Kind::circle, rect, 0}; }
    static FocusShape capsule(QRectF rect) { return {Kind::capsule, rect, 0}; }

    // The outline grown by `grow` on every side, its corners growing with it.
    QPainterPath path(double grow = 0) const;
};

// The keyboard conventions of every control, kept in one place: Tab and click focus, a ring
// in the window's palette around the control while its focus came from the keyboard (never
// after a click, as desktop applications do), Space, Return and Enter on buttons, and the
// key table of adjustable controls.
namespace KeyboardFocus {

// What a key does to an adjustable control: move it by a number of its steps, or to an end.
struct Adjustment {
    enum class End { none, minimum, maximum };
    int steps = 0;
    End end = End::none;
    bool operator==(const Adjustment&) const = default;

    // The value it gives, `step` being one step and the result clamped to the range.
    double apply(double value, double step, double minimum, double maximum) const;
    // The same on a grid of `unit` counted from `minimum` (with `unit` 0, apply() with
    // `fallback` as the step): a step goes to the grid's next value that way, a value off the
    // grid first to the nearest one that way. `slack` is how near, in units, a value counts as
    // on the grid, `above` how far past its grid value, in units, a step lands.
    double applyOnGrid(double value, double unit, double fallback, double minimum, double maximum,
                       double slack, double above = 0) const;
};

inline constexpr int kPageSteps = 5;

// Up and Right raise by a step, Down and Left lower, Page Up and Page Down by five steps,
// Home and End go to the minimum and the maximum; any other key, or any modifier but the
// keypad's, is not the control's.
std::optional<Adjustment> adjustmentForKey(int key, Qt::KeyboardModifiers modifiers);

// Makes `control` take Tab and click focus and show the ring around `shape` while it has
// keyboard focus. A button also presses on Return and Enter (Space it takes already).
void install(QWidget* control, std::function<FocusShape()> shape);
// The same for a control that shows itself as its whole rectangle with rounded corners.
void install(QWidget* control, double cornerRadius);
// The same for an adjustable control: each press of a key of the table is handed to
// `adjust` once, which writes the new value once.
void installAdjustable(QWidget* control, std::function<FocusShape()> shape,
                       std::function<void(Adjustment)> adjust);

// The control that shows the ring now; null when none does.
QWidget* ringOwner();
// Whether the ring shows on `container` or on a control inside it.
bool ringWithin(const QWidget* container);
// Calls `changed` with the new owner whenever the ring moves, appears or goes, for as long
// as `context` lives.
void onRingChange(QObject* context, std::function<void(QWidget*)> changed);
// Ends those calls; a view calls it in its own destructor, since a focus that leaves with the
// view's children would otherwise call it back half destroyed.
void stopRingChanges(QObject* context);

// The focusable controls inside `root` in reading order: each child's own controls before the
// next child's, the children in the order they were built, or, in a container read by its
// layout, top to bottom and, in a row, left to right.
std::vector<QWidget*> readingOrder(QWidget* root);
// Reads `container`'s children by where they lie: for views that come, go and move (strips,
// rack devices, cards), whose build order says nothing of their place.
void readByLayout(QWidget* container);
// Chains the focus of `root`'s controls in reading order.
void applyReadingOrder(QWidget* root);
// Gives the keys to the first of `root`'s controls in reading order, with its ring, or
// without it (as after a click) when not `ring`; nothing when it has none.
void focusFirst(QWidget* root, bool ring = true);

} // namespace KeyboardFocus
} // namespace vessik
