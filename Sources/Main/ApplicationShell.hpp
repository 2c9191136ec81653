#pragma once

#include "Platform/DeviceWorldChoice.hpp"

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QApplication;

namespace vessik {

class AppModel;
class ContentView;
class GiveBackHelper;
class QtMainQueue;
class QtScheduler;
class SignalBridge;

// What the shell is built on; the application takes the defaults, tests their own.
struct ShellOptions {
    std::function<ChosenDeviceWorld(MainQueue&)> chooseWorld = chooseDeviceWorld;
    // Default: the user's configuration folder. A run on the built-in devices keeps its own
    // file there.
    std::optional<std::filesystem::path> settingsFolder;
    bool handleSignals = true;
    // The application's own process: an exit() that ends it from inside the event loop (Qt's
    // X11 plugin when the display's connection breaks) still runs the shut-down first, and on
    // PipeWire a helper that outlives it gives back what an end without the shut-down left.
    bool ownsTheProcess = false;
};

// The top of the application: the device world, the one model, the one window, and the
// shut-down that runs exactly once whatever ends the application (the window's close button,
// Ctrl+Q, the desktop session ending, a termination signal, the display's connection lost).
class ApplicationShell : public QObject {
    Q_OBJECT

public:
    explicit ApplicationShell(ShellOptions options = {}, QObject* parent = nullptr);
    ~ApplicationShell() override;

    // What keeps the application from running (a forced device world that is not there), in
    // one line; empty when it can run. When set, nothing else of the shell exists.
    const std::string& startError() const { return startError_; }

    // Shows the window; its first appearance starts the model.
    void show();
    // Brings the shown window to the front and gives it the focus (a later launch asked, with
    // its launcher's activation token when it had one).
    void raiseWindow(const QString& activationToken = {});
    // Stops the model: hands back the borrowed volumes, saves, restores the default output.
    // Only the first call does anything.
    void shutDown();
    int shutDownCount() const { return shutDowns_; }

    AppModel& model() { return *model_; }
    ContentView& window() { return *view_; }
    const std::string& worldName() const { return worldName_; }

private:
    ShellOptions options_;
    std::unique_ptr<QtMainQueue> queue_;
    std::unique_ptr<QtScheduler> scheduler_;
    std::unique_ptr<AudioObjectService> world_;
    AudioObjectService* previousService_ = nullptr;
    std::string worldName_;
    std::string startError_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<ContentView> view_;
    SignalBridge* signals_ = nullptr;
    std::unique_ptr<GiveBackHelper> giveBack_;
    bool launched_ = false;
    int shutDowns_ = 0;
};

// Shows the settings file in the desktop's file manager, or opens its folder when no file
// manager answers.
void revealInFileManager(const std::filesystem::path& file);

// Applies the dark look to the whole application, whatever the desktop's theme.
void applyDarkAppearance(QApplication& app);

} // namespace vessik
