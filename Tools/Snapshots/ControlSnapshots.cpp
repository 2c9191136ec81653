// Snapshots of the fader, the knobs and the pan slider, on a strip's panel.

#include "Snapshots/SnapshotRegistry.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Fader.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Controls/PanSlider.hpp"
#include "UI/Foundation/Surfaces.hpp"
#include "UI/Foundation/Theme.hpp"

#include <QPainter>

namespace vessik {
namespace {

// A strip's raised panel behind the controls laid on it.
class Panel : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PanelBackground{10}.paint(p, QRectF(rect()).adjusted(4, 4, -4, -8));
    }
};

std::unique_ptr<QWidget> fader(double position, std::optional<double> unityMark) {
    auto panel = std::make_unique<Panel>();
    auto* f =
        new Fader(constantBinding(position), unityMark ? 0.75 : 1.0, unityMark, {}, panel.get());
    ControlGeometry::place(f, QRect(16, 12, 30, 148));
    return panel;
}

std::unique_ptr<QWidget> stripKnobs() {
    auto panel = std::make_unique<Panel>();
    const QColor tints[] = {Rack::sendTint(), Theme::meterGreen(), Theme::accent()};
    const char* captions[] = {"FX", "RET", "DRY"};
    const float values[] = {0, 0.5f, 1};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            auto* knob =
                new StripKnob(QString::fromLatin1(captions[row]), constantBinding(values[column]),
                              tints[row], 26, 0, panel.get());
            ControlGeometry::place(knob, QRect(14 + column * 46, 14 + row * 52, 40,
                                               static_cast<int>(knob->contentHeight())));
        }
    }
    return panel;
}

std::unique_ptr<QWidget> rackKnobs() {
    auto panel = std::make_unique<QWidget>();
    const struct {
        double value;
        bool active;
    } cases[] = {{0.2, true}, {0.65, true}, {0.2, false}, {0.65, false}};
    int x = 12;
    for (const auto& c : cases) {
        auto* knob = new Knob(
            constantBinding(c.value), 34, 0.5, [a = c.active] { return a; }, std::nullopt,
            panel.get());
        ControlGeometry::place(knob, QRect(x, 12, 34, 34));
        x += 48;
    }
    return panel;
}

std::unique_ptr<QWidget> pans() {
    auto panel = std::make_unique<Panel>();
    const float values[] = {0, -0.6f, 1};
    for (int i = 0; i < 3; ++i) {
        auto* pan = new PanSlider(constantBinding(values[i]), panel.get());
        ControlGeometry::place(pan, QRect(16, 16 + i * 26, 64, 16));
    }
    return panel;
}

const Snapshots::Registration registration{{
    {"fader-rest", {62, 178}, [] { return fader(0.75, 0.25); }},
    {"fader-low", {62, 178}, [] { return fader(0.18, 0.25); }},
    {"fader-top", {62, 178}, [] { return fader(1, 0.25); }},
    {"fader-system", {62, 178}, [] { return fader(0.4, std::nullopt); }},
    {"knobs-strip", {166, 176}, [] { return stripKnobs(); }},
    {"knobs-rack", {204, 58}, [] { return rackKnobs(); }},
    {"pan", {96, 104}, [] { return pans(); }},
}};

} // namespace
} // namespace vessik
