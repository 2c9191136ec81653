#include "UI/Foundation/Icons.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <array>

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
    case Symbol::waveform: {
        // Seven vertical strokes of a sound wave, tallest in the middle.
        constexpr std::array<double, 7> heights{0.3, 0.62, 0.95, 0.7, 0.45, 0.8, 0.35};
        const double step = (box.width() - stroke) / (heights.size() - 1);
        for (size_t i = 0; i < heights.size(); ++i) {
            const double x = box.left() + stroke / 2 + step * static_cast<double>(i);
            const double half = (box.height() - stroke) * heights[i] / 2;
            painter.drawLine(QPointF(x, box.center().y() - half),
                             QPointF(x, box.center().y() + half));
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
