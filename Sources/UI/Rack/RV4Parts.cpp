/*
 * Supplies the pieces the RV4 panel's rows are built from: a button painted by its owner's
 * function, LED and label drawing, and knobs tied to the device record. RackButton either paints
 * its look directly or, once a look key is set, goes through the picture cache. The label helpers
 * share the same font and distances, so a rectangle measured with ledLabelWidth() and
 * ledLabelHeight() fits what ledLabel() draws in it.
 */
#include "UI/Rack/RV4Parts.hpp"

#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shadow.hpp"
#include "UI/Foundation/Theme.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace vessik {

RackButton::RackButton(const QString& text, Look look, QWidget* parent)
    : SwitchButton(parent), look_(std::move(look)) {
    setText(text);
    KeyboardFocus::install(this, [this] { return FocusShape::roundedRect(ControlGeometry::contentRect(this), 3); });
}

void RackButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!look_) return;
    const QRectF content = ControlGeometry::contentRect(this);
    if (lookKey_) {
        // The look paints at the content offset, not at the rectangle the cache passes in, so the
        // offset belongs in the key along with the text and the owner's state.
        const QByteArray key = "rack-button:" + text().toUtf8() + ':' + lookKey_() + ':' +
                               QByteArray::number(content.x()) + ',' + QByteArray::number(content.y());
        PaintCache::draw(painter, key, QRectF(rect()), [&](QPainter& p, const QRectF&) { look_(p, content); });
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    look_(painter, content);
}

bool RackButton::hitButton(const QPoint& pos) const {
    return ControlGeometry::contentRect(this).contains(pos);
}

namespace RV4Drawing {

TextStyle engraved(double size, FontWeight weight) {
    return {size, weight, FontDesign::rounded};
}

TextStyle lcd(double size, FontWeight weight) {
    return {size, weight, FontDesign::monospaced};
}

void led(QPainter& painter, QPointF centre, double diameter, bool lit, double glowOpacity) {
    const double r = diameter / 2;
    const QRectF circle(centre.x() - r, centre.y() - r, diameter, diameter);
    // The glow goes down first so that the disc covers its middle.
    if (lit) Shadow::draw(painter, {circle, r}, withOpacity(Rack::led(), glowOpacity), 3);
    QPainterPath path;
    path.addEllipse(circle);
    painter.fillPath(path, lit ? Rack::led() : Rack::ledOff());
}

double ledLabelWidth(const QString& text) {
    // A point of slack: the button sits on whole points and must not cut its label.
    return 5 + 4 + std::ceil(Typography::width(engraved(8), text)) + 1;
}

// The text can be lower than the LED, so the LED's 5 points are the least height.
double ledLabelHeight() {
    return std::max(5.0, Typography::lineHeight(engraved(8)));
}

void ledLabel(QPainter& painter, const QRectF& rect, const QString& text, bool lit) {
    led(painter, QPointF(rect.left() + 2.5, rect.center().y()), 5, lit, 0.8);
    Typography::draw(painter, rect.adjusted(9, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text,
                     engraved(8), Rack::engraved());
}

void gradient(QPainter& painter, const QRectF& rect, const QColor& top, const QColor& bottom) {
    QLinearGradient g(rect.topLeft(), rect.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    painter.fillRect(rect, g);
}

QRect pixels(const QRectF& rect) {
    const int left = static_cast<int>(std::lround(rect.left()));
    const int top = static_cast<int>(std::lround(rect.top()));
    return {left, top, static_cast<int>(std::lround(rect.right())) - left,
            static_cast<int>(std::lround(rect.bottom())) - top};
}

} // namespace RV4Drawing

Knob* makeItemKnob(Binding<FXDeviceSettings> device, const FXParameterSpec& spec, double diameter,
                   const QString& objectName, QWidget* parent) {
    // The lambdas below keep this address, so the spec must outlive the knob.
    const FXParameterSpec* item = &spec;
    Binding<double> value{[device, item] { return item->normalized(device.get().reverb); },
                          [device, item](const double& x) {
                              // Reads the record afresh, so fields changed elsewhere since the
                              // knob was made survive the whole-record write.
                              FXDeviceSettings d = device.get();
                              item->apply(d.reverb, x);
                              device.set(d);
                          }};
    auto* knob = new Knob(
        std::move(value), diameter, item->resetValue,
        [device, item] { return item->isActive(device.get().reverb); }, std::nullopt, parent);
    knob->setObjectName(objectName);
    knob->setAccessibleName(item->name);
    knob->setUnit(item->unit);
    return knob;
}

} // namespace vessik
