#include "UI/Spectrum/SpectrumCanvas.hpp"

#include "App/Spectrum.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Surfaces.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/Typography.hpp"
#include "UI/Spectrum/SpectrumPaletteColors.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vessik {
namespace {

const TextStyle kFrequencyLabelStyle{7, FontWeight::medium, FontDesign::rounded, 0, true};
const TextStyle kLevelLabelStyle{7, FontWeight::semibold, FontDesign::rounded, 0, true};

constexpr double kGridOpacity = 0.055;
constexpr float kRedPeakDB = -1.0f;

bool isCurveStyle(SpectrumStyle style) {
    return style == SpectrumStyle::area || style == SpectrumStyle::line;
}

double clampUnit(double x) {
    return std::clamp(x, 0.0, 1.0);
}

} // namespace

namespace SpectrumGeometry {

QRectF plotRect(QSizeF size, bool showLabels) {
    return {0, 2, size.width(), size.height() - (showLabels ? 12 : 4)};
}

double level(double db, const SpectrumSettings& s) {
    const double range = static_cast<double>(s.ceilingDB) - s.floorDB;
    return (db - s.floorDB) / (range > 1 ? range : 1.0);
}

Grid grid(const SpectrumSettings& s, const QRectF& plot, QSizeF full) {
    Grid g;
    const double ratio = static_cast<double>(s.maxHz) / s.minHz;
    for (const float f : SpectrumCanvas::gridFrequencies) {
        if (f < s.minHz || f > s.maxHz) continue;
        const double q =
            ratio > 1 ? clampUnit(std::log(static_cast<double>(f) / s.minHz) / std::log(ratio)) : 0.0;
        const double x = plot.left() + q * plot.width();
        FrequencyLine line{f, QRectF(x, plot.top(), 1, plot.height()), {}, {}};
        if (s.showLabels) {
            line.label = SpectrumCanvas::frequencyLabel(f);
            line.labelCentre = {std::min(std::max(x, 10.0), full.width() - 10), full.height() - 5};
        }
        g.frequencies.push_back(line);
    }
    for (float v = s.ceilingDB - 12; v > s.floorDB; v -= 12) {
        const double y = plot.bottom() - plot.height() * clampUnit(level(v, s));
        LevelLine line{v, QRectF(plot.left(), y, plot.width(), 1), {}, {}};
        if (s.showLabels) {
            line.label = QString::number(static_cast<int>(v));
            line.labelTrailing = {plot.right() - 3, y - 5};
        }
        g.levels.push_back(line);
    }
    return g;
}

Baseline baseline(SpectrumStyle style, const QRectF& plot) {
    if (style == SpectrumStyle::mirror) return {plot.center().y(), plot.height() / 2};
    return {plot.bottom(), plot.height()};
}

void columns(const SpectrumSettings& s, const QRectF& plot, std::span<const float> bands,
             const std::optional<RGBA>& tint, std::vector<Column>& out) {
    out.clear();
    const std::size_t n = bands.size();
    if (n == 0) return;
    const double slot = plot.width() / static_cast<double>(n);
    const double b = std::max(slot * (1.0 - s.barGap), 1.0);
    const double inset = (slot - b) / 2;
    const Baseline line = baseline(s.style, plot);
    for (std::size_t i = 0; i < n; ++i) {
        double l = level(bands[i], s);
        if (!(l > 0.002)) continue;
        l = std::min(l, 1.0);
        const RGBA colour =
            tint ? *tint
                 : color(s.palette, n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0);
        const double height = l * line.span;
        const double x = plot.left() + slot * static_cast<double>(i) + inset;
        out.push_back({static_cast<int>(i), QRectF(x, line.base - height, b, height), colour});
    }
}

std::vector<Column> columns(const SpectrumSettings& s, const QRectF& plot,
                            std::span<const float> bands, const std::optional<RGBA>& tint) {
    std::vector<Column> out;
    columns(s, plot, bands, tint, out);
    return out;
}

void ledCells(const QRectF& bar, std::vector<QRectF>& out) {
    out.clear();
    const double top = bar.top();
    for (double cy = bar.bottom() - 4; top < cy; cy -= 4)
        out.emplace_back(bar.left(), cy, bar.width(), 3);
}

std::vector<QRectF> ledCells(const QRectF& bar) {
    std::vector<QRectF> out;
    ledCells(bar, out);
    return out;
}

double cornerRadius(double barWidth) {
    return std::min(barWidth / 2, 2.5);
}

void curvePoints(const SpectrumSettings& s, const QRectF& plot, std::span<const float> bands,
                 std::vector<QPointF>& out) {
    out.clear();
    const std::size_t n = bands.size();
    if (n == 0) return;
    const double slot = plot.width() / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i)
        out.emplace_back(plot.left() + slot * (static_cast<double>(i) + 0.5),
                         plot.bottom() - plot.height() * clampUnit(level(bands[i], s)));
}

std::vector<QPointF> curvePoints(const SpectrumSettings& s, const QRectF& plot,
                                 std::span<const float> bands) {
    std::vector<QPointF> out;
    curvePoints(s, plot, bands, out);
    return out;
}

void peakTicks(const SpectrumSettings& s, const QRectF& plot, std::span<const float> peaks,
               std::vector<PeakTick>& out) {
    out.clear();
    const std::size_t m = peaks.size();
    if (m < 2) return;
    const double slot = plot.width() / static_cast<double>(m);
    const double b = isCurveStyle(s.style) ? slot : std::max(slot * (1.0 - s.barGap), 1.0);
    const double inset = (slot - b) / 2;
    const Baseline line = baseline(s.style, plot);
    for (std::size_t i = 0; i < m; ++i) {
        double l = level(peaks[i], s);
        if (!(l > 0.006)) continue;
        l = std::min(l, 1.0);
        const double x = plot.left() + slot * static_cast<double>(i) + inset;
        PeakTick tick;
        tick.rect = QRectF(x, std::max(line.base - l * line.span - 1.5, plot.top()), b, 1.5);
        tick.isRed = peaks[i] >= kRedPeakDB;
        if (s.style == SpectrumStyle::mirror)
            tick.reflection =
                QRectF(x, std::min(line.base + l * line.span, plot.bottom() - 1.5), b, 1.5);
        out.push_back(tick);
    }
}

std::vector<PeakTick> peakTicks(const SpectrumSettings& s, const QRectF& plot,
                                std::span<const float> peaks) {
    std::vector<PeakTick> out;
    peakTicks(s, plot, peaks, out);
    return out;
}

bool hasGlowPass(const SpectrumSettings& s) {
    return s.glow > 0.01;
}

} // namespace SpectrumGeometry

namespace {

// Three box passes along rows and then along columns of a premultiplied image approximate a
// Gaussian of standard deviation `sigma` pixels; pixels beyond the edges count as clear.
void boxBlurLine(const std::uint32_t* src, std::uint32_t* dst, int count, int step, int radius) {
    const int width = 2 * radius + 1;
    int sum[4] = {0, 0, 0, 0};
    auto add = [&](std::uint32_t px, int sign) {
        for (int c = 0; c < 4; ++c) sum[c] += sign * static_cast<int>((px >> (8 * c)) & 0xffu);
    };
    for (int i = 0; i < std::min(radius, count); ++i) add(src[i * step], 1);
    for (int i = 0; i < count; ++i) {
        if (i + radius < count) add(src[(i + radius) * step], 1);
        std::uint32_t out = 0;
        for (int c = 0; c < 4; ++c) out |= static_cast<std::uint32_t>(sum[c] / width) << (8 * c);
        dst[i * step] = out;
        if (i - radius >= 0) add(src[(i - radius) * step], -1);
    }
}

void gaussianBlur(QImage& image, QImage& scratch, double sigma) {
    if (sigma <= 0) return;
    // Box widths whose three passes give the wanted deviation.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = (12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4);
    const int lowerPasses = static_cast<int>(std::lround(m));
    if (scratch.size() != image.size()) scratch = QImage(image.size(), image.format());
    const int w = image.width(), h = image.height();
    auto* a = reinterpret_cast<std::uint32_t*>(image.bits());
    auto* b = reinterpret_cast<std::uint32_t*>(scratch.bits());
    const int stride = static_cast<int>(image.bytesPerLine() / 4);
    for (int pass = 0; pass < 3; ++pass) {
        const int radius = ((pass < lowerPasses ? lower : upper) - 1) / 2;
        if (radius <= 0) continue;
        for (int y = 0; y < h; ++y) boxBlurLine(a + y * stride, b + y * stride, w, 1, radius);
        for (int x = 0; x < w; ++x) boxBlurLine(b + x, a + x, h, stride, radius);
    }
}

} // namespace

SpectrumCanvas::SpectrumCanvas(SpectrumAnalyzer& analyzer,
                               std::function<SpectrumSettings()> settings, std::optional<RGBA> tint,
                               QWidget* parent)
    : QWidget(parent), analyzer_(analyzer), settings_(std::move(settings)), tint_(tint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(accessibleLabel());
    Accessibility::install();
    connect(&analyzer_, &SpectrumAnalyzer::bandsChanged, this, qOverload<>(&QWidget::update));
    connect(&analyzer_, &SpectrumAnalyzer::peaksChanged, this, qOverload<>(&QWidget::update));
}

QString SpectrumCanvas::frequencyLabel(float hz) {
    if (hz < 1000) return QString::number(std::lround(hz));
    const double k = static_cast<double>(hz) / 1000;
    if (k < 10) return QString::asprintf("%.1fk", k);
    return QString::number(std::lround(k)) + QLatin1Char('k');
}

void SpectrumCanvas::setTint(std::optional<RGBA> tint) {
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

void SpectrumCanvas::setWell(std::optional<double> cornerRadius) {
    well_ = cornerRadius;
    update();
}

QString SpectrumCanvas::accessibleLabel() const {
    return QStringLiteral("Spectrum analyser");
}

void SpectrumCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter, QSizeF(size()));
}

void SpectrumCanvas::draw(QPainter& painter, QSizeF size) {
    const SpectrumSettings s = settings_();
    const QRectF plot = SpectrumGeometry::plotRect(size, s.showLabels);
    painter.setRenderHint(QPainter::Antialiasing);
    if (well_) {
        const QRectF all(QPointF(0, 0), size);
        WellBackground{*well_}.paint(painter, all);
        painter.setClipPath(Shapes::roundedRect(all, *well_), Qt::IntersectClip);
    }
    if (s.showGrid) drawGrid(painter, s, plot, size);
    drawBands(painter, s, plot, size);
}

void SpectrumCanvas::drawGrid(QPainter& painter, const SpectrumSettings& s, const QRectF& plot,
                              QSizeF full) {
    // The grid only moves with the scale and the size: drawn once and blitted.
    QByteArray key = "spectrum-grid|";
    key += QByteArray::number(s.minHz) + '|' + QByteArray::number(s.maxHz) + '|' +
           QByteArray::number(s.floorDB) + '|' + QByteArray::number(s.ceilingDB) + '|' +
           (s.showLabels ? "L" : "-");
    PaintCache::draw(painter, key, QRectF(QPointF(0, 0), full), [&](QPainter& p, const QRectF&) {
        const SpectrumGeometry::Grid g = SpectrumGeometry::grid(s, plot, full);
        const QColor lineColour = white(1, kGridOpacity);
        for (const auto& line : g.frequencies) p.fillRect(line.line, lineColour);
        for (const auto& line : g.levels) p.fillRect(line.line, lineColour);
        if (!s.showLabels) return;
        const double freqHeight = Typography::lineHeight(kFrequencyLabelStyle);
        for (const auto& line : g.frequencies) {
            const double w = Typography::width(kFrequencyLabelStyle, line.label) + 2;
            const QRectF rect(line.labelCentre.x() - w / 2, line.labelCentre.y() - freqHeight / 2,
                              w, freqHeight);
            Typography::draw(p, rect, Qt::AlignCenter, line.label, kFrequencyLabelStyle,
                             Theme::textTertiary());
        }
        const double levelHeight = Typography::lineHeight(kLevelLabelStyle);
        const QColor levelColour = withOpacity(Theme::textTertiary(), 0.75);
        for (const auto& line : g.levels) {
            const double w = Typography::width(kLevelLabelStyle, line.label) + 2;
            const QRectF rect(line.labelTrailing.x() - w, line.labelTrailing.y() - levelHeight / 2,
                              w, levelHeight);
            Typography::draw(p, rect, Qt::AlignRight | Qt::AlignVCenter, line.label,
                             kLevelLabelStyle, levelColour);
        }
    });
}

void SpectrumCanvas::drawBands(QPainter& painter, const SpectrumSettings& s, const QRectF& plot,
                               QSizeF full) {
    const std::vector<float>& bands = analyzer_.bands();
    if (bands.size() < 2 || plot.width() <= 1 || plot.height() <= 1) return;
    if (SpectrumGeometry::hasGlowPass(s)) drawGlow(painter, s, plot, full, bands);
    drawShape(painter, s, plot, bands, false);
    if (s.showPeaks) drawPeaks(painter, s, plot);
}

void SpectrumCanvas::drawShape(QPainter& painter, const SpectrumSettings& s, const QRectF& plot,
                               std::span<const float> bands, bool isGlow) {
    if (isCurveStyle(s.style))
        drawCurve(painter, s, plot, bands, isGlow);
    else
        drawColumns(painter, s, plot, bands, isGlow);
}

void SpectrumCanvas::drawGlow(QPainter& painter, const SpectrumSettings& s, const QRectF& plot,
                              QSizeF full, std::span<const float> bands) {
    // A blur this wide looks the same drawn at a quarter of a 2x screen's resolution and scaled
    // up, at a fraction of the cost.
    const double scale = std::max(PaintCache::pixelRatio(painter) / 4, 0.25);
    const QSize pixels(static_cast<int>(std::ceil(full.width() * scale)),
                       static_cast<int>(std::ceil(full.height() * scale)));
    if (pixels.isEmpty()) return;
    if (glow_.size() != pixels) glow_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    glow_.fill(Qt::transparent);
    {
        QPainter p(&glow_);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.setOpacity(s.glow * 0.85);
        drawShape(p, s, plot, bands, true);
    }
    // The blur's radius taken as two standard deviations.
    gaussianBlur(glow_, glowScratch_, kGlowRadius / 2 * scale);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels) / scale), glow_);
    painter.restore();
}

void SpectrumCanvas::drawColumns(QPainter& painter, const SpectrumSettings& s, const QRectF& plot,
                                 std::span<const float> bands, bool isGlow) {
    SpectrumGeometry::columns(s, plot, bands, tint_, columns_);
    const double passOpacity = painter.opacity();
    const double topOpacity = isGlow ? 0.9 : 1.0;
    const double bottomOpacity = isGlow ? 0.5 : 0.45;
    const double base = SpectrumGeometry::baseline(s.style, plot).base;
    painter.setPen(Qt::NoPen);
    for (const auto& column : columns_) {
        const QRectF& bar = column.bar;
        QLinearGradient shading(0, bar.top(), 0, base);
        shading.setColorAt(0, toQColor(column.colour, topOpacity));
        shading.setColorAt(1, toQColor(column.colour, bottomOpacity));
        const double radius = SpectrumGeometry::cornerRadius(bar.width());
        if (s.style == SpectrumStyle::columns) {
            SpectrumGeometry::ledCells(bar, cells_);
            for (const QRectF& cell : cells_) painter.fillRect(cell, shading);
            continue;
        }
        painter.fillPath(Shapes::roundedRect(bar, radius), shading);
        if (s.style == SpectrumStyle::mirror) {
            // Below the base the shading holds its bottom colour.
            painter.setOpacity(0.45);
            painter.fillPath(Shapes::roundedRect(QRectF(bar.left(), base, bar.width(), bar.height()), radius),
                             toQColor(column.colour, bottomOpacity));
            painter.setOpacity(passOpacity);
        }
    }
}

void SpectrumCanvas::drawCurve(QPainter& painter, const SpectrumSettings& s, const QRectF& plot,
                               std::span<const float> bands, bool isGlow) {
    SpectrumGeometry::curvePoints(s, plot, bands, points_);
    const std::size_t n = points_.size();
    QPainterPath path;
    path.moveTo(plot.left(), points_[0].y());
    path.lineTo(points_[0]);
    for (std::size_t i = 0; i + 1 < n; ++i)
        path.quadTo(points_[i], (points_[i] + points_[i + 1]) / 2);
    path.lineTo(plot.right(), points_[n - 1].y());

    QLinearGradient shading(plot.left(), 0, plot.right(), 0);
    if (tint_) {
        shading.setColorAt(0, toQColor(*tint_));
        shading.setColorAt(1, toQColor(*tint_));
    } else {
        const auto& stops = gradientStops(s.palette);
        for (std::size_t k = 0; k < stops.size(); ++k)
            shading.setColorAt(static_cast<double>(k) / 8, toQColor(stops[k]));
    }

    if (s.style == SpectrumStyle::area) {
        const double passOpacity = painter.opacity();
        QPainterPath area = path;
        area.lineTo(plot.right(), plot.bottom());
        area.lineTo(plot.left(), plot.bottom());
        area.closeSubpath();
        painter.setOpacity(isGlow ? 0.5 : 0.28);
        painter.fillPath(area, shading);
        painter.setOpacity(passOpacity);
    }
    QPen pen(QBrush(shading), isGlow ? 3 : 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.strokePath(path, pen);
}

void SpectrumCanvas::drawPeaks(QPainter& painter, const SpectrumSettings& s, const QRectF& plot) {
    SpectrumGeometry::peakTicks(s, plot, analyzer_.peaks(), ticks_);
    const QColor red = Theme::meterRed();
    const QColor light = white(1, 0.82);
    for (const auto& tick : ticks_) {
        const QColor& colour = tick.isRed ? red : light;
        painter.fillRect(tick.rect, colour);
        if (tick.reflection) painter.fillRect(*tick.reflection, withOpacity(colour, 0.45));
    }
}

} // namespace vessik
