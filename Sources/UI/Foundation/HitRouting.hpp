#pragma once

#include <QPointF>
#include <functional>

class QWidget;

namespace vessik::HitRouting {

// Controls and panels are drawn in widgets larger than what they show, so their shadows and
// glows have room, and neighbours overlap. A widget installed here takes a press only where
// `hits` says it shows itself; a press elsewhere on it goes to the installed widget of the same
// window that shows itself under the pointer, and the rest of that press (moves, release,
// double click) with it. Tooltips follow the same rule. `hits` is in the widget's coordinates;
// a widget that only holds others passes a test that never hits.
void install(QWidget* widget, std::function<bool(QPointF)> hits);

// The installed widget that shows itself at `windowPoint` of `window`, topmost first; null
// when none does.
QWidget* target(QWidget* window, QPointF windowPoint);

} // namespace vessik::HitRouting
