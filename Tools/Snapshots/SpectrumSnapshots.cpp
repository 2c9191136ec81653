// Snapshots of the spectrum display, fed by the main analyser of a live model: the built-in
// world plays its demo programme into the mixer and the analyser hears the routed mix.

#include "Snapshots/LiveModel.hpp"
#include "Snapshots/SnapshotRegistry.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Spectrum/SpectrumCanvas.hpp"
#include "UI/Spectrum/SpectrumSettingsView.hpp"
#include "UI/Spectrum/SpectrumView.hpp"
#include "UI/Window/WindowLayout.hpp"

#include <QImage>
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

// The settings popover, a window of its own, drawn into the picture where it opened.
class PopoverPicture : public QWidget {
public:
    PopoverPicture(QWidget* popover, QWidget* parent) : QWidget(parent), popover_(popover) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Drawn apart at the picture's scale: a window renders nothing into a painter that is
        // already drawing another window.
        const double ratio = PaintCache::pixelRatio(painter);
        QImage image(popover_->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        popover_->render(&image);
        painter.drawImage(QPointF(0, 0), image);
    }

private:
    QWidget* popover_;
};

// The panel at the column's width with the room its shadow needs; with the popover opened by
// a click on the settings button, the picture grows to hold it whole, as the desktop shows it
// below the button and past the main window's edge.
std::unique_ptr<QWidget> panel(const std::function<void(SpectrumSettings&)>& edit = {},
                               bool withPopover = false) {
    auto view = listening(edit);
    // Shown before the panel is placed, so its layout follows at once.
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    auto* p = new SpectrumView(view->model(), view.get());
    const int m = SpectrumView::kShadowMargin;
    p->setGeometry(0, 0, static_cast<int>(WindowLayout::kColumnWidth) + 2 * m,
                   static_cast<int>(std::ceil(p->contentHeight())) + 2 * m);
    p->show();
    QSize size = p->size();
    if (withPopover) {
        p->settingsButton()->click();
        if (SpectrumSettingsPopover* popover = p->popover()) {
            const QRect button(p->settingsButton()->mapTo(view.get(), QPoint()), p->settingsButton()->size());
            const QRect at(SpectrumSettingsPopover::origin(button), popover->size());
            auto* picture = new PopoverPicture(popover, view.get());
            picture->setGeometry(at);
            picture->show();
            size = size.expandedTo(QSize(at.right() + 1 + m, at.bottom() + 1 + m));
        }
    }
    view->resize(size);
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
    list.push_back({"spectrum-panel", {}, [] { return panel(); }});
    list.push_back({"spectrum-panel-folded", {},
                    [] { return panel([](SpectrumSettings& s) { s.isCollapsed = true; }); }});
    list.push_back({"spectrum-panel-popover", {}, [] { return panel({}, true); }});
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
