/*
 * Draws on/off chips and runs the button that shows one. The button keeps no state of its own:
 * each paint asks the owner's function, starts an animation if the answer has changed, and hands
 * the animated position to ToggleChipStyle::paint. That derives the colours with look() and draws
 * glow, body, border and label in that order. Chips at rest come from PaintCache, those in
 * transition are drawn directly, and pressed ones are first composed in an image of their own.
 */
#include "UI/Foundation/ToggleChip.hpp"

#include "UI/Foundation/Animations.hpp"
#include "UI/Foundation/HitRouting.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shadow.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"

#include <QImage>
#include <QPainter>
#include <algorithm>

namespace vessik {
namespace {

// The early returns hand back the end colours exactly, free of rounding. In between, the four
// channels move linearly: an opacity going from 0.07 to 0.9 stands at 0.485 halfway.
QColor mix(const QColor& from, const QColor& to, double amount) {
    if (amount <= 0) return from;
    if (amount >= 1) return to;
    auto lerp = [amount](float a, float b) { return a + (b - a) * static_cast<float>(amount); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

} // namespace

ToggleChipStyle::Look ToggleChipStyle::look(const QColor& tint, double lit) {
    const Look off{Theme::panelRaised(), Theme::hairline(), Theme::textSecondary(),
                   QColor(0, 0, 0, 0)};
    if (lit <= 0) return off; // nothing of the tint shows on an unlit chip
    const Look on{tint, withOpacity(tint, 0.9), Qt::white, withOpacity(tint, 0.4)};
    // The clear shadow fades in as the tint at no opacity, not as black.
    const QColor clearTint = withOpacity(tint, 0);
    // The glow starts from the transparent tint, so only its opacity moves: for an opaque tint at
    // `lit` 0.5 it is 0.2, half of the 0.4 it ends at.
    return {mix(off.fill, on.fill, lit), mix(off.border, on.border, lit),
            mix(off.text, on.text, lit), mix(clearTint, on.glow, lit)};
}

void ToggleChipStyle::paint(QPainter& painter, const QRectF& rect, bool pressed, double lit,
                            const std::function<void(QPainter&, const QColor&)>& label,
                            const QByteArray& labelKey) const {
    if (pressed) {
        // The pressed chip fades as one picture, glow and label included, not layer by layer.
        const double margin = Shadow::reach(kGlowRadius) + 1;
        // The layer takes in the glow around the chip, or the pressed chip would lose it at the
        // image's edge.
        const QRectF area = rect.adjusted(-margin, -margin, margin, margin);
        const double dpr = PaintCache::pixelRatio(painter);
        // The size is in device pixels and toSize() rounds to nearest, so the extra pixel keeps a
        // fraction from being cut: 40.4 becomes 40, then 41.
        QImage layer((area.size() * dpr).toSize() + QSize(1, 1),
                     QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        {
            QPainter p(&layer);
            // Moves the area's corner to the image's origin, so the chip and its label can draw in
            // the same coordinates as on the widget.
            p.translate(-area.topLeft());
            // Passing false for `pressed` ends the recursion after one step.
            paint(p, rect, false, lit, label, labelKey);
        }
        painter.save();
        // Multiplied, not set, so an opacity already on the painter still counts: 0.5 becomes
        // 0.375.
        painter.setOpacity(painter.opacity() * kPressedOpacity);
        painter.drawImage(area.topLeft(), layer);
        painter.restore();
        return;
    }
    const Look l = look(tint, std::clamp(lit, 0.0, 1.0));
    auto body = [l](QPainter& p, const QRectF& r) {
        Shadow::draw(p, {r, kCornerRadius}, l.glow, kGlowRadius);
        p.fillPath(Shapes::roundedRect(r, kCornerRadius), l.fill);
        Shapes::innerBorder(p, r, kCornerRadius, l.border);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Frames in between skip the cache, where every step of the animation would need a picture of
    // its own.
    if (lit <= 0 || lit >= 1) {
        // At rest a chip has one of two looks per tint; stroking its border and laying out its
        // label anew every repaint would cost more than the rest of the strip.
        QByteArray key = "chip:" + QByteArray::number(l.fill.rgba()) + ':' +
                         QByteArray::number(l.border.rgba()) + ':' +
                         QByteArray::number(l.glow.rgba());
        // A label without a key can't be told from another, so it stays out of the cached picture
        // and is drawn over it on each repaint.
        const bool withLabel = label && !labelKey.isEmpty();
        if (withLabel) key += ':' + labelKey + ':' + QByteArray::number(l.text.rgba());
        PaintCache::draw(
            painter, key, rect,
            [&](QPainter& p, const QRectF& r) {
                body(p, r);
                if (!withLabel) return;
                // The label's callback works from the chip's place on the widget, while the cache
                // may hand over a different `r`. With `rect` at x 10 and `r` at x 4, the painter
                // moves by -6.
                p.translate(r.topLeft() - rect.topLeft()); // the label draws where the chip is
                label(p, l.text);
            },
            Shadow::reach(kGlowRadius));
        if (!withLabel && label) label(painter, l.text);
    } else {
        body(painter, rect);
        if (label) label(painter, l.text);
    }
    painter.restore();
}

// The state function has to be in place before the animated value is made, because that value
// starts at the current state and so the first paint has nothing to animate. `this->isOn()` is
// needed since the parameter of the same name hides the method and has been moved from.
ToggleChip::ToggleChip(std::function<bool()> isOn, QColor tint, ChipLabel label, QWidget* parent)
    : SwitchButton(parent), tint_(std::move(tint)), label_(std::move(label)) {
    setSwitch(std::move(isOn));
    lit_ = new AnimatedValue(this, this->isOn() ? 1.0 : 0.0);
    setText(label_.text);
    // Whatever changes how the label looks must be in this key, or chips with different labels
    // would share one picture. A missing symbol is written as -1.
    labelKey_ = label_.text.toUtf8() + '|' + Typography::styleKey(label_.style) + ',' +
                QByteArray::number(label_.symbol ? static_cast<int>(*label_.symbol) : -1) + ',' +
                QByteArray::number(label_.symbolSize) + ',' +
                QByteArray::number(label_.symbolBold) + ',' + QByteArray::number(label_.spacing);
    KeyboardFocus::install(this, [this] {
        return FocusShape::roundedRect(ControlGeometry::contentRect(this), ToggleChipStyle::kCornerRadius);
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Uses the same test as the button's own presses, so both agree on where the chip is.
    HitRouting::install(this, [this](QPointF p) { return hitButton(p.toPoint()); });
}

void ToggleChip::setIsOn(std::function<bool()> isOn) {
    // The animated value is left alone here; the repaint that setSwitch asks for finds a changed
    // state and animates to it.
    setSwitch(std::move(isOn));
}

double ToggleChip::lit() const {
    return lit_->value();
}

double ToggleChip::chipHeight() const {
    return std::ceil(Typography::lineHeight(label_.style)) + 2 * label_.verticalPadding;
}

QSize ToggleChip::sizeHint() const {
    double w = Typography::width(label_.style, label_.text);
    if (label_.symbol) w += Icons::width(*label_.symbol, label_.symbolSize) + label_.spacing;
    const int m = 2 * ControlGeometry::kOverhang;
    return {static_cast<int>(std::ceil(w)) + 12 + m, static_cast<int>(chipHeight()) + m};
}

bool ToggleChip::hitButton(const QPoint& pos) const {
    // The overhang is room for the glow, and a press there misses the chip.
    return ControlGeometry::contentRect(this).contains(pos);
}

void ToggleChip::paintEvent(QPaintEvent*) {
    const bool on = isOn();
    const double target = on ? 1.0 : 0.0;
    // Comparing with the target, not the current value, keeps the repaints during an animation
    // from starting it again.
    if (lit_->target() != target)
        lit_->animate(target, ToggleChipStyle::kAnimationSeconds, Animations::easeOut());

    QPainter painter(this);
    const QRectF chip = ControlGeometry::contentRect(this);
    ToggleChipStyle{on, tint_}.paint(
        painter, chip, isDown(), lit_->value(),
        [&](QPainter& p, const QColor& color) {
            const double textWidth = Typography::width(label_.style, label_.text);
            double symbolWidth = 0;
            if (label_.symbol) symbolWidth = Icons::width(*label_.symbol, label_.symbolSize);
            const double total = textWidth + (label_.symbol ? symbolWidth + label_.spacing : 0);
            // Centres the label, but a label wider than the chip starts at the chip's left edge:
            // with a chip of 40 and a label of 50, x is the centre minus 20.
            double x = chip.center().x() - std::min(total, chip.width()) / 2;
            if (label_.symbol) {
                Icons::draw(p, *label_.symbol, QRectF(x, chip.top(), symbolWidth, chip.height()),
                            label_.symbolSize, color, label_.symbolBold);
                x += symbolWidth + label_.spacing;
            }
            // The text gets what width is left after the symbol, and Typography::draw cuts it with
            // an ellipsis if that is too little.
            Typography::draw(p, QRectF(x, chip.top(), chip.right() - x, chip.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, label_.text, label_.style, color);
        },
        labelKey_);
}

} // namespace vessik
