#pragma once

#include "UI/Window/WindowFitting.hpp"
#include "UI/Window/WindowLayout.hpp"

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QScrollArea>
class QScrollBar;

namespace vessik {

class AppModel;
class FooterBar;
class Scheduler;
class SourceBar;
class StripRow;

// What the window needs from the application around it.
struct WindowServices {
    Scheduler& scheduler;
    // Shows the settings file in the desktop's file manager.
    std::function<void(const std::filesystem::path&)> revealFile;
    // The primary screen's visible height; absent when there is none. Unset: asks Qt.
    std::function<std::optional<double>()> mainScreenVisibleHeight;
    // Whether showing the view the first time starts the model (the application), or the
    // caller already did (snapshots of a running model).
    bool launchModelOnAppear = true;
};

// The root view of the one window: the top bar, the status card, the spectrum panel or the
// bar that brings it back, the strip row and the effects rack in a vertical scroll view of
// fixed width, and the footer pinned below it. While the model is not ready the strips and
// the rack are dimmed and refuse input.
class ContentView : public QWidget {
    Q_OBJECT

public:
    static constexpr double kDimmedOpacity = 0.45;

    ContentView(AppModel& model, WindowServices services, QWidget* parent = nullptr);
    ~ContentView() override;

    SourceBar* sourceBar() const { return sourceBar_; }
    QWidget* statusCard() const { return card_; } // absent while ready
    QWidget* spectrumSlot() const { return spectrum_; }
    QWidget* showAnalyserBar() const { return analyserBar_; }
    StripRow* stripRow() const { return stripRow_; }
    QScrollArea* stripArea() const { return stripArea_; }
    QWidget* rack() const { return rack_; }
    FooterBar* footer() const { return footer_; }
    QScrollArea* scrollArea() const { return scroll_; }
    WindowFitter& fitter() { return fitter_; }

    double rowWidth() const { return rowWidth_; }
    WindowLayout::StripWidths stripWidths() const;
    bool isDimmed() const { return dimmed_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    class Column;
    class HostWindow;

    void readinessChanged();
    void spectrumVisibilityChanged();
    void layoutColumn();
    void measureFooter();
    void resolveWindow();

    AppModel& model_;
    WindowServices services_;
    WindowFitter fitter_;
    std::unique_ptr<HostWindow> host_;
    QScrollArea* scroll_;
    QScrollBar* scrollBar_;
    Column* column_;
    SourceBar* sourceBar_;
    QWidget* card_ = nullptr;
    std::optional<int> cardKind_;
    QWidget* spectrum_ = nullptr;
    QWidget* analyserBar_ = nullptr;
    QScrollArea* stripArea_;
    QScrollBar* stripBar_;
    StripRow* stripRow_;
    QWidget* rack_;
    FooterBar* footer_;
    double rowWidth_ = 0;
    bool dimmed_ = false;
    bool launched_ = false;
};

} // namespace vessik
