// The application: one instance per user, one window, on the device world that serves.

#include "App/Settings.hpp"
#include "Audio/AppIdentifier.hpp"
#include "Audio/Diagnostics.hpp"
#include "Main/ApplicationShell.hpp"
#include "Main/DisplayCheck.hpp"
#include "Main/GiveBackHelper.hpp"
#include "Main/SingleInstance.hpp"
#include "UI/Foundation/Accessibility.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

int refuse(const std::string& line, int status = 1) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // The helper that outlives a mixer: no display, no window.
    if (argc == 2 && std::string_view(argv[1]) == vessik::GiveBackHelper::kArgument)
        return vessik::GiveBackHelper::run();
    // Qt aborts when no display answers; the user is owed one line instead.
    if (const std::string refusal = vessik::displayRefusal(vessik::probeDisplays());
        !refusal.empty())
        return refuse(refusal, 2);
    std::string error;
    const auto runtime = vessik::SingleInstanceLock::runtimeFolder(error);
    if (!runtime) return refuse(error);
    // A second launch must not borrow the devices or write the settings a second time; it
    // brings the first one's window to the front instead. The give-back after a mixer that
    // ended without its shut-down is no instance: the launch waits for it and runs.
    const vessik::LockAttempt attempt = vessik::GiveBackHandshake{*runtime}.launchTakesTheLock([&] {
        QCoreApplication asker(argc, argv);
        return vessik::RaiseChannel::ask(*runtime / vessik::RaiseChannel::kFileName,
                                         vessik::RaiseChannel::launchActivationToken());
    });
    if (attempt.heldElsewhere) {
        std::fprintf(stderr, "vessik is already running\n");
        return 0;
    }
    if (!attempt.lock) return refuse(attempt.error);
    const auto settingsFolder =
        vessik::SettingsStore::configurationFolder(vessik::kApplicationIdentifier);
    if (error = vessik::preparePrivateFolder(settingsFolder, true, vessik::FolderUse::own);
        !error.empty())
        return refuse(error);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vessik"));
    QApplication::setDesktopFileName(QStringLiteral("vessik"));
    vessik::applyDarkAppearance(app);
    vessik::Accessibility::install();

    int status = 0;
    {
        vessik::ShellOptions options;
        options.settingsFolder = settingsFolder;
        options.ownsTheProcess = true;
        vessik::ApplicationShell shell(options);
        if (!shell.startError().empty()) return refuse(shell.startError());
        shell.show();
        vessik::RaiseChannel raise;
        QObject::connect(&raise, &vessik::RaiseChannel::raiseRequested, &shell,
                         &vessik::ApplicationShell::raiseWindow);
        if (QString why; !raise.listen(*runtime / vessik::RaiseChannel::kFileName, why))
            vessik::Diagnostics::log("a later launch cannot bring the window to the front: " +
                                     why.toStdString());
        status = app.exec();
        shell.shutDown(); // already done when the loop ended by quitting
    }
    return status;
}
