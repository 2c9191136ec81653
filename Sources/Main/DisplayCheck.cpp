/*
 * Finds out whether a window can be shown before one is created, and words the refusal when it
 * cannot. probeDisplays() reads the environment and tries real connections, which it closes again
 * at once; displayRefusal() only turns the resulting offer into text, and an empty string means go
 * ahead. A forced Qt platform skips both the probing and the refusal.
 */
#include "Main/DisplayCheck.hpp"

#include <QDir>
#include <QLibraryInfo>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace vessik {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// As the Wayland client library finds the socket: an absolute name, or one in the runtime
// folder.
bool waylandAnswers(const std::string& name) {
    std::string path = name;
    // front() needs a non-empty name, which probeDisplays() checks first. With the runtime folder
    // /run/user/1000, wayland-0 becomes /run/user/1000/wayland-0.
    if (path.front() != '/') {
        const std::string runtime = variable("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        path = runtime + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, since the copy below includes the terminating zero.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

bool x11Answers(const std::string& name) {
    xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
    // xcb_connect() returns an object even on failure, so the error has to be asked for, and the
    // object is released either way.
    const bool connected = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return connected;
}

bool waylandPluginInstalled() {
    QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
    // An unset variable adds no folder, because empty parts are skipped.
    folders += qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& folder : folders)
        if (!QDir(folder + QStringLiteral("/platforms"))
                 .entryList({QStringLiteral("libqwayland*.so")}, QDir::Files)
                 .isEmpty())
            return true;
    return false;
}

constexpr const char* kWithoutOne = "`make snapshots` draws the window without one";

} // namespace

DisplayOffer probeDisplays() {
    DisplayOffer offer;
    offer.forcedPlatform = variable("QT_QPA_PLATFORM");
    offer.wayland = variable("WAYLAND_DISPLAY");
    offer.x11 = variable("DISPLAY");
    if (!offer.forcedPlatform.empty()) return offer;
    if (!offer.wayland.empty()) {
        offer.waylandAnswers = waylandAnswers(offer.wayland);
        offer.waylandPluginInstalled = waylandPluginInstalled();
    }
    // Where Wayland serves, X is left alone: a desktop may start XWayland for the first client
    // that connects to it.
    if (!offer.x11.empty() && !(offer.waylandAnswers && offer.waylandPluginInstalled))
        offer.x11Answers = x11Answers(offer.x11);
    return offer;
}

std::string displayRefusal(const DisplayOffer& offer) {
    if (!offer.forcedPlatform.empty()) return {};
    if (offer.wayland.empty() && offer.x11.empty())
        return std::string(
                   "vessik needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set); ") +
               kWithoutOne;
    if ((offer.waylandAnswers && offer.waylandPluginInstalled) || offer.x11Answers) return {};
    // Here the socket answered but the plugin was not found, and X gave no way out either; the
    // missing plugin is named instead of an unreachable display.
    if (offer.waylandAnswers)
        return "vessik cannot show its window on the Wayland display " + offer.wayland +
               " without Qt's Wayland plugin (the package qt6-wayland, which scripts/install-deps "
               "installs)";
    // No display answered, so the message names each variable that was set, with its value.
    std::string what;
    if (!offer.wayland.empty() && !offer.x11.empty())
        what =
            "neither WAYLAND_DISPLAY=" + offer.wayland + " nor DISPLAY=" + offer.x11 + " answers";
    else if (!offer.wayland.empty())
        what = "WAYLAND_DISPLAY=" + offer.wayland + " does not answer";
    else
        what = "DISPLAY=" + offer.x11 + " does not answer";
    return "vessik cannot reach a display (" + what + "); " + kWithoutOne;
}

} // namespace vessik
