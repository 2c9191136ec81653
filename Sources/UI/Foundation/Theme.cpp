/*
 * Builds the shared colours of both palettes and the small helpers that derive colours from them.
 * One macro turns each name and its components into an accessor that returns a reference to a
 * single static colour, so callers may keep the reference but must copy the colour to vary it, as
 * withOpacity does.
 */
#include "UI/Foundation/Theme.hpp"

namespace vessik {

QColor srgb(double red, double green, double blue, double opacity) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green),
                            static_cast<float>(blue), static_cast<float>(opacity));
}

QColor white(double level, double opacity) {
    return srgb(level, level, level, opacity);
}

// Multiplies the opacity rather than replacing it: the hairline, at 0.07, taken at 0.5 comes out
// at 0.035. An opaque colour simply takes the given opacity.
QColor withOpacity(const QColor& color, double opacity) {
    QColor c = color;
    c.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return c;
}

// Function-local statics: initialised once, thread-safely, on first use.
#define VESSIK_COLOR(name, ...)                                                                    \
    const QColor& name() {                                                                         \
        static const QColor color = srgb(__VA_ARGS__);                                             \
        return color;                                                                              \
    }

namespace Theme {
// Three components leave the opacity at srgb's default of 1; the hairline alone passes a fourth.
VESSIK_COLOR(windowTop, 0.106, 0.118, 0.137)
VESSIK_COLOR(windowBottom, 0.055, 0.063, 0.078)
VESSIK_COLOR(panel, 0.129, 0.141, 0.161)
VESSIK_COLOR(panelRaised, 0.157, 0.172, 0.196)
VESSIK_COLOR(well, 0.035, 0.043, 0.055)
VESSIK_COLOR(hairline, 1, 1, 1, 0.07)
VESSIK_COLOR(textPrimary, 0.91, 0.918, 0.933)
VESSIK_COLOR(textSecondary, 0.541, 0.565, 0.6)
VESSIK_COLOR(textTertiary, 0.361, 0.384, 0.42)
VESSIK_COLOR(accent, 0.353, 0.784, 0.98)
VESSIK_COLOR(danger, 1, 0.302, 0.302)
VESSIK_COLOR(meterGreen, 0.239, 0.863, 0.518)
VESSIK_COLOR(meterLime, 0.659, 0.878, 0.373)
VESSIK_COLOR(meterAmber, 0.961, 0.773, 0.259)
VESSIK_COLOR(meterRed, 1, 0.302, 0.302)
} // namespace Theme

namespace Rack {
// Some names, such as `panel`, exist in both palettes with different values, so the namespace
// decides which colour is meant.
VESSIK_COLOR(panel, 0.404, 0.416, 0.545)
VESSIK_COLOR(panelDark, 0.31, 0.322, 0.443)
VESSIK_COLOR(chassis, 0.153, 0.157, 0.196)
VESSIK_COLOR(screen, 0.086, 0.031, 0.031)
VESSIK_COLOR(screenInk, 1, 0.298, 0.208)
VESSIK_COLOR(screenDim, 0.6, 0.16, 0.11)
VESSIK_COLOR(led, 1, 0.184, 0.153)
VESSIK_COLOR(ledOff, 0.31, 0.1, 0.1)
VESSIK_COLOR(engraved, 0.86, 0.87, 0.92)
VESSIK_COLOR(sendTint, 1, 0.44, 0.32)
} // namespace Rack

#undef VESSIK_COLOR

} // namespace vessik
