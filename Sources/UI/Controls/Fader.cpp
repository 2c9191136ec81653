/*
 * Draws a vertical fader and turns mouse, key and accessibility input into a position between 0
 * and 1. These edits all end in write(), which clamps, stores through the binding, announces,
 * repaints and emits edited(). The bound value is what counts; cap_ only supplies a drawn position
 * while the spring after a double click runs, and displayedPosition() picks between the two. A
 * drag lasts as long as dragStartPosition_ holds a value, from the press until endDrag().
 */
#include "UI/Controls/Fader.hpp"

#include "Audio/LevelMath.hpp"
#include "UI/Foundation/HitRouting.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/Animations.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shadow.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace vessik {
namespace {

constexpr double kStep = 0.02;
constexpr double kSpringResponse = 0.28;
constexpr double kSpringDamping = 0.8;
constexpr double kUnityMarkWidth = 11;
constexpr double kCapRadius = 4;
constexpr double kCapShadowRadius = 4;
constexpr double kLineGlowRadius = 3;

using ControlGeometry::unit;

// The margin around the cap that its shadow and the glow of its line may reach.
constexpr double kCapMargin = Shadow::reach(kCapShadowRadius, 2);

// The cap never changes its look, only its place: it is drawn once, shadow and glow
// included, and blitted where it sits.
void drawCap(QPainter& painter, const QRectF& cap) {
    PaintCache::draw(
        painter, "fader-cap", cap,
        [](QPainter& p, const QRectF& r) {
            Shadow::draw(p, {r, kCapRadius}, QColor(0, 0, 0, 128), kCapShadowRadius, {0, 2});
            QLinearGradient body(r.topLeft(), r.bottomLeft());
            body.setColorAt(0, white(0.32));
            body.setColorAt(0.5, white(0.2));
            body.setColorAt(1, white(0.26));
            p.fillPath(Shapes::roundedRect(r, kCapRadius), body);
            Shapes::innerBorder(p, r, kCapRadius, white(1, 0.18));
            const QRectF line(r.left(), r.center().y() - 1, r.width(), 2);
            Shadow::draw(p, {line, 0}, withOpacity(Theme::accent(), 0.6), kLineGlowRadius);
            p.fillRect(line, Theme::accent());
        },
        kCapMargin);
}

// A translucent fill over a fader's whole height costs far more than blitting it.
void drawTrack(QPainter& painter, const QRectF& track) {
    PaintCache::draw(painter, "fader-track", track, [](QPainter& p, const QRectF& r) {
        p.fillPath(Shapes::capsule(r), Theme::well());
        Shapes::capsuleInnerBorder(p, r, QColor(0, 0, 0, 153)); // black at 0.6
    });
}

} // namespace

Binding<double> faderTravel(Binding<float> gainDB) {
    return {[gainDB] { return LevelMath::faderPosition(gainDB.get()); },
            [gainDB](const double& position) {
                // A NaN or infinite position is dropped, and the gain stays as it was.
                if (!std::isfinite(position)) return;
                gainDB.set(LevelMath::faderDB(position));
            }};
}

namespace FaderGeometry {

// The cap's centre stays half a cap away from either end, so its path is one cap height shorter
// than the fader. The floor of 1 keeps the division in dragPosition() finite when the fader is no
// taller than its cap.
double travel(double height) {
    const double t = height - Fader::capHeight;
    return t > 1 ? t : 1.0;
}

// Y grows downwards, so the position is turned round: with a travel of 100, position 0.75 puts the
// centre 25 below its highest place.
double capCenterY(double height, double position) {
    return Fader::capHeight / 2 + travel(height) * (1 - unit(position));
}

// Moving up makes dy negative and raises the value: from 0.5 with a travel of 100, a dy of -20
// gives 0.7. At -80 the result is held at 1 and stays there until the pointer is back to -50.
double dragPosition(double start, double dy, double travel) {
    return unit(start - dy / travel);
}

// Here `mark` counts from the top, unlike a position. Taking off 0.5 centres the line, 1 high, on
// the place where the cap's centre would be.
double unityMarkTop(double height, double mark) {
    return travel(height) * mark + Fader::capHeight / 2 - 0.5;
}

// Truncates instead of rounding, so 0.999 reads 99 and 100 appears only at full travel.
long long accessibilityPercent(double position) {
    return static_cast<long long>(unit(position) * 100);
}

QString accessibilityValue(double position) {
    return QStringLiteral("%1 percent of travel").arg(accessibilityPercent(position));
}

} // namespace FaderGeometry

// cap_ starts from currentPosition(), which reads position_, so position_ has to be declared
// before cap_. The base gets no parent; adopt() receives it last, once key and hit handling are
// installed.
Fader::Fader(Binding<double> position, double resetPosition, std::optional<double> unityMark,
             std::function<void(bool)> onEditingChanged, QWidget* parent)
    : QWidget(nullptr), position_(std::move(position)), resetPosition_(resetPosition),
      unityMark_(unityMark), onEditingChanged_(std::move(onEditingChanged)),
      cap_(new AnimatedValue(this, currentPosition())) {
    Accessibility::install();
    KeyboardFocus::installAdjustable(
        this, [this] { return FocusShape::roundedRect(ControlGeometry::contentRect(this), kCapRadius); },
        [this](KeyboardFocus::Adjustment a) { keyAdjust(a); });
    HitRouting::install(this, [this](QPointF p) { return ControlGeometry::contentRect(this).contains(p); });
    announceValueChange();
    Accessibility::adopt(this, parent);
}

Fader::~Fader() = default;

void Fader::configure(Binding<double> position, double resetPosition,
                      std::optional<double> unityMark) {
    // A drag on the old binding would go on writing from the old start: end it here.
    endDrag();
    position_ = std::move(position);
    resetPosition_ = resetPosition;
    unityMark_ = unityMark;
    cap_->jump(currentPosition());
    announceValueChange();
}

// Unlike configure(), leaves a drag alone: its start position is kept, and the next move writes to
// the new binding.
void Fader::rebind(Binding<double> position) {
    position_ = std::move(position);
    announceValueChange();
    update();
}

bool Fader::isDragging() const {
    return dragStartPosition_.has_value();
}

double Fader::currentPosition() const {
    return position_.get ? unit(position_.get()) : 0.0;
}

// unit() holds any overshoot of the spring inside the travel. If the model writes 0.4 while the
// spring runs to 0.75, the target no longer matches and 0.4 is drawn.
double Fader::displayedPosition() const {
    const double bound = currentPosition();
    // The spring only stands in while it runs towards what is bound; anything written since
    // (a drag, the model) shows at once.
    if (cap_->isAnimating() && std::abs(cap_->target() - bound) < 1e-6) return unit(cap_->value());
    return bound;
}

double Fader::contentHeight() const {
    return ControlGeometry::contentRect(this).height();
}

QSize Fader::sizeHint() const {
    const int m = 2 * ControlGeometry::kOverhang;
    return {static_cast<int>(capWidth) + m, 148 + m};
}

// Does nothing without a setter, not even emit edited(). The store comes first so that whoever
// hears the announcement or the signal can read the new value.
void Fader::write(double position) {
    if (!position_.set) return;
    position_.set(unit(position));
    announceValueChange();
    update();
    Q_EMIT edited();
}

// May be called with no drag in progress. The start is cleared before the callback, so
// isDragging() is already false inside it.
void Fader::endDrag() {
    if (!dragStartPosition_) return;
    dragStartPosition_.reset();
    if (onEditingChanged_) onEditingChanged_(false);
}

QString Fader::accessibleLabel() const {
    return QStringLiteral("Fader");
}

QString Fader::accessibleValueText() const {
    return FaderGeometry::accessibilityValue(currentPosition());
}

std::optional<AccessibleControl::Range> Fader::accessibleRange() const {
    return Range{static_cast<double>(FaderGeometry::accessibilityPercent(currentPosition())), 0,
                 100, kStep * 100};
}

void Fader::moveTo(double position) {
    cap_->jump(currentPosition());
    write(position);
}

void Fader::accessibilityIncrement() {
    moveTo(currentPosition() + kStep);
}

void Fader::accessibilityDecrement() {
    moveTo(currentPosition() - kStep);
}

void Fader::keyAdjust(KeyboardFocus::Adjustment a) {
    moveTo(a.apply(currentPosition(), kStep, 0, 1));
}

void Fader::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton ||
        !ControlGeometry::contentRect(this).contains(event->position())) {
        event->ignore();
        return;
    }
    event->accept();
    if (dragStartPosition_) return;
    cap_->jump(currentPosition());
    pressY_ = event->position().y();
    dragStartPosition_ = currentPosition();
    // Called before the first write, so the receiver knows of the drag before a value arrives.
    if (onEditingChanged_) onEditingChanged_(true);
    // The press is the drag's first change: it stores the start position back.
    write(*dragStartPosition_);
}

void Fader::mouseMoveEvent(QMouseEvent* event) {
    if (!dragStartPosition_) {
        event->ignore();
        return;
    }
    event->accept();
    const double dy = event->position().y() - pressY_;
    // Works from the press, not from the last move, so what the binding rounds off does not add up
    // over a drag.
    write(FaderGeometry::dragPosition(*dragStartPosition_, dy,
                                      FaderGeometry::travel(contentHeight())));
}

void Fader::mouseReleaseEvent(QMouseEvent* event) {
    // The release after a double click ends no drag, since the double click started none.
    if (event->button() != Qt::LeftButton || !dragStartPosition_) {
        event->ignore();
        return;
    }
    event->accept();
    endDrag();
}

void Fader::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton ||
        !ControlGeometry::contentRect(this).contains(event->position())) {
        event->ignore();
        return;
    }
    event->accept();
    endDrag();
    // The value lands at once; only the drawn cap travels there.
    const double from = displayedPosition();
    const double target = unit(resetPosition_);
    // `from` is read before this write, since afterwards displayedPosition() could already give
    // the new value.
    write(target);
    cap_->jump(from);
    // The end point is read back instead of using `target`: a binding may store it rounded, and
    // displayedPosition() shows the spring only while its target and the bound value agree within
    // 1e-6.
    cap_->animate(
        currentPosition(), Animations::springSettleTime(kSpringResponse, kSpringDamping),
        Animations::spring(kSpringResponse, kSpringDamping,
                           Animations::springSettleTime(kSpringResponse, kSpringDamping)));
}

void Fader::paintEvent(QPaintEvent*) {
    announceValueChange(); // the binding may have changed elsewhere
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF content = ControlGeometry::contentRect(this);
    painter.translate(content.topLeft());
    const double h = content.height();
    const double w = content.width();
    const double cx = w / 2;
    const double capY = FaderGeometry::capCenterY(h, displayedPosition());

    const QRectF track(cx - trackWidth / 2, 0, trackWidth, std::max(0.0, h));
    if (h > 0) drawTrack(painter, track);

    // The fill runs from the bottom to the cap's centre. At position 0 that still leaves half a
    // cap height, which lies under the cap painted last.
    const double fillHeight = std::max(0.0, h - capY);
    if (fillHeight > 0) {
        const QRectF fill(track.left(), h - fillHeight, trackWidth, fillHeight);
        QLinearGradient gradient(fill.bottomLeft(), fill.topLeft());
        gradient.setColorAt(0, withOpacity(Theme::accent(), 0.85));
        gradient.setColorAt(1, withOpacity(Theme::accent(), 0.35));
        painter.fillPath(Shapes::capsule(fill), gradient);
    }

    if (unityMark_) {
        const QRectF mark(cx - kUnityMarkWidth / 2, FaderGeometry::unityMarkTop(h, *unityMark_),
                          kUnityMarkWidth, 1);
        painter.fillRect(mark, withOpacity(Theme::textTertiary(), 0.8));
    }

    drawCap(painter, QRectF(cx - capWidth / 2, capY - capHeight / 2, capWidth, capHeight));
}

} // namespace vessik
