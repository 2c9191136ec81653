/*
 * Formats a gain in decibels for a strip's readout; NaN also takes the silence branch, because the
 * comparison is negated.
 */
#include "UI/Controls/StripLayout.hpp"

#include "Audio/LevelMath.hpp"

#include <cstdio>

namespace vessik::StripLayout {

QString gainReadout(float db) {
    if (!(db > LevelMath::kSilenceDB)) return QStringLiteral("\u2212\u221E");
    char text[32];
    std::snprintf(text, sizeof text, db > 0 ? "+%.1f" : "%.1f", static_cast<double>(db));
    return QString::fromLatin1(text);
}

} // namespace vessik::StripLayout
