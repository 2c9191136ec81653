#include "Main/ApplicationShell.hpp"

#include "App/AppModel.hpp"
#include "App/Scheduler.hpp"
#include "App/Settings.hpp"
#include "Audio/AppIdentifier.hpp"
#include "Audio/Diagnostics.hpp"
#include "Main/SignalBridge.hpp"
#include "Platform/PipeWireDeviceWorld.hpp"
#include "UI/Foundation/Theme.hpp"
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
#include <csignal>

namespace vessik {

ApplicationShell::ApplicationShell(ShellOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), queue_(std::make_unique<QtMainQueue>(this)),
      scheduler_(std::make_unique<QtScheduler>()) {
    ChosenDeviceWorld chosen = options_.chooseWorld(*queue_);
    world_ = std::move(chosen.service);
    worldName_ = chosen.name;
    previousService_ = setAudioObjectService(world_.get());
    Diagnostics::log("device world: " + worldName_);
    if (auto* pipewire = dynamic_cast<PipeWireDeviceWorld*>(world_.get()))
        pipewire->setLog([](std::string_view line) { Diagnostics::log(line); });

    SettingsStore store = options_.settingsFolder ? SettingsStore::inFolder(*options_.settingsFolder)
                                                  : SettingsStore(kApplicationIdentifier);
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
}

ApplicationShell::~ApplicationShell() {
    shutDown();
    view_.reset();
    model_.reset();
    setAudioObjectService(previousService_);
    world_.reset();
}

void ApplicationShell::show() {
    launched_ = true;
    if (auto h = view_->fitter().fittedHeight())
        view_->resize(view_->width(), static_cast<int>(*h));
    view_->show();
}

void ApplicationShell::shutDown() {
    if (shutDowns_ > 0) return;
    ++shutDowns_;
    // Before the window was ever shown nothing was started, so nothing is stopped or saved.
    if (!launched_) return;
    model_->onTerminate();
    Diagnostics::log("shut down");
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
