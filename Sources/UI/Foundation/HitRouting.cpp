/*
 * Passes mouse and tooltip events that land on a widget's rectangle, but not on what it shows, to
 * the widget that does show something there. Each installed widget gets a Router that filters its
 * events and asks a predicate about the point. On a miss, target() searches the window for the
 * topmost routed widget that claims the point, and a copy of the event goes there. A press fixes
 * the route, and the moves and releases after it follow that route until no button is down.
 */
#include "UI/Foundation/HitRouting.hpp"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QToolTip>
#include <QWidget>

namespace vessik::HitRouting {
namespace {

class Router final : public QObject {
public:
    // The widget owns its router as a child, so both go together.
    Router(QWidget* widget, std::function<bool(QPointF)> hits)
        : QObject(widget), widget_(widget), hits_(std::move(hits)) {
        widget->installEventFilter(this);
    }

    // An empty predicate claims no point.
    bool hits(QPointF local) const { return hits_ && hits_(local); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A copy being delivered may pass through other filtered widgets, such as the target or
        // its parents; the shared flag stops them from routing it again.
        if (watched != widget_ || forwarding_) return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return startRoute(static_cast<QMouseEvent*>(event));
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease: {
            // Without a route the press stayed with this widget, and so does the rest of the drag.
            if (!route_) return false;
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Copied before the route is cleared, so the last release still arrives. On a release,
            // buttons() holds those still down: letting go of the right button with the left held
            // keeps the route.
            QPointer<QWidget> to = route_;
            if (event->type() == QEvent::MouseButtonRelease && mouse->buttons() == Qt::NoButton)
                route_.clear();
            forward(to, mouse);
            return true;
        }
        case QEvent::ToolTip:
            return routeToolTip(static_cast<QHelpEvent*>(event));
        default:
            return false;
        }
    }

private:
    bool startRoute(QMouseEvent* event) {
        route_.clear();
        if (hits(event->position())) return false;
        QWidget* window = widget_->window();
        QWidget* to = target(window, widget_->mapTo(window, event->position()));
        // With no other taker the event stays with this widget.
        if (!to || to == widget_) return false;
        route_ = to;
        // The press gave its focus to the widget it landed on; it belongs to the one it goes to.
        if (event->type() == QEvent::MouseButtonPress && (to->focusPolicy() & Qt::ClickFocus))
            to->setFocus(Qt::MouseFocusReason);
        forward(to, event);
        return true;
    }

    void forward(QWidget* to, QMouseEvent* event) {
        if (!to) return;
        const QPointF global = event->globalPosition();
        // The target expects its own coordinates, so the point is mapped again from the global
        // position.
        const QPointF local = to->mapFromGlobal(global);
        QMouseEvent copy(event->type(), local, event->scenePosition(), global, event->button(),
                         event->buttons(), event->modifiers(), event->pointingDevice());
        copy.setTimestamp(event->timestamp());
        forwarding_ = true;
        QCoreApplication::sendEvent(to, &copy);
        forwarding_ = false;
        // Qt uses this flag to decide whether a parent is offered the event, so the original takes
        // over the target's answer.
        event->setAccepted(copy.isAccepted());
    }

    bool routeToolTip(QHelpEvent* event) {
        if (hits(event->pos())) return false;
        QWidget* window = widget_->window();
        QWidget* to = target(window, widget_->mapTo(window, QPointF(event->pos())));
        if (to && to != widget_) {
            QHelpEvent copy(QEvent::ToolTip, to->mapFromGlobal(event->globalPos()),
                            event->globalPos());
            forwarding_ = true;
            QCoreApplication::sendEvent(to, &copy);
            forwarding_ = false;
        } else {
            // Over nothing the widget shows: no tooltip of its own either.
            QToolTip::hideText();
        }
        return true;
    }

    QWidget* widget_;
    std::function<bool(QPointF)> hits_;
    // Turns null if the target is destroyed during a drag; the remaining events are then
    // swallowed.
    QPointer<QWidget> route_;
    static inline bool forwarding_ = false;
};

Router* routerOf(const QWidget* widget) {
    // Routers have no meta-object of their own, so they are told apart by their type.
    for (QObject* child : widget->children())
        if (auto* router = dynamic_cast<Router*>(child)) return router;
    return nullptr;
}

// Depth first in stacking order, so the last widget found is the one drawn on top.
void search(QWidget* widget, QWidget* window, QPointF windowPoint, QWidget*& found) {
    for (QObject* child : widget->children()) {
        if (!child->isWidgetType()) continue;
        auto* w = static_cast<QWidget*>(child);
        // Skipping a hidden or disabled widget skips everything inside it too.
        if (w->isWindow() || !w->isVisible() || !w->isEnabled()) continue;
        // No rectangle is tested, so the predicate must also answer correctly for points outside
        // its widget.
        if (Router* r = routerOf(w); r && r->hits(w->mapFrom(window, windowPoint))) found = w;
        search(w, window, windowPoint, found);
    }
}

} // namespace

void install(QWidget* widget, std::function<bool(QPointF)> hits) {
    // Two routers on one widget would both filter its events, while routerOf() finds only the
    // first, so the old one goes.
    if (Router* existing = routerOf(widget)) delete existing;
    new Router(widget, std::move(hits));
}

// Null when nothing claims the point. Only widgets inside the window are tried, not the window
// itself.
QWidget* target(QWidget* window, QPointF windowPoint) {
    QWidget* found = nullptr;
    if (window) search(window, window, windowPoint, found);
    return found;
}

} // namespace vessik::HitRouting
