#include "Main/ApplicationShell.hpp"

#include "App/AppModel.hpp"
#include "App/Scheduler.hpp"
#include "App/Settings.hpp"
#include "Audio/AppIdentifier.hpp"
#include "Audio/Diagnostics.hpp"
#include "Main/GiveBackHelper.hpp"
#include "Main/SignalBridge.hpp"
#include "Platform/PipeWireDeviceWorld.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/WaylandSession.hpp"
#include "UI/Window/ContentView.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPalette>
#include <QShortcut>
#include <QStyleFactory>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <xcb/xcb.h>

namespace vessik {

namespace {

// The shell whose shut-down an exit() runs, and the thread it may run on.
ApplicationShell* exitingShell = nullptr;
std::thread::id shellThread;

void shutDownAtExit() {
    // Anywhere but the main thread the model is not ours to touch; the helper gives back.
    if (!exitingShell || std::this_thread::get_id() != shellThread) return;
    exitingShell->shutDown();
}

} // namespace

ApplicationShell::ApplicationShell(ShellOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), queue_(std::make_unique<QtMainQueue>(this)),
      scheduler_(std::make_unique<QtScheduler>()) {
    ChosenDeviceWorld chosen = options_.chooseWorld(*queue_);
    worldName_ = chosen.name;
    if (!chosen.service) {
        startError_ = chosen.reason;
        return;
    }
    world_ = std::move(chosen.service);
    previousService_ = setAudioObjectService(world_.get());
    if (!chosen.reason.empty()) Diagnostics::log(chosen.reason);
    Diagnostics::log("device world: " + worldName_);
    if (auto* pipewire = dynamic_cast<PipeWireDeviceWorld*>(world_.get()))
        pipewire->setLog([](std::string_view line) { Diagnostics::log(line); });

    const std::filesystem::path folder = options_.settingsFolder
                                             ? *options_.settingsFolder
                                             : SettingsStore::configurationFolder(kApplicationIdentifier);
    SettingsStore store = SettingsStore::inFolder(
        folder, chosen.isBuiltIn() ? SettingsStore::kBuiltInDevicesFileName : SettingsStore::kFileName);
    model_ = std::make_unique<AppModel>(
        AppEnvironment{*queue_, *scheduler_,
                       [this] {
                           // Meters and analysers nobody can see are not worth their time.
                           if (!view_ || !view_->isVisible()) return false;
                           QWindow* handle = view_->windowHandle();
                           return handle && handle->isExposed();
                       }},
        std::move(store));

    WindowServices services{*scheduler_, revealInFileManager, {}, true};
    view_ = std::make_unique<ContentView>(*model_, services);
    view_->setWindowTitle(QStringLiteral("vessik"));
    view_->setAttribute(Qt::WA_QuitOnClose);

    // Ctrl+Q on every platform theme; some themes bind no standard quit key at all.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), view_.get());
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // Closing the one window quits; the shut-down runs when the event loop ends.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ApplicationShell::shutDown);
    // The session ends: save now, the session manager may not wait for the loop to end.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] {
        shutDown();
        QCoreApplication::quit();
    });
    if (options_.handleSignals) {
        signals_ = new SignalBridge({SIGTERM, SIGINT, SIGHUP}, this);
        connect(signals_, &SignalBridge::received, this, [](int) { QCoreApplication::quit(); });
    }
    if (options_.ownsTheProcess) {
        // Qt's X11 plugin ends the process with exit() when the display goes: its quit.
        static const bool registered = std::atexit(shutDownAtExit) == 0;
        if (registered) {
            exitingShell = this;
            shellThread = std::this_thread::get_id();
        }
        // The built-in devices go with the process; the desktop's stay behind it.
        if (!chosen.isBuiltIn()) {
            std::string why;
            giveBack_ = GiveBackHelper::start(why);
            if (!giveBack_)
                Diagnostics::log(why + "; what an end without the shut-down leaves borrowed waits for the next launch");
        }
    }
}

ApplicationShell::~ApplicationShell() {
    shutDown();
    if (exitingShell == this) exitingShell = nullptr;
    view_.reset();
    model_.reset();
    if (world_) setAudioObjectService(previousService_);
    world_.reset();
}

void ApplicationShell::show() {
    launched_ = true;
    if (auto h = view_->fitter().fittedHeight())
        view_->resize(view_->width(), static_cast<int>(*h));
    view_->show();
}

namespace {

// Whether a window manager on this X display hands the focus over when asked (as Qt asks it).
bool windowManagerActivates(xcb_connection_t* c) {
    auto atom = [c](const char* name) {
        const auto length = static_cast<std::uint16_t>(std::strlen(name));
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, length, name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    const xcb_atom_t supported = atom("_NET_SUPPORTED");
    const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
    bool found = false;
    if (reply && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        found = std::find(atoms, atoms + count, active) != atoms + count;
    }
    std::free(reply);
    return found;
}

} // namespace

void ApplicationShell::raiseWindow(const QString& activationToken) {
    if (!launched_) return;
    if (view_->isMinimized())
        view_->showNormal();
    else
        view_->show();
    view_->raise();
    // A Wayland compositor brings a window forward only with a token of the launch that asked;
    // Qt's Wayland plugin takes it from the environment when it asks for the activation.
    const bool handOn = !activationToken.isEmpty() && onWayland();
    if (handOn) qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    view_->activateWindow();
    // Where the compositor offers no activation the token stays unused; no process we start
    // may inherit it.
    if (handOn) qunsetenv("XDG_ACTIVATION_TOKEN");
    // Without a window manager Qt sets the focus itself, stamped with the time of the last X
    // event it saw; the request came over a socket, so that time can be older than the last
    // focus change, and the X server ignores it. Nobody else hands the focus over there.
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_connection_t* c = x11->connection();
        if (!windowManagerActivates(c)) {
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(view_->winId()),
                                XCB_CURRENT_TIME);
            xcb_flush(c);
        }
    }
}

void ApplicationShell::shutDown() {
    if (shutDowns_ > 0) return;
    ++shutDowns_;
    // Before the window was ever shown nothing was started, so nothing is stopped or saved.
    if (launched_) {
        model_->onTerminate();
        Diagnostics::log("shut down");
    }
    // Everything borrowed is back: nothing is left for the helper to do.
    if (giveBack_) giveBack_->shutDownRan();
}

void revealInFileManager(const std::filesystem::path& file) {
    const QString path = QString::fromStdString(file.string());
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string()));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [folder](QDBusPendingCallWatcher* w) {
        if (QDBusPendingReply<> reply = *w; reply.isError()) QDesktopServices::openUrl(folder);
        w->deleteLater();
    });
}

void applyDarkAppearance(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor base = srgb(0.11, 0.12, 0.14);
    p.setColor(QPalette::Window, base);
    p.setColor(QPalette::WindowText, Theme::textPrimary());
    p.setColor(QPalette::Base, srgb(0.08, 0.085, 0.1));
    p.setColor(QPalette::AlternateBase, base);
    p.setColor(QPalette::ToolTipBase, srgb(0.16, 0.17, 0.19));
    p.setColor(QPalette::ToolTipText, Theme::textPrimary());
    p.setColor(QPalette::Text, Theme::textPrimary());
    p.setColor(QPalette::Button, srgb(0.16, 0.17, 0.19));
    p.setColor(QPalette::ButtonText, Theme::textPrimary());
    p.setColor(QPalette::Highlight, Theme::accent());
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Text, Theme::textTertiary());
    p.setColor(QPalette::Disabled, QPalette::WindowText, Theme::textTertiary());
    p.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::textTertiary());
    app.setPalette(p);
}

} // namespace vessik
