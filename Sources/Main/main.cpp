// The application: one instance per user, one window, on the device world that serves.

#include "Main/ApplicationShell.hpp"
#include "Main/SingleInstance.hpp"
#include "UI/Foundation/Accessibility.hpp"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace {

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (!hasDisplay()) {
        std::fprintf(stderr, "vessik needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                             "`make snapshots` draws the window without one\n");
        return 2;
    }
    // A second launch must not borrow the devices or write the settings a second time.
    auto lock = vessik::SingleInstanceLock::acquire(vessik::SingleInstanceLock::defaultPath());
    if (!lock) {
        std::fprintf(stderr, "vessik is already running\n");
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vessik"));
    QApplication::setDesktopFileName(QStringLiteral("vessik"));
    vessik::applyDarkAppearance(app);
    vessik::Accessibility::install();

    int status = 0;
    {
        vessik::ApplicationShell shell;
        shell.show();
        status = app.exec();
        shell.shutDown(); // already done when the loop ended by quitting
    }
    return status;
}
