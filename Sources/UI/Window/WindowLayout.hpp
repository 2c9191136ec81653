#pragma once

namespace vessik::WindowLayout {

// The window keeps one width; its content column is that width less its padding.
inline constexpr double kWindowWidth = 802;
inline constexpr double kMinimumHeight = 420;
inline constexpr double kPadding = 14;
inline constexpr double kColumnWidth = kWindowWidth - 2 * kPadding; // 774
inline constexpr double kSpacing = 12;

// The strip row: n source strips, a 1-point hairline, two output-pair strips, 15 points
// between every two of them.
inline constexpr double kStripGap = 15;
inline constexpr double kMinimumSourceWidth = 78;
inline constexpr double kMinimumPairWidth = 104;
inline constexpr double kColumnHeaderHeight = 10;
inline constexpr double kColumnHeaderSpacing = 6;

struct StripWidths {
    double source = kMinimumSourceWidth;
    double pair = kMinimumPairWidth;
    bool operator==(const StripWidths&) const = default;
};

// A source strip is three quarters of an output-pair strip; both share what the gaps and the
// hairline leave of `rowWidth`, in whole points, never below their minimum widths.
StripWidths stripWidths(int sourceCount, double rowWidth);
// How wide the row of `sourceCount` strips of these widths is.
double stripRowWidth(int sourceCount, StripWidths widths);
// The width the row may use, from the measured width of the window's content.
double rowWidth(double measuredRootWidth);

} // namespace vessik::WindowLayout
