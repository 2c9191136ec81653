// Snapshots of the RV4 reverb panel: folded and open, on each programmer page, with the plot of
// every algorithm, and bypassed, with the effects return lit on its ladders.

#include "Snapshots/LiveModel.hpp"
#include "Snapshots/SnapshotRegistry.hpp"
#include "UI/Rack/RV4View.hpp"

#include <QVBoxLayout>
#include <cctype>
#include <string>

namespace vessik {
namespace {

constexpr int kWidth = 764;
constexpr double kSettle = 1.5; // seconds of programme before the picture

// The rack's first device in state `d` on the live model, with the system audio sent into the
// effects so that the return ladders show what the reverb really gives back.
std::unique_ptr<QWidget> panel(const FXDeviceSettings& d) {
    auto view = std::make_unique<Snapshots::LiveView>();
    Snapshots::LiveModel& live = view->live();
    AppModel& m = live.model();
    live.routeSystemAudio();
    live.editSource(live.sourceIndex("system"), [](SourceSettings& s) { s.fxSend = 0.8f; });
    Binding<FXDeviceSettings> device = m.deviceBinding(0);
    FXDeviceSettings settings = device.get();
    const UUID id = settings.id;
    settings = d;
    settings.id = id;
    device.set(settings);
    live.run(kSettle);
    auto* layout = new QVBoxLayout(view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new RV4View(m, 0));
    layout->addStretch();
    return view;
}

FXDeviceSettings device(bool expanded, FXEditPage page = FXEditPage::reverb,
                        ReverbAlgorithm algorithm = ReverbAlgorithm::hall) {
    FXDeviceSettings d(FXDeviceKind::reverb);
    d.expanded = expanded;
    d.editPage = page;
    d.reverb.algorithm = algorithm;
    return d;
}

Snapshots::Snapshot shot(std::string name, const FXDeviceSettings& d) {
    const int height = d.expanded ? 240 : 80;
    return {std::move(name), {kWidth, height}, [d] { return panel(d); }};
}

std::vector<Snapshots::Snapshot> all() {
    std::vector<Snapshots::Snapshot> list;
    list.push_back(shot("rv4-folded", device(false)));
    list.push_back(shot("rv4-open-reverb", device(true)));
    FXDeviceSettings eq = device(true, FXEditPage::eq);
    eq.reverb.eqEnabled = true;
    eq.reverb.eqLowGainDB = 4.5f;
    list.push_back(shot("rv4-open-eq", eq));
    list.push_back(shot("rv4-open-gate", device(true, FXEditPage::gate)));
    FXDeviceSettings bypassed = device(true);
    bypassed.enabled = false;
    list.push_back(shot("rv4-bypassed", bypassed));
    FXDeviceSettings folded = device(false);
    folded.enabled = false;
    list.push_back(shot("rv4-folded-bypassed", folded));
    for (ReverbAlgorithm a : allReverbAlgorithms) {
        FXDeviceSettings d = device(true, FXEditPage::reverb, a);
        if (a == ReverbAlgorithm::echo) {
            d.reverb.echoTimeMs = 500;
            d.reverb.echoFeedback = 0.5f;
        }
        if (a == ReverbAlgorithm::reverse) d.reverb.echoTimeMs = 700;
        const std::string t(title(a));
        std::string name = "rv4-plot-";
        for (char c : t)
            if (c != ' ') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        list.push_back(shot(name, d));
    }
    return list;
}

const Snapshots::Registration registration{all()};

} // namespace
} // namespace vessik
