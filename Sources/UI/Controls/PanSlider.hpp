#pragma once

#include "App/Binding.hpp"
#include "UI/Foundation/Accessibility.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"

#include <QString>
#include <QWidget>

namespace vessik {

// The pan slider's geometry and pointer law, in the coordinates of its laid-out content.
namespace PanGeometry {

// The knob's centre for a pan (drawn clamped to -1...1); it stays 5 points inside either end.
double knobX(double width, double pan);
// The pan under the pointer: clamped to -1...1 and snapped to 0 within 0.06 of the centre.
// A slider with no room for its knob to travel (10 points wide or less) gives the centre.
float panForPointer(double x, double width);
// "centre", or "left"/"right", the whole percent and " percent": "left 25 percent".
QString description(float pan);
// The signed whole percent the description reads: -25 for "left 25 percent".
long long percent(float pan);

} // namespace PanGeometry

// The horizontal pan control of a mono source: an absolute drag puts the knob under the
// pointer; a double click centres it.
class PanSlider : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    static constexpr double height = 16;

    explicit PanSlider(Binding<float> pan, QWidget* parent = nullptr);

    QString accessibleLabel() const override;
    QString accessibleValueText() const override;
    std::optional<Range> accessibleRange() const override;
    // A key of the adjustable controls' table: 0.02 of the range a step, or an end.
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
    float currentPan() const;
    void write(float pan);
    void follow(QPointF point);

    Binding<float> pan_;
    bool dragging_ = false;
};

} // namespace vessik
