#pragma once

#include "App/Binding.hpp"
#include "App/SpectrumSettings.hpp"

#include <QFrame>
#include <QString>
#include <QWidget>
#include <map>

namespace vessik {

class MiniSlider;
class MiniSwitch;
class PopUpPicker;
class SegmentedControl;
class TextButton;
class TextLine;

// The analyser's settings: how the spectrum looks, how it is analysed, how it moves and its
// level scale. Every edit writes the whole record back through the binding at once; showing
// the view writes nothing. Call refresh() when the settings change elsewhere.
class SpectrumSettingsView : public QWidget {
    Q_OBJECT

public:
    explicit SpectrumSettingsView(Binding<SpectrumSettings> settings, QWidget* parent = nullptr);

    // The derived bindings that keep the band count a multiple of 4 and the smoothing whole.
    static Binding<double> bandBinding(Binding<SpectrumSettings> settings);
    static Binding<double> smoothingBinding(Binding<SpectrumSettings> settings);

    // The value texts of the sliders.
    static QString percent(double v);
    static QString wholeNumber(double v, const char* unit);
    static QString bandSmoothing(double v);
    static QString topFrequency(double v);

    // Shows the current settings: values, texts and which rows are there.
    void refresh();

    // Rows and controls by their titles, for tests and snapshots.
    MiniSlider* slider(const QString& title) const;
    MiniSwitch* toggle(const QString& title) const;
    PopUpPicker* picker(const QString& title) const;
    SegmentedControl* segmented(const QString& title) const;
    TextButton* resetButton() const { return reset_; }
    QString valueText(const QString& title) const;
    bool isRowShown(const QString& title) const;
    QStringList sectionTitles() const;

    void resetAnalyser();

private:
    struct Row {
        QWidget* widget = nullptr; // what is shown or hidden
        QWidget* control = nullptr;
        TextLine* value = nullptr;
        std::function<void()> refresh;
    };

    QWidget* section(const QString& heading, QWidget* parent);
    // `unit`: the grid the value's binding rounds to, which the keys step along; 0 for none.
    void addSlider(QWidget* section, const QString& title, double minimum, double maximum,
                   Binding<double> value, std::function<QString(double)> format, double unit = 0);
    template <class Field>
    void addFieldSlider(QWidget* section, const QString& title, Field SpectrumSettings::*field,
                        double minimum, double maximum, std::function<QString(double)> format);
    void addToggle(QWidget* section, const QString& title, bool SpectrumSettings::*field);
    void addRow(QWidget* section, const QString& title, QWidget* control, std::function<void()> refresh);

    Binding<SpectrumSettings> settings_;
    std::map<QString, Row> rows_;
    std::vector<QString> sections_;
    TextButton* reset_ = nullptr;
};

// The floating panel that holds the settings below the button that opened it. It closes on a
// click outside it; a click on the opening button only closes it, so that button does not
// open it again at once.
class SpectrumSettingsPopover : public QFrame {
    Q_OBJECT

public:
    static constexpr int kWidth = 288, kHeight = 470;

    SpectrumSettingsPopover(Binding<SpectrumSettings> settings, QWidget* anchor);

    SpectrumSettingsView* view() const { return view_; }
    // Places the panel centred below the anchor and shows it.
    void open();
    // Where the panel's top-left corner goes below an anchor at `anchor`, before the screen's
    // edges move it.
    static QPoint origin(const QRect& anchor);

Q_SIGNALS:
    void closed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* anchor_;
    SpectrumSettingsView* view_;
};

} // namespace vessik
