/*
 * Draws an analyser's bands, peaks, grid and labels. SpectrumGeometry turns settings and a plot
 * rectangle into rectangles and points, and the canvas paints them. A paint first tries to use an
 * opaque backdrop holding the parent's picture, the well and the grid, so that only the bands are
 * drawn per frame; otherwise draw lays down everything. The bands go through a pixel layer: shape,
 * glow beneath, peak ticks on top, clipped corners, then a blit of the used rows. The geometry
 * buffers are members refilled on each pass, so their contents hold only until the next one.
 */
#include "UI/Spectrum/SpectrumCanvas.hpp"

#include "App/Spectrum.hpp"
#include "UI/Foundation/Layers.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Surfaces.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/Typography.hpp"
#include "UI/Spectrum/SpectrumPaletteColors.hpp"
#include "UI/Spectrum/SpectrumRaster.hpp"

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
// Peaks at or above this level are drawn red.
constexpr float kRedPeakDB = -1.0f;

// The two styles drawn as one connected curve; the others are drawn as a bar per band.
bool isCurveStyle(SpectrumStyle style) {
    return style == SpectrumStyle::area || style == SpectrumStyle::line;
}

double clampUnit(double x) {
    return std::clamp(x, 0.0, 1.0);
}

QRectF scaled(const QRectF& r, double k) {
    return {r.left() * k, r.top() * k, r.width() * k, r.height() * k};
}

// Rounded up so that a partly covered last pixel still has a place: 101 points at 1.5 make 151.5,
// so 152 pixels.
QSize pixelSize(QSizeF size, double k) {
    return {static_cast<int>(std::ceil(size.width() * k)), static_cast<int>(std::ceil(size.height() * k))};
}

} // namespace

namespace SpectrumGeometry {

// Leaves 2 points at the top, and at the bottom 2 without labels or 10 with them: a height of 100
// gives a plot of 96 or 88.
QRectF plotRect(QSizeF size, bool showLabels) {
    return {0, 2, size.width(), size.height() - (showLabels ? 12 : 4)};
}

// The share of the scale a level reaches: with a floor of -90 and a ceiling of 0, -45 dB gives
// 0.5. It is not limited to 0..1, which is left to the callers. A range of 1 dB or less counts as
// 1, so an empty or reversed scale neither divides by zero nor flips the picture.
double level(double db, const SpectrumSettings& s) {
    const double range = static_cast<double>(s.ceilingDB) - s.floorDB;
    return (db - s.floorDB) / (range > 1 ? range : 1.0);
}

Grid grid(const SpectrumSettings& s, const QRectF& plot, QSizeF full) {
    Grid g;
    const double ratio = static_cast<double>(s.maxHz) / s.minHz;
    for (const float f : SpectrumCanvas::gridFrequencies) {
        if (f < s.minHz || f > s.maxHz) continue;
        // Frequencies are spread by logarithm: from 20 to 20000 Hz, 200 Hz lies at log 10 / log
        // 1000, a third of the width. Without a rising range, everything falls on the left edge.
        const double q =
            ratio > 1 ? clampUnit(std::log(static_cast<double>(f) / s.minHz) / std::log(ratio)) : 0.0;
        const double x = plot.left() + q * plot.width();
        FrequencyLine line{f, QRectF(x, plot.top(), 1, plot.height()), {}, {}};
        if (s.showLabels) {
            line.label = SpectrumCanvas::frequencyLabel(f);
            // Keeps the label's centre 10 points from both sides, so the outermost labels aren't
            // cut. Its height is the middle of the 10 point strip that plotRect leaves free.
            line.labelCentre = {std::min(std::max(x, 10.0), full.width() - 10), full.height() - 5};
        }
        g.frequencies.push_back(line);
    }
    // Starts one step below the ceiling and stops before the floor, so neither edge of the plot
    // gets a line: 0 to -60 dB gives -12, -24, -36 and -48.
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

// Where bars start and how far a full level reaches. For a plot from 2 to 98 that is 98 and 96,
// but mirrored 50 and 48, since each half has only half the height.
Baseline baseline(SpectrumStyle style, const QRectF& plot) {
    if (style == SpectrumStyle::mirror) return {plot.center().y(), plot.height() / 2};
    return {plot.bottom(), plot.height()};
}

// Fills a buffer the caller owns; clearing it keeps its storage, so a steady stream of frames
// needs no new allocation. Bands near the floor are skipped, hence a column carries its band's
// number and its place in the list says nothing about it.
void columns(const SpectrumSettings& s, const QRectF& plot, std::span<const float> bands,
             const std::optional<RGBA>& tint, std::vector<Column>& out) {
    out.clear();
    const std::size_t n = bands.size();
    if (n == 0) return;
    const double slot = plot.width() / static_cast<double>(n);
    // A slot of 10 points with a gap of 0.2 gives a bar of 8, inset by 1. Bars never get thinner
    // than a point: in a slot of 0.8 the inset becomes -0.1 and neighbours overlap a little.
    const double b = std::max(slot * (1.0 - s.barGap), 1.0);
    const double inset = (slot - b) / 2;
    const Baseline line = baseline(s.style, plot);
    for (std::size_t i = 0; i < n; ++i) {
        double l = level(bands[i], s);
        // Written as a negation so that a NaN is skipped as well.
        if (!(l > 0.002)) continue;
        l = std::min(l, 1.0);
        // The palette runs across the bands, 0 for the first and 1 for the last. A single band
        // takes 0, which avoids dividing by zero.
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

// Cells are 3 points tall with 1 point between, counted from the bar's foot: a bar from 80 to 100
// gets cells at 96, 92, 88 and 84. A cell that would start at or above the top is left out, so a
// bar of 4 points or less has none.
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

// Half the width rounds a narrow bar off completely, 1.5 for a width of 3; from 5 points on it
// stays at 2.5.
double cornerRadius(double barWidth) {
    return std::min(barWidth / 2, 2.5);
}

// Each band gives a point in the middle of its slot: four bands over 100 points lie at 12.5, 37.5,
// 62.5 and 87.5. Levels under the floor are clamped and not skipped as in columns, which keeps the
// curve unbroken.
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
    // Under a curve the ticks take the whole slot and meet their neighbours; over bars they take
    // the bar's width, by the same rule as in columns.
    const double b = isCurveStyle(s.style) ? slot : std::max(slot * (1.0 - s.barGap), 1.0);
    const double inset = (slot - b) / 2;
    const Baseline line = baseline(s.style, plot);
    for (std::size_t i = 0; i < m; ++i) {
        double l = level(peaks[i], s);
        if (!(l > 0.006)) continue;
        l = std::min(l, 1.0);
        const double x = plot.left() + slot * static_cast<double>(i) + inset;
        PeakTick tick;
        // The tick stands on its level with a thickness of 1.5. At full level it would lie above
        // the plot, so its top is held at the plot's edge.
        tick.rect = QRectF(x, std::max(line.base - l * line.span - 1.5, plot.top()), b, 1.5);
        // Judged by the decibels themselves and not by the share of the scale, so moving the floor
        // or the ceiling doesn't change which peaks are red.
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

// Below this strength the glow would hardly show, and the mask, the blur and the colouring are all
// skipped.
bool hasGlowPass(const SpectrumSettings& s) {
    return s.glow > 0.01;
}

} // namespace SpectrumGeometry

SpectrumCanvas::SpectrumCanvas(SpectrumAnalyzer& analyzer,
                               std::function<SpectrumSettings()> settings, std::optional<RGBA> tint,
                               QWidget* parent)
    : QWidget(parent), analyzer_(analyzer), settings_(std::move(settings)), tint_(tint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(accessibleLabel());
    Accessibility::install();
    // The analyser publishes on every tick, silence included; a picture that would come out
    // the same is not drawn again, so a window at rest repaints nothing here.
    const auto published = [this] {
        // Bands and peaks arrive by separate signals, and either can find both lists as they were.
        // A changed setting doesn't pass through here: whoever owns the canvas has to call update
        // for it.
        if (analyzer_.bands() == shownBands_ && analyzer_.peaks() == shownPeaks_) return;
        shownBands_ = analyzer_.bands();
        shownPeaks_ = analyzer_.peaks();
        update();
    };
    connect(&analyzer_, &SpectrumAnalyzer::bandsChanged, this, published);
    connect(&analyzer_, &SpectrumAnalyzer::peaksChanged, this, published);
}

// Whole hertz below 1000, one decimal below 10 kHz, whole kilohertz above: 440 gives "440", 2500
// gives "2.5k", 16000 gives "16k".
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

// The backdrop needs no reset here: the well's radius is part of gridKey, so the next paint sees a
// different key and rebuilds it.
void SpectrumCanvas::setWell(std::optional<double> cornerRadius) {
    well_ = cornerRadius;
    update();
}

QString SpectrumCanvas::accessibleLabel() const {
    return QStringLiteral("Spectrum analyser");
}

void SpectrumCanvas::paintEvent(QPaintEvent*) {
    if (drawingParent_) return; // only what lies behind is wanted
    QPainter painter(this);
    const QSizeF full(size());
    const SpectrumSettings s = settings_();
    // Without a usable backdrop Qt has already painted what lies behind, and draw adds the well,
    // the grid and the bands over it.
    if (!refreshBackdrop(s, PaintCache::pixelRatio(painter))) {
        draw(painter, full);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QPointF(0, 0), backdrop_);
    drawBands(painter, s, SpectrumGeometry::plotRect(full, s.showLabels), full);
}

// Returns whether backdrop_ can be blitted, rebuilding it when place, sizes, pixel ratio or grid
// have changed. The parent's picture is taken to stay the same as long as these do.
bool SpectrumCanvas::refreshBackdrop(const SpectrumSettings& s, double dpr) {
    QWidget* parent = parentWidget();
    const bool usable = parent && well_ && !Layers::insideTranslucentLayer(this) && !size().isEmpty();
    const BackdropKey key{geometry(), parent ? parent->size() : QSize(), dpr, gridKey(s)};
    if (!usable) {
        // Dropping the key makes the backdrop be built afresh once the conditions hold again, even
        // at the same place and size.
        backdropKey_.reset();
        if (!backdrop_.isNull()) {
            // The parent must paint beneath again, from the next frame on.
            backdrop_ = QImage();
            setAttribute(Qt::WA_OpaquePaintEvent, false);
            update();
        }
        return false;
    }
    // A failed attempt is remembered too: with the same key and no image the answer is false at
    // once, without rendering the parent on every frame.
    if (backdropKey_ == key) return !backdrop_.isNull();
    backdropKey_ = key;

    const QSizeF full(size());
    // Needs an alpha channel at first, as the check below looks for pixels the parent left open.
    QImage image(pixelSize(full, dpr), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    drawingParent_ = true;
    // Renders only the part of the parent under this canvas. The empty flags leave out the
    // parent's children, which would otherwise be frozen into the image.
    parent->render(&image, QPoint(), QRegion(geometry()), QWidget::RenderFlags());
    drawingParent_ = false;
    // Every pixel has to be solid, because an opaque paint event promises Qt that nothing behind
    // the widget needs painting. The search ends at the first row with an open pixel.
    bool opaque = true;
    for (int y = 0; y < image.height() && opaque; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        opaque = std::all_of(line, line + image.width(), [](QRgb px) { return qAlpha(px) == 255; });
    }
    if (!opaque) {
        if (!backdrop_.isNull()) {
            backdrop_ = QImage();
            setAttribute(Qt::WA_OpaquePaintEvent, false);
            update();
        }
        return false;
    }
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        WellBackground{*well_}.paint(p, QRectF(QPointF(0, 0), full));
        if (s.showGrid) drawGrid(p, s, SpectrumGeometry::plotRect(full, s.showLabels), full);
    }
    // Opaque through and through: blitted as a copy.
    backdrop_ = image.convertToFormat(QImage::Format_RGB32);
    // From now on Qt doesn't paint behind the canvas, which holds only while each paint covers the
    // whole widget with the backdrop. Each path that drops the image therefore takes this back.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    return true;
}

void SpectrumCanvas::draw(QPainter& painter, QSizeF size) {
    const SpectrumSettings s = settings_();
    const QRectF plot = SpectrumGeometry::plotRect(size, s.showLabels);
    painter.setRenderHint(QPainter::Antialiasing);
    if (well_) WellBackground{*well_}.paint(painter, QRectF(QPointF(0, 0), size));
    if (s.showGrid) drawGrid(painter, s, plot, size);
    drawBands(painter, s, plot, size);
}

void SpectrumCanvas::drawGrid(QPainter& painter, const SpectrumSettings& s, const QRectF& plot,
                              QSizeF full) {
    // The grid only moves with the scale and the size: drawn once and blitted.
    const QByteArray key = "spectrum-grid|" + gridKey(s);
    const std::optional<double> well = well_;
    PaintCache::draw(painter, key, QRectF(QPointF(0, 0), full), [&](QPainter& p, const QRectF& all) {
        // Grid lines reach the edges of the plot, so inside a well they are cut to its rounded
        // corners.
        if (well) p.setClipPath(Shapes::roundedRect(all, *well));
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
            // labelTrailing is the label's right end, so the box extends to its left and the
            // levels line up on the right.
            const QRectF rect(line.labelTrailing.x() - w, line.labelTrailing.y() - levelHeight / 2,
                              w, levelHeight);
            Typography::draw(p, rect, Qt::AlignRight | Qt::AlignVCenter, line.label,
                             kLevelLabelStyle, levelColour);
        }
    });
}

// Holds what the grid's picture depends on besides its size: the settings that grid() reads and
// the well that clips it. A new setting that changes the grid must be added, or both the cached
// grid and the backdrop would go stale. showGrid matters for the backdrop, where the grid is baked
// in.
QByteArray SpectrumCanvas::gridKey(const SpectrumSettings& s) const {
    return QByteArray::number(s.minHz) + '|' + QByteArray::number(s.maxHz) + '|' +
           QByteArray::number(s.floorDB) + '|' + QByteArray::number(s.ceilingDB) + '|' +
           (s.showLabels ? "L" : "-") + (s.showGrid ? "G" : "-") + '|' +
           (well_ ? QByteArray::number(*well_) : QByteArray());
}


// Draws everything that moves into a layer of device pixels and copies it to the painter. Fewer
// than two bands or a plot of a point or less draw nothing, peaks included.
void SpectrumCanvas::drawBands(QPainter& painter, const SpectrumSettings& s, const QRectF& plot,
                               QSizeF full) {
    const std::vector<float>& bands = analyzer_.bands();
    if (bands.size() < 2 || plot.width() <= 1 || plot.height() <= 1) return;
    const double dpr = PaintCache::pixelRatio(painter);
    const QSize pixels = pixelSize(full, dpr);
    if (pixels.isEmpty()) return;
    layer_.reset(pixels);
    drawShape(layer_, dpr, s, plot, bands, false, 1.0);

    if (SpectrumGeometry::hasGlowPass(s)) {
        // A blur this wide looks the same made at a quarter of a 2x screen's resolution and
        // scaled up, at a fraction of the cost. Its radius is taken as two deviations. It goes
        // under the bands already drawn, which is the same as drawing them over it.
        const double g = std::max(dpr / 4, 0.25);
        // At a ratio of 2 the glow is made at 0.5: a canvas of 400 by 100 points has a layer of
        // 800 by 200 pixels but a mask of 200 by 50, enlarged four times on its way under the
        // bands.
        glow_.reset(pixelSize(full, g));
        drawShape(glow_, g, s, plot, bands, true, s.glow * 0.85);
        glow_.blur(kGlowRadius / 2 * g);
        // The mask holds only strength, so its colours come separately, one for each column of the
        // full layer.
        glow_.drawUnder(layer_, dpr / g, glowColours(s, plot, bands.size(), dpr, pixels.width()));
    }
    // Drawn after the glow, so the ticks lie on top and aren't blurred into it.
    if (s.showPeaks) drawPeaks(layer_, dpr, s, plot);
    if (well_) layer_.clipCorners(*well_ * dpr);

    // Only the rows that were drawn on are copied. With none, as in silence, the last row lies
    // before the first and there is nothing to do.
    const int first = layer_.firstRow(), last = layer_.lastRow();
    if (last < first) return;
    const QImage& image = layer_.image();
    const QRect rows(0, first, image.width(), last - first + 1);
    const QTransform device = painter.deviceTransform();
    painter.save();
    // The plain copy needs a painter that turns one point into exactly dpr pixels in both
    // directions, without rotation or shear. A scaled or turned painter takes the smooth path.
    if (device.type() <= QTransform::TxScale && std::abs(device.m11() - dpr) < 1e-9 &&
        std::abs(device.m22() - dpr) < 1e-9) {
        // Pixel for pixel: a plain blit.
        painter.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr), true);
        painter.drawImage(QPoint(0, first), image, rows);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Here the rows are given in points again, hence the division by dpr.
        painter.drawImage(QRectF(0, first / dpr, full.width(), rows.height() / dpr), image, rows);
    }
    painter.restore();
}

// The target is either the full layer or the glow's mask; both take the same calls, with k as
// pixels per point of that target.
template <class Target>
void SpectrumCanvas::drawShape(Target& target, double k, const SpectrumSettings& s,
                               const QRectF& plot, std::span<const float> bands, bool isGlow,
                               double passOpacity) {
    if (isCurveStyle(s.style))
        drawCurve(target, k, s, plot, bands, isGlow, passOpacity);
    else
        drawColumns(target, k, s, plot, bands, isGlow, passOpacity);
}

// Bars fade from their top to the base, from full strength to 0.45, or for the glow from 0.9 to
// 0.5, each times the pass's opacity.
template <class Target>
void SpectrumCanvas::drawColumns(Target& target, double k, const SpectrumSettings& s,
                                 const QRectF& plot, std::span<const float> bands, bool isGlow,
                                 double passOpacity) {
    SpectrumGeometry::columns(s, plot, bands, tint_, columns_);
    const double topOpacity = isGlow ? 0.9 : 1.0;
    const double bottomOpacity = isGlow ? 0.5 : 0.45;
    const double base = SpectrumGeometry::baseline(s.style, plot).base;
    // The glow's mask is white: its colours are laid in when it goes under the bands.
    auto colour = [isGlow](const RGBA& c, double opacity) {
        return SpectrumRaster::colour(isGlow ? RGBA{1, 1, 1, 1} : c, opacity);
    };
    for (const auto& column : columns_) {
        const QRectF& bar = column.bar;
        const auto top = colour(column.colour, passOpacity * topOpacity);
        const auto bottom = colour(column.colour, passOpacity * bottomOpacity);
        // The gradient spans the whole bar even when it is drawn as cells, so each cell shows its
        // part of the fade and doesn't start over.
        const double gradientTop = bar.top() * k, gradientBottom = base * k;
        if (s.style == SpectrumStyle::columns) {
            SpectrumGeometry::ledCells(bar, cells_);
            for (const QRectF& cell : cells_)
                target.fillBar(scaled(cell, k), 0, top, bottom, gradientTop, gradientBottom);
            continue;
        }
        const double radius = SpectrumGeometry::cornerRadius(bar.width()) * k;
        target.fillBar(scaled(bar, k), radius, top, bottom, gradientTop, gradientBottom);
        if (s.style == SpectrumStyle::mirror) {
            // Below the base the shading holds its bottom colour; the reflection is drawn at
            // 0.45 in place of the pass's opacity.
            const auto reflection = colour(column.colour, 0.45 * bottomOpacity);
            // Both colours are equal, so the gradient range of 0 to 1 has no effect and the
            // reflection is flat.
            target.fillBar(scaled(QRectF(bar.left(), base, bar.width(), bar.height()), k), radius,
                           reflection, reflection, 0, 1);
        }
    }
}

template <class Target>
void SpectrumCanvas::drawCurve(Target& target, double k, const SpectrumSettings& s,
                               const QRectF& plot, std::span<const float> bands, bool isGlow,
                               double passOpacity) {
    SpectrumGeometry::curvePoints(s, plot, bands, points_);
    // Scaling in place is possible because points_ is refilled on each call; the glow pass doesn't
    // scale the main pass's points again.
    for (QPointF& p : points_) p *= k;
    // A single colour is given as two equal stops, since the colouring mixes between neighbouring
    // stops.
    static constexpr std::array<RGBA, 2> white{RGBA{1, 1, 1, 1}, RGBA{1, 1, 1, 1}};
    std::array<RGBA, 2> tinted{};
    std::span<const RGBA> stops = gradientStops(s.palette);
    // The glow comes before the tint: its mask is white in any case, and glowColours applies the
    // tint later.
    if (isGlow) {
        stops = white;
    } else if (tint_) {
        tinted = {*tint_, *tint_};
        stops = tinted;
    }
    // The area's fill is drawn at its own opacity in place of the pass's.
    const double fill = s.style == SpectrumStyle::area ? (isGlow ? 0.5 : 0.28) : 0.0;
    target.drawCurve(points_, plot.left() * k, plot.right() * k, plot.bottom() * k, stops, fill,
                     passOpacity, (isGlow ? 3 : 1.6) * k);
}

// Gives one packed colour per pixel column, kept until something it depends on changes. The
// returned span points into glowColours_ and is valid until a call with another key refills it.
std::span<const std::uint32_t> SpectrumCanvas::glowColours(const SpectrumSettings& s,
                                                           const QRectF& plot,
                                                           std::size_t bandCount, double k,
                                                           int width) {
    const GlowColourKey key{isCurveStyle(s.style), s.palette, tint_, bandCount,
                            plot.left() * k, plot.right() * k, k, width};
    if (glowColourKey_ == key) return glowColours_;
    glowColourKey_ = key;
    glowColours_.resize(static_cast<std::size_t>(width));
    const double left = key.left, right = key.right;
    const double slot = (right - left) / static_cast<double>(std::max<std::size_t>(bandCount, 1));
    std::array<RGBA, 2> tinted{};
    std::span<const RGBA> stops = gradientStops(s.palette);
    if (tint_) {
        tinted = {*tint_, *tint_};
        stops = tinted;
    }
    for (int x = 0; x < width; ++x) {
        // Colours are taken at the middle of the pixel.
        const double centre = x + 0.5;
        RGBA c;
        if (key.curve) {
            // As the curve colours its columns.
            const double u = std::clamp((centre - left) / std::max(right - left, 1e-9), 0.0, 1.0);
            // With five stops, u = 0.6 gives 2.4: stop 2 mixed with 0.4 of stop 3. At u = 1 the
            // index is held at the last but one stop and the mix is 1, so the stop after the end
            // is never read. This needs at least two stops.
            const double at = u * static_cast<double>(stops.size() - 1);
            const auto i = std::min(stops.size() - 2, static_cast<std::size_t>(at));
            c = stops[i].mixed(stops[i + 1], at - static_cast<double>(i));
        } else {
            // The colour of the band whose slot holds the column; a glow's light beside a bar
            // differs from the bar's own by no more than a neighbour's shade.
            const double band = std::clamp(std::floor((centre - left) / std::max(slot, 1e-9)), 0.0,
                                           static_cast<double>(bandCount - 1));
            // The same spread over the palette as in SpectrumGeometry::columns, so a bar and the
            // glow below it agree in colour.
            c = tint_ ? *tint_
                      : color(s.palette, bandCount > 1 ? band / static_cast<double>(bandCount - 1) : 0.0);
        }
        glowColours_[static_cast<std::size_t>(x)] = SpectrumRaster::pack(c);
    }
    return glowColours_;
}

// Adds the peak marks to the finished layer: the theme's meter red for hot peaks, otherwise white
// at 0.82.
void SpectrumCanvas::drawPeaks(SpectrumRaster::Canvas& target, double k, const SpectrumSettings& s,
                               const QRectF& plot) {
    SpectrumGeometry::peakTicks(s, plot, analyzer_.peaks(), ticks_);
    const RGBA red = toRGBA(Theme::meterRed());
    const RGBA light{1, 1, 1, 1};
    for (const auto& tick : ticks_) {
        const auto c = tick.isRed ? SpectrumRaster::colour(red, 1) : SpectrumRaster::colour(light, 0.82);
        target.fillRect(scaled(tick.rect, k), c);
        if (tick.reflection) {
            // Only a copy is dimmed, to 0.45 of the tick's alpha: a white tick at 0.82 gets a
            // reflection at about 0.37.
            auto dim = c;
            dim.a *= 0.45f;
            target.fillRect(scaled(*tick.reflection, k), dim);
        }
    }
}

} // namespace vessik
