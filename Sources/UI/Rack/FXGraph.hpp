#pragma once

#include "Audio/Reverb.hpp"

#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <optional>
#include <vector>

class QPainter;

namespace vessik {

// The time plot of the reverb's LCD: its response over five seconds for the current algorithm
// family, an exponential decay, a row of echo taps or a reverse sawtooth. It draws from the
// copy of the parameters it was last given.
class FXGraph : public QWidget {
    Q_OBJECT

public:
    static constexpr double kSeconds = 5;
    static constexpr int kSamples = 121;

    enum class Family { decay, taps, reverse };
    // A tap of the echo row: when it sounds (seconds) and how loud (0...1).
    struct Tap {
        float time = 0, level = 0;
        bool operator==(const Tap&) const = default;
    };

    explicit FXGraph(const FXParameters& parameters, QWidget* parent = nullptr);

    const FXParameters& parameters() const { return parameters_; }
    void setParameters(const FXParameters& parameters); // repaints only when they differ

    static Family family(ReverbAlgorithm algorithm);
    // The plot inside a canvas of `size`; the 10 points below it hold the time labels.
    static QRectF plotRect(QSizeF size);
    static double xOf(const QRectF& plot, double seconds);
    // The decay or reverse curve as (seconds, level) at the 121 sample times.
    static std::vector<QPointF> curve(const FXParameters& parameters);
    static std::vector<Tap> taps(const FXParameters& parameters);
    // Where the predelay marker stands, in seconds; none at 1 ms or less.
    static std::optional<double> predelayMarker(const FXParameters& parameters);
    // The rectangle of the time label of `second` (0 to 5): 7 points right of its tick, but
    // never past the plot's edges, so the last one ends on its tick instead of off the canvas.
    static QRectF labelRect(const QRectF& plot, int second);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static void paintPlot(QPainter& painter, QSizeF size, bool tapped, const std::vector<Tap>& taps,
                          const std::vector<QPointF>& points, std::optional<double> marker);

    FXParameters parameters_;
};

} // namespace vessik
