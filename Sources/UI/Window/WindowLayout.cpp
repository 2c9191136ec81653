/*
 * Divides the row between source strips and two output pairs, and computes the width such a row
 * takes.
 */
#include "UI/Window/WindowLayout.hpp"

#include <cmath>

namespace vessik::WindowLayout {

StripWidths stripWidths(int sourceCount, double rowWidth) {
    const double n = sourceCount;
    const double units = 0.75 * n + 2;
    const double available = rowWidth - ((n + 2) * kStripGap + 1);
    if (!(units > 0) || !(available > 0)) return {};
    const double share = available / units;
    StripWidths w;
    // Four sources in 774 leave 683 for 5 units: a share of 136.6, so 102 and 136. With many
    // sources the minimums win and the row may exceed rowWidth.
    w.source = std::floor(0.75 * share);
    if (w.source <= kMinimumSourceWidth) w.source = kMinimumSourceWidth;
    w.pair = std::floor(share);
    if (w.pair <= kMinimumPairWidth) w.pair = kMinimumPairWidth;
    return w;
}

double stripRowWidth(int sourceCount, StripWidths widths) {
    return sourceCount * widths.source + 2 * widths.pair + 1 + (sourceCount + 2) * kStripGap;
}

double rowWidth(double measuredRootWidth) {
    const double v = measuredRootWidth - 2 * kPadding;
    return v > 0 ? v : 0;
}

} // namespace vessik::WindowLayout
