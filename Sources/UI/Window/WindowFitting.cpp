#include "UI/Window/WindowFitting.hpp"

#include "App/Scheduler.hpp"

#include <algorithm>
#include <cmath>

namespace vessik {

WindowFitter::WindowFitter(Scheduler& scheduler,
                           std::function<std::optional<double>()> mainScreenVisibleHeight)
    : scheduler_(scheduler), mainScreenVisibleHeight_(std::move(mainScreenVisibleHeight)) {}

WindowFitter::~WindowFitter() = default;

void WindowFitter::setContentHeight(double height) {
    contentHeight_ = height;
    fitOnLaunch();
}

void WindowFitter::setFooterHeight(double height) {
    footerHeight_ = height;
}

void WindowFitter::resolveWindow(FitWindow* w) {
    if (!w) return;
    if (w != window_) {
        window_ = w;
        fitOnLaunch();
    }
    const double title = w->frameHeight() - w->contentLayoutHeight();
    if (title > 0 && std::abs(title - titleBarHeight_) > 0.5) titleBarHeight_ = title;
}

std::optional<double> WindowFitter::fittedHeight() const {
    if (!(contentHeight_ > 0)) return std::nullopt;
    const auto screen = mainScreenVisibleHeight_ ? mainScreenVisibleHeight_() : std::nullopt;
    const double limit = screen ? *screen - kScreenMargin : kNoScreenLimit;
    return std::min(limit, contentHeight_ + footerHeight_);
}

void WindowFitter::fitOnLaunch() {
    if (hasFittedOnLaunch_ || !window_ || !(contentHeight_ > 0)) return;
    hasFittedOnLaunch_ = true;
    fitWindowToContent();
    refit_ = scheduler_.schedule(kLaunchRefitDelay, false, [this] { fitWindowToContent(); });
}

void WindowFitter::fitWindowToContent() {
    if (!window_ || !(contentHeight_ > 0)) return;
    const double wanted = contentHeight_ + footerHeight_;
    std::optional<double> screen = window_->screenVisibleHeight();
    if (!screen && mainScreenVisibleHeight_) screen = mainScreenVisibleHeight_();
    double screenHeight = screen ? *screen : contentHeight_;
    // Where the panels are not known, leave them the room the ideal height leaves, so the
    // footer stays above a panel at the screen's edge.
    if (screen && !window_->platformReportsPanels()) screenHeight -= kScreenMargin;
    double chrome = window_->frameHeight() - window_->contentLayoutHeight();
    // Until the desktop has framed the window (at launch, or on a desktop that frames none)
    // its frame is not known: leave the room the ideal height leaves for one, so the framed
    // window never comes out taller than the screen.
    if (!(chrome > 0)) chrome = kScreenMargin;
    const double target = std::min(screenHeight - chrome, wanted);
    const double delta = target - window_->contentLayoutHeight();
    if (std::abs(delta) <= 0.5) return;
    window_->growContent(delta);
}

} // namespace vessik
