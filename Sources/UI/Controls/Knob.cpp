#include "UI/Controls/Knob.hpp"

#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Foundation/HitRouting.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shadow.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/Typography.hpp"

#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace vessik {
namespace {

constexpr double kStep = 0.02;
constexpr double kCoarsePoints = 160; // points of drag per full range
constexpr double kFinePoints = 600;   // the same while Shift is held
constexpr double kInactiveOpacity = 0.45;
constexpr double kArcWidth = 2;
constexpr double kArcInset = 4;
constexpr double kArcGlowRadius = 3;
constexpr double kDiscShadowMargin = Shadow::reach(2, 1);
constexpr float kActiveThreshold = 0.001f;
// A face is drawn for each of this many steps of the range: a tenth of a degree apart.
constexpr int kFaceSteps = 3000;

using ControlGeometry::unit;

double radians(double degrees) {
    return degrees * std::numbers::pi / 180;
}

// A clockwise angle from straight up as Qt counts it: counter-clockwise from three o'clock.
double qtAngle(double clockwiseFromTop) {
    return 90 - clockwiseFromTop;
}

// The disc does not turn (only its pointer does), so it is drawn once per size, its shadow
// included.
void drawDisc(QPainter& painter, const QRectF& disc) {
    PaintCache::draw(
        painter, "knob-disc", disc,
        [](QPainter& p, const QRectF& r) {
            Shadow::draw(p, {r, r.width() / 2}, QColor(0, 0, 0, 153), 2, {0, 1});
            QLinearGradient gradient(r.topLeft(), r.bottomLeft());
            gradient.setColorAt(0, white(0.3));
            gradient.setColorAt(1, white(0.11));
            QPainterPath circle;
            circle.addEllipse(r);
            p.fillPath(circle, gradient);
            Shapes::capsuleInnerBorder(p, r, QColor(0, 0, 0, 191)); // black at 0.75
            Shapes::capsuleInnerBorder(p, r.adjusted(1, 1, -1, -1), white(1, 0.16));
        },
        kDiscShadowMargin);
}

QPainterPath arc(const QRectF& circle, double fromDegrees, double lengthDegrees) {
    QPainterPath path;
    path.arcMoveTo(circle, qtAngle(fromDegrees));
    path.arcTo(circle, qtAngle(fromDegrees), -lengthDegrees);
    return path;
}

// The glow of an arc stroke, as the glows of round dots along it, as wide as the stroke and
// spaced so that they hold as much paint per point of length as the stroke does. The blur is
// wider than their spacing, so the sum reads as one smooth glow; every dot shares one cached
// mask and none needs turning into place, which keeps drawing a new face cheap.
void arcGlow(QPainter& painter, QPointF centre, double radius, double fromDegrees,
             double lengthDegrees, const QColor& color) {
    if (lengthDegrees <= 0) return;
    const double length = radians(lengthDegrees) * radius;
    const double spacing = std::numbers::pi * kArcWidth / 4; // a dot's area over the width
    const int gaps = std::max(1, static_cast<int>(std::lround(length / spacing)));
    const double r = kArcWidth / 2;
    for (int i = 0; i <= gaps; ++i) {
        const double a = radians(fromDegrees + lengthDegrees * i / gaps);
        const QPointF at(centre.x() + radius * std::sin(a), centre.y() - radius * std::cos(a));
        Shadow::draw(painter, {QRectF(at.x() - r, at.y() - r, 2 * r, 2 * r), r}, color,
                     kArcGlowRadius);
    }
}

TextStyle readoutStyle() {
    return {7, FontWeight::medium, FontDesign::rounded, 0, true};
}

TextStyle captionStyle() {
    return {7, FontWeight::semibold, FontDesign::rounded, 0.5};
}

double lineHeight(const TextStyle& style) {
    return std::ceil(Typography::lineHeight(style));
}

} // namespace

namespace KnobGeometry {

double angle(double value) {
    return Knob::sweep * (unit(value) - 0.5);
}

double dragValue(double start, double dy, bool fine) {
    return unit(start - dy / (fine ? kFinePoints : kCoarsePoints));
}

long long accessibilityPercent(double value) {
    return static_cast<long long>(unit(value) * 100);
}

QString accessibilityValue(double value) {
    return QStringLiteral("%1 percent").arg(accessibilityPercent(value));
}

} // namespace KnobGeometry

Knob::Knob(Binding<double> value, double diameter, std::optional<double> resetValue,
           std::function<bool()> isActive, std::optional<QColor> tint, QWidget* parent)
    : QWidget(nullptr), value_(std::move(value)), diameter_(diameter), resetValue_(resetValue),
      isActive_(std::move(isActive)), tint_(std::move(tint)) {
    Accessibility::install();
    KeyboardFocus::installAdjustable(
        this, [this] { return FocusShape::circle(disc()); },
        [this](KeyboardFocus::Adjustment a) { keyAdjust(a); });
    HitRouting::install(this, [this](QPointF p) { return hits(p); });
    announceValueChange();
    Accessibility::adopt(this, parent);
}

bool Knob::isActive() const {
    return !isActive_ || isActive_();
}

double Knob::currentValue() const {
    return value_.get ? ControlGeometry::unit(value_.get()) : 0.0;
}

QSize Knob::sizeHint() const {
    const int side = static_cast<int>(std::ceil(diameter_)) + 2 * ControlGeometry::kOverhang;
    return {side, side};
}

QRectF Knob::disc() const {
    const QPointF centre = ControlGeometry::contentRect(this).center();
    return {centre - QPointF(diameter_ / 2, diameter_ / 2), QSizeF(diameter_, diameter_)};
}

bool Knob::hits(QPointF point) const {
    const QPointF d = point - ControlGeometry::contentRect(this).center();
    return std::hypot(d.x(), d.y()) <= diameter_ / 2;
}

void Knob::write(double value) {
    if (!value_.set) return;
    value_.set(ControlGeometry::unit(value));
    announceValueChange();
    update();
    Q_EMIT edited();
}

QString Knob::accessibleLabel() const {
    return accessibleName();
}

QString Knob::accessibleValueText() const {
    return KnobGeometry::accessibilityValue(currentValue());
}

std::optional<AccessibleControl::Range> Knob::accessibleRange() const {
    if (accessibilityHidden_) return std::nullopt;
    return Range{static_cast<double>(KnobGeometry::accessibilityPercent(currentValue())), 0, 100,
                 step() * 100};
}

void Knob::accessibilityIncrement() {
    if (!accessibilityHidden_) write(adjusted({1}));
}

void Knob::accessibilityDecrement() {
    if (!accessibilityHidden_) write(adjusted({-1}));
}

void Knob::keyAdjust(KeyboardFocus::Adjustment a) {
    write(adjusted(a));
}

double Knob::step() const {
    return unit_ > 0 ? unit_ : kStep;
}

double Knob::adjusted(KeyboardFocus::Adjustment a) const {
    // The fields are 32-bit floats: what they read back lies within a hair of the grid. A step
    // lands a hair above its grid value, for a binding that truncates (the analyser's band
    // count) reads some grid values, in 32-bit floats, as just below them.
    return a.applyOnGrid(currentValue(), unit_, kStep, 0, 1, 1e-3, 1e-4);
}

void Knob::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !hits(event->position())) {
        event->ignore();
        return;
    }
    event->accept();
    if (dragStart_) return;
    pressY_ = event->position().y();
    dragStart_ = currentValue();
    write(*dragStart_);
}

void Knob::mouseMoveEvent(QMouseEvent* event) {
    if (!dragStart_) {
        event->ignore();
        return;
    }
    event->accept();
    // Shift is read on every change and applies to the whole displacement since the press.
    const bool fine = event->modifiers().testFlag(Qt::ShiftModifier);
    write(KnobGeometry::dragValue(*dragStart_, event->position().y() - pressY_, fine));
}

void Knob::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragStart_) {
        event->ignore();
        return;
    }
    event->accept();
    dragStart_.reset();
}

void Knob::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !hits(event->position())) {
        event->ignore();
        return;
    }
    event->accept();
    dragStart_.reset();
    if (resetValue_) write(*resetValue_);
}

void Knob::paintFace(QPainter& painter, QPointF centre, bool active, double value) const {
    const double d = diameter_;
    const QRectF square(centre.x() - d / 2, centre.y() - d / 2, d, d);
    const double angle = KnobGeometry::angle(value);

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QRectF disc = square;
    if (tint_) {
        disc = square.adjusted(kArcInset, kArcInset, -kArcInset, -kArcInset);
        QPen pen(QColor(0, 0, 0, 115), kArcWidth); // black at 0.45
        pen.setCapStyle(Qt::RoundCap);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen);
        painter.drawPath(arc(square, -sweep / 2, sweep));
        const double length = sweep * ControlGeometry::unit(value);
        if (length > 0) {
            if (active)
                arcGlow(painter, centre, d / 2, -sweep / 2, length, withOpacity(*tint_, 0.5));
            pen.setColor(active ? *tint_ : withOpacity(*tint_, 0.35));
            painter.setPen(pen);
            painter.drawPath(arc(square, -sweep / 2, length));
        }
    }

    if (disc.width() > 0) drawDisc(painter, disc);

    const double length = (tint_ ? 0.26 : 0.34) * d;
    const double offset = (tint_ ? 0.2 : 0.24) * d;
    painter.save();
    painter.translate(centre);
    painter.rotate(angle);
    painter.fillPath(Shapes::capsule(QRectF(-kArcWidth / 2, -offset - length / 2, 2, length)),
                     white(active ? 0.93 : 0.42));
    painter.restore();
}

void Knob::paintEvent(QPaintEvent*) {
    announceValueChange(); // the binding may have changed elsewhere
    // The face is drawn once per look and value and then only blitted: its translucent arcs
    // and glow cost far more to draw than a repaint may take.
    QPainter painter(this);
    const bool active = isActive();
    const int step =
        static_cast<int>(std::lround(ControlGeometry::unit(currentValue()) * kFaceSteps));
    const QByteArray key = "knob:" + QByteArray::number(tint_ ? tint_->rgba() : 0) + ':' +
                           QByteArray::number(tint_.has_value()) + ':' +
                           QByteArray::number(active) + ':' + QByteArray::number(step);
    const double m = ControlGeometry::kOverhang;
    const QPointF centre = ControlGeometry::contentRect(this).center();
    const QRectF square(centre - QPointF(diameter_ / 2, diameter_ / 2),
                        QSizeF(diameter_, diameter_));
    PaintCache::draw(
        painter, key, square,
        [&](QPainter& p, const QRectF& r) {
            const double value = static_cast<double>(step) / kFaceSteps;
            if (active) {
                paintFace(p, r.center(), true, value);
                return;
            }
            // The inactive knob fades as one picture: its layers do not show through each other.
            const double ratio = PaintCache::pixelRatio(p);
            const QRectF area = r.adjusted(-m, -m, m, m);
            QImage face((area.size() * ratio).toSize() + QSize(1, 1),
                        QImage::Format_ARGB32_Premultiplied);
            face.setDevicePixelRatio(ratio);
            face.fill(Qt::transparent);
            {
                QPainter f(&face);
                f.setRenderHint(QPainter::Antialiasing);
                paintFace(f, r.center() - area.topLeft(), false, value);
            }
            p.setOpacity(kInactiveOpacity);
            p.drawImage(area.topLeft(), face);
        },
        m);
}

StripKnob::StripKnob(QString label, Binding<float> value, QColor tint, double diameter,
                     double resetValue, QWidget* parent)
    : QWidget(nullptr), label_(std::move(label)), value_(std::move(value)), tint_(std::move(tint)),
      diameter_(diameter) {
    Accessibility::install();
    // The strip knob is the element clients know, so it takes the focus and the keys for its knob.
    KeyboardFocus::installAdjustable(
        this, [this] { return FocusShape::circle(knob_->disc().translated(knob_->pos())); },
        [this](KeyboardFocus::Adjustment a) { knob_->keyAdjust(a); });
    // Only its knob takes presses; one on its readout or caption goes wherever it lands.
    HitRouting::install(this, [](QPointF) { return false; });
    Binding<double> widened{[this] { return static_cast<double>(currentValue()); },
                            [this](const double& v) {
                                if (std::isnan(v) || !value_.set) return;
                                value_.set(static_cast<float>(unit(v)));
                            }};
    knob_ = new Knob(
        std::move(widened), diameter, resetValue,
        [this] { return currentValue() > kActiveThreshold; }, tint_, this);
    knob_->accessibilityHidden_ = true;
    knob_->setFocusPolicy(Qt::NoFocus);
    connect(knob_, &Knob::edited, this, [this] {
        announceValueChange();
        update();
        Q_EMIT edited();
    });
    announceValueChange();
    Accessibility::adopt(this, parent);
}

float StripKnob::currentValue() const {
    return value_.get ? value_.get() : 0.0f;
}

Knob* StripKnob::knob() const {
    return knob_;
}

double StripKnob::contentHeight() const {
    return diameter_ + 1 + lineHeight(readoutStyle()) + 1 + lineHeight(captionStyle());
}

QString StripKnob::readout(float value) {
    const float v = unit(value);
    if (v <= kActiveThreshold) return QStringLiteral("off");
    return QString::number(std::lround(v * 100.0f));
}

QColor StripKnob::readoutColor(float value, const QColor& tint) {
    return unit(value) <= kActiveThreshold ? Theme::textTertiary() : tint;
}

QSize StripKnob::sizeHint() const {
    const int m = 2 * ControlGeometry::kOverhang;
    return {static_cast<int>(std::ceil(diameter_)) + 12 + m,
            static_cast<int>(std::ceil(contentHeight())) + m};
}

QString StripKnob::accessibleLabel() const {
    return label_;
}

namespace {
// Counted in 32-bit floats, as the level is stored.
long long stripPercent(float value) {
    return static_cast<long long>(unit(value) * 100.0f);
}
} // namespace

QString StripKnob::accessibleValueText() const {
    return QStringLiteral("%1 percent").arg(stripPercent(currentValue()));
}

std::optional<AccessibleControl::Range> StripKnob::accessibleRange() const {
    // It offers no adjustment; the step is the whole percent its value counts in.
    return Range{static_cast<double>(stripPercent(currentValue())), 0, 100, 1};
}

void StripKnob::resizeEvent(QResizeEvent*) {
    const QRectF content = ControlGeometry::contentRect(this);
    const int side = static_cast<int>(std::lround(diameter_));
    const int x = static_cast<int>(std::lround(content.center().x() - diameter_ / 2));
    ControlGeometry::place(knob_, QRect(x, static_cast<int>(content.top()), side, side));
}

void StripKnob::paintEvent(QPaintEvent*) {
    announceValueChange(); // the binding may have changed elsewhere
    QPainter painter(this);
    const QRectF content = ControlGeometry::contentRect(this);
    const float value = currentValue();
    const double readoutTop = content.top() + diameter_ + 1;
    const double readoutHeight = lineHeight(readoutStyle());
    Typography::draw(painter, QRectF(content.left(), readoutTop, content.width(), readoutHeight),
                     Qt::AlignCenter, readout(value), readoutStyle(), readoutColor(value, tint_));
    const double captionTop = readoutTop + readoutHeight + 1;
    Typography::draw(
        painter, QRectF(content.left(), captionTop, content.width(), lineHeight(captionStyle())),
        Qt::AlignCenter, label_, captionStyle(), Theme::textTertiary());
}

} // namespace vessik
