#pragma once

#include <QGuiApplication>
#include <QString>

namespace vessik {

// Whether Qt shows the windows through a Wayland compositor (not X, nor XWayland).
inline bool onWayland() { return QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

} // namespace vessik
