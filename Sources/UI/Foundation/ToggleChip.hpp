#pragma once

#include "UI/Foundation/Icons.hpp"
#include "UI/Foundation/SwitchButton.hpp"
#include "UI/Foundation/Typography.hpp"

#include <QColor>
#include <functional>
#include <optional>

namespace vessik {

class AnimatedValue;

// The look of every on/off chip. `lit` is 1 for the on look and 0 for the off look; in
// between while a change of `isOn` animates.
struct ToggleChipStyle {
    bool isOn = false;
    QColor tint;

    struct Look {
        QColor fill, border, text, glow;
        bool operator==(const Look&) const = default;
    };
    static Look look(const QColor& tint, double lit);

    static constexpr double kCornerRadius = 4;
    static constexpr double kGlowRadius = 4;
    static constexpr double kPressedOpacity = 0.75;
    static constexpr double kAnimationSeconds = 0.12;

    // Draws the chip in `rect`; `label` draws the caller's label in the colour it is given.
    // A chip at rest is drawn once per look and `labelKey` (what names the label's content)
    // and then blitted; without a key only its body is.
    void paint(QPainter& painter, const QRectF& rect, bool pressed, double lit,
               const std::function<void(QPainter&, const QColor&)>& label,
               const QByteArray& labelKey = {}) const;
};

// What a chip shows: an optional symbol before a line of text.
struct ChipLabel {
    QString text;
    TextStyle style;
    std::optional<Symbol> symbol;
    double symbolSize = 7;
    bool symbolBold = true;
    double spacing = 3;
    double verticalPadding = 4;
};

// An on/off chip button. It reads whether it is on when it paints and only reports presses
// (`clicked`); the owner toggles the bound value.
class ToggleChip : public SwitchButton {
    Q_OBJECT

public:
    ToggleChip(std::function<bool()> isOn, QColor tint, ChipLabel label, QWidget* parent = nullptr);

    void setIsOn(std::function<bool()> isOn);
    const ChipLabel& label() const { return label_; }
    QColor tint() const { return tint_; }
    // The current look's position between off (0) and on (1).
    double lit() const;

    // The chip's own height: its label and padding (the widget adds the overhang).
    double chipHeight() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QColor tint_;
    ChipLabel label_;
    QByteArray labelKey_; // everything the label's picture depends on
    AnimatedValue* lit_;
};

} // namespace vessik
