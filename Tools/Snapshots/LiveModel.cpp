/*
 * Runs the app's model against a simulated device world, with time moved by hand, so that views
 * can be drawn from real model state. The constructor installs the world as the audio service
 * before it makes the model, and the destructor undoes this in reverse. Work the model queues runs
 * only when the queue is drained, so the methods that change the model drain it before they
 * return.
 */
#include "Snapshots/LiveModel.hpp"

#include "Platform/BuiltInDeviceWorld.hpp"

#include <QList>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vessik::Snapshots {

namespace fs = std::filesystem;

LiveModel::LiveModel() {
    world_ = BuiltInDeviceWorld::make(queue_, IOClock::manual);
    previousService_ = setAudioObjectService(world_.get());
    std::string pattern = (fs::temp_directory_path() / "vessik-snapshot-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's own buffer.
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    model_ = std::make_unique<AppModel>(AppEnvironment{queue_, scheduler_, [] { return true; }},
                                        SettingsStore::inFolder(folder_ / "config"));
    model_->onLaunch();
    queue_.drain();
}

LiveModel::~LiveModel() {
    // The model gives the devices back while it goes, so the world must still answer.
    model_->onTerminate();
    queue_.drain();
    model_.reset();
    setAudioObjectService(previousService_);
    world_.reset();
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

void LiveModel::routeSystemAudio() {
    model_->routeSystemAudioToLoopback();
    queue_.drain();
}

// Time that doesn't fill a whole step is kept for the next call. With the engine stopped, 0.025 s
// makes two steps of 0.01 and carries 0.005 over.
void LiveModel::run(double seconds) {
    const auto drain = [this] { queue_.drain(); };
    pendingSeconds_ += seconds;
    for (;;) {
        // Re-read every cycle: a restart of the engine may change the buffer.
        const bool running = model_->readiness() == AppModel::Readiness::ready() &&
                             model_->sampleRate() > 0 && model_->bufferFrames() > 0;
        const double step = running ? model_->bufferFrames() / model_->sampleRate() : 1.0 / 100;
        // The tolerance keeps rounding in the repeated subtraction from dropping a last full step.
        if (pendingSeconds_ < step - 1e-9) break;
        if (running) world_->runCycles(1);
        scheduler_.advance(step, drain);
        queue_.drain();
        pendingSeconds_ -= step;
    }
}

int LiveModel::sourceIndex(std::string_view id) const {
    const auto& sources = model_->sources();
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (sources[i].id == id) return static_cast<int>(i);
    return -1;
}

void LiveModel::editSource(int index, const std::function<void(SourceSettings&)>& edit) {
    Binding<SourceSettings> binding = model_->sourceBinding(index);
    SourceSettings settings = binding.get();
    edit(settings);
    binding.set(settings);
    queue_.drain();
}

void LiveModel::editPair(int index, const std::function<void(PairSettings&)>& edit) {
    Binding<PairSettings> binding = model_->pairBinding(index);
    PairSettings settings = binding.get();
    edit(settings);
    binding.set(settings);
    queue_.drain();
}

LiveView::LiveView(std::unique_ptr<LiveModel> live) : live_(std::move(live)) {}

LiveView::~LiveView() {
    // The views read the model's meters and bindings until they are gone.
    const QList<QWidget*> children = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(children);
}

} // namespace vessik::Snapshots
