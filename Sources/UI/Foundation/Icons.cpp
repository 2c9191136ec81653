#include "UI/Foundation/Icons.hpp"

#include <QPainter>
#include <QPen>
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
    case Symbol::chevronUp:
    case Symbol::chevronDown:
    case Symbol::chevronRight: {
        // An open arrowhead, half as deep as it is wide, centred in the box.
        const QRectF inner = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
        const QPointF c = inner.center();
        const double across = (symbol == Symbol::chevronRight ? inner.height() : inner.width()) / 2;
        const double depth = across / 2;
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        QPointF points[3];
        if (symbol == Symbol::chevronRight) {
            points[0] = {c.x() - depth / 2, c.y() - across};
            points[1] = {c.x() + depth / 2, c.y()};
            points[2] = {c.x() - depth / 2, c.y() + across};
        } else {
            const double tip = symbol == Symbol::chevronUp ? -depth / 2 : depth / 2;
            points[0] = {c.x() - across, c.y() - tip};
            points[1] = {c.x(), c.y() + tip};
            points[2] = {c.x() + across, c.y() - tip};
        }
        painter.drawPolyline(points, 3);
        break;
    }
    }
    painter.restore();
}

} // namespace vessik::Icons
