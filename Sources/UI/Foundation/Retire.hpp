#pragma once

#include <QThread>
#include <QTimer>
#include <QWidget>

namespace vessik {

// Hides a view at once and deletes it once the event that led here has been handled (the view
// may be that event's sender). deleteLater alone waits for the loop it was called from to end:
// called while the window is first shown, before the main loop runs, it would keep the hidden
// view, its timers and its accessibility elements until the application quits.
inline void retireWidget(QWidget* view) {
    if (!view) return;
    view->hide();
    if (QThread::currentThread()->loopLevel() == 0)
        QTimer::singleShot(0, view, [view] { delete view; });
    view->deleteLater();
}

} // namespace vessik
