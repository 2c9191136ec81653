#pragma once

#include "App/SpectrumSettings.hpp"
#include "UI/Foundation/Accessibility.hpp"
#include "UI/Spectrum/SpectrumRaster.hpp"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class QPainter;

namespace vessik {

class SpectrumAnalyzer;

// Where the canvas draws what, as numbers: the paint event only draws what these return.
// Coordinates are points, y grows downwards.
namespace SpectrumGeometry {

// The plot area of a canvas of `size`; the strip below it holds the frequency labels and is
// kept whenever labels are on, grid or not.
QRectF plotRect(QSizeF size, bool showLabels);

// Where `db` lies between the floor (0) and the ceiling (1), unclamped.
double level(double db, const SpectrumSettings& settings);

struct FrequencyLine {
    float frequency = 0;
    QRectF line;          // 1 point wide, the plot's height
    QString label;        // empty without labels
    QPointF labelCentre;  // kept inside the canvas's ends
};

struct LevelLine {
    float db = 0;
    QRectF line;            // the plot's width, 1 point high
    QString label;          // empty without labels
    QPointF labelTrailing;  // the midpoint of the label's right edge
};

struct Grid {
    std::vector<FrequencyLine> frequencies;
    std::vector<LevelLine> levels;
};

Grid grid(const SpectrumSettings& settings, const QRectF& plot, QSizeF full);

// Where the bars of the column styles stand and how far they may grow.
struct Baseline {
    double base = 0;
    double span = 0;
};
Baseline baseline(SpectrumStyle style, const QRectF& plot);

// One drawn bar of the bar styles (bars, LED columns, mirror); skipped bands are left out.
struct Column {
    int band = 0;
    QRectF bar; // from its top down to the base line
    RGBA colour;
};

// Fills `out` (cleared first) with the bars of `bands` (dB per band).
void columns(const SpectrumSettings& settings, const QRectF& plot, std::span<const float> bands,
             const std::optional<RGBA>& tint, std::vector<Column>& out);
std::vector<Column> columns(const SpectrumSettings& settings, const QRectF& plot,
                            std::span<const float> bands, const std::optional<RGBA>& tint);

// The LED cells of one bar: 3 points high on a 4-point pitch, the lowest ending 1 point above
// the base; a cell shows whenever its upper edge lies below the bar's top.
void ledCells(const QRectF& bar, std::vector<QRectF>& out);
std::vector<QRectF> ledCells(const QRectF& bar);

// The bars' corner radius for a bar width.
double cornerRadius(double barWidth);

// The points the curve styles pass between: one per band, at the band's centre.
void curvePoints(const SpectrumSettings& settings, const QRectF& plot, std::span<const float> bands,
                 std::vector<QPointF>& out);
std::vector<QPointF> curvePoints(const SpectrumSettings& settings, const QRectF& plot,
                                 std::span<const float> bands);

struct PeakTick {
    QRectF rect;
    bool isRed = false;              // at or above -1 dB
    std::optional<QRectF> reflection; // mirror only, drawn at 0.45
};

void peakTicks(const SpectrumSettings& settings, const QRectF& plot, std::span<const float> peaks,
               std::vector<PeakTick>& out);
std::vector<PeakTick> peakTicks(const SpectrumSettings& settings, const QRectF& plot,
                                std::span<const float> peaks);

// Whether the blurred glow is drawn under the bands.
bool hasGlowPass(const SpectrumSettings& settings);

} // namespace SpectrumGeometry

// Draws one analyser: grid and labels, the bands in the settings' style over an optional
// glow, and the peak-hold ticks. It repaints when the analyser publishes; whoever owns the
// settings calls update() when they change. What lies behind shows through; on a well over
// an opaque parent the canvas keeps a copy of it and repaints as an opaque widget.
class SpectrumCanvas : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    static constexpr std::array<float, 10> gridFrequencies{20,   50,   100,  200,   500,
                                                           1000, 2000, 5000, 10000, 20000};
    static constexpr double kGlowRadius = 7; // points

    // `tint`, when given, replaces the palette colours of the bands and the curve.
    SpectrumCanvas(SpectrumAnalyzer& analyzer, std::function<SpectrumSettings()> settings,
                   std::optional<RGBA> tint = std::nullopt, QWidget* parent = nullptr);

    // The short text of a frequency: 20, 999, 1000, 1.0k, 10.0k, 12k.
    static QString frequencyLabel(float hz);

    SpectrumSettings settings() const { return settings_(); }
    const std::optional<RGBA>& tint() const { return tint_; }
    void setTint(std::optional<RGBA> tint);
    SpectrumAnalyzer& analyzer() const { return analyzer_; }
    // Lays the canvas on a recessed well of this corner radius and clips it to the well's shape.
    void setWell(std::optional<double> cornerRadius);

    // Draws the canvas into `painter` over `size`, as a paint event does.
    void draw(QPainter& painter, QSizeF size);

    QString accessibleLabel() const override;
    QString accessibleValueText() const override { return {}; }
    QAccessible::Role accessibleRole() const override { return QAccessible::Graphic; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where what lies behind the canvas is opaque, it is drawn once with the well and the
    // grid on it, and the canvas paints as an opaque widget: a frame then repaints nothing
    // beneath it. False while that is not so (a translucent parent, an effect on it).
    bool refreshBackdrop(const SpectrumSettings& s, double dpr);
    void drawGrid(QPainter& painter, const SpectrumSettings& s, const QRectF& plot, QSizeF full);
    QByteArray gridKey(const SpectrumSettings& s) const;
    void drawBands(QPainter& painter, const SpectrumSettings& s, const QRectF& plot, QSizeF full);
    // The shapes of one pass into `target`, whose pixels are `k` per point. A glow's mask
    // takes only the pass's opacity; its colours come from glowColours().
    template <class Target>
    void drawShape(Target& target, double k, const SpectrumSettings& s, const QRectF& plot,
                   std::span<const float> bands, bool isGlow, double passOpacity);
    template <class Target>
    void drawColumns(Target& target, double k, const SpectrumSettings& s, const QRectF& plot,
                     std::span<const float> bands, bool isGlow, double passOpacity);
    template <class Target>
    void drawCurve(Target& target, double k, const SpectrumSettings& s, const QRectF& plot,
                   std::span<const float> bands, bool isGlow, double passOpacity);
    void drawPeaks(SpectrumRaster::Canvas& target, double k, const SpectrumSettings& s,
                   const QRectF& plot);
    // The glow's colour in each pixel column of a canvas `width` pixels wide at `k` per point.
    std::span<const std::uint32_t> glowColours(const SpectrumSettings& s, const QRectF& plot,
                                               std::size_t bandCount, double k, int width);

    SpectrumAnalyzer& analyzer_;
    std::function<SpectrumSettings()> settings_;
    std::optional<RGBA> tint_;
    std::optional<double> well_;
    // What the analyser held when this canvas last asked to be drawn.
    std::vector<float> shownBands_, shownPeaks_;
    // Scratch kept between frames so a frame allocates nothing once sizes settle.
    std::vector<SpectrumGeometry::Column> columns_;
    std::vector<QRectF> cells_;
    std::vector<QPointF> points_;
    std::vector<SpectrumGeometry::PeakTick> ticks_;
    SpectrumRaster::Canvas layer_;
    struct BackdropKey {
        QRect geometry;
        QSize parentSize;
        double dpr = 0;
        QByteArray grid;
        bool operator==(const BackdropKey&) const = default;
    };
    std::optional<BackdropKey> backdropKey_;
    QImage backdrop_; // null while the canvas paints as a translucent widget
    bool drawingParent_ = false;
    SpectrumRaster::GlowMask glow_;
    // The glow's colours move only with the palette, the tint, the band count and the size.
    struct GlowColourKey {
        bool curve = false;
        SpectrumPalette palette{};
        std::optional<RGBA> tint;
        std::size_t bands = 0;
        double left = 0, right = 0, k = 0;
        int width = 0;
        bool operator==(const GlowColourKey&) const = default;
    };
    std::optional<GlowColourKey> glowColourKey_;
    std::vector<std::uint32_t> glowColours_;
};

} // namespace vessik
