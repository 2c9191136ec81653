#pragma once

// Helpers for driving real widgets on the offscreen platform: one QApplication for the
// whole test run (animations off), synthesised mouse input with explicit buttons and
// modifiers, accessibility queries and offscreen renders.

#include <QAccessible>
#include <QImage>
#include <QPointF>
#include <QWidget>

namespace vessik::testing {

// A point of a control's laid-out content, in the widget's own coordinates.
QPoint contentPoint(const QWidget* control, QPointF inContent);

void press(QWidget* widget, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void moveTo(QWidget* widget, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void release(QWidget* widget, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A press and release at the widget's centre.
void click(QWidget* widget);
// The second press of a double click, as Qt delivers it, followed by its release.
void doubleClick(QWidget* widget, QPoint at);
// Press at `from`, move to `to` in one step, release there.
void drag(QWidget* widget, QPoint from, QPoint to,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The accessibility interface clients would see for `widget`.
QAccessibleInterface* accessible(QWidget* widget);
QString accessibleName(QWidget* widget);
QString accessibleValue(QWidget* widget);
// Runs an action by its Qt name (QAccessibleActionInterface::increaseAction() ...).
void accessibleAction(QWidget* widget, const QString& action);

// The widget drawn on transparent black at the given scale.
QImage render(QWidget* widget, int scale = 1);

} // namespace vessik::testing
