// Snapshots of the bar meters, the scale, the CLIP lamp and the effects ladders, on the live
// model: the demo programme and test tones on the interface's inputs drive the engine, and
// the meters show what its peak cells measured.

#include "Platform/BuiltInDeviceWorld.hpp"
#include "Snapshots/LiveModel.hpp"
#include "Snapshots/SnapshotRegistry.hpp"
#include "UI/Controls/MeterViews.hpp"

#include <string>

namespace vessik {
namespace {

using Snapshots::LiveModel;
using Snapshots::LiveView;

constexpr double kSettle = 1.5; // seconds of programme before the picture

std::string input(int channel) {
    return std::string(BuiltInDeviceWorld::kInterfaceUID) + "#" + std::to_string(channel);
}

// A steady tone on an interface input, opened in the mix at `gainDB`.
void playInput(LiveModel& live, int channel, float amplitude, float gainDB, float fxSend = 0) {
    if (auto id = live.world().deviceWithUID(BuiltInDeviceWorld::kInterfaceUID))
        live.world().setInputSignal(*id, static_cast<std::uint32_t>(channel),
                                    TestSignal{amplitude, 220.0 * (channel + 1)});
    live.editSource(live.sourceIndex(input(channel)), [&](SourceSettings& s) {
        s.muted = false;
        s.gainDB = gainDB;
        s.fxSend = fxSend;
    });
}

// The System source on the demo programme and three inputs at -20, -4 and 0 dB; the last
// then drops to -9 dB, so its hold line stands alone at 0 dB above the falling bar. A source's
// meter reads its input before the fader, so only the input's own level makes it hot.
std::unique_ptr<QWidget> sourcePairs(bool isPassing) {
    auto view = std::make_unique<LiveView>();
    LiveModel& live = view->live();
    live.routeSystemAudio();
    playInput(live, 0, 0.1f, 0);
    playInput(live, 1, 0.63f, 0);
    playInput(live, 2, 1.0f, 0);
    live.run(kSettle);
    playInput(live, 2, 0.35f, 0);
    live.run(0.8); // within the hold time
    MeterModel& meters = live.model().meterModel();
    double x = 12;
    const std::string ids[] = {"system", input(0), input(1), input(2)};
    for (const auto& id : ids) {
        const int index = live.sourceIndex(id);
        const bool stereo = live.model().sources()[static_cast<std::size_t>(index)].channelCount == 2;
        auto* pair = new SourceMeterPair(meters, index, stereo, isPassing, 148, view.get());
        pair->move(static_cast<int>(x), 12);
        x += SourceMeterPair::widthFor(stereo) + 14;
    }
    return view;
}

// Both output pairs on the demo programme, the first pushed into clipping.
std::unique_ptr<QWidget> outputs(bool clipping, const std::function<void(LiveView&)>& place) {
    auto view = std::make_unique<LiveView>();
    LiveModel& live = view->live();
    live.routeSystemAudio();
    if (clipping) {
        live.editSource(live.sourceIndex("system"), [](SourceSettings& s) { s.gainDB = 12; });
        playInput(live, 0, 0.35f, 6);
        live.editPair(0, [](PairSettings& p) { p.gainDB = 6; });
    }
    live.editPair(1, [](PairSettings& p) { p.gainDB = -9; });
    live.run(kSettle);
    place(*view);
    return view;
}

// The power section's, the output meter's and the rack header's ladders. `full`: a pass-through
// device on the effects bus fed hot, so that every segment is lit.
std::unique_ptr<QWidget> ladders(bool full) {
    auto view = std::make_unique<LiveView>();
    LiveModel& live = view->live();
    live.routeSystemAudio();
    if (full) {
        live.model().setFxChain({FXDeviceSettings(FXDeviceKind::analyzer)});
        playInput(live, 0, 0.5f, 12, 1);
        live.editPair(0, [](PairSettings& p) { p.fxSend = 1; });
        live.editPair(1, [](PairSettings& p) { p.fxSend = 1; });
    } else {
        live.editSource(live.sourceIndex("system"), [](SourceSettings& s) { s.fxSend = 0.8f; });
        live.editPair(0, [](PairSettings& p) { p.fxSend = 0.7f; });
    }
    live.run(kSettle);
    MeterModel& meters = live.model().meterModel();
    auto* power = new FXLadder(meters, {0}, 8, 8, view.get());
    power->move(12, 12);
    auto* output = new FXLadder(meters, {0, 1}, 10, 5, view.get());
    output->move(36, 12);
    auto* header = new FXLadder(meters, {0, 1}, 6, 4, view.get());
    header->move(64, 12);
    return view;
}

const Snapshots::Registration registration{{
    {"meters-source-passing", {160, 172}, [] { return sourcePairs(true); }},
    {"meters-source-blocked", {160, 172}, [] { return sourcePairs(false); }},
    {"meters-output", {134, 172},
     [] {
         return outputs(false, [](LiveView& view) {
             for (int pair = 0; pair < 2; ++pair) {
                 auto* meters = new OutputMeterPair(view.model().meterModel(), pair, 148, &view);
                 meters->move(12 + pair * 64, 12);
             }
         });
     }},
    {"meters-clip", {164, 40},
     [] {
         return outputs(true, [](LiveView& view) {
             for (int pair = 0; pair < 2; ++pair) {
                 auto* lamp = new ClipIndicator(view.model().meterModel(), pair, &view);
                 lamp->setGeometry(12 + pair * 76, 12, 64, static_cast<int>(ClipIndicator::height));
             }
         });
     }},
    {"meters-fx-ladders", {88, 64}, [] { return ladders(false); }},
    {"meters-fx-ladders-full", {88, 64}, [] { return ladders(true); }},
}};

} // namespace
} // namespace vessik
