/*
 * Plots the level of a reverb's response over five seconds from one set of parameters. On each
 * paint the algorithm's family picks the data: a row of taps for echo and multi-tap, a sampled
 * curve for the rest, and a predelay marker for the decay family alone. The same data makes up the
 * key under which the finished picture is cached, so a new input to paintPlot has to join the key
 * as well. The geometry and level helpers are static and work from their arguments, without a
 * widget instance.
 */
#include "UI/Rack/FXGraph.hpp"

#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/Typography.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace vessik {
namespace {

const TextStyle kLabelStyle{7, FontWeight::semibold, FontDesign::monospaced};
constexpr double kLabelOffset = 7; // the label's centre right of its tick
constexpr double kLabelDrop = 6;   // the label's centre below the plot
constexpr double kCurveWidth = 1.4;

// Shorter decays would fall off the plot within a sample.
float plottedDecay(const FXParameters& p) {
    // The floor keeps the divisor in curve() above zero. With it, the second sample at 0.0417 s
    // still has the level exp(-3 * 0.0417 / 0.05), about 0.08.
    return p.decaySeconds <= 0.05f ? 0.05f : p.decaySeconds;
}

float sampleTime(int k) {
    // Dividing by kSamples - 1 puts a sample on both ends: k = 0 is 0 s, k = 120 is 5 s, and the
    // steps are 1/24 s.
    return static_cast<float>(FXGraph::kSeconds) * static_cast<float>(k) /
           static_cast<float>(FXGraph::kSamples - 1);
}

QString labelText(int second) {
    return QString::number(second) + QLatin1Char('s');
}

} // namespace

FXGraph::FXGraph(const FXParameters& parameters, QWidget* parent)
    : QWidget(parent), parameters_(parameters) {
    // Clicks and drags pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FXGraph::setParameters(const FXParameters& parameters) {
    if (parameters == parameters_) return;
    parameters_ = parameters;
    update();
}

FXGraph::Family FXGraph::family(ReverbAlgorithm algorithm) {
    switch (algorithm) {
    case ReverbAlgorithm::echo:
    case ReverbAlgorithm::multiTap:
        return Family::taps;
    case ReverbAlgorithm::reverse:
        return Family::reverse;
    // An algorithm without a case of its own, one added later included, is plotted as a plain
    // decay.
    default:
        return Family::decay;
    }
}

QRectF FXGraph::plotRect(QSizeF size) {
    // The inset keeps the frame's line clear of the canvas edge. A 200 x 100 canvas gives a plot
    // from (2, 2) to (198, 88).
    return {2, 2, size.width() - 4, size.height() - 14};
}

double FXGraph::xOf(const QRectF& plot, double seconds) {
    return plot.left() + plot.width() * seconds / kSeconds;
}

std::vector<QPointF> FXGraph::curve(const FXParameters& p) {
    const float d = plottedDecay(p);
    const bool reverse = family(p.algorithm) == Family::reverse;
    const float period = p.echoTimeMs / 1000.0f;
    std::vector<QPointF> points;
    points.reserve(kSamples);
    for (int k = 0; k < kSamples; ++k) {
        const float t = sampleTime(k);
        float level = 0;
        if (reverse) {
            // The level climbs from 0 towards 1 within each period, then drops back. At 500 ms and
            // t = 1.25 s the phase is 0.25 / 0.5 = 0.5. A period of zero or less gives a flat
            // line, since fmod by zero would yield NaN.
            const float phase = period > 0 ? std::fmod(t, period) / period : 0.0f;
            level = phase * std::exp(-1.2f * t / d);
        } else {
            // At t = d the level is exp(-3), about 0.05.
            level = std::exp(-3.0f * t / d);
        }
        points.emplace_back(t, level);
    }
    return points;
}

std::vector<FXGraph::Tap> FXGraph::taps(const FXParameters& p) {
    // A tap count of zero or less leaves the row empty, as the loop starts at 1.
    const int limit = p.algorithm == ReverbAlgorithm::multiTap ? p.tapCount : 32;
    std::vector<Tap> row;
    for (int n = 1; n <= limit; ++n) {
        const float t = static_cast<float>(n) * p.echoTimeMs / 1000.0f;
        // Times only grow with n for a positive echo time, so the first tap past the edge ends the
        // row. At 400 ms the twelfth tap, at 4.8 s, is the last.
        if (t > static_cast<float>(kSeconds)) break;
        const float a = std::pow(p.echoFeedback, static_cast<float>(n - 1));
        // The first tap has level 1, as the exponent starts at 0. With feedback 0.5 the seventh is
        // 0.0156 and the eighth, 0.0078, ends the row. The negated test stops on NaN too.
        if (!(a > 0.01f)) break;
        row.push_back({t, a});
    }
    return row;
}

std::optional<double> FXGraph::predelayMarker(const FXParameters& p) {
    if (!(p.predelayMs > 1.0f)) return std::nullopt;
    return static_cast<double>(p.predelayMs / 1000.0f);
}

QRectF FXGraph::labelRect(const QRectF& plot, int second) {
    const double width = Typography::width(kLabelStyle, labelText(second));
    const double height = Typography::lineHeight(kLabelStyle);
    double left = xOf(plot, second) + kLabelOffset - width / 2;
    // The left edge is applied last, so it wins when the plot is narrower than the label.
    left = std::max(plot.left(), std::min(left, plot.right() - width));
    return {left, plot.bottom() + kLabelDrop - height / 2, width, height};
}

void FXGraph::paintEvent(QPaintEvent*) {
    // The plot moves only with the parameters: one picture per curve and size, kept.
    const bool tapped = family(parameters_.algorithm) == Family::taps;
    const std::vector<Tap> tapList = tapped ? taps(parameters_) : std::vector<Tap>();
    const std::vector<QPointF> points = tapped ? std::vector<QPointF>() : curve(parameters_);
    const std::optional<double> marker =
        family(parameters_.algorithm) == Family::decay ? predelayMarker(parameters_) : std::nullopt;
    // Nine significant digits tell any two different floats apart, so unequal taps get unequal
    // keys. Curve points go in as raw bytes.
    QByteArray key = "fx-graph:";
    for (const Tap& tap : tapList) key += QByteArray::number(tap.time, 'g', 9) + ',' + QByteArray::number(tap.level, 'g', 9) + ';';
    key.append(reinterpret_cast<const char*>(points.data()), static_cast<qsizetype>(points.size() * sizeof(QPointF)));
    // Predelay does not alter the curve's points, so without this part two predelays would share
    // one picture.
    if (marker) key += "|m" + QByteArray::number(*marker, 'g', 9);
    QPainter painter(this);
    PaintCache::draw(painter, key, QRectF(rect()), [&](QPainter& p, const QRectF& r) {
        paintPlot(p, r.size(), tapped, tapList, points, marker);
    });
}

void FXGraph::paintPlot(QPainter& painter, QSizeF size, bool tapped, const std::vector<Tap>& tapList,
                        const std::vector<QPointF>& points, std::optional<double> marker) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plot = plotRect(size);
    const QColor& ink = Rack::screenInk();

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withOpacity(ink, 0.8), 1));
    painter.drawRect(plot);

    painter.setPen(QPen(withOpacity(ink, 0.45), 1));
    // The lines for 0 and 5 seconds are already there as the sides of the frame.
    for (int i = 1; i <= 4; ++i) {
        const double x = xOf(plot, i);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }

    for (int i = 0; i <= 5; ++i)
        Typography::draw(painter, labelRect(plot, i), Qt::AlignCenter, labelText(i), kLabelStyle,
                         withOpacity(ink, 0.85));

    // Levels grow upwards while y grows downwards: 0 lies on the bottom edge and 1 on the top.
    const auto yOf = [&](double level) { return plot.bottom() - plot.height() * level; };
    QPen curvePen(ink, kCurveWidth);
    if (tapped) {
        painter.setPen(curvePen);
        for (const Tap& tap : tapList) {
            const double x = xOf(plot, tap.time);
            painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, yOf(tap.level)));
        }
        return;
    }

    QPainterPath path;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const QPointF at(xOf(plot, points[k].x()), yOf(points[k].y()));
        if (k == 0)
            path.moveTo(at);
        else
            path.lineTo(at);
    }
    // Round joins soften the sharp corners of the reverse sawtooth.
    curvePen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(curvePen);
    painter.drawPath(path);

    if (marker) {
        QPen dashed(withOpacity(ink, 0.6), 1);
        // Dash lengths count in pen widths, here 1, so this is two points on and two off.
        dashed.setDashPattern({2, 2});
        painter.setPen(dashed);
        const double x = xOf(plot, *marker);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
}

} // namespace vessik
