#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace vessik {

// The three designs of the window's text: the default sans, a rounded face for the strips and
// the panels, and a monospaced face for figures that line up in columns.
enum class FontDesign { standard, rounded, monospaced };
enum class FontWeight { regular, medium, semibold, bold, heavy, black = heavy };

// One text face as the views give it: a size in points (one point = one device-independent
// pixel), a weight, a design, letter spacing in points, and optionally tabular digits.
struct TextStyle {
    double size = 13.0;
    FontWeight weight = FontWeight::regular;
    FontDesign design = FontDesign::standard;
    double letterSpacing = 0.0;
    bool monospacedDigits = false;

    bool operator==(const TextStyle&) const = default;
};

namespace Typography {

// The Qt font of a style, with the faces loaded once.
QFont font(const TextStyle& style);
// The family chosen for a design.
QString family(FontDesign design);

// A short text that tells styles apart, for keys of cached pictures.
QByteArray styleKey(const TextStyle& style);

// The width of `text` laid out in `style`, letter spacing included.
double width(const TextStyle& style, const QString& text);
// The height of one line of `style`.
double lineHeight(const TextStyle& style);

// `text` as it fits in `available` points: whole, or cut with trailing spaces dropped and an
// ellipsis added (the ellipsis alone when nothing else fits).
QString elided(const TextStyle& style, const QString& text, double available);

// Draws one line of `text` aligned in `rect`. When it is wider than the rectangle it is
// first scaled down, to `minimumScale` at most, and then cut with an ellipsis.
void draw(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text,
          const TextStyle& style, const QColor& color, double minimumScale = 1.0);

} // namespace Typography
} // namespace vessik
