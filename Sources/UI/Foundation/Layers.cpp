#include "UI/Foundation/Layers.hpp"

#include <QChildEvent>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QVariant>
#include <QWidget>

namespace vessik::Layers {
namespace {

// Set on a widget whose opacity a layer took away, so it gets it back.
constexpr const char* kWantsOpaque = "vessik-wants-opaque";

// Keeps every widget of one layer, present and future, from being opaque.
class Guard final : public QObject {
public:
    static constexpr const char* kName = "vessik-layer-guard";

    explicit Guard(QWidget* root) : QObject(root) {
        setObjectName(QLatin1String(kName));
        adopt(root);
    }

    void release(QWidget* widget) {
        widget->removeEventFilter(this);
        if (widget->property(kWantsOpaque).toBool() && !insideTranslucentLayer(widget)) {
            widget->setProperty(kWantsOpaque, QVariant());
            widget->setAttribute(Qt::WA_OpaquePaintEvent, true);
        }
        for (QObject* child : widget->children())
            if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) release(w);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // A child is polished before it is first shown, when its constructor has run.
        if (event->type() == QEvent::ChildPolished)
            if (auto* w = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
                w && !w->isWindow())
                adopt(w);
        return false;
    }

private:
    void adopt(QWidget* widget) {
        widget->installEventFilter(this);
        if (widget->testAttribute(Qt::WA_OpaquePaintEvent)) {
            widget->setProperty(kWantsOpaque, true);
            widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
        }
        for (QObject* child : widget->children())
            if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) adopt(w);
    }
};

// Found by name: without a meta-object of its own, a cast would take any child for it.
Guard* guardOf(const QWidget* widget) {
    return static_cast<Guard*>(
        widget->findChild<QObject*>(QLatin1String(Guard::kName), Qt::FindDirectChildrenOnly));
}

} // namespace

void setOpacity(QWidget* widget, double opacity) {
    if (!widget) return;
    if (opacity >= 1) {
        if (!widget->graphicsEffect()) return;
        widget->setGraphicsEffect(nullptr);
        if (Guard* guard = guardOf(widget)) {
            guard->release(widget);
            delete guard;
        }
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect); // replaces (and deletes) any other
    }
    effect->setOpacity(opacity);
    if (!guardOf(widget)) new Guard(widget);
}

double opacity(const QWidget* widget) {
    const auto* effect = widget ? qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect()) : nullptr;
    return effect ? effect->opacity() : 1.0;
}

bool insideTranslucentLayer(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (const QGraphicsEffect* effect = w->graphicsEffect(); effect && effect->isEnabled()) return true;
    return false;
}

} // namespace vessik::Layers
