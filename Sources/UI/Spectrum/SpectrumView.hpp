#pragma once

#include "App/SpectrumSettings.hpp"
#include "UI/Foundation/Surfaces.hpp"

#include <QAbstractButton>
#include <QWidget>
#include <array>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace vessik {

class AppModel;
class SpectrumAnalyzer;
class SpectrumCanvas;
class SpectrumSettingsPopover;
class ToggleChip;
enum class Symbol;

// The loudest band's frequency and level, or an em dash while the analyser hears nothing.
// Repaints only when its texts change.
class SpectrumReadout : public QWidget {
    Q_OBJECT

public:
    static constexpr double kWidth = 92;

    explicit SpectrumReadout(SpectrumAnalyzer& analyzer, QWidget* parent = nullptr);

    QString frequencyText() const { return frequency_; }
    QString levelText() const { return level_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void read();

    SpectrumAnalyzer& analyzer_;
    QString frequency_, level_;
};

// A symbol on a plain button, padded by 4 points, optionally on a raised rounded plate.
class SymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    SymbolButton(Symbol symbol, double size, bool plated, QWidget* parent = nullptr);

    Symbol symbol() const { return symbol_; }
    void setSymbol(Symbol symbol);
    void setColor(QColor color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol symbol_;
    double size_;
    bool plated_;
    QColor color_;
};

// The main window's spectrum analyser panel: a header with the pair chips, the readout and
// the settings, fold and hide buttons over the canvas of the main analyser, or, folded, a small
// trace in the header. It writes only through the model. The widget is the panel grown by
// kShadowMargin on every side for its shadow.
class SpectrumView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kShadowMargin = PanelBackground::shadowReach;
    static constexpr double kPadding = 9, kRowSpacing = 6, kItemSpacing = 8, kCornerRadius = 9;
    static constexpr double kSparkHeight = 22;

    explicit SpectrumView(AppModel& model, QWidget* parent = nullptr);

    // The folded trace's settings: a curve without grid, labels or peaks, its glow at most 0.4.
    static SpectrumSettings sparkSettings(const SpectrumSettings& settings);

    // The panel's height at its current fold, paddings included (shadow margin not).
    double contentHeight() const;
    QRectF panelRect() const;
    QRectF headerRect() const { return header_; }
    QRectF titleRect() const { return title_; }
    // Where "nothing routed here" stands; empty while some pair feeds the analyser.
    QRectF warningRect() const { return warning_; }
    QSize sizeHint() const override;

    bool showingSettings() const { return showingSettings_; }
    ToggleChip* pairChip(int pair) const { return chips_[static_cast<std::size_t>(pair)]; }
    SymbolButton* settingsButton() const { return settingsButton_; }
    SymbolButton* foldButton() const { return foldButton_; }
    SymbolButton* hideButton() const { return hideButton_; }
    SpectrumCanvas* canvas() const { return canvas_; }
    SpectrumCanvas* spark() const { return spark_; }
    SpectrumReadout* readout() const { return readout_; }
    SpectrumSettingsPopover* popover() const { return popover_; }
    // The opacity the panel is drawn at.
    double panelOpacity() const;

    void toggleSettings();
    // The hover help at a point of the panel's own drawing (the title's).
    QString helpAt(QPointF point) const;

Q_SIGNALS:
    // The panel's height changed (a fold, or the canvas height).
    void contentHeightChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void settingsChanged();
    void pairsChanged();
    void readinessChanged();
    void toggleFold();
    void animateFold(bool collapsed);
    void layoutChildren();
    double headerHeight() const;
    bool nothingRouted() const;

    AppModel& model_;
    std::array<ToggleChip*, 2> chips_{};
    SpectrumReadout* readout_;
    SymbolButton* settingsButton_;
    SymbolButton* foldButton_;
    SymbolButton* hideButton_;
    SpectrumCanvas* canvas_;
    SpectrumCanvas* spark_;
    SpectrumSettingsPopover* popover_ = nullptr;
    QGraphicsOpacityEffect* dimming_;
    QVariantAnimation* foldAnimation_;
    bool showingSettings_ = false;
    double openness_ = 1; // 1 open, 0 folded; in between while a fold animates
    double shownHeight_ = 0;
    QRectF header_, title_, warning_;
};

} // namespace vessik
