#pragma once

#include "UI/Foundation/Animations.hpp"

#include <QApplication>

namespace vessik {

// The one application object of the benchmark process, made by the first benchmark that
// needs it and deleted by the benchmark's own main before the process exits: destroyed among
// the exit handlers, after Qt's own statics, it would crash.
inline QApplication*& benchApplicationObject() {
    static QApplication* app = nullptr;
    return app;
}

// Offscreen unless told otherwise; every benchmark shares it, since a second QApplication is
// not allowed.
inline QApplication& sharedBenchApplication() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    static int argc = 1;
    static char name[] = "vessik_bench";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    benchApplicationObject() = new QApplication(argc, argv);
    return *benchApplicationObject();
}

// The view benchmarks' application: animations off, so every frame draws its final state.
inline QApplication& benchApplication() {
    Animations::setEnabled(false);
    return sharedBenchApplication();
}

} // namespace vessik
