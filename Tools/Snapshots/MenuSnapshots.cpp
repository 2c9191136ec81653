// Snapshots of the top bar's two device menus, open below their buttons as the desktop shows
// them, on the live model with system audio routed into the mixer.

#include "Snapshots/LiveModel.hpp"
#include "Snapshots/SnapshotRegistry.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Window/TopBar.hpp"

#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>

namespace vessik {
namespace {

constexpr int kBarWidth = 774;
constexpr int kMargin = 14;

// An open menu, a window of its own, drawn into the picture where it opened.
class MenuPicture : public QWidget {
public:
    MenuPicture(std::unique_ptr<QMenu> menu, QWidget* parent)
        : QWidget(parent), menu_(std::move(menu)) {
        menu_->setAttribute(Qt::WA_DontShowOnScreen);
        menu_->ensurePolished();
        menu_->adjustSize();
        menu_->show();
        resize(menu_->size());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Drawn apart at the picture's scale: a window renders nothing into a painter that is
        // already drawing another window.
        const double ratio = PaintCache::pixelRatio(painter);
        QImage image(menu_->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        menu_->render(&image);
        painter.drawImage(QPointF(0, 0), image);
    }

private:
    std::unique_ptr<QMenu> menu_;
};

// The top bar with the menu of one of its device buttons open below it.
std::unique_ptr<QWidget> openMenu(bool interfaceMenu) {
    auto view = std::make_unique<Snapshots::LiveView>();
    view->live().routeSystemAudio();
    view->live().run(0.5);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    auto* bar = new SourceBar(view->model(), {}, view.get());
    bar->setGeometry(kMargin, kMargin, kBarWidth, bar->sizeHint().height());
    bar->show();
    QCoreApplication::processEvents();
    DeviceMenuButton* button = interfaceMenu ? bar->devicePicker() : bar->systemOutputPicker();
    auto* picture = new MenuPicture(button->makeMenu(), view.get());
    // Where the button opens it: its left edge, 2 points below it.
    const QPoint at = button->mapTo(view.get(), QPoint(0, button->height() + 2));
    picture->move(at);
    picture->show();
    view->resize(std::max(kMargin + kBarWidth, at.x() + picture->width()) + kMargin,
                 at.y() + picture->height() + kMargin);
    return view;
}

const Snapshots::Registration registration{{
    {"menu-interface", {}, [] { return openMenu(true); }},
    {"menu-system-output", {}, [] { return openMenu(false); }},
}};

} // namespace
} // namespace vessik
