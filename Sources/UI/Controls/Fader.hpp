#pragma once

#include "App/Binding.hpp"
#include "UI/Foundation/Accessibility.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace vessik {

class AnimatedValue;

// A travel position over a bound gain in dB, through the fader law.
Binding<double> faderTravel(Binding<float> gainDB);

// The fader's geometry and drag law, in the coordinates of its laid-out content.
namespace FaderGeometry {

// The cap's range of movement for a fader `height` tall; never below 1, so nothing divides
// by zero on a short fader.
double travel(double height);
// The cap's centre, from the top, for a position (drawn clamped to 0...1).
double capCenterY(double height, double position);
// A relative drag: the position `dy` points below the press (positive downwards) moves to.
double dragPosition(double start, double dy, double travel);
// The top edge of the 1-point unity mark, `mark` being its fraction of the travel from the top.
double unityMarkTop(double height, double mark);
// The whole percent of travel, truncated toward zero, that the value text reads.
long long accessibilityPercent(double position);
QString accessibilityValue(double position);

} // namespace FaderGeometry

// The vertical gain fader of the strips: a normalised travel (0 bottom, 1 top) moved by a
// relative vertical drag, reset by a double click, with an optional unity mark.
class Fader : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    static constexpr double capHeight = 22, capWidth = 30, trackWidth = 5;

    Fader(Binding<double> position, double resetPosition,
          std::optional<double> unityMark = std::nullopt,
          std::function<void(bool)> onEditingChanged = {}, QWidget* parent = nullptr);
    ~Fader() override;

    // The System source's strip switches its fader between the gain and an external travel.
    void configure(Binding<double> position, double resetPosition, std::optional<double> unityMark);
    // The same travel handed anew (the strip row does so with every readout): a drag goes on.
    void rebind(Binding<double> position);
    bool isDragging() const;

    double resetPosition() const { return resetPosition_; }
    std::optional<double> unityMark() const { return unityMark_; }
    // The position the cap is drawn at: the bound one, or on its way there after a reset.
    double displayedPosition() const;

    QSize sizeHint() const override;

    QString accessibleLabel() const override;
    QString accessibleValueText() const override;
    bool isAccessibilityAdjustable() const override { return true; }
    void accessibilityIncrement() override;
    void accessibilityDecrement() override;
    std::optional<Range> accessibleRange() const override;
    // A key of the adjustable controls' table: the accessibility step, or an end.
    void keyAdjust(KeyboardFocus::Adjustment adjustment);

Q_SIGNALS:
    void edited();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    double currentPosition() const;
    double contentHeight() const;
    void write(double position);
    // Writes a new position at once, the drawn cap with it (no spring).
    void moveTo(double position);
    void endDrag();

    Binding<double> position_;
    double resetPosition_;
    std::optional<double> unityMark_;
    std::function<void(bool)> onEditingChanged_;
    std::optional<double> dragStartPosition_;
    double pressY_ = 0;
    AnimatedValue* cap_;
};

} // namespace vessik
