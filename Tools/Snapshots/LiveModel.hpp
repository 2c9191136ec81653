#pragma once

// The application model on the built-in device world, for snapshots that show real states:
// the engine runs the demo programme and the model's timers fire, all on a manual clock, so
// a picture is the same on every run and no real-time thread is involved.

#include "App/AppModel.hpp"
#include "App/Scheduler.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/VirtualDeviceWorld.hpp"

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace vessik::Snapshots {

class LiveModel {
public:
    // Installs the world as the process's audio service, launches the model on a settings
    // folder of its own (never the user's) and lets the start-up work run.
    LiveModel();
    ~LiveModel();
    LiveModel(const LiveModel&) = delete;
    LiveModel& operator=(const LiveModel&) = delete;

    AppModel& model() { return *model_; }
    VirtualDeviceWorld& world() { return *world_; }
    ManualScheduler& scheduler() { return scheduler_; }

    // Makes the loopback the system output, as the window's routing offer does, so the demo
    // programme plays into the mixer.
    void routeSystemAudio();
    // Runs `seconds` of audio, one IO cycle at a time, with the model's timers and the main
    // queue in step with it.
    void run(double seconds);

    // The index in `AppModel::sources()` of the source with that id, or -1.
    int sourceIndex(std::string_view id) const;
    // Edits a source's or a pair's settings through the model's bindings, as a strip does.
    void editSource(int index, const std::function<void(SourceSettings&)>& edit);
    void editPair(int index, const std::function<void(PairSettings&)>& edit);
    void setSystemVolume(float volume) { model_->setSystemVolume(volume); }
    void addDevice(FXDeviceKind kind) { model_->addDevice(kind); }

private:
    ManualMainQueue queue_;
    ManualScheduler scheduler_;
    std::unique_ptr<VirtualDeviceWorld> world_;
    AudioObjectService* previousService_ = nullptr;
    std::filesystem::path folder_;
    std::unique_ptr<AppModel> model_;
    double pendingSeconds_ = 0.0;
};

// The view a snapshot returns when it shows a live model: it owns the model and deletes its
// child views before the model goes.
class LiveView : public QWidget {
public:
    explicit LiveView(std::unique_ptr<LiveModel> live = std::make_unique<LiveModel>());
    ~LiveView() override;

    LiveModel& live() { return *live_; }
    AppModel& model() { return live_->model(); }

private:
    std::unique_ptr<LiveModel> live_;
};

} // namespace vessik::Snapshots
