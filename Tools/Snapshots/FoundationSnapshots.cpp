// Snapshots of the surfaces and the chip style.

#include "Snapshots/SnapshotRegistry.hpp"
#include "UI/Foundation/Surfaces.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/ToggleChip.hpp"

#include <QPainter>

namespace vessik {
namespace {

class SurfacesView : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PanelBackground{10}.paint(p, QRectF(12, 12, 120, 80));
        // The well is painted after its panel because it lies inside it, with 12 to spare on
        // either side. The next pair repeats this 138 further right with both parameters at 0.
        WellBackground{4}.paint(p, QRectF(24, 40, 96, 20));
        PanelBackground{0}.paint(p, QRectF(150, 12, 120, 80));
        WellBackground{0}.paint(p, QRectF(162, 40, 96, 20));
        // The bar spans the full width and ends at 104 + 28 = 132, the height registered for this
        // snapshot.
        BarBackground{}.paint(p, QRectF(0, 104, width(), 28));
    }
};

std::unique_ptr<QWidget> chips(bool pressed) {
    auto view = std::make_unique<QWidget>();
    const TextStyle style{8, FontWeight::bold, FontDesign::rounded, 0.5};
    struct Case {
        bool on;
        QColor tint;
        const char* text;
    };
    const Case cases[] = {{false, Theme::danger(), "MUTE"},
                          {true, Theme::danger(), "MUTE"},
                          {false, Theme::accent(), "SPEC"},
                          {true, Theme::accent(), "SPEC"}};
    int x = 8;
    for (const auto& c : cases) {
        ChipLabel label;
        label.text = QString::fromLatin1(c.text);
        label.style = style;
        // The first letter picks out the SPEC chips, so a new text starting with S would get the
        // waveform too.
        if (c.text[0] == 'S') label.symbol = Symbol::waveform;
        // The state is copied into the lambda, since the chip outlives the array of cases.
        auto* chip = new ToggleChip([on = c.on] { return on; }, c.tint, label, view.get());
        chip->setGeometry(x, 8, 68, chip->sizeHint().height());
        // Setting the button down shows the pressed look without a click, so the on state still
        // comes from the lambda.
        if (pressed) chip->setDown(true);
        x += 64;
    }
    return view;
}

const Snapshots::Registration registration{{
    {"surfaces", {282, 132}, [] { return std::make_unique<SurfacesView>(); }},
    {"chips-rest", {272, 40}, [] { return chips(false); }},
    {"chips-pressed", {272, 40}, [] { return chips(true); }},
}};

} // namespace
} // namespace vessik
