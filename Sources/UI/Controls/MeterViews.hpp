#pragma once

#include "App/MeterModel.hpp"
#include "Audio/LevelMath.hpp"
#include "UI/Foundation/Accessibility.hpp"

#include <QColor>
#include <QGradient>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

class QPainter;

namespace vessik {

// The bar meters, their dB scale, the CLIP lamp and the effects return's LED ladder. Every
// view observes the meter model and repaints only when what it draws has changed.
namespace MeterDrawing {

// The meter curve: 0 at -60 dB and below, ((min(dB, 6) + 60) / 66)^1.5 above, so 1 at +6.
float fraction(float db);
// The colour ramp of a passing bar, or the grey one of a blocked bar, each stop placed at the
// fraction of its dB value. Built once.
const QGradientStops& stops(bool isPassing);

// What a bar shows of a meter; two equal levels draw the same pixels.
struct BarLevels {
    float lit = 0;        // the lit fraction, 0 when nothing is lit
    float hold = 0;       // the hold line's fraction, 0 when it is hidden
    bool holdHot = false; // the hold is at -1 dB or above
    bool operator==(const BarLevels&) const = default;
};
BarLevels levels(const MeterBallistics& meter);

void bar(QPainter& p, const QRectF& rect, const MeterBallistics& meter, bool isPassing);
void scale(QPainter& p, const QRectF& rect);

// The 2-point hold line of a bar, never above its top edge; absent when g <= 0.004.
std::optional<QRectF> holdLine(const QRectF& rect, float holdDB);
QColor holdColor(float holdDB, bool isPassing);
// The dB values of the scale, top to bottom.
inline constexpr std::array<int, 7> kScaleMarks{0, -6, -12, -20, -30, -45, -60};
QString scaleLabel(int value); // "0", "-6", ...
// What a level reads to accessibility clients: "-12 dB", or "silent" where no bar is lit.
QString accessibleLevel(float db);

} // namespace MeterDrawing

// The bars of one source: two (left, right) or one wide mono bar.
class SourceMeterPair : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    SourceMeterPair(MeterModel& meters, int index, bool isStereo, bool isPassing, double height,
                    QWidget* parent = nullptr);

    static double widthFor(bool isStereo); // 19 or 11

    void setIndex(int index);
    void setIsStereo(bool isStereo);   // also resizes the widget
    void setIsPassing(bool isPassing); // repaints only when it changes

    QString accessibleLabel() const override { return QStringLiteral("Level"); }
    QString accessibleValueText() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::Indicator; }
    bool announcesValueChanges() const override { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    MeterBallistics meter(int channel) const;

    MeterModel& meters_;
    int index_;
    bool isStereo_;
    bool isPassing_;
    std::array<MeterDrawing::BarLevels, 2> drawn_{};
};

// The dB scale and the two bars of an output pair, always drawn as passing.
class OutputMeterPair : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    static constexpr double width = 45;
    // The bottom label of the scale is centred on the meter's bottom edge; the widget reaches
    // this far below the meter so that its lower half is not cut off.
    static constexpr int labelOverhang = 6;

    OutputMeterPair(MeterModel& meters, int pair, double height, QWidget* parent = nullptr);

    QString accessibleLabel() const override { return QStringLiteral("Output level"); }
    QString accessibleValueText() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::Indicator; }
    bool announcesValueChanges() const override { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    const QPixmap& scaleImage(double devicePixelRatio);

    MeterModel& meters_;
    int pair_;
    std::array<MeterDrawing::BarLevels, 2> drawn_{};
    QPixmap scale_; // the scale never moves: drawn once per size and pixel ratio
};

// The CLIP lamp of an output pair: lit while either channel holds -0.1 dB or more.
class ClipIndicator : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    static constexpr double height = 16; // the label line + 3 points above and below

    ClipIndicator(MeterModel& meters, int pair, QWidget* parent = nullptr);

    static bool isLit(const MeterModel& meters, int pair); // either holdDB >= -0.1
    static bool isClipping(float holdDB);

    QString accessibleLabel() const override { return QStringLiteral("CLIP"); }
    QString accessibleValueText() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::Indicator; }
    bool announcesValueChanges() const override { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    MeterModel& meters_;
    int pair_;
    bool drawnLit_ = false;
    // Its two looks, drawn once per size and pixel ratio: the border and text are costly.
    const QImage& picture(bool lit, double ratio);
    std::array<QImage, 2> pictures_;
};

// The segmented LED meter of the effects return: one column per channel.
class FXLadder : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    FXLadder(MeterModel& meters, std::vector<int> channels, int segments, double segmentWidth,
             QWidget* parent = nullptr);

    static bool isSegmentLit(float fraction, int segment, int segments);
    static QColor segmentColor(bool lit, int segment, int segments);
    // ((segmentWidth + 2) * channels - 2) x (4 * segments - 1)
    QSize contentSize() const;

    QString accessibleLabel() const override { return QStringLiteral("Effects level"); }
    QString accessibleValueText() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::Indicator; }
    bool announcesValueChanges() const override { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    // How many segments of the column at `position` are lit; silence past the model's meters.
    int litSegments(std::size_t position) const;

    MeterModel& meters_;
    std::vector<int> channels_;
    int segments_;
    double segmentWidth_;
    std::vector<int> drawn_;
};

} // namespace vessik
