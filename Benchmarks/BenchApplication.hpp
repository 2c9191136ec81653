#pragma once

#include "UI/Foundation/Animations.hpp"

#include <QApplication>

namespace vessik {

// The one application object of the benchmark process, offscreen unless told otherwise;
// every view benchmark shares it, since a second QApplication is not allowed.
inline QApplication& benchApplication() {
    Animations::setEnabled(false);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    static int argc = 1;
    static char name[] = "vessik_bench";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

} // namespace vessik
