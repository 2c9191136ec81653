#pragma once

#include "App/SpectrumSettings.hpp"

#include <QColor>
#include <array>

namespace vessik {

// The colour of `palette` at `position` along the frequency axis (0 the low end, 1 the high
// end; outside that range the nearer end). Always opaque.
RGBA color(SpectrumPalette palette, double position) noexcept;

// The palette's colours at 0, 0.125, ..., 1: the stops of a gradient along the axis.
const std::array<RGBA, 9>& gradientStops(SpectrumPalette palette);

// The Qt colour of `colour`, with its opacity multiplied by `opacity`; only at paint time.
QColor toQColor(const RGBA& colour, double opacity = 1.0);
RGBA toRGBA(const QColor& colour);

} // namespace vessik
