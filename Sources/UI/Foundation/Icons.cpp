/*
 * Paints the interface's symbols from vector shapes and tells how wide each one is for a given
 * height. `draw` takes that width from `width`, centres a box of that width and `size` high in the
 * caller's rectangle, and places the parts of the chosen symbol by fractions of the box, so a
 * factor changed in `width` also moves what is drawn. The waveform goes through a helper that
 * works in device pixels; the speakers share helpers that build or fill their outlines. The pen,
 * brush and antialiasing hint set here are undone before `draw` returns.
 */
#include "UI/Foundation/Icons.hpp"

#include "UI/Foundation/PaintCache.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace vessik::Icons {
namespace {

// A speaker's body and cone, facing right, in the left part of `box`.
QPainterPath speakerCone(const QRectF& box) {
    // Horizontal steps are fractions of the height too, so the cone keeps its shape whatever the
    // box's width. With a height of 20 the back is 6.8 tall and 4.4 deep, then flares to 16.8 tall
    // at 10 from the left.
    const double h = box.height();
    const double x = box.left();
    const double cy = box.center().y();
    QPainterPath path;
    path.moveTo(x, cy - h * 0.17);
    path.lineTo(x + h * 0.22, cy - h * 0.17);
    path.lineTo(x + h * 0.5, cy - h * 0.42);
    path.lineTo(x + h * 0.5, cy + h * 0.42);
    path.lineTo(x + h * 0.22, cy + h * 0.17);
    path.lineTo(x, cy + h * 0.17);
    path.closeSubpath();
    return path;
}

// A tall box speaker with a small tweeter over a larger woofer.
void boxSpeaker(QPainter& painter, const QRectF& r, const QColor& color) {
    // The two circles are cut out of the body rather than painted over it, so the background shows
    // through them. Their radii come from the width and their places from the height; a body
    // nearly as wide as it is tall would make them overlap.
    QPainterPath body;
    body.addRoundedRect(r, r.width() * 0.18, r.width() * 0.18);
    const double w = r.width();
    QPainterPath holes;
    holes.addEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.27), w * 0.14, w * 0.14);
    holes.addEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.66), w * 0.28, w * 0.28);
    painter.fillPath(body.subtracted(holes), color);
}

} // namespace

// The factors are widths relative to the height. With no default case, a compiler can warn when a
// new symbol is missing from the switch.
double width(Symbol symbol, double size) {
    switch (symbol) {
    case Symbol::waveform:
        return size * 1.1;
    case Symbol::speakerSlashFill:
    case Symbol::speakerWave2Fill:
        return size * 1.25;
    case Symbol::hifispeaker2Fill:
    case Symbol::hifispeakerAndHomepodFill:
        return size * 1.2;
    case Symbol::chevronUpChevronDown:
        return size * 0.62;
    case Symbol::checkmark:
        return size * 1.05;
    case Symbol::exclamationmarkTriangleFill:
        return size * 1.12;
    case Symbol::arrowTriangleBranch:
        return size * 0.95;
    case Symbol::rectangleCompressVertical:
        return size * 1.1;
    case Symbol::sliders:
        return size * 1.15;
    case Symbol::chevronUp:
    case Symbol::chevronDown:
        return size * 0.95;
    case Symbol::chevronRight:
        return size * 0.6;
    case Symbol::xmark:
        return size * 0.8;
    case Symbol::power:
    case Symbol::powerCircle:
    case Symbol::plusCircleFill:
        return size;
    }
    // Reached only by a value that no case names; it counts as square.
    return size;
}

namespace {

// The strokes of a sound wave, tallest in the middle, for as many bars as fit.
constexpr std::array<double, 7> kSevenBars{0.3, 0.62, 0.95, 0.7, 0.45, 0.8, 0.35};
constexpr std::array<double, 5> kFiveBars{0.4, 0.8, 1.0, 0.6, 0.35};
// Entries are fractions of the usable height, one per bar. This set has to stay the last one
// tried, since it is the fallback when no set fits.
constexpr std::array<double, 3> kThreeBars{0.55, 1.0, 0.6};

// Bars whole device pixels wide with at least a whole pixel between them, so that a small
// symbol at 1x does not run together into one block; fewer bars when seven would not fit.
void drawWaveform(QPainter& painter, const QRectF& box, double stroke, const QColor& color) {
    const QTransform t = painter.deviceTransform();
    const double pixels = PaintCache::pixelRatio(painter);
    // Length of one logical unit along x after the transform, which stays right under rotation.
    // With `pixels` at 2, a length of 1 gives a `k` of 2 and a length of 2 gives a `k` of 1; a
    // length of zero must not be divided by.
    const double mapped = std::hypot(t.m11(), t.m12());
    // The device transform may or may not hold the device's own ratio; `k` makes up for it.
    const double k = mapped > 0 ? pixels / mapped : pixels;
    const QTransform inverse = t.inverted();
    auto toDevice = [&](QPointF p) { return t.map(p) * k; };
    auto toLogical = [&](const QRectF& r) {
        // `toDevice` scales by `k` after the transform, so the way back divides by `k` before the
        // inverse.
        return inverse.mapRect(QRectF(r.topLeft() / k, r.size() / k));
    };

    // Bars and gaps are whole pixels and at least one each, so they survive at small sizes. A
    // regular symbol of size 11 at one pixel per point gets bars and gaps of 1.
    const int bar = std::max(1, static_cast<int>(std::lround(stroke * pixels)));
    const int gap = std::max(1, bar / 2);
    // The extra pixel lets a row overrun the box slightly. At size 11 the budget is 12 + 1 = 13,
    // just what seven bars and six gaps of 1 need. Bold at size 12 has bars of 2 and a budget of
    // 14: seven need 20, five need 10 + 4 = 14 and are taken.
    const int budget = static_cast<int>(std::lround(box.width() * pixels)) + 1;
    std::span<const double> heights = kSevenBars;
    for (std::span<const double> option : {std::span<const double>(kSevenBars),
                                           std::span<const double>(kFiveBars),
                                           std::span<const double>(kThreeBars)}) {
        // Assigned before the test, so the last set remains chosen when even that is too wide.
        heights = option;
        const int n = static_cast<int>(option.size());
        if (n * bar + (n - 1) * gap <= budget) break;
    }
    const int n = static_cast<int>(heights.size());
    const int total = n * bar + (n - 1) * gap;
    const QPointF centre = toDevice(box.center());
    // A whole starting pixel, with whole bars and gaps after it, puts the sides of the bars on
    // pixel edges; otherwise antialiasing would blur them into the gaps.
    const double left = std::round(centre.x() - total / 2.0);
    const double tall = (box.height() - stroke) * pixels;
    painter.save();
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < n; ++i) {
        // Rounded to an even number of pixels so that half of it is whole and the bars share one
        // middle line. With `tall` at 9.9, the fraction 0.3 gives 2 pixels and 0.95 gives 10. The
        // lower limit keeps a bar visible when rounding yields 0.
        const double h = std::max(1.0, std::round(tall * heights[static_cast<std::size_t>(i)] / 2) * 2);
        const double top = std::round(centre.y() - h / 2);
        const QRectF device(left + i * (bar + gap), top, bar, h);
        painter.fillRect(toLogical(device), color);
    }
    painter.restore();
}

} // namespace

void draw(QPainter& painter, Symbol symbol, const QRectF& rect, double size, const QColor& color,
          bool bold) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width(symbol, size);
    // Only the centre of `rect` counts: a smaller `rect` neither shrinks nor clips the symbol. A
    // checkmark of size 20 centred at (50, 50) gets a box 21 wide and 20 high from (39.5, 40).
    const QRectF box(rect.center().x() - w / 2, rect.center().y() - size / 2, w, size);
    // Bold changes line widths only, so symbols made purely of filled shapes, such as the box
    // speakers, look the same in both weights.
    const double stroke = size * (bold ? 0.14 : 0.1);
    // Round caps reach half a stroke past a line's ends, which is why many end points below are
    // set in by `stroke / 2`.
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double cx = box.center().x();
    const double cy = box.center().y();
    const double h = box.height();
    switch (symbol) {
    case Symbol::waveform:
        drawWaveform(painter, box, stroke, color);
        break;
    case Symbol::arrowTriangleBranch: {
        // One path up from the bottom that forks to the upper left and right, arrow heads at
        // both ends of the fork.
        const double top = box.top() + stroke;
        const double fork = box.top() + h * 0.52;
        const QPointF left(box.left() + stroke, top), right(box.right() - stroke, top);
        painter.drawLine(QPointF(cx, box.bottom() - stroke / 2), QPointF(cx, fork));
        painter.drawLine(QPointF(cx, fork), left);
        painter.drawLine(QPointF(cx, fork), right);
        // Each head is a corner at the end of its branch, one arm running inwards and one down,
        // with the branch between them.
        const double a = h * 0.26;
        painter.drawLine(left, left + QPointF(a, 0));
        painter.drawLine(left, left + QPointF(0, a));
        painter.drawLine(right, right - QPointF(a, 0));
        painter.drawLine(right, right + QPointF(0, a));
        break;
    }
    case Symbol::speakerSlashFill: {
        // The cone gets a square at the left of the wider box and ends at 0.5 of the height. The
        // mark starts at 0.68, so the two crossing lines stand beside the cone, not over it.
        painter.fillPath(speakerCone(QRectF(box.left(), box.top(), h, h)), color);
        const double x = box.left() + h * 0.68;
        painter.drawLine(QPointF(x, cy - h * 0.2), QPointF(box.right() - stroke, cy + h * 0.2));
        painter.drawLine(QPointF(x, cy + h * 0.2), QPointF(box.right() - stroke, cy - h * 0.2));
        break;
    }
    case Symbol::speakerWave2Fill: {
        painter.fillPath(speakerCone(QRectF(box.left(), box.top(), h, h)), color);
        // The arcs' shared centre lies inside the cone, which ends at 0.5 of the height; the
        // smaller arc's ends still clear it, at about 0.61.
        const double x = box.left() + h * 0.42;
        for (double r : {h * 0.3, h * 0.55}) {
            const QRectF arc(x - r, cy - r, 2 * r, 2 * r);
            // Qt counts angles in sixteenths of a degree from three o'clock, anticlockwise: this
            // runs from 50 degrees below to 50 above.
            painter.drawArc(arc, -50 * 16, 100 * 16);
        }
        break;
    }
    case Symbol::hifispeaker2Fill: {
        // Two bodies of 0.44 leave 0.12 of the width clear between them.
        const double bw = box.width() * 0.44;
        boxSpeaker(painter, QRectF(box.left(), box.top(), bw, h), color);
        boxSpeaker(painter, QRectF(box.right() - bw, box.top(), bw, h), color);
        break;
    }
    case Symbol::hifispeakerAndHomepodFill: {
        const double bw = box.width() * 0.5;
        boxSpeaker(painter, QRectF(box.left(), box.top(), bw, h), color);
        // A round speaker, shorter, beside the box.
        const QRectF pod(box.right() - box.width() * 0.4, box.top() + h * 0.35, box.width() * 0.4,
                         h * 0.65);
        QPainterPath path;
        path.addRoundedRect(pod, pod.width() * 0.45, pod.width() * 0.45);
        painter.fillPath(path, color);
        break;
    }
    case Symbol::chevronUpChevronDown: {
        const double half = box.width() / 2 - stroke / 2;
        // The chevrons mirror each other about the middle: tips at 0.14 and 0.86 of the height,
        // open ends at 0.36 and 0.64.
        const double rise = h * 0.22;
        painter.drawPolyline(QPolygonF{QPointF(cx - half, box.top() + h * 0.36),
                                       QPointF(cx, box.top() + h * 0.36 - rise),
                                       QPointF(cx + half, box.top() + h * 0.36)});
        painter.drawPolyline(QPolygonF{QPointF(cx - half, box.bottom() - h * 0.36),
                                       QPointF(cx, box.bottom() - h * 0.36 + rise),
                                       QPointF(cx + half, box.bottom() - h * 0.36)});
        break;
    }
    case Symbol::checkmark: {
        // The tick is heavier than the other strokes. The painter holds its own copy of the pen,
        // so the changed one must be set again.
        pen.setWidthF(size * (bold ? 0.16 : 0.12));
        painter.setPen(pen);
        painter.drawPolyline(QPolygonF{QPointF(box.left() + box.width() * 0.1, cy + h * 0.02),
                                       QPointF(box.left() + box.width() * 0.4, cy + h * 0.3),
                                       QPointF(box.right() - box.width() * 0.08, cy - h * 0.33)});
        break;
    }
    case Symbol::exclamationmarkTriangleFill: {
        QPainterPath triangle;
        triangle.moveTo(cx, box.top() + h * 0.04);
        triangle.lineTo(box.right(), box.bottom() - h * 0.06);
        triangle.lineTo(box.left(), box.bottom() - h * 0.06);
        triangle.closeSubpath();
        QPainterPath mark;
        mark.addRoundedRect(QRectF(cx - h * 0.055, box.top() + h * 0.32, h * 0.11, h * 0.33),
                            h * 0.05, h * 0.05);
        mark.addEllipse(QPointF(cx, box.top() + h * 0.77), h * 0.07, h * 0.07);
        // The outline in the fill's colour rounds the corners. Half of it lies outside the path,
        // which is why the base sits at 0.94 of the height: the stroke takes it to 0.99.
        painter.setPen(QPen(color, h * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(color);
        painter.drawPath(triangle);
        // Painted over the triangle in translucent black, not cut out, so it darkens whatever
        // `color` is.
        painter.fillPath(mark, QColor(0, 0, 0, 200));
        break;
    }
    case Symbol::rectangleCompressVertical: {
        // Two arrows pointing at a bar between them.
        painter.drawLine(QPointF(box.left(), cy), QPointF(box.right(), cy));
        const double a = h * 0.2;
        // -1 draws the upper arrow, 1 the lower. The head's arms open away from the bar, so both
        // point at it: at size 20, regular, the upper tip is 6.8 from the top and its arms end at
        // 2.8.
        for (double dir : {-1.0, 1.0}) {
            const double tip = cy + dir * h * 0.16;
            const double tail = cy + dir * (h * 0.5 - stroke / 2);
            painter.drawLine(QPointF(cx, tail), QPointF(cx, tip));
            painter.drawLine(QPointF(cx, tip), QPointF(cx - a, tip + dir * a));
            painter.drawLine(QPointF(cx, tip), QPointF(cx + a, tip + dir * a));
        }
        break;
    }
    case Symbol::sliders: {
        // Three horizontal tracks, each with its knob at another place.
        constexpr std::array<double, 3> knobs{0.68, 0.3, 0.55};
        const double gap = (box.height() - stroke) / 2;
        const double knob = size * 0.26;
        for (size_t i = 0; i < knobs.size(); ++i) {
            const double y = box.top() + stroke / 2 + gap * static_cast<double>(i);
            const double x = box.left() + box.width() * knobs[i];
            // The ring below leaves its thinner pen set, so each track needs the full one back.
            painter.setPen(pen);
            // The track stops at 0.8 of `knob` from the centre and the ring's radius is 0.62, so
            // the line meets the ring and leaves its inside empty.
            painter.drawLine(QPointF(box.left() + stroke / 2, y), QPointF(x - knob * 0.8, y));
            painter.drawLine(QPointF(x + knob * 0.8, y), QPointF(box.right() - stroke / 2, y));
            painter.setPen(QPen(color, stroke * 0.9));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QPointF(x, y), knob * 0.62, knob * 0.62);
        }
        break;
    }
    case Symbol::chevronUp:
    case Symbol::chevronDown: {
        const double rise = box.height() * 0.28;
        // y grows downwards, so the smaller value is the upper one.
        const double tip = symbol == Symbol::chevronUp ? cy - rise : cy + rise;
        const double ends = symbol == Symbol::chevronUp ? cy + rise : cy - rise;
        const double half = box.width() / 2 - stroke / 2;
        painter.drawPolyline(QPolygonF({QPointF(cx - half, ends), QPointF(cx, tip), QPointF(cx + half, ends)}));
        break;
    }
    case Symbol::chevronRight: {
        // chevron.down turned a quarter: the tip to the right.
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        // This `h` and `cx` hide the outer ones; `h` is a horizontal reach here. At size 20,
        // regular, the chevron is 7.2 wide and 18 high.
        const double h = box.width() * 0.3;
        const double cx = box.center().x();
        const double half = box.height() / 2 - stroke / 2;
        painter.drawPolyline(
            QPolygonF({QPointF(cx - h, box.center().y() - half), QPointF(cx + h, box.center().y()),
                       QPointF(cx - h, box.center().y() + half)}));
        break;
    }
    case Symbol::xmark: {
        // Both directions use the width, so the cross is square although the box is taller than
        // wide.
        const double half = box.width() / 2 - stroke / 2;
        const QPointF c = box.center();
        painter.drawLine(c + QPointF(-half, -half), c + QPointF(half, half));
        painter.drawLine(c + QPointF(-half, half), c + QPointF(half, -half));
        break;
    }
    case Symbol::power:
    case Symbol::powerCircle: {
        // An open ring with a bar through its gap; the circled form adds a ring around it.
        QRectF ring = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
        if (symbol == Symbol::powerCircle) {
            painter.drawEllipse(ring);
            // The inner ring keeps 0.52 of the outer one's diameter, 9.36 of 18 at size 20 with a
            // regular stroke, and what follows is placed by it.
            ring = ring.adjusted(ring.width() * 0.24, ring.height() * 0.24, -ring.width() * 0.24,
                                 -ring.height() * 0.24);
        }
        painter.drawArc(ring, 125 * 16, -250 * 16);
        painter.drawLine(QPointF(ring.center().x(), ring.top() - stroke * 0.3),
                         QPointF(ring.center().x(), ring.center().y()));
        break;
    }
    case Symbol::plusCircleFill: {
        // A filled disc with the plus cut out of it.
        QPainterPath disc;
        disc.addEllipse(box);
        const double arm = size * 0.26, bar = size * 0.12;
        const QPointF c = box.center();
        QPainterPath plus;
        plus.addRect(QRectF(c.x() - arm, c.y() - bar / 2, 2 * arm, bar));
        plus.addRect(QRectF(c.x() - bar / 2, c.y() - arm, bar, 2 * arm));
        painter.setPen(Qt::NoPen);
        // The plus's two bars overlap in the middle, and under the path's odd-even fill that
        // square would count as outside; `simplified` merges them so the centre is cut out too.
        painter.fillPath(disc.subtracted(plus.simplified()), color);
        break;
    }
    }
    // Pairs with the save at the top. Cases must leave by `break`, as a return would skip this and
    // leave the caller's painter changed.
    painter.restore();
}

} // namespace vessik::Icons
