// The main thread's share of a core while the whole application runs: the window offscreen
// at 2x with eight sources, the spectrum panel at 60 Hz and four rack devices (the analyser
// open), the real model and engine on the built-in devices playing the demo programme into
// the mixer, for 10 s of wall time; and the same with the window hidden, where the meters and
// analysers must cost next to nothing.

#include "App/AppModel.hpp"
#include "BenchApplication.hpp"
#include "Main/ApplicationShell.hpp"
#include "Platform/BuiltInDeviceWorld.hpp"
#include "UI/Window/ContentView.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace vessik {
namespace {

QApplication& application() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    if (!qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
    return sharedBenchApplication();
}

double threadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

void MainThreadLoad(benchmark::State& state) {
    const bool visible = state.range(0) != 0;
    QApplication& app = application();
    const auto folder = std::filesystem::temp_directory_path() / ("vessik-bench-" + std::to_string(getpid()));

    ShellOptions options;
    options.handleSignals = false;
    options.settingsFolder = folder;
    options.chooseWorld = [](MainQueue& queue) {
        auto world = BuiltInDeviceWorld::make(queue, IOClock::realtime);
        VirtualDeviceDescription octo; // seven inputs beside the System source: eight strips
        octo.name = "Octo Interface 8x4";
        octo.uid = "vessik.bench.octo";
        octo.inputStreams = {7};
        octo.outputStreams = {4};
        octo.availableSampleRates = {{44100.0, 96000.0}};
        octo.bufferFrameSize = 256;
        for (std::uint32_t channel = 1; channel <= 4; ++channel) octo.volumes[channel] = {};
        world->addDevice(octo);
        return ChosenDeviceWorld{std::move(world), "virtual", {}};
    };
    auto shell = std::make_unique<ApplicationShell>(options);
    shell->show();
    app.processEvents();
    AppModel& model = shell->model();
    model.setSelectedOutputUID(std::string("vessik.bench.octo"));
    model.routeSystemAudioToLoopback();
    std::vector<FXDeviceSettings> chain{FXDeviceSettings(FXDeviceKind::reverb), FXDeviceSettings(FXDeviceKind::delay),
                                        FXDeviceSettings(FXDeviceKind::eq),
                                        FXDeviceSettings(FXDeviceKind::analyzer)};
    for (auto& device : chain) device.expanded = device.kind == FXDeviceKind::analyzer;
    model.setFxChain(chain);
    if (!visible) shell->window().hide();
    // Let the engine start and the first pictures be drawn before measuring.
    // A loop of its own: ending the application's loop would run the shut-down.
    const auto runFor = [](int milliseconds) {
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runFor(1000);
    if (model.sources().size() != 8 || model.readiness() != AppModel::Readiness::ready())
        state.SkipWithError("the model is not running eight sources");

    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu0 = threadCPUSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        runFor(10000);
        cpu += threadCPUSeconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    }
    state.counters["core_percent"] = 100.0 * cpu / wall;
    state.counters["rss_mb"] = residentMegabytes();
    shell.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

BENCHMARK(MainThreadLoad)->ArgName("visible")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace vessik
