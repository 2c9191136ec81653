/*
 * Paints an EQ's response as a line of decibel values over a logarithmic frequency axis. Each
 * repaint calls the two stored callbacks, computes the values afresh, builds a cache key from them
 * and hands the drawing to PaintCache. Static helpers turn frequencies into places across the
 * width and the curve into a vertical span. The widget doesn't watch its sources, so its owner has
 * to call update() when they change.
 */
#include "UI/Rack/EQCurveView.hpp"

#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/Typography.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace vessik {
namespace {

TextStyle labelStyle() {
    return {6, FontWeight::bold, FontDesign::monospaced};
}

} // namespace

EQCurveView::EQCurveView(std::function<EQParameters()> parameters,
                         std::function<float()> sampleRate, Options options, QWidget* parent)
    : QWidget(parent), parameters_(std::move(parameters)), sampleRate_(std::move(sampleRate)),
      options_(std::move(options)) {
    setAccessibleName("EQ response");
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

std::vector<float> EQCurveView::response(const EQParameters& parameters, float sampleRate) {
    // The limits have to agree with position(), since the curve, the grid and the handles share
    // one width.
    return EQUnit::response(parameters, sampleRate, kPoints, 20, 20000);
}

// Non-finite values are skipped. The peak gets 15% headroom: 6 dB gives 6.9, 1 dB is raised to 3,
// and 17 dB (19.55) is cut to 18. The floor also keeps paintCurve from dividing by zero on a flat
// curve.
double EQCurveView::range(const std::vector<float>& response, bool autoScale) {
    if (!autoScale) return kFixedRange;
    double m = 0;
    for (float v : response)
        if (std::isfinite(v)) m = std::max(m, std::abs(static_cast<double>(v)));
    return std::min(kFixedRange, std::max(3.0, 1.15 * m));
}

double EQCurveView::position(float frequency) {
    const double f = frequency > 20.0f ? frequency : 20.0; // NaN lands at the left too
    // 20 to 20000 Hz is a factor of 1000, so 200 Hz lands at log 10 / log 1000, a third of the
    // way.
    return std::clamp(std::log(f / 20.0) / std::log(1000.0), 0.0, 1.0);
}

QString EQCurveView::gridLabel(double frequency) {
    if (frequency < 1000) return QString::number(static_cast<long long>(frequency));
    return QString::number(static_cast<long long>(frequency / 1000)) + "k";
}

QString EQCurveView::rangeLabel(double range) {
    return "+" + QString::number(static_cast<long long>(std::lround(range)));
}

// The comparisons are strict, so a line never falls on the edge: 18 gives four lines, 12 only the
// pair at 6, and 3 none.
std::vector<double> EQCurveView::levelLines(double range) {
    std::vector<double> out;
    if (range > 12) out.insert(out.end(), {-12, 12});
    if (range > 6) out.insert(out.end(), {-6, 6});
    return out;
}

void EQCurveView::paintEvent(QPaintEvent*) {
    const EQParameters parameters = parameters_();
    const std::vector<float> d = response(parameters, sampleRate_());
    // The picture moves only with the response and the bands' handles: kept per curve and size.
    QByteArray key = "eq-curve:" + options_.tint.name(QColor::HexArgb).toLatin1() + ':' +
                     QByteArray::number(options_.showsGrid) + QByteArray::number(options_.showsHandles) +
                     QByteArray::number(options_.autoScale) + ':';
    key.append(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size() * sizeof(float)));
    // A band at 0 dB may move its dot without bending the curve, so the handles need their own
    // part of the key; nine digits tell any two floats apart.
    if (options_.showsHandles)
        for (int k = 0; k < EQParameters::kBandCount; ++k) {
            const EQBand& band = parameters.band(k);
            key += ';' + QByteArray::number(band.enabled) + ',' + QByteArray::number(band.frequency, 'g', 9) + ',' +
                   QByteArray::number(band.gainDB, 'g', 9);
        }
    QPainter painter(this);
    PaintCache::draw(painter, key, QRectF(rect()),
                     [&](QPainter& p, const QRectF& r) { paintCurve(p, r.size(), parameters, d); });
}

void EQCurveView::paintCurve(QPainter& p, QSizeF size, const EQParameters& parameters,
                             const std::vector<float>& d) const {
    p.setRenderHint(QPainter::Antialiasing);
    const double w = size.width(), h = size.height();
    const QColor& tint = options_.tint;
    const double r = range(d, options_.autoScale);
    // Puts +r at the top, 0 in the middle and -r at the bottom: with h 60 and r 18, 6 dB lands at
    // 60 * 12 / 36 = 20.
    auto y = [&](double v) { return h * (r - std::clamp(v, -r, r)) / (2 * r); };

    if (options_.showsGrid) {
        for (double f : {100.0, 1000.0, 10000.0}) {
            const double x = w * position(static_cast<float>(f));
            p.fillRect(QRectF(x, 0, 1, h), withOpacity(tint, 0.16));
            const double lh = std::ceil(Typography::lineHeight(labelStyle()));
            Typography::draw(p, QRectF(x + 3, h - 5 - lh, 40, lh), Qt::AlignLeft | Qt::AlignBottom,
                             gridLabel(f), labelStyle(), withOpacity(tint, 0.55));
        }
        for (double level : levelLines(r))
            p.fillRect(QRectF(0, h * (r - level) / (2 * r), w, 1), withOpacity(tint, 0.16));
        const double lh = std::ceil(Typography::lineHeight(labelStyle()));
        Typography::draw(p, QRectF(w - 3 - 40, 2, 40, lh), Qt::AlignRight | Qt::AlignTop,
                         rangeLabel(r), labelStyle(), withOpacity(tint, 0.55));
    }
    p.fillRect(QRectF(0, h / 2 - 0.5, w, 1), withOpacity(tint, options_.showsGrid ? 0.35 : 0.22));

    QPainterPath curve;
    for (int i = 0; i < static_cast<int>(d.size()); ++i) {
        const double v = std::isfinite(d[static_cast<std::size_t>(i)]) ? d[static_cast<std::size_t>(i)] : 0.0;
        // Dividing by kPoints - 1 puts the last point on the right edge.
        const QPointF point(w * i / (kPoints - 1), y(v));
        if (i == 0)
            curve.moveTo(point);
        else
            curve.lineTo(point);
    }
    QPen pen(tint, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    p.strokePath(curve, pen);

    if (options_.showsHandles) {
        for (int k = 0; k < EQParameters::kBandCount; ++k) {
            const EQBand& band = parameters.band(k);
            if (!band.enabled) continue;
            // The dot sits at the band's own gain, not at the curve's height, so it can lie off
            // the line where bands overlap.
            const QPointF c(w * position(band.frequency),
                            y(std::isfinite(band.gainDB) ? band.gainDB : 0.0));
            QPainterPath dot;
            dot.addEllipse(c, 2.5, 2.5);
            p.fillPath(dot, withOpacity(tint, band.gainDB == 0.0f ? 0.35 : 0.9));
        }
    }
}

} // namespace vessik
