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
    case Symbol::chevronUp:
    case Symbol::chevronDown:
        return size * 1.0;
    case Symbol::chevronRight:
        return size * 0.6;
    default:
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
    case Symbol::chevronUp:
    case Symbol::chevronDown:
    case Symbol::chevronRight: {
        const QRectF c = box.adjusted(stroke, stroke * 1.5, -stroke, -stroke * 1.5);
        QPolygonF v;
        if (symbol == Symbol::chevronUp)
            v << QPointF(c.left(), c.center().y() + c.height() * 0.25)
              << QPointF(c.center().x(), c.center().y() - c.height() * 0.25)
              << QPointF(c.right(), c.center().y() + c.height() * 0.25);
        else if (symbol == Symbol::chevronDown)
            v << QPointF(c.left(), c.center().y() - c.height() * 0.25)
              << QPointF(c.center().x(), c.center().y() + c.height() * 0.25)
              << QPointF(c.right(), c.center().y() - c.height() * 0.25);
        else
            v << QPointF(c.left(), c.top()) << QPointF(c.right(), c.center().y())
              << QPointF(c.left(), c.bottom());
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawPolyline(v);
        break;
    }
    case Symbol::xmark: {
        const QRectF c = box.adjusted(size * 0.18, size * 0.18, -size * 0.18, -size * 0.18);
        painter.drawLine(c.topLeft(), c.bottomRight());
        painter.drawLine(c.topRight(), c.bottomLeft());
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
