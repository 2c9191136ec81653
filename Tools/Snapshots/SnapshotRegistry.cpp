#include "Snapshots/SnapshotRegistry.hpp"

#include <QApplication>
#include <QTimer>

namespace vessik::Snapshots {

Snapshot withKeyboardFocus(std::string name, Snapshot base, std::function<QWidget*(QWidget&)> pick) {
    auto make = [make = std::move(base.make), pick = std::move(pick)] {
        std::unique_ptr<QWidget> view = make();
        // Focus moves only in an active window, which the view is once it is shown.
        QWidget* shown = view.get();
        QTimer::singleShot(0, shown, [shown, pick] {
            QApplication::setActiveWindow(shown);
            QWidget* control = pick(*shown);
            if (!control) return;
            // Activation may have given it the focus already, as a window's first control.
            control->clearFocus();
            control->setFocus(Qt::TabFocusReason);
        });
        return view;
    };
    return {std::move(name), base.size, std::move(make)};
}

std::vector<Snapshot>& registry() {
    static std::vector<Snapshot> snapshots;
    return snapshots;
}

Registration::Registration(std::vector<Snapshot> snapshots) {
    for (auto& s : snapshots)
        registry().push_back(std::move(s));
}

} // namespace vessik::Snapshots
