#include "UI/Controls/PanSlider.hpp"

#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Foundation/HitRouting.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shadow.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace vessik {
namespace {

constexpr double kEndInset = 5; // the knob's centre stays this far inside either end
constexpr double kKnobDiameter = 10;
constexpr double kTrackHeight = 4;
constexpr double kMarkHeight = 8;
constexpr float kSnap = 0.06f;
// A key moves the pan by the faders' and knobs' accessibility step, 0.02 of the range.
constexpr double kKeyStep = 0.04;

// Clamped to -1...1, with anything that is not a number at the centre.
float clampedPan(float pan) {
    if (std::isnan(pan)) return 0.0f;
    return std::clamp(pan, -1.0f, 1.0f);
}

// Half the travel of the knob; none at all on a slider too narrow for it.
double halfTravel(double width) {
    return std::max(0.0, width / 2 - kEndInset);
}

// The track does not move: it is drawn once per width and blitted.
void drawTrack(QPainter& painter, const QRectF& track) {
    PaintCache::draw(painter, "pan-track", track, [](QPainter& p, const QRectF& r) {
        p.fillPath(Shapes::capsule(r), Theme::well());
        Shapes::capsuleInnerBorder(p, r, QColor(0, 0, 0, 140)); // black at 0.55
    });
}

} // namespace

namespace PanGeometry {

double knobX(double width, double pan) {
    return width / 2 + halfTravel(width) * clampedPan(static_cast<float>(pan));
}

float panForPointer(double x, double width) {
    const double span = halfTravel(width);
    // Without room to travel the knob can only sit at the centre, and dividing by the span
    // would give a pan that is not a number.
    if (!(span > 0) || !std::isfinite(x)) return 0.0f;
    const float pan = static_cast<float>(std::clamp((x - width / 2) / span, -1.0, 1.0));
    return std::abs(pan) < kSnap ? 0.0f : pan;
}

QString description(float pan) {
    const float p = clampedPan(pan);
    if (p == 0.0f) return QStringLiteral("centre");
    const auto percent = static_cast<long long>(std::abs(p) * 100.0f);
    return QStringLiteral("%1 %2 percent")
        .arg(p < 0 ? QStringLiteral("left") : QStringLiteral("right"))
        .arg(percent);
}

long long percent(float pan) {
    const float p = clampedPan(pan);
    const auto whole = static_cast<long long>(std::abs(p) * 100.0f);
    return p < 0 ? -whole : whole;
}

} // namespace PanGeometry

PanSlider::PanSlider(Binding<float> pan, QWidget* parent) : QWidget(nullptr), pan_(std::move(pan)) {
    Accessibility::install();
    KeyboardFocus::installAdjustable(
        this, [this] { return FocusShape::capsule(ControlGeometry::contentRect(this)); },
        [this](KeyboardFocus::Adjustment a) { keyAdjust(a); });
    HitRouting::install(this, [this](QPointF p) { return ControlGeometry::contentRect(this).contains(p); });
    announceValueChange();
    Accessibility::adopt(this, parent);
}

float PanSlider::currentPan() const {
    return pan_.get ? clampedPan(pan_.get()) : 0.0f;
}

void PanSlider::write(float pan) {
    if (!pan_.set || !std::isfinite(pan)) return;
    pan_.set(clampedPan(pan));
    announceValueChange();
    update();
    Q_EMIT edited();
}

void PanSlider::keyAdjust(KeyboardFocus::Adjustment a) {
    double pan = a.apply(currentPan(), kKeyStep, -1, 1);
    // Steps summed in floats miss the centre by a rounding error; a key that lands there is centred.
    if (std::abs(pan) < kKeyStep / 2) pan = 0;
    write(static_cast<float>(pan));
}

void PanSlider::follow(QPointF point) {
    const QRectF content = ControlGeometry::contentRect(this);
    write(PanGeometry::panForPointer(point.x() - content.left(), content.width()));
}

QString PanSlider::accessibleLabel() const {
    return QStringLiteral("Pan");
}

QString PanSlider::accessibleValueText() const {
    return PanGeometry::description(pan_.get ? pan_.get() : 0.0f);
}

std::optional<AccessibleControl::Range> PanSlider::accessibleRange() const {
    // It offers no adjustment; the step is the whole percent its value counts in.
    const double percent = static_cast<double>(PanGeometry::percent(pan_.get ? pan_.get() : 0.0f));
    return Range{percent, -100, 100, 1};
}

void PanSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton ||
        !ControlGeometry::contentRect(this).contains(event->position())) {
        event->ignore();
        return;
    }
    event->accept();
    dragging_ = true;
    follow(event->position());
}

void PanSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        event->ignore();
        return;
    }
    event->accept();
    follow(event->position());
}

void PanSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) {
        event->ignore();
        return;
    }
    event->accept();
    dragging_ = false;
}

void PanSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton ||
        !ControlGeometry::contentRect(this).contains(event->position())) {
        event->ignore();
        return;
    }
    event->accept();
    dragging_ = false;
    write(0.0f);
}

void PanSlider::paintEvent(QPaintEvent*) {
    announceValueChange(); // the binding may have changed elsewhere
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF content = ControlGeometry::contentRect(this);
    painter.translate(content.topLeft());
    const double w = content.width(), h = content.height();
    const double centreX = w / 2, midY = h / 2;
    const double knobX = PanGeometry::knobX(w, currentPan());

    if (w > 0) drawTrack(painter, QRectF(0, midY - kTrackHeight / 2, w, kTrackHeight));

    const double fillWidth = std::abs(knobX - centreX);
    if (fillWidth > 0) {
        const QRectF fill(std::min(centreX, knobX), midY - kTrackHeight / 2, fillWidth,
                          kTrackHeight);
        painter.fillPath(Shapes::capsule(fill), withOpacity(Theme::accent(), 0.65));
    }

    painter.fillRect(QRectF(centreX - 0.5, midY - kMarkHeight / 2, 1, kMarkHeight),
                     withOpacity(Theme::textTertiary(), 0.7));

    const QRectF knob(knobX - kKnobDiameter / 2, midY - kKnobDiameter / 2, kKnobDiameter,
                      kKnobDiameter);
    Shadow::draw(painter, {knob, kKnobDiameter / 2}, QColor(0, 0, 0, 128), 2, {0, 1});
    QLinearGradient gradient(knob.topLeft(), knob.bottomLeft());
    gradient.setColorAt(0, white(0.85));
    gradient.setColorAt(1, white(0.62));
    QPainterPath circle;
    circle.addEllipse(knob);
    painter.fillPath(circle, gradient);
}

} // namespace vessik
