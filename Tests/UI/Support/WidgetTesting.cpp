/*
 * Starts the one QApplication the widget tests share and turns test calls into Qt events,
 * accessibility queries and images. Every mouse helper ends in send(), which delivers its event
 * directly and synchronously to the given widget: no hit test picks the target, and the event has
 * been handled when the helper returns. The accessibility helpers all start from accessible(). The
 * environment has to be set up before a test makes its first widget.
 */
#include "UI/Support/WidgetTesting.hpp"

#include "UI/Foundation/Animations.hpp"
#include "UI/Controls/ControlGeometry.hpp"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <gtest/gtest.h>

namespace vessik::testing {
namespace {

class WidgetEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Qt reads the variable while QApplication is constructed, so it has to be set first; a
        // value from outside wins.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps a reference to argc and uses argv for its whole life, so these
        // outlive SetUp().
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        Animations::setEnabled(false);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

// Registered during static initialisation, before main() runs the tests; GoogleTest takes
// ownership of the object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new WidgetEnvironment);

void send(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
          Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    const QPointF local(at);
    const QPointF global(widget->mapToGlobal(at));
    QMouseEvent event(type, local, local, global, button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

} // namespace

QPoint contentPoint(const QWidget* control, QPointF inContent) {
    const QRectF content = ControlGeometry::contentRect(control);
    return (content.topLeft() + inContent).toPoint();
}

void press(QWidget* widget, QPoint at, Qt::KeyboardModifiers modifiers) {
    send(widget, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
}

void moveTo(QWidget* widget, QPoint at, Qt::KeyboardModifiers modifiers) {
    // A move reports no button as its cause, while the left one stays among the held buttons,
    // which makes it a drag.
    send(widget, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, modifiers);
}

void release(QWidget* widget, QPoint at, Qt::KeyboardModifiers modifiers) {
    send(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
}

void click(QWidget* widget) {
    press(widget, widget->rect().center());
    release(widget, widget->rect().center());
}

void doubleClick(QWidget* widget, QPoint at) {
    send(widget, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    release(widget, at);
}

void drag(QWidget* widget, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers) {
    press(widget, from, modifiers);
    moveTo(widget, to, modifiers);
    release(widget, to, modifiers);
}

QAccessibleInterface* accessible(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

QString accessibleName(QWidget* widget) {
    auto* iface = accessible(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

QString accessibleValue(QWidget* widget) {
    auto* iface = accessible(widget);
    return iface ? iface->text(QAccessible::Value) : QString();
}

void accessibleAction(QWidget* widget, const QString& action) {
    auto* iface = accessible(widget);
    ASSERT_NE(iface, nullptr);
    auto* actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr);
    actions->doAction(action);
}

QImage render(QWidget* widget, int scale) {
    // At scale 2 a 100 by 40 widget gets 200 by 80 pixels, and the pixel ratio keeps painting in
    // widget units.
    QImage image(widget->size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace vessik::testing
