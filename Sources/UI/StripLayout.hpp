#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

namespace vessik::StripLayout {

// The strip's panel casts a shadow beyond its rectangle; each strip widget is the panel grown
// by this margin on every side.
inline constexpr int kShadowMargin = 10;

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

// Lays a strip out so that its panel fills `panel` (in the parent's coordinates).
inline void place(QWidget* strip, const QRect& panel) {
    strip->setGeometry(
        panel.adjusted(-kShadowMargin, -kShadowMargin, kShadowMargin, kShadowMargin));
}

} // namespace vessik::StripLayout
