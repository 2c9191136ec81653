#pragma once

#include "UI/Foundation/Surfaces.hpp"

#include <QRect>
#include <QString>
#include <QWidget>
#include <cmath>
#include <utility>

namespace vessik::StripLayout {

// The strip's panel casts a shadow beyond its rectangle (blur 8, 3 down); each strip widget is
// the panel grown by this margin on every side.
inline constexpr int kShadowMargin = PanelBackground::shadowReach;

inline constexpr double kSpacing = 8;
inline constexpr double kPaddingV = 10;
inline constexpr double kPaddingH = 8;
inline constexpr double kHeaderHeight = 24;
inline constexpr double kMeterRowHeight = 148;
inline constexpr double kReadoutHeight = 20;
inline constexpr double kPanelRadius = 10;
inline constexpr double kReadoutRadius = 4;
inline constexpr double kKnobDiameter = 26;

// "−∞" at −80 dB and below; otherwise one decimal, with a plus sign above 0.
QString gainReadout(float db);

// The panel's rectangle inside a strip widget.
inline QRectF panelRect(const QWidget* strip) {
    return QRectF(strip->rect())
        .adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

// A rectangle on whole points, as widgets are placed.
inline QRect pixels(const QRectF& r) {
    return QRect(static_cast<int>(std::lround(r.left())), static_cast<int>(std::lround(r.top())),
                 static_cast<int>(std::lround(r.width())),
                 static_cast<int>(std::lround(r.height())));
}

// The strip's items one under the other inside its padding, kSpacing apart.
class Column {
public:
    explicit Column(const QRectF& panel)
        : left_(panel.left() + kPaddingH), width_(panel.width() - 2 * kPaddingH),
          y_(panel.top() + kPaddingV) {}

    // The full-width rectangle of the next item; the column moves on below it.
    QRectF take(double height) {
        const QRectF r(left_, y_, width_, height);
        y_ += height + kSpacing;
        return r;
    }

private:
    double left_, width_, y_;
};

// Item `index` of `count` equal items `gap` apart across `row`.
inline QRect share(const QRectF& row, int count, double gap, int index) {
    const double w = (row.width() - gap * (count - 1)) / count;
    return pixels(QRectF(row.left() + index * (w + gap), row.top(), w, row.height()));
}

// The two lines of a header, stacked 1 point apart and centred in it as one.
inline std::pair<QRectF, QRectF> headerLines(const QRectF& header, double topHeight,
                                             double bottomHeight) {
    const double top = header.center().y() - (topHeight + 1 + bottomHeight) / 2;
    return {QRectF(header.left(), top, header.width(), topHeight),
            QRectF(header.left(), top + topHeight + 1, header.width(), bottomHeight)};
}

// Lays a strip out so that its panel fills `panel` (in the parent's coordinates).
inline void place(QWidget* strip, const QRect& panel) {
    strip->setGeometry(
        panel.adjusted(-kShadowMargin, -kShadowMargin, kShadowMargin, kShadowMargin));
}

} // namespace vessik::StripLayout
