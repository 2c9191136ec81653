#pragma once

#include "App/Binding.hpp"
#include "Audio/FXDeviceSettings.hpp"
#include "UI/Foundation/Icons.hpp"
#include "UI/Foundation/SwitchButton.hpp"
#include "UI/Foundation/Typography.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

class QVariantAnimation;

namespace vessik {

class AnimatedValue;
class AppModel;

// Rack units: a 1U or folded device is 80 points tall, an open 3U device 240 (an 80-point
// main row, a 2-point rule and a 158-point lower panel).
namespace RackGeometry {
inline constexpr double kUnitHeight = 80;
inline constexpr double kMainRowHeight = 80;
inline constexpr double kRuleHeight = 2;
inline constexpr double kLowerPanelHeight = 158;
inline constexpr double kEarWidth = 22;
inline constexpr double kBypassOpacity = 0.45;
inline constexpr double kFoldSeconds = 0.16;
inline constexpr double kHoverSeconds = 0.12;
} // namespace RackGeometry

// One ear of the frame: the panel gradient, a screw near each end and a dark line along its
// right-hand edge.
struct RackEar {
    void paint(QPainter& painter, const QRectF& rect) const;
};

// An 11-point screw head centred on `centre`, with its slot and shadow.
struct RackScrew {
    static constexpr double kDiameter = 11;
    void paint(QPainter& painter, QPointF centre) const;
};

// The lit/unlit chip of the rack panels (the EQ5 band chips, the SA1 display chips).
struct RackChipStyle {
    bool isOn = false;

    struct Look {
        QColor fill, border, text, glow;
        bool operator==(const Look&) const = default;
    };
    // The look at `lit` between off (0) and on (1).
    static Look look(double lit);

    static constexpr double kCornerRadius = 3;
    static constexpr double kGlowRadius = 3;
    static constexpr double kPressedOpacity = 0.75;

    // Draws the chip and its label, a line of `text` centred in `rect`.
    void paint(QPainter& painter, const QRectF& rect, bool pressed, double lit, const QString& text,
               const TextStyle& style) const;
};

// A button in the rack's chip style. It reads whether it is lit when it paints and only
// reports presses (`clicked`); the owner toggles the bound value.
class RackChip : public SwitchButton {
    Q_OBJECT

public:
    RackChip(QString text, TextStyle style, std::function<bool()> isOn, QWidget* parent = nullptr);

    double lit() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TextStyle style_;
    AnimatedValue* lit_;
};

// The frame of every rack device: a front panel between two screwed ears, `units` rack units
// tall, with the bypass, up, down and remove controls fading in at its top right while the
// pointer is over it. It draws no title and never dims its content.
//
// A device panel is a RackEars: subclass it, build the body widget and hand it to
// setContent(), then read and write the device only through device(). The rack keeps the
// frame's index current as devices move, so device() and the controls always reach this
// panel's own device; never capture an index or a binding from the constructor. Repaint on
// deviceChanged(), and lay the body out at 0.45 opacity while bypassed with
// setBypassed(body, ...).
class RackEars : public QWidget {
    Q_OBJECT

public:
    enum class Control { power, up, down, remove };

    RackEars(AppModel& model, int index, int units, QString title, QWidget* parent = nullptr);
    ~RackEars() override;

    AppModel& model() const { return model_; }
    const QString& title() const { return title_; }

    // The device's position in the chain; the rack sets it after every move or removal.
    int index() const { return index_; }
    void setIndex(int index);
    // The device at the current index, read and written through the model.
    Binding<FXDeviceSettings> device() const;
    FXDeviceSettings settings() const;
    Binding<bool> enabled() const;

    // The height in rack units. A change animates the frame's height ease-out over 0.16 s;
    // the content is laid out at the taller of the old and new heights meanwhile, and clipped.
    int units() const { return units_; }
    void setUnits(int units);
    double frameHeight() const { return height_; }

    // The wrapped body, laid out between the ears; the frame takes ownership.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    bool isHovering() const { return hovering_; }
    // Whether the controls show: while the pointer is over the frame or the keyboard works in it.
    bool showsControls() const { return controlsShown_; }
    // The control as the keyboard and accessibility clients reach it.
    QAbstractButton* controlButton(Control control) const;
    double controlsOpacity() const;
    // Where each hover control lies, in the frame's coordinates.
    QRectF controlRect(Control control) const;
    Symbol powerSymbol() const;

    QSize sizeHint() const override;

    // Draws `content` at 0.45 opacity while `bypassed`, as one layer, and at full opacity
    // (no layer at all) otherwise.
    static void setBypassed(QWidget* content, bool bypassed);
    static bool isBypassedLook(const QWidget* content);

Q_SIGNALS:
    // The record at the index (or the index itself) differs from what was last seen.
    void deviceChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Controls;
    class Ear;

    void check();
    void setHovering(bool hovering);
    void revealControls();
    void applyHeight(double height);
    void layoutChildren();

    AppModel& model_;
    int index_;
    int units_;
    QString title_;
    QWidget* content_ = nullptr;
    Controls* controls_;
    std::array<QWidget*, 2> ears_{};
    bool hovering_ = false;
    bool controlsShown_ = false;
    double height_;
    QVariantAnimation* fold_;
    std::optional<FXDeviceSettings> seen_;
};

} // namespace vessik
