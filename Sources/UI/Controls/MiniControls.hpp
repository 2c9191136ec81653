#pragma once

#include "UI/Foundation/Accessibility.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/SwitchButton.hpp"
#include "UI/Foundation/Typography.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace vessik {

// The small controls of a pro-audio tool's panels, drawn with the window's palette. Each shows
// what it is given and reports the user's edits; the owner writes them to the model and sets
// the shown value back, so setting a value never reports an edit.

// One line of text in a given style.
class TextLine : public QWidget {
    Q_OBJECT

public:
    TextLine(QString text, TextStyle style, QColor color, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(QString text);
    void setColor(QColor color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    TextStyle style_;
    QColor color_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

// A continuous slider over a closed range: a click or drag puts the value under the pointer,
// with no steps, so every value of the range can be reached. The keys and accessibility
// clients move it by steps: a twentieth of the range, or one unit of the owner's grid.
class MiniSlider : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    static constexpr double kHeight = 14, kThumb = 10, kTrack = 3;

    MiniSlider(double minimum, double maximum, QColor tint, QWidget* parent = nullptr);

    double value() const { return value_; }
    void setValue(double value);
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    // The grid, counted from the minimum, on which the owner keeps the value (a binding that
    // rounds what it is given); 0, the default, while every value counts. With one, a step is
    // one unit, to the next value of the grid that way, so no step is rounded back and every
    // value the pointer can set is reached.
    void setUnit(double unit) { unit_ = unit; }
    double unit() const { return unit_; }
    // One step of the keys and of accessibility clients.
    double step() const;
    // Where a key of the adjustable controls' table moves it from its value.
    double adjusted(KeyboardFocus::Adjustment adjustment) const;
    // The value at a point along the widget's width.
    double valueAt(double x) const;
    // Where a value's thumb centre lies.
    double positionOf(double value) const;

    QSize sizeHint() const override;
    QString accessibleLabel() const override { return accessibleName(); }
    QString accessibleValueText() const override { return valueText_; }
    // The owner sets the text of each new value; a new one is told to clients.
    void setAccessibleValueText(QString text);
    bool isAccessibilityAdjustable() const override { return true; }
    void accessibilityIncrement() override;
    void accessibilityDecrement() override;
    std::optional<Range> accessibleRange() const override {
        return Range{value_, minimum_, maximum_, step()};
    }

Q_SIGNALS:
    // The user moved the slider to `value`.
    void moved(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void move(double value);

    double minimum_, maximum_, value_;
    double unit_ = 0;
    QColor tint_;
    QString valueText_;
    bool dragging_ = false;
};

// An on/off switch; it reads whether it is on when it paints and reports clicks.
class MiniSwitch : public SwitchButton {
    Q_OBJECT

public:
    static constexpr double kWidth = 26, kHeight = 15;

    MiniSwitch(std::function<bool()> isOn, QColor tint, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint_;
};

// A row of segments of which one is chosen.
class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    static constexpr double kHeight = 18;

    SegmentedControl(std::vector<QString> titles, double width, QWidget* parent = nullptr);

    int selected() const { return selected_; }
    void setSelected(int index);
    const std::vector<QString>& titles() const { return titles_; }
    // The rectangle of segment `index`.
    QRectF segmentRect(int index) const;
    QSize sizeHint() const override;

Q_SIGNALS:
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<QString> titles_;
    double width_;
    int selected_ = -1;
};

// A pop-up menu button: it shows the chosen entry and opens the list of entries on a click.
// An entry may carry a small picture before its text (`decoration` draws it into a rectangle).
class PopUpPicker : public QWidget {
    Q_OBJECT

public:
    static constexpr double kHeight = 18;
    struct Entry {
        QString title;
        std::function<void(QPainter&, const QRectF&)> decoration; // may be empty
        QSizeF decorationSize;
    };

    PopUpPicker(std::vector<Entry> entries, double width, QWidget* parent = nullptr);

    int selected() const { return selected_; }
    void setSelected(int index);
    const std::vector<Entry>& entries() const { return entries_; }
    QString currentTitle() const;
    // The menu it opens, built anew on each click; null while closed.
    QMenu* menu() const { return menu_; }
    // Chooses an entry as the menu would.
    void choose(int index);
    QSize sizeHint() const override;

Q_SIGNALS:
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<Entry> entries_;
    double width_;
    int selected_ = -1;
    QMenu* menu_ = nullptr;
};

// A plain text button: no chrome, only its title.
class TextButton : public QAbstractButton {
    Q_OBJECT

public:
    TextButton(QString title, TextStyle style, QColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TextStyle style_;
    QColor color_;
};

} // namespace vessik
