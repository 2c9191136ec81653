// Snapshots of the rack's DL1, EQ5 and SA1 panels, open, folded and bypassed, and of the whole
// rack empty and full, on the live model with the demo programme sent into the effects.

#include "Snapshots/LiveModel.hpp"
#include "Snapshots/SnapshotRegistry.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Rack/DevicePanels.hpp"
#include "UI/Rack/RackEars.hpp"
#include "UI/Rack/RackView.hpp"

#include <QVBoxLayout>
#include <string>

namespace vessik {
namespace {

// Builds pictures of single effect panels and of the whole rack. The snapshot functions only store
// a recipe; each time one runs, it makes its own live model through liveRack, which sets the
// chain, sends the programme into it and advances the clock. The panel or rack view is added after
// that, so it is created on a model that already has signal. The finished list goes to the
// registry during static initialisation.
constexpr int kWidth = 760;
constexpr double kSettle = 1.5; // seconds of programme before the picture

// The live model with `chain` as its rack and the system audio sent into the effects.
std::unique_ptr<Snapshots::LiveView> liveRack(std::vector<FXDeviceSettings> chain) {
    auto view = std::make_unique<Snapshots::LiveView>();
    Snapshots::LiveModel& live = view->live();
    live.routeSystemAudio();
    live.editSource(live.sourceIndex("system"), [](SourceSettings& s) { s.fxSend = 0.8f; });
    // The chain has to be in place before the run, so that the 1.5 seconds of programme pass
    // through these devices.
    live.model().setFxChain(std::move(chain));
    live.run(kSettle);
    // The layout is left empty for the callers, who fetch it with view->layout() and cast it back
    // to QVBoxLayout, so its type can't change here alone.
    auto* layout = new QVBoxLayout(view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return view;
}

FXDeviceSettings device(FXDeviceKind kind, bool expanded = true, bool enabled = true) {
    FXDeviceSettings d(kind);
    d.expanded = expanded;
    d.enabled = enabled;
    if (kind == FXDeviceKind::eq) {
        // The preset replaces the whole of d.eq, so the edits to single bands must come after it.
        // They depart from the warm curve, hence the preset is then marked custom.
        d.eq = applied(EQPreset::warm, d.eq);
        d.eq.band2 = {true, 2200, -6, 2.4f};
        d.eq.band3.enabled = false;
        d.eq.preset = EQPreset::custom;
        d.eq.outputDB = -1.5f;
    }
    return d;
}

Snapshots::Snapshot panelShot(std::string name, FXDeviceSettings d) {
    // A delay is 80 points high whatever its expanded flag says: "dl1" is expanded and still gets
    // 80, while "eq5-open" gets 240 and "eq5-folded" 80.
    const int height = d.kind != FXDeviceKind::delay && d.expanded ? 240 : 80;
    return {std::move(name), {kWidth, height}, [d] {
                auto view = liveRack({d});
                RackEars* panel = makeDevicePanel(view->model(), d.kind, 0);
                // Adding the panel to the layout makes it a child of the view, which then owns it.
                // Index 0 is the chain's only device.
                view->layout()->addWidget(panel);
                // The stretch takes up spare height, so the panel stays at the top.
                static_cast<QVBoxLayout*>(view->layout())->addStretch();
                return std::unique_ptr<QWidget>(std::move(view));
            }};
}

Snapshots::Snapshot rackShot(std::string name, std::vector<FXDeviceSettings> chain, int height) {
    // Before the shadow margins the width is 760 + 2 * 15 = 790.
    return {std::move(name), {kWidth + 2 * 15 + 2 * RackView::kShadowMargin, height}, [chain] {
                auto view = liveRack(chain);
                view->layout()->addWidget(new RackView(view->model()));
                static_cast<QVBoxLayout*>(view->layout())->addStretch();
                return std::unique_ptr<QWidget>(std::move(view));
            }};
}

std::vector<Snapshots::Snapshot> all() {
    using K = FXDeviceKind;
    return {
        panelShot("dl1", device(K::delay)),
        panelShot("dl1-bypassed", device(K::delay, true, false)),
        panelShot("eq5-open", device(K::eq)),
        panelShot("eq5-folded", device(K::eq, false)),
        panelShot("eq5-bypassed", device(K::eq, true, false)),
        panelShot("sa1-open", device(K::analyzer)),
        panelShot("sa1-folded", device(K::analyzer, false)),
        panelShot("sa1-bypassed", device(K::analyzer, true, false)),
        rackShot("rack-empty", {}, 160),
        Snapshots::withKeyboardFocus("focus-rack-device", panelShot("rv4", device(K::reverb)),
                                     [](QWidget& v) -> QWidget* {
                                         // A null result is allowed: the picture is then drawn
                                         // without a focus ring.
                                         auto* panel = v.findChild<RackEars*>();
                                         return panel ? panel->controlButton(RackEars::Control::power) : nullptr;
                                     }),
        Snapshots::withKeyboardFocus("focus-rack-knob", panelShot("dl1", device(K::delay)),
                                     [](QWidget& v) { return v.findChild<Knob*>(); }),
        rackShot("rack-full",
                 {device(K::reverb, false), device(K::delay), device(K::eq), device(K::analyzer)},
                 720),
    };
}

const Snapshots::Registration registration{all()};

} // namespace
} // namespace vessik
