#pragma once

// Pieces the RV4 panel's main row and its programmer share: a plain button whose look the
// owner draws, the LEDs, the engraved text styles and the binding of a knob to an item.

#include "App/Binding.hpp"
#include "Audio/FXDeviceSettings.hpp"
#include "UI/Foundation/SwitchButton.hpp"
#include "UI/Foundation/Typography.hpp"
#include "UI/Rack/FXPages.hpp"

#include <functional>

class QPainter;

namespace vessik {

class Knob;

// A plain button (no bezel). It draws `look` in its content rectangle, with room around it for
// glows, and takes presses only inside that rectangle. The text is its accessible name; one
// that shows a state is a switch (setSwitch).
class RackButton : public SwitchButton {
    Q_OBJECT

public:
    using Look = std::function<void(QPainter&, const QRectF& content)>;
    RackButton(const QString& text, Look look, QWidget* parent);
    // What the look depends on, as a key: with one, each look is drawn once and kept.
    void setLookKey(std::function<QByteArray()> key) { lookKey_ = std::move(key); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    Look look_;
    std::function<QByteArray()> lookKey_;
};

namespace RV4Drawing {

// The rack's rounded engraved label faces.
TextStyle engraved(double size, FontWeight weight = FontWeight::semibold);
TextStyle lcd(double size, FontWeight weight);

// A lit or dark LED of `diameter` centred at `centre`, glowing while lit.
void led(QPainter& painter, QPointF centre, double diameter, bool lit, double glowOpacity);

// A label with an LED before it (the power buttons and the page selector): the LED of 5 points,
// 4 points of space, the text.
double ledLabelWidth(const QString& text);
double ledLabelHeight();
void ledLabel(QPainter& painter, const QRectF& rect, const QString& text, bool lit);

// A vertical wash from `top` to `bottom` over `rect`.
void gradient(QPainter& painter, const QRectF& rect, const QColor& top, const QColor& bottom);

// Whole points: controls are widgets and sit on the pixel grid.
QRect pixels(const QRectF& rect);

} // namespace RV4Drawing

// A knob over one item: reads `normalized` of the device's reverb record, writes through
// `apply` and the whole record back. The item lives as long as the page lists do.
Knob* makeItemKnob(Binding<FXDeviceSettings> device, const FXParameterSpec& spec, double diameter,
                   const QString& objectName, QWidget* parent);

} // namespace vessik
