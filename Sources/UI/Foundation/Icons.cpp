#include "UI/Foundation/Icons.hpp"

#include <QPainter>
#include <QPen>
#include <array>

namespace vessik::Icons {

double width(Symbol symbol, double size) {
    switch (symbol) {
    case Symbol::waveform:
        return size * 1.1;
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
    }
    painter.restore();
}

} // namespace vessik::Icons
