#include "UI/Foundation/Typography.hpp"

#include "UI/Foundation/PaintCache.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

namespace vessik::Typography {
namespace {

struct Face {
    const char* family;
    const char* folder; // where the Debian package puts the files
};

// Inter for the default design, Dosis for the rounded one, JetBrains Mono for figures. Each
// family has a face of its own for every weight the views use (black takes the heaviest one),
// all registered under the one family name.
constexpr Face kFaces[] = {
    {"Inter", "/usr/share/fonts/opentype/inter"},
    {"Dosis", "/usr/share/fonts/opentype/dosis"},
    {"JetBrains Mono", "/usr/share/fonts/truetype/jetbrains-mono"},
};

// The platform's font database may not scan the system folders (the offscreen platform, for
// one), so the faces are added from their files when their family is unknown.
void loadFaces() {
    static std::once_flag once;
    std::call_once(once, [] {
        const QStringList known = QFontDatabase::families();
        for (const Face& face : kFaces) {
            if (known.contains(QString::fromLatin1(face.family))) continue;
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(face.folder, error)) {
                const auto ext = entry.path().extension();
                if (ext == ".otf" || ext == ".ttf")
                    QFontDatabase::addApplicationFont(QString::fromStdString(entry.path()));
            }
        }
    });
}

QFont::Weight qtWeight(FontWeight weight) {
    switch (weight) {
    case FontWeight::regular:
        return QFont::Normal;
    case FontWeight::medium:
        return QFont::Medium;
    case FontWeight::semibold:
        return QFont::DemiBold;
    case FontWeight::bold:
        return QFont::Bold;
    case FontWeight::heavy:
        return QFont::Black;
    }
    return QFont::Normal;
}

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Tabular digits: every digit takes the advance of the widest one.
double digitAdvance(const QFontMetricsF& metrics) {
    double widest = 0;
    for (char c = '0'; c <= '9'; ++c)
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(c)));
    return widest;
}

// Room around a cached line for glyphs that reach beyond their line box.
constexpr double kTextMargin = 3;

bool laysOutByCharacter(const TextStyle& style) {
    return style.monospacedDigits || style.letterSpacing != 0.0;
}

} // namespace

QString elided(const TextStyle& style, const QString& text, double available) {
    if (width(style, text) <= available) return text;
    const QChar ellipsis(0x2026);
    QString cut = text;
    while (!cut.isEmpty()) {
        cut.chop(1);
        // No space before the ellipsis: "Studio Interface…", not "Studio Interface …".
        while (!cut.isEmpty() && cut.back().isSpace())
            cut.chop(1);
        if (cut.isEmpty() || width(style, cut + ellipsis) <= available) break;
    }
    return cut + ellipsis;
}

QString family(FontDesign design) {
    return QString::fromLatin1(kFaces[static_cast<int>(design)].family);
}

QFont font(const TextStyle& style) {
    loadFaces();
    QFont f(family(style.design));
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(style.size))));
    f.setWeight(qtWeight(style.weight));
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(true);
    return f;
}

QByteArray styleKey(const TextStyle& style) {
    return QByteArray::number(style.size) + ',' +
           QByteArray::number(static_cast<int>(style.weight)) + ',' +
           QByteArray::number(static_cast<int>(style.design)) + ',' +
           QByteArray::number(style.letterSpacing) + ',' +
           QByteArray::number(style.monospacedDigits ? 1 : 0);
}

double width(const TextStyle& style, const QString& text) {
    const QFontMetricsF metrics(font(style));
    if (!laysOutByCharacter(style)) return metrics.horizontalAdvance(text);
    const double digit = style.monospacedDigits ? digitAdvance(metrics) : 0.0;
    double total = 0;
    for (QChar c : text) {
        total += (style.monospacedDigits && isDigit(c)) ? digit : metrics.horizontalAdvance(c);
        total += style.letterSpacing;
    }
    return text.isEmpty() ? 0.0 : total - style.letterSpacing;
}

double lineHeight(const TextStyle& style) {
    return QFontMetricsF(font(style)).height();
}

namespace {

void drawDirect(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text,
                const TextStyle& style, const QColor& color, double minimumScale) {
    const QFont f = font(style);
    const QFontMetricsF metrics(f);
    QString shown = text;
    double textWidth = width(style, shown);
    double scale = 1.0;
    if (textWidth > rect.width() && textWidth > 0) {
        scale = std::max(minimumScale, rect.width() / textWidth);
        // Still too wide at the smallest scale: cut it.
        shown = elided(style, text, rect.width() / scale);
        textWidth = width(style, shown);
    }
    const double w = textWidth * scale;
    const double h = metrics.height() * scale;
    double x = rect.left();
    if (alignment & Qt::AlignHCenter)
        x = rect.center().x() - w / 2;
    else if (alignment & Qt::AlignRight)
        x = rect.right() - w;
    double y = rect.top();
    if (alignment & Qt::AlignVCenter)
        y = rect.center().y() - h / 2;
    else if (alignment & Qt::AlignBottom)
        y = rect.bottom() - h;

    painter.save();
    painter.setFont(f);
    painter.setPen(color);
    painter.translate(x, y);
    painter.scale(scale, scale);
    const double baseline = metrics.ascent();
    if (!laysOutByCharacter(style)) {
        painter.drawText(QPointF(0, baseline), shown);
    } else {
        const double digit = style.monospacedDigits ? digitAdvance(metrics) : 0.0;
        double pen = 0;
        for (QChar c : shown) {
            const double advance = metrics.horizontalAdvance(c);
            if (style.monospacedDigits && isDigit(c)) {
                painter.drawText(QPointF(pen + (digit - advance) / 2, baseline), QString(c));
                pen += digit;
            } else {
                painter.drawText(QPointF(pen, baseline), QString(c));
                pen += advance;
            }
            pen += style.letterSpacing;
        }
    }
    painter.restore();
}

} // namespace

void draw(QPainter& painter, const QRectF& rect, Qt::Alignment alignment, const QString& text,
          const TextStyle& style, const QColor& color, double minimumScale) {
    if (text.isEmpty()) return;
    // Shaping and rasterising text costs more than the rest of a strip; the same line in the
    // same place is drawn once and then blitted.
    const QByteArray key = "text:" + text.toUtf8() + '|' + styleKey(style) + ',' +
                           QByteArray::number(color.rgba()) + ',' +
                           QByteArray::number(static_cast<int>(alignment)) + ',' +
                           QByteArray::number(minimumScale);
    PaintCache::draw(
        painter, key, rect,
        [&](QPainter& p, const QRectF& r) {
            drawDirect(p, r, alignment, text, style, color, minimumScale);
        },
        kTextMargin);
}

} // namespace vessik::Typography
