#pragma once

#include <QColor>

namespace vessik {

// The mixer window's palette. Each colour is built once, on first use, and shared.
namespace Theme {

const QColor& windowTop();
const QColor& windowBottom();
const QColor& panel();
const QColor& panelRaised();
const QColor& well();
const QColor& hairline(); // white at 0.07
const QColor& textPrimary();
const QColor& textSecondary();
const QColor& textTertiary();
const QColor& accent();
const QColor& danger();
const QColor& meterGreen();
const QColor& meterLime();
const QColor& meterAmber();
const QColor& meterRed();

} // namespace Theme

// The effects rack's palette, after rack hardware.
namespace Rack {

const QColor& panel();
const QColor& panelDark();
const QColor& chassis();
const QColor& screen();
const QColor& screenInk();
const QColor& screenDim();
const QColor& led();
const QColor& ledOff();
const QColor& engraved();
const QColor& sendTint();

} // namespace Rack

// An sRGB colour from unit components.
QColor srgb(double red, double green, double blue, double opacity = 1.0);
// A grey of the given white level.
QColor white(double level, double opacity = 1.0);
// `color` with its opacity multiplied by `opacity`.
QColor withOpacity(const QColor& color, double opacity);

} // namespace vessik
