#pragma once

#include "Audio/EQUnit.hpp"

#include <QColor>
#include <QWidget>
#include <functional>
#include <vector>

class QPainter;

namespace vessik {

// The magnitude response of an EQ5 from 20 Hz to 20 kHz: a zero line, the curve, and
// optionally a grid with labels and a dot per enabled band. The decibels come from
// EQUnit::response, so the drawing is what the audio path applies.
class EQCurveView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPoints = 160;
    static constexpr double kFixedRange = 18;

    struct Options {
        QColor tint;
        bool showsGrid = false;
        bool showsHandles = false;
        bool autoScale = false;
    };

    // `parameters` and `sampleRate` are read at every repaint.
    EQCurveView(std::function<EQParameters()> parameters, std::function<float()> sampleRate,
                Options options, QWidget* parent = nullptr);

    const Options& options() const { return options_; }

    // The 160 decibel values drawn for `parameters`.
    static std::vector<float> response(const EQParameters& parameters, float sampleRate);
    // Half the visible span in dB: 18, or fitted to the curve between 3 and 18.
    static double range(const std::vector<float>& response, bool autoScale);
    // A frequency's place across the width, 0 at 20 Hz and 1 at 20 kHz.
    static double position(float frequency);
    // "100", "1k", "10k".
    static QString gridLabel(double frequency);
    static QString rangeLabel(double range);
    // The dB levels that get a grid line at a range.
    static std::vector<double> levelLines(double range);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintCurve(QPainter& painter, QSizeF size, const EQParameters& parameters,
                    const std::vector<float>& response) const;
    std::function<EQParameters()> parameters_;
    std::function<float()> sampleRate_;
    Options options_;
};

} // namespace vessik
