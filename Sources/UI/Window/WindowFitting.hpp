#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace vessik {

class Scheduler;
class TimerHandle;

// The hosting window as a fit sees it, in points.
class FitWindow {
public:
    virtual ~FitWindow() = default;
    // The outer frame, the desktop's title bar and borders included; the content area's
    // height while the desktop has not framed the window.
    virtual double frameHeight() const = 0;
    // The area the content fills.
    virtual double contentLayoutHeight() const = 0;
    // The visible height of the screen the window is on; absent when it is on none.
    virtual std::optional<double> screenVisibleHeight() const = 0;
    // Whether the platform leaves the desktop's panels out of a screen's visible height.
    // Wayland reports none: there the visible height is the whole screen's.
    virtual bool platformReportsPanels() const { return true; }
    // Makes the content area `delta` taller (shorter when negative), keeping the top edge.
    virtual void growContent(double delta) = 0;
};

// Fits the window's height to its content: once when both the window and a first content
// height are known, again 0.7 s later when the layout has settled, and on request.
class WindowFitter {
public:
    static constexpr double kLaunchRefitDelay = 0.7;
    static constexpr double kScreenMargin = 48;
    static constexpr double kNoScreenLimit = 852;

    // `mainScreenVisibleHeight` answers for the primary screen, absent when there is none.
    WindowFitter(Scheduler& scheduler, std::function<std::optional<double>()> mainScreenVisibleHeight);
    ~WindowFitter();

    void setContentHeight(double height); // then the launch fit, when it is due
    void setFooterHeight(double height);
    // The window the content is in now, as the toolkit reports it after an update.
    void resolveWindow(FitWindow* window);

    // The ideal height of the content: absent until it was measured.
    std::optional<double> fittedHeight() const;
    void fitOnLaunch();
    void fitWindowToContent();

    double contentHeight() const { return contentHeight_; }
    double footerHeight() const { return footerHeight_; }
    FitWindow* window() const { return window_; }
    double titleBarHeight() const { return titleBarHeight_; }
    bool hasFittedOnLaunch() const { return hasFittedOnLaunch_; }
    bool canFit() const { return contentHeight_ > 0; }

private:
    Scheduler& scheduler_;
    std::function<std::optional<double>()> mainScreenVisibleHeight_;
    double contentHeight_ = 0;
    double footerHeight_ = 0;
    FitWindow* window_ = nullptr;
    double titleBarHeight_ = 28;
    bool hasFittedOnLaunch_ = false;
    std::unique_ptr<TimerHandle> refit_;
};

} // namespace vessik
