#include "UI/Foundation/KeyboardFocus.hpp"

#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace vessik {

QPainterPath FocusShape::path(double grow) const {
    const QRectF r = rect.adjusted(-grow, -grow, grow, grow);
    switch (kind) {
    case Kind::circle: {
        QPainterPath p;
        p.addEllipse(r);
        return p;
    }
    case Kind::capsule:
        return Shapes::capsule(r);
    case Kind::roundedRect:
        break;
    }
    return Shapes::roundedRect(r, radius > 0 ? radius + grow : 0);
}

namespace KeyboardFocus {
namespace {

// The ring: a 2-point line of the accent, a point clear of the control's outline, with a
// dark rim outside it so it reads on the light rack panels as on the dark window.
constexpr double kGap = 1;
constexpr double kWidth = 2;
constexpr double kRim = 0.5;

// The ring is drawn by one frame per window, laid over the control rather than by the
// control itself, so no control paints differently, or at any cost, while it has no ring. A
// focus frame is no element of its own for accessibility clients.
class Ring final : public QFocusFrame {
public:
    explicit Ring(QWidget* window) : QFocusFrame(window) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    void place(QWidget* control, const FocusShape& shape) {
        QWidget* window = parentWidget();
        const QPoint origin = control->mapTo(window, QPoint(0, 0));
        path_ = shape.path(kGap + kWidth / 2).translated(origin);
        const double reach = kWidth / 2 + kRim + 1;
        QRect bounds = path_.boundingRect().adjusted(-reach, -reach, reach, reach).toAlignedRect();
        // Nothing of the ring shows where the control's own ancestors clip it (a scroll area).
        for (QWidget* w = control->parentWidget(); w && w != window; w = w->parentWidget())
            bounds &= QRect(w->mapTo(window, QPoint(0, 0)), w->size());
        bounds &= window->rect();
        if (bounds.isEmpty()) {
            hide();
            return;
        }
        path_.translate(-bounds.topLeft());
        setGeometry(bounds);
        raise();
        show();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0, 0, 0, 140), kWidth + 2 * kRim)); // black at 0.55
        p.drawPath(path_);
        p.setPen(QPen(Theme::accent(), kWidth));
        p.drawPath(path_);
    }

private:
    QPainterPath path_;
};

class Keys;

// Which control shows the ring, and the ring of each window.
class Tracker final : public QObject {
public:
    static Tracker& instance() {
        static QPointer<Tracker> tracker;
        if (!tracker) tracker = new Tracker(qApp);
        return *tracker;
    }

    QWidget* owner() const { return owner_; }
    // Whether a pointer press or release is being handled: focus that moves on meanwhile, from
    // a control that a click removed, is no keyboard focus.
    bool pointerLast = false;
    void pointed() {
        pointerLast = true;
        if (!resetPending_) {
            resetPending_ = true;
            QTimer::singleShot(0, this, [this] {
                resetPending_ = false;
                pointerLast = false;
            });
        }
    }

    void setOwner(QWidget* control, Keys* keys);
    void follow();
    void listen(QObject* context, std::function<void(QWidget*)> changed) {
        listeners_.push_back({context, std::move(changed)});
    }
    void forget(QObject* context) {
        std::erase_if(listeners_,
                      [context](const Listener& l) { return !l.context || l.context == context; });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
        case QEvent::ZOrderChange:
            follow();
            break;
        default:
            break;
        }
        return false;
    }

private:
    using QObject::QObject;

    void watch(bool on) {
        for (QWidget* w = owner_; w; w = w->parentWidget()) {
            if (on)
                w->installEventFilter(this);
            else
                w->removeEventFilter(this);
            if (w->isWindow()) break;
        }
    }

    struct Listener {
        QPointer<QObject> context;
        std::function<void(QWidget*)> changed;
    };

    bool resetPending_ = false;
    QPointer<QWidget> owner_;
    QPointer<Keys> keys_;
    QPointer<Ring> ring_;
    std::vector<Listener> listeners_;
};

// The keys and focus of one control.
class Keys final : public QObject {
public:
    Keys(QWidget* control, std::function<FocusShape()> shape,
         std::function<void(Adjustment)> adjust)
        : QObject(control), control_(control), shape_(std::move(shape)),
          adjust_(std::move(adjust)) {
        control->setFocusPolicy(Qt::StrongFocus);
        control->installEventFilter(this);
    }

    FocusShape shape() const {
        return shape_ ? shape_() : FocusShape::roundedRect(QRectF(control_->rect()), 0);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != control_) return false;
        Tracker& tracker = Tracker::instance();
        switch (event->type()) {
        case QEvent::FocusIn: {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            bool shown = remembered_;
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                reason == Qt::ShortcutFocusReason)
                shown = !tracker.pointerLast;
            else if (reason == Qt::MouseFocusReason)
                shown = false;
            remembered_ = false;
            if (shown || tracker.owner() == control_)
                tracker.setOwner(shown ? control_ : nullptr, this);
            if (reason != Qt::MouseFocusReason) {
                ensureVisible();
                ensureVisibleWhenSettled();
            }
            break;
        }
        case QEvent::FocusOut: {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            const bool owned = tracker.owner() == control_;
            // A menu or the settings panel over it, or another window, takes the keys for a
            // while; the ring comes back with the focus.
            const QWidget* now = QApplication::focusWidget();
            const bool away = reason == Qt::PopupFocusReason ||
                              reason == Qt::ActiveWindowFocusReason ||
                              (now && now->window() != control_->window());
            // Qt may tell a control twice that a popup took its focus; the first time counts.
            if (owned)
                remembered_ = away;
            else if (!away)
                remembered_ = false;
            if (owned) tracker.setOwner(nullptr, nullptr);
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
            tracker.pointed();
            remembered_ = false;
            if (tracker.owner() == control_) tracker.setOwner(nullptr, nullptr);
            break;
        case QEvent::KeyPress:
            tracker.pointerLast = false;
            return keyPress(static_cast<QKeyEvent*>(event));
        default:
            break;
        }
        return false;
    }

private:
    bool keyPress(QKeyEvent* event) {
        if (!control_->isEnabled()) return false;
        if (adjust_) {
            if (const auto a = adjustmentForKey(event->key(), event->modifiers())) {
                adjust_(*a);
                event->accept();
                return true;
            }
        }
        auto* button = qobject_cast<QAbstractButton*>(control_);
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (button && enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            event->accept();
            if (!event->isAutoRepeat()) button->click();
            return true;
        }
        return false;
    }

    // The focus may land while the layout still moves (a device just added, the rack and the
    // column growing after it): once the event loop has nothing left to do, the control comes
    // into view where it has come to lie.
    void ensureVisibleWhenSettled() {
        auto* dispatcher = QAbstractEventDispatcher::instance(thread());
        if (!dispatcher || settling_) return;
        settling_ = true;
        connect(
            dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
            [this] {
                settling_ = false;
                // Still where the window's keys go, whether or not the window is active now.
                if (control_->window()->focusWidget() == control_) ensureVisible();
            },
            Qt::SingleShotConnection);
    }

    // A control scrolled out of view comes into it when the keyboard brings focus to it.
    void ensureVisible() {
        for (QWidget* w = control_->parentWidget(); w && !w->isWindow(); w = w->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(w))
                if (area->widget() && area->widget()->isAncestorOf(control_))
                    area->ensureWidgetVisible(control_, 0, 0);
    }

    QWidget* control_;
    std::function<FocusShape()> shape_;
    std::function<void(Adjustment)> adjust_;
    bool remembered_ = false; // it showed the ring when a popup or another window took focus
    bool settling_ = false;   // it waits for the layout to settle to come into view
};

void Tracker::setOwner(QWidget* control, Keys* keys) {
    if (control == owner_ && keys == keys_) {
        follow();
        return;
    }
    watch(false);
    owner_ = control;
    keys_ = keys;
    watch(true);
    follow();
    std::erase_if(listeners_, [](const Listener& l) { return !l.context; });
    const auto listeners = listeners_;
    for (const Listener& l : listeners)
        if (l.context) l.changed(owner_);
}

void Tracker::follow() {
    QWidget* window = owner_ ? owner_->window() : nullptr;
    if (ring_ && ring_->parentWidget() != window) ring_->hide();
    if (!owner_ || !keys_ || !owner_->isVisible()) {
        if (ring_) ring_->hide();
        return;
    }
    Ring* ring = window->findChild<Ring*>(QString(), Qt::FindDirectChildrenOnly);
    if (!ring) ring = new Ring(window);
    ring_ = ring;
    ring->place(owner_, keys_->shape());
}

// Rows of siblings: each joins the row of the one before while each one's middle lies within
// the other's height.
bool sameRow(const QRect& a, const QRect& b) {
    auto within = [](int y, const QRect& r) { return y >= r.top() && y <= r.bottom(); };
    return within(a.center().y(), b) && within(b.center().y(), a);
}

constexpr char kByLayout[] = "vessikReadByLayout";

void collect(QWidget* parent, std::vector<QWidget*>& out) {
    struct Item {
        QRect geometry;
        std::vector<QWidget*> controls;
    };
    std::vector<Item> items;
    for (QObject* o : parent->children()) {
        if (!o->isWidgetType()) continue;
        auto* w = static_cast<QWidget*>(o);
        if (w->isWindow()) continue;
        Item item{w->geometry(), {}};
        if (w->focusPolicy() & Qt::TabFocus) item.controls.push_back(w);
        collect(w, item.controls);
        if (!item.controls.empty()) items.push_back(std::move(item));
    }
    if (!parent->property(kByLayout).toBool()) {
        for (const Item& item : items)
            out.insert(out.end(), item.controls.begin(), item.controls.end());
        return;
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.geometry.center().y() < b.geometry.center().y();
    });
    for (std::size_t first = 0; first < items.size();) {
        std::size_t end = first + 1;
        while (end < items.size() && sameRow(items[first].geometry, items[end].geometry))
            ++end;
        std::stable_sort(
            items.begin() + static_cast<std::ptrdiff_t>(first),
            items.begin() + static_cast<std::ptrdiff_t>(end),
            [](const Item& a, const Item& b) { return a.geometry.left() < b.geometry.left(); });
        for (std::size_t i = first; i < end; ++i)
            out.insert(out.end(), items[i].controls.begin(), items[i].controls.end());
        first = end;
    }
}

} // namespace

double Adjustment::apply(double value, double step, double minimum, double maximum) const {
    double v = value;
    if (end == End::minimum)
        v = minimum;
    else if (end == End::maximum)
        v = maximum;
    else
        v = value + steps * step;
    if (!std::isfinite(v)) v = minimum;
    return std::clamp(v, minimum, maximum);
}

double Adjustment::applyOnGrid(double value, double unit, double fallback, double minimum, double maximum,
                               double slack, double above) const {
    if (!(unit > 0) || end != End::none || steps == 0)
        return apply(value, unit > 0 ? unit : fallback, minimum, maximum);
    const double at = (value - minimum) / unit;
    const double from = steps > 0 ? std::floor(at + slack) : std::ceil(at - slack);
    return std::clamp(minimum + (from + steps + above) * unit, minimum, maximum);
}

std::optional<Adjustment> adjustmentForKey(int key, Qt::KeyboardModifiers modifiers) {
    if ((modifiers & ~Qt::KeypadModifier) != Qt::NoModifier) return std::nullopt;
    using End = Adjustment::End;
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Right:
        return Adjustment{1, End::none};
    case Qt::Key_Down:
    case Qt::Key_Left:
        return Adjustment{-1, End::none};
    case Qt::Key_PageUp:
        return Adjustment{kPageSteps, End::none};
    case Qt::Key_PageDown:
        return Adjustment{-kPageSteps, End::none};
    case Qt::Key_Home:
        return Adjustment{0, End::minimum};
    case Qt::Key_End:
        return Adjustment{0, End::maximum};
    default:
        return std::nullopt;
    }
}

void install(QWidget* control, std::function<FocusShape()> shape) {
    new Keys(control, std::move(shape), {});
}

void install(QWidget* control, double cornerRadius) {
    install(control, [control, cornerRadius] {
        return FocusShape::roundedRect(QRectF(control->rect()), cornerRadius);
    });
}

void installAdjustable(QWidget* control, std::function<FocusShape()> shape,
                       std::function<void(Adjustment)> adjust) {
    new Keys(control, std::move(shape), std::move(adjust));
}

QWidget* ringOwner() {
    return Tracker::instance().owner();
}

bool ringWithin(const QWidget* container) {
    QWidget* owner = ringOwner();
    return owner && container && (owner == container || container->isAncestorOf(owner));
}

void onRingChange(QObject* context, std::function<void(QWidget*)> changed) {
    Tracker::instance().listen(context, std::move(changed));
}

void stopRingChanges(QObject* context) {
    Tracker::instance().forget(context);
}

std::vector<QWidget*> readingOrder(QWidget* root) {
    std::vector<QWidget*> out;
    if (root) collect(root, out);
    return out;
}

void readByLayout(QWidget* container) {
    container->setProperty(kByLayout, true);
}

void focusFirst(QWidget* root, bool ring) {
    const std::vector<QWidget*> order = readingOrder(root);
    if (!order.empty()) order.front()->setFocus(ring ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

void applyReadingOrder(QWidget* root) {
    const std::vector<QWidget*> order = readingOrder(root);
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

} // namespace KeyboardFocus
} // namespace vessik
