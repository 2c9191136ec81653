// Snapshots of the spectrum display, fed by the main analyser of a live model: the built-in
// world plays its demo programme into the mixer and the analyser hears the routed mix.

#include "Snapshots/LiveModel.hpp"
#include "Snapshots/SnapshotRegistry.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Spectrum/SpectrumCanvas.hpp"
#include "UI/Spectrum/SpectrumSettingsView.hpp"
#include "UI/Spectrum/SpectrumView.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <string>

namespace vessik {
namespace {

using Snapshots::LiveModel;
using Snapshots::LiveView;

constexpr QSize kCanvasSize{756, 128};
constexpr double kListenSeconds = 2.5;

// A view on a model that has been listening to the demo programme for a while.
std::unique_ptr<LiveView> listening(const std::function<void(SpectrumSettings&)>& edit = {}) {
    auto view = std::make_unique<LiveView>();
    LiveModel& live = view->live();
    live.routeSystemAudio();
    if (edit) {
        SpectrumSettings s = live.model().spectrumSettings();
        edit(s);
        live.model().setSpectrumSettings(s);
    }
    live.run(kListenSeconds);
    return view;
}

// The bare canvas in one style and palette, glow on or off, on the panel's well.
std::unique_ptr<QWidget> canvas(SpectrumStyle style, SpectrumPalette palette, bool glow) {
    auto view = listening([&](SpectrumSettings& s) {
        s.style = style;
        s.palette = palette;
        s.glow = glow ? 0.5f : 0.0f;
    });
    AppModel& model = view->model();
    auto* c = new SpectrumCanvas(model.spectrum(), [&model] { return model.spectrumSettings(); },
                                 std::nullopt, view.get());
    c->setWell(6.0);
    c->setGeometry(QRect(QPoint(8, 8), kCanvasSize));
    return view;
}

std::unique_ptr<QWidget> panel(const std::function<void(SpectrumSettings&)>& edit = {},
                               bool withPopover = false) {
    auto view = listening(edit);
    // Shown before the panel is placed, so its layout follows at once.
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->resize(796, withPopover ? 680 : 200);
    view->show();
    auto* p = new SpectrumView(view->model(), view.get());
    p->setGeometry(0, 0, 776 + 2 * SpectrumView::kShadowMargin,
                   static_cast<int>(std::ceil(p->contentHeight())) + 2 * SpectrumView::kShadowMargin);
    p->show();
    if (withPopover) {
        // The floating panel is a window of its own; here it is drawn where it would open.
        AppModel& model = view->model();
        auto* frame = new QWidget(view.get());
        frame->setAutoFillBackground(true);
        QPalette colours = frame->palette();
        colours.setColor(QPalette::Window, Theme::panel());
        frame->setPalette(colours);
        const QRect button = p->settingsButton()->geometry().translated(p->pos());
        // Kept inside the picture as the real panel is kept on the screen.
        frame->setGeometry(std::min(button.center().x() - SpectrumSettingsPopover::kWidth / 2,
                                    view->width() - SpectrumSettingsPopover::kWidth - 8),
                           button.bottom() + 5, SpectrumSettingsPopover::kWidth,
                           SpectrumSettingsPopover::kHeight);
        auto* settings = new SpectrumSettingsView(
            {[&model] { return model.spectrumSettings(); },
             [&model](const SpectrumSettings& s) { model.setSpectrumSettings(s); }},
            frame);
        // The top of the list, as the panel's scroll view first shows it.
        settings->setGeometry(0, 0, SpectrumSettingsPopover::kWidth, settings->sizeHint().height());
        frame->show();
        p->settingsButton()->setColor(Theme::accent());
    }
    return view;
}

// The whole settings list, unscrolled.
std::unique_ptr<QWidget> settingsList(const std::function<void(SpectrumSettings&)>& edit = {}) {
    auto view = listening(edit);
    AppModel& model = view->model();
    view->setAutoFillBackground(true);
    QPalette colours = view->palette();
    colours.setColor(QPalette::Window, Theme::panel());
    view->setPalette(colours);
    auto* settings = new SpectrumSettingsView(
        {[&model] { return model.spectrumSettings(); },
         [&model](const SpectrumSettings& s) { model.setSpectrumSettings(s); }},
        view.get());
    settings->setGeometry(0, 0, SpectrumSettingsPopover::kWidth, settings->sizeHint().height());
    return view;
}

std::vector<Snapshots::Snapshot> all() {
    std::vector<Snapshots::Snapshot> list;
    const QSize canvasShot = kCanvasSize + QSize(16, 16);
    for (const SpectrumStyle style : kAllSpectrumStyles)
        for (const bool glow : {false, true})
            list.push_back({"spectrum-canvas-" + std::string(name(style)) + (glow ? "-glow" : "-flat"),
                            canvasShot,
                            [style, glow] { return canvas(style, SpectrumPalette::aurora, glow); }});
    for (const SpectrumPalette palette : kAllSpectrumPalettes)
        list.push_back({"spectrum-palette-" + std::string(name(palette)), canvasShot,
                        [palette] { return canvas(SpectrumStyle::bars, palette, true); }});
    list.push_back({"spectrum-panel", {796, 200}, [] { return panel(); }});
    list.push_back({"spectrum-panel-folded", {796, 62},
                    [] { return panel([](SpectrumSettings& s) { s.isCollapsed = true; }); }});
    list.push_back({"spectrum-panel-popover", {796, 680},
                    [] { return panel({}, true); }});
    list.push_back({"spectrum-settings", {288, 760}, [] { return settingsList(); }});
    list.push_back({"spectrum-settings-curve-no-peaks", {288, 760}, [] {
                        return settingsList([](SpectrumSettings& s) {
                            s.style = SpectrumStyle::area;
                            s.showPeaks = false;
                        });
                    }});
    return list;
}

const Snapshots::Registration registration{all()};

} // namespace
} // namespace vessik
