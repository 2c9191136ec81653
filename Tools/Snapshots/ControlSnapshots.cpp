// Snapshots of the fader, the knobs and the pan slider, on a strip's panel. The strip
// controls are bound into the live model, as the strips bind them.

#include "Platform/BuiltInDeviceWorld.hpp"
#include "Snapshots/LiveModel.hpp"
#include "Snapshots/SnapshotRegistry.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Fader.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Controls/PanSlider.hpp"
#include "UI/Foundation/Surfaces.hpp"
#include "UI/Foundation/Theme.hpp"

#include <QPainter>
#include <string>

namespace vessik {
namespace {

// A strip's raised panel behind the controls laid on it, over a live model.
class Panel : public Snapshots::LiveView {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The inset leaves 4 free at the left, top and right and 8 below, so a view of 62 by 178
        // gets a panel of 54 by 166.
        PanelBackground{10}.paint(p, QRectF(rect()).adjusted(4, 4, -4, -8));
    }
};

// The id is the interface's UID, a "#" and the zero-based channel, so channel 2 ends in "#2". An
// id the model doesn't list gives -1, which is no valid index for the edits and bindings below.
int inputIndex(Snapshots::LiveModel& live, int channel) {
    return live.sourceIndex(std::string(BuiltInDeviceWorld::kInterfaceUID) + "#" + std::to_string(channel));
}

// The first pair's gain fader moved to `position`, or the System volume's with no unity mark.
std::unique_ptr<QWidget> fader(double position, bool systemVolume) {
    auto panel = std::make_unique<Panel>();
    AppModel& m = panel->model();
    Binding<double> travel = systemVolume ? m.systemVolumeTravel()
                                          : faderTravel(fieldBinding(m.pairBinding(0), &PairSettings::gainDB));
    // The position is written through the binding into the model, and the fader then gets that
    // same binding, so it shows what the model holds.
    travel.set(position);
    auto* f = systemVolume ? new Fader(travel, 1.0, std::nullopt, {}, panel.get())
                           : new Fader(travel, 0.75, 0.25, {}, panel.get());
    // The panel is the fader's parent and owns it. LiveView's destructor deletes it while the
    // model behind its binding still exists.
    ControlGeometry::place(f, QRect(16, 12, 30, 148));
    return panel;
}

// Rows: three inputs' effects sends; the first pair's send, return and dry; the second's.
std::unique_ptr<QWidget> stripKnobs() {
    auto panel = std::make_unique<Panel>();
    Snapshots::LiveModel& live = panel->live();
    AppModel& m = live.model();
    const float sends[] = {0, 0.5f, 1};
    // editSource runs the lambda before it returns, so capturing the loop's variables by reference
    // is enough.
    for (int i = 0; i < 3; ++i)
        live.editSource(inputIndex(live, i), [&](SourceSettings& s) { s.fxSend = sends[i]; });
    // The two pairs hold 0, 0.5, 1 and 1, 0, 0.5, so each of the three kinds of knob appears at
    // two different values.
    live.editPair(0, [](PairSettings& p) {
        p.fxSend = 0;
        p.fxReturn = 0.5f;
        p.fxDry = 1;
    });
    live.editPair(1, [](PairSettings& p) {
        p.fxSend = 1;
        p.fxReturn = 0;
        p.fxDry = 0.5f;
    });
    // Cells are 46 wide and 52 high from an origin of 14, 14. Column 2 starts at 14 + 2 * 46 = 106
    // and ends at 146, inside the snapshot's width of 166. The height comes from the knob itself,
    // so only the row pitch has to leave room for it.
    const auto place = [&](StripKnob* knob, int row, int column) {
        ControlGeometry::place(knob, QRect(14 + column * 46, 14 + row * 52, 40,
                                           static_cast<int>(knob->contentHeight())));
    };
    for (int i = 0; i < 3; ++i)
        place(new StripKnob(QStringLiteral("FX"), fieldBinding(m.sourceBinding(inputIndex(live, i)), &SourceSettings::fxSend),
                            Rack::sendTint(), 26, 0, panel.get()),
              0, i);
    for (int pair = 0; pair < 2; ++pair) {
        // One pair binding feeds the whole row, each knob taking its own field of it. Row 0
        // belongs to the inputs, hence the 1 + pair below.
        const Binding<PairSettings> b = m.pairBinding(pair);
        place(new StripKnob(QStringLiteral("SEND"), fieldBinding(b, &PairSettings::fxSend), Rack::sendTint(), 26, 0,
                            panel.get()),
              1 + pair, 0);
        place(new StripKnob(QStringLiteral("RET"), fieldBinding(b, &PairSettings::fxReturn), Theme::meterGreen(),
                            26, 1, panel.get()),
              1 + pair, 1);
        place(new StripKnob(QStringLiteral("DRY"), fieldBinding(b, &PairSettings::fxDry), Theme::accent(), 26, 1,
                            panel.get()),
              1 + pair, 2);
    }
    return panel;
}

// These knobs need no live model: constant bindings supply the values, so a plain widget is enough
// and nothing is edited first.
std::unique_ptr<QWidget> rackKnobs() {
    auto panel = std::make_unique<QWidget>();
    const struct {
        double value;
        bool active;
    } cases[] = {{0.2, true}, {0.65, true}, {0.2, false}, {0.65, false}};
    int x = 12;
    for (const auto& c : cases) {
        // The flag is copied into the lambda because the knob keeps it after the array of cases
        // has gone.
        auto* knob = new Knob(
            constantBinding(c.value), 34, 0.5, [a = c.active] { return a; }, std::nullopt,
            panel.get());
        ControlGeometry::place(knob, QRect(x, 12, 34, 34));
        // A 34 wide knob and a step of 48 leave gaps of 14. The fourth knob spans 156 to 190 in a
        // width of 204.
        x += 48;
    }
    return panel;
}

std::unique_ptr<QWidget> pans() {
    auto panel = std::make_unique<Panel>();
    Snapshots::LiveModel& live = panel->live();
    const float values[] = {0, -0.6f, 1};
    for (int i = 0; i < 3; ++i) {
        const int index = inputIndex(live, i);
        live.editSource(index, [&](SourceSettings& s) { s.pan = values[i]; });
        // The slider binds to the same index that was just edited, so the three rows show 0, -0.6
        // and 1 from top to bottom.
        auto* pan = new PanSlider(fieldBinding(live.model().sourceBinding(index), &SourceSettings::pan), panel.get());
        ControlGeometry::place(pan, QRect(16, 16 + i * 26, 64, 16));
    }
    return panel;
}

// The factories are lambdas because this object is built during static initialisation, when no
// widget may be made yet. The size beside each name has to hold the fixed layout its factory uses,
// so change the two together.
const Snapshots::Registration registration{{
    {"fader-rest", {62, 178}, [] { return fader(0.75, false); }},
    {"fader-low", {62, 178}, [] { return fader(0.18, false); }},
    {"fader-top", {62, 178}, [] { return fader(1, false); }},
    {"fader-system", {62, 178}, [] { return fader(0.4, true); }},
    {"knobs-strip", {166, 176}, [] { return stripKnobs(); }},
    {"knobs-rack", {204, 58}, [] { return rackKnobs(); }},
    {"pan", {96, 104}, [] { return pans(); }},
}};

} // namespace
} // namespace vessik
