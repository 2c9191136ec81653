// Snapshots of the whole window on the real model and the built-in devices: the first launch,
// the demo programme routed through it, each status card, the spectrum hidden, eight sources
// and a full rack.

#include "Platform/BuiltInDeviceWorld.hpp"
#include "Snapshots/LiveModel.hpp"
#include "Snapshots/SnapshotRegistry.hpp"
#include "UI/Window/ContentView.hpp"

#include <QCoreApplication>

namespace vessik {
namespace {

using Snapshots::LiveModel;
using Snapshots::LiveView;

// The window at the height that fits its content, after `setUp` ran on the live model.
std::unique_ptr<QWidget> window(const std::function<void(LiveModel&)>& setUp) {
    auto host = std::make_unique<LiveView>();
    setUp(host->live());
    WindowServices services{host->live().scheduler(), {}, [] { return std::optional<double>(100000); }, false};
    auto* view = new ContentView(host->model(), services, host.get());
    // Shown once, so every part has laid itself out before the window is measured.
    host->setAttribute(Qt::WA_DontShowOnScreen);
    host->resize(802, 2000);
    host->show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QSize size(802, view->sizeHint().height());
    view->resize(size);
    host->resize(size);
    return host;
}

void removeDevice(LiveModel& live, const char* uid) {
    if (auto id = live.world().deviceWithUID(uid)) live.world().removeDevice(*id);
    live.model().refreshDevices();
    live.model().restartEngine();
    live.run(0.2);
}

const Snapshots::Registration registration{{
    {"window-first-launch", {}, [] { return window([](LiveModel& live) { live.run(0.5); }); }},
    {"window-running", {},
     [] {
         return window([](LiveModel& live) {
             live.routeSystemAudio();
             live.run(2.0);
         });
     }},
    {"window-card-no-loopback", {},
     [] { return window([](LiveModel& live) { removeDevice(live, BuiltInDeviceWorld::kLoopbackUID); }); }},
    {"window-card-no-interface", {},
     [] { return window([](LiveModel& live) { removeDevice(live, BuiltInDeviceWorld::kInterfaceUID); }); }},
    {"window-card-engine-failed", {},
     [] {
         return window([](LiveModel& live) {
             live.world().failCall(AudioCall::createAggregateDevice, -1);
             live.model().restartEngine();
             live.run(0.2);
         });
     }},
    {"window-spectrum-hidden", {},
     [] {
         return window([](LiveModel& live) {
             SpectrumSettings s = live.model().spectrumSettings();
             s.isVisible = false;
             live.model().setSpectrumSettings(s);
             live.routeSystemAudio();
             live.run(1.5);
         });
     }},
    {"window-eight-sources", {},
     [] {
         return window([](LiveModel& live) {
             VirtualDeviceDescription octo;
             octo.name = "Octo Interface 8x4";
             octo.uid = "vessik.snapshot.octo";
             octo.inputStreams = {7};
             octo.outputStreams = {4};
             for (std::uint32_t channel = 1; channel <= 4; ++channel) octo.volumes[channel] = {};
             live.world().addDevice(octo);
             live.model().refreshDevices();
             live.model().setSelectedOutputUID(std::string("vessik.snapshot.octo"));
             live.routeSystemAudio();
             live.run(1.5);
         });
     }},
    {"window-rack-four-devices", {},
     [] {
         return window([](LiveModel& live) {
             live.addDevice(FXDeviceKind::delay);
             live.addDevice(FXDeviceKind::eq);
             live.addDevice(FXDeviceKind::analyzer);
             live.routeSystemAudio();
             live.run(1.5);
         });
     }},
}};

} // namespace
} // namespace vessik
