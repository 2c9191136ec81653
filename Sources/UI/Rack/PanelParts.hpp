#pragma once

#include "App/Binding.hpp"
#include "UI/Foundation/Accessibility.hpp"
#include "UI/Foundation/Typography.hpp"

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace vessik {

class Knob;

// Pieces the device panels share: their faces, the labelled knob and the fold chip.
namespace PanelParts {

TextStyle rounded(double size, FontWeight weight);
TextStyle monospaced(double size, FontWeight weight);

// The panel's vertical gradient, Rack.panel at the top (or at the bottom when `inverted`).
void gradient(QPainter& painter, const QRectF& rect, bool inverted = false);
// A 1-point rule of black at 0.28, 8 points short of the row's top and bottom.
void divider(QPainter& painter, double x, double rowHeight);
// The device's name over its long name, from the top left of `rect`; `spacing` between them.
void titleBlock(QPainter& painter, QPointF topLeft, double width, const QString& name,
                const QString& longName, double spacing);
double titleBlockHeight(double spacing);

// A number with a "+" only above 0.05: "+%.1f", else "%.1f".
QString signedOneDecimal(float value);

// The vertical stack of an open panel: main row, the rule below it, the lower panel; it
// calls onResize so the panel can place its rows.
class Stack : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;
};

} // namespace PanelParts

// A knob over its optional readout and its label, in a column of fixed width. The widget is
// its laid-out column grown by the controls' overhang; place it with ControlGeometry::place.
class LabelledKnob : public QWidget {
    Q_OBJECT

public:
    struct Look {
        double width = 50;
        double diameter = 26;
        double spacing = 2; // between the knob, the readout and the label
        TextStyle label;
        double labelOpacity = 1;
        std::optional<TextStyle> readout;
    };

    LabelledKnob(QString label, Binding<double> value, Look look, std::optional<double> reset,
                 std::function<bool()> isActive = {}, std::function<QString()> readout = {},
                 QWidget* parent = nullptr);

    Knob* knob() const { return knob_; }
    const QString& label() const { return label_; }
    const Look& look() const { return look_; }
    QString readoutText() const { return readout_ ? readout_() : QString(); }
    bool isActive() const { return !isActive_ || isActive_(); }
    double contentHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString label_;
    Look look_;
    std::function<bool()> isActive_;
    std::function<QString()> readout_;
    Knob* knob_;
};

// The "Open"/"Close" chip of a device that folds to 1U. It reads whether the device is open
// when it paints; pressing it only reports `clicked`.
class FoldChip : public QAbstractButton, public AccessibleLabelledButton {
    Q_OBJECT

public:
    FoldChip(std::function<bool()> isOpen, QString openHelp, QString foldHelp,
             QWidget* parent = nullptr);
    QString accessibleButtonName() const override { return labelText(); }

    bool isOpen() const { return isOpen_ && isOpen_(); }
    QString labelText() const;
    QString helpText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void paintChip(QPainter& painter, const QRectF& rect, bool open) const;

    std::function<bool()> isOpen_;
    QString openHelp_, foldHelp_;
};

// A small pop-up menu button that shows its selected entry's label. Choosing an entry calls
// `choose` with the entry's position; the owner writes the bound value.
class RackPicker : public QAbstractButton, public AccessibleLabelledButton {
    Q_OBJECT

public:
    static constexpr double kHeight = 15;
    struct Entry {
        QString label;
        bool separatorBefore = false;
    };

    RackPicker(std::function<std::vector<Entry>()> entries, std::function<int()> selected,
                std::function<void(int)> choose, QWidget* parent = nullptr);

    std::vector<Entry> entries() const { return entries_(); }
    QString selectedLabel() const;
    QString accessibleButtonName() const override { return selectedLabel(); }
    // Chooses the entry as the menu would.
    void choose(int entry) const { choose_(entry); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void openMenu();

    std::function<std::vector<Entry>()> entries_;
    std::function<int()> selected_;
    std::function<void(int)> choose_;
};

} // namespace vessik
