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

double width(Symbol symbol, double size) {
    switch (symbol) {
    case Symbol::waveform:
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
    return size;
}

namespace {

// The strokes of a sound wave, tallest in the middle, for as many bars as fit.
constexpr std::array<double, 7> kSevenBars{0.3, 0.62, 0.95, 0.7, 0.45, 0.8, 0.35};
constexpr std::array<double, 5> kFiveBars{0.4, 0.8, 1.0, 0.6, 0.35};
constexpr std::array<double, 3> kThreeBars{0.55, 1.0, 0.6};

// Bars whole device pixels wide with at least a whole pixel between them, so that a small
// symbol at 1x does not run together into one block; fewer bars when seven would not fit.
void drawWaveform(QPainter& painter, const QRectF& box, double stroke, const QColor& color) {
    const QTransform t = painter.deviceTransform();
    const double pixels = PaintCache::pixelRatio(painter);
    const double mapped = std::hypot(t.m11(), t.m12());
    // The device transform may or may not hold the device's own ratio; `k` makes up for it.
    const double k = mapped > 0 ? pixels / mapped : pixels;
    const QTransform inverse = t.inverted();
    auto toDevice = [&](QPointF p) { return t.map(p) * k; };
    auto toLogical = [&](const QRectF& r) {
        return inverse.mapRect(QRectF(r.topLeft() / k, r.size() / k));
    };

    const int bar = std::max(1, static_cast<int>(std::lround(stroke * pixels)));
    const int gap = std::max(1, bar / 2);
    const int budget = static_cast<int>(std::lround(box.width() * pixels)) + 1;
    std::span<const double> heights = kSevenBars;
    for (std::span<const double> option : {std::span<const double>(kSevenBars),
                                           std::span<const double>(kFiveBars),
                                           std::span<const double>(kThreeBars)}) {
        heights = option;
        const int n = static_cast<int>(option.size());
        if (n * bar + (n - 1) * gap <= budget) break;
    }
    const int n = static_cast<int>(heights.size());
    const int total = n * bar + (n - 1) * gap;
    const QPointF centre = toDevice(box.center());
    const double left = std::round(centre.x() - total / 2.0);
    const double tall = (box.height() - stroke) * pixels;
    painter.save();
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < n; ++i) {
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
    const QRectF box(rect.center().x() - w / 2, rect.center().y() - size / 2, w, size);
    const double stroke = size * (bold ? 0.14 : 0.1);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    switch (symbol) {
    case Symbol::waveform:
        drawWaveform(painter, box, stroke, color);
        break;
    case Symbol::sliders: {
        // Three horizontal tracks, each with its knob at another place.
        constexpr std::array<double, 3> knobs{0.68, 0.3, 0.55};
        const double gap = (box.height() - stroke) / 2;
        const double knob = size * 0.26;
        for (size_t i = 0; i < knobs.size(); ++i) {
            const double y = box.top() + stroke / 2 + gap * static_cast<double>(i);
            const double x = box.left() + box.width() * knobs[i];
            painter.setPen(pen);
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
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        const double h = box.height() * 0.28;
        const double cy = box.center().y();
        const double tip = symbol == Symbol::chevronUp ? cy - h : cy + h;
        const double ends = symbol == Symbol::chevronUp ? cy + h : cy - h;
        const double half = box.width() / 2 - stroke / 2;
        painter.drawPolyline(
            QPolygonF({QPointF(box.center().x() - half, ends), QPointF(box.center().x(), tip),
                       QPointF(box.center().x() + half, ends)}));
        break;
    }
    case Symbol::chevronRight: {
        // chevron.down turned a quarter: the tip to the right.
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        const double h = box.width() * 0.3;
        const double cx = box.center().x();
        const double half = box.height() / 2 - stroke / 2;
        painter.drawPolyline(
            QPolygonF({QPointF(cx - h, box.center().y() - half), QPointF(cx + h, box.center().y()),
                       QPointF(cx - h, box.center().y() + half)}));
        break;
    }
    case Symbol::xmark: {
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
        painter.fillPath(disc.subtracted(plus.simplified()), color);
        break;
    }
    }
    painter.restore();
}

} // namespace vessik::Icons
