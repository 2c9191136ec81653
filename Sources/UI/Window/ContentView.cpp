#include "UI/Window/ContentView.hpp"

#include "App/AppModel.hpp"
#include "UI/Foundation/Icons.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/Layers.hpp"
#include "UI/Foundation/Retire.hpp"
#include "UI/Foundation/Surfaces.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/Typography.hpp"
#include "UI/Foundation/WaylandSession.hpp"
#include "UI/Rack/RackView.hpp"
#include "UI/Spectrum/SpectrumView.hpp"
#include "UI/Window/Footer.hpp"
#include "UI/Window/StatusCards.hpp"
#include "UI/Window/StripRow.hpp"
#include "UI/Window/TopBar.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <cmath>

namespace vessik {
namespace {

using WindowLayout::kPadding;
using WindowLayout::kSpacing;

const TextStyle kBarLabel{10, FontWeight::semibold, FontDesign::rounded};

// Scroll bars lie over the content instead of taking width from it: the area's own bars stay
// off and a thin bar over its edge mirrors them.
QScrollBar* overlayBar(Qt::Orientation orientation, QWidget* parent, QScrollBar* source) {
    auto* bar = new QScrollBar(orientation, parent);
    bar->setStyleSheet(QStringLiteral(
        "QScrollBar { background: transparent; border: none; margin: 1px; }"
        "QScrollBar::handle { background: rgba(255, 255, 255, 56); border-radius: 3px; min-height: 28px;"
        " min-width: 28px; }"
        "QScrollBar::handle:hover { background: rgba(255, 255, 255, 90); }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
    bar->hide();
    // The area's own bar computes the range and this one copies it. Content of 900 in a viewport
    // of 700 gives a maximum of 200 and shows the bar; content that fits gives 0 and hides it.
    QObject::connect(source, &QScrollBar::rangeChanged, bar, [bar, source](int min, int max) {
        bar->setRange(min, max);
        bar->setPageStep(source->pageStep());
        bar->setVisible(max > min);
        bar->raise();
    });
    // The two bars drive each other without looping, because setValue emits valueChanged only when
    // the value really changes.
    QObject::connect(source, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
    QObject::connect(bar, &QScrollBar::valueChanged, source, &QScrollBar::setValue);
    return bar;
}

void makeTransparent(QScrollArea* area) {
    // The keyboard scrolls them by moving through their controls, not as stops of their own.
    area->setFocusPolicy(Qt::NoFocus);
    area->setFrameShape(QFrame::NoFrame);
    area->setAutoFillBackground(false);
    // The viewport is a widget of its own with its own fill, so clearing the area's alone would
    // still hide the window's background.
    area->viewport()->setAutoFillBackground(false);
    // A bar that is switched off still keeps its range and value up to date, which is what
    // overlayBar mirrors.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// The bar that brings the spectrum panel back.
class AnalyserBar : public QWidget {
public:
    explicit AnalyserBar(AppModel& model, QWidget* parent) : QWidget(parent) {
        auto* button = new LabelButton(this);
        button->setToolTip(QString());
        // The click copies the whole settings, changes one flag and writes them back, so the other
        // settings survive. The model's signal can then replace this bar while the click is still
        // being handled. The model is held by reference and must outlive the bar.
        QObject::connect(button, &QAbstractButton::clicked, this, [&model] {
            SpectrumSettings s = model.spectrumSettings();
            s.isVisible = true;
            model.setSpectrumSettings(s);
        });
        button_ = button;
    }
    QAbstractButton* button() const { return button_; }
    QSize sizeHint() const override {
        // Six units above and below the button: a button 13 high makes a bar of 25, and
        // resizeEvent then centres the button at y 6.
        return {400, static_cast<int>(std::ceil(6 + button_->sizeHint().height() + 6))};
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        const QSize s = button_->sizeHint();
        button_->setGeometry(11, (height() - s.height()) / 2, s.width(), s.height());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        WellBackground{7}.paint(painter, rect());
    }

private:
    class LabelButton : public QAbstractButton {
    public:
        explicit LabelButton(QWidget* parent) : QAbstractButton(parent) {
            setText(QStringLiteral("Show spectrum analyser"));
            setCursor(Qt::PointingHandCursor);
            KeyboardFocus::install(this, 3);
        }
        QSize sizeHint() const override {
            // The gap of 5 between symbol and text is repeated in paintEvent; change both together
            // or the text loses room.
            const double w = Icons::width(Symbol::waveform, 10) + 5 + Typography::width(kBarLabel, text());
            return {static_cast<int>(std::ceil(w)),
                    static_cast<int>(std::ceil(std::max(10.0, Typography::lineHeight(kBarLabel))))};
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            if (isDown()) painter.setOpacity(0.6);
            const double iw = Icons::width(Symbol::waveform, 10);
            Icons::draw(painter, Symbol::waveform, QRectF(0, 0, iw, height()), 10, Theme::textSecondary());
            Typography::draw(painter, QRectF(iw + 5, 0, width() - iw - 5, height()),
                             Qt::AlignLeft | Qt::AlignVCenter, text(), kBarLabel, Theme::textSecondary());
        }
    };
    QAbstractButton* button_;
};

// Hides a view at once and deletes it once the event that led here has been handled.
void retire(QWidget*& view) {
    if (!view) return;
    retireWidget(view);
    // The pointer is taken by reference, so the owner's member becomes null at once and
    // layoutColumn skips the view although its deletion is still to come.
    view = nullptr;
}

} // namespace

// The scrolling column. Cards stand on panels whose shadows fall into the spacing around
// them, so the column draws those panels behind its children.
class ContentView::Column : public QWidget {
public:
    Column(ContentView& owner, QWidget* parent) : QWidget(parent), owner_(owner) {}

protected:
    // Qt posts this event to a parent without a layout when a visible child calls updateGeometry,
    // so a child whose size hint changes gets the column laid out again.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) owner_.layoutColumn();
        return QWidget::event(event);
    }
    // A parent paints before its children, which puts these panels behind the cards. Only children
    // carrying the radius property get one, and a hidden child, such as a retired card, loses its
    // panel with the next repaint.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        for (QObject* child : children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (!w || w->isHidden()) continue;
            const QVariant radius = w->property(kPanelRadiusProperty);
            if (radius.isValid()) PanelBackground{radius.toDouble()}.paint(painter, QRectF(w->geometry()));
        }
    }

private:
    ContentView& owner_;
};

// The top-level window that shows the view, as the fit works on it.
class ContentView::HostWindow final : public FitWindow {
public:
    explicit HostWindow(QWidget* view) : view_(view) {}
    // The frame's height includes the title bar and borders, while the height below leaves them
    // out: 830 against 800 means 30 of decoration.
    double frameHeight() const override { return view_->window()->frameGeometry().height(); }
    double contentLayoutHeight() const override { return view_->window()->geometry().height(); }
    std::optional<double> screenVisibleHeight() const override {
        if (QScreen* screen = view_->window()->screen()) return screen->availableGeometry().height();
        return std::nullopt;
    }
    bool platformReportsPanels() const override {
        // Wayland tells clients no work area, so the available screen height there may still
        // include the desktop's panels.
        return !onWayland();
    }
    void growContent(double delta) override {
        QWidget* w = view_->window();
        // Qt keeps the top-left corner where it is when only the size changes.
        w->resize(w->width(), static_cast<int>(std::lround(w->height() + delta)));
    }

private:
    QWidget* view_;
};

// The fitter is built from services_, not from the moved-from parameter, so services_ must be
// declared before fitter_ in the class. Without a height service the primary screen's available
// height is used, or none if there is no screen.
ContentView::ContentView(AppModel& model, WindowServices services, QWidget* parent)
    : QWidget(parent), model_(model), services_(std::move(services)),
      fitter_(services_.scheduler,
              services_.mainScreenVisibleHeight ? services_.mainScreenVisibleHeight
                                                : []() -> std::optional<double> {
                  if (QScreen* s = QGuiApplication::primaryScreen()) return s->availableGeometry().height();
                  return std::nullopt;
              }),
      host_(std::make_unique<HostWindow>(this)) {
    // The width is fixed and only the height can change; layoutColumn relies on this when it
    // places everything by kWindowWidth.
    setFixedWidth(static_cast<int>(WindowLayout::kWindowWidth));
    setMinimumHeight(static_cast<int>(WindowLayout::kMinimumHeight));
    setMaximumHeight(QWIDGETSIZE_MAX);

    scroll_ = new QScrollArea(this);
    makeTransparent(scroll_);
    // The area must not resize the column: layoutColumn sets the column's size itself, and the
    // scroll range follows from it.
    scroll_->setWidgetResizable(false);
    // No parent is given because setWidget takes ownership and puts the column in the viewport.
    column_ = new Column(*this, nullptr);
    scroll_->setWidget(column_);
    // setWidget turns the fill on; the window's own background must show through.
    column_->setAutoFillBackground(false);
    scrollBar_ = overlayBar(Qt::Vertical, this, scroll_->verticalScrollBar());

    sourceBar_ = new SourceBar(model_, services_.revealFile, column_);

    stripArea_ = new QScrollArea(column_);
    makeTransparent(stripArea_);
    stripArea_->setWidgetResizable(false);
    stripRow_ = new StripRow(model_, nullptr);
    stripArea_->setWidget(stripRow_);
    stripRow_->setAutoFillBackground(false);
    // Cards, the spectrum panel and the strips come and go: the keyboard reads them by place.
    KeyboardFocus::readByLayout(column_);
    KeyboardFocus::readByLayout(stripRow_);
    stripBar_ = overlayBar(Qt::Horizontal, stripArea_, stripArea_->horizontalScrollBar());
    connect(stripRow_, &StripRow::heightChanged, this, &ContentView::layoutColumn);

    rack_ = new RackView(model_, column_);
    // The rack lays itself out as its devices change; the column follows once it has.
    rack_->installEventFilter(this);
    connect(&model_, &AppModel::fxChainChanged, this, &ContentView::layoutColumn);

    footer_ = new FooterBar(model_, this);
    connect(footer_, &FooterBar::fitRequested, this, [this] { fitter_.fitWindowToContent(); });

    connect(&model_, &AppModel::readinessChanged, this, &ContentView::readinessChanged);
    connect(&model_, &AppModel::spectrumSettingsChanged, this, &ContentView::spectrumVisibilityChanged);
    // These calls set up the initial state and end in layoutColumn, so they must come after the
    // strips, rack, footer and bars exist. During the first one there is no spectrum widget yet,
    // which the layout allows for.
    readinessChanged();
    spectrumVisibilityChanged();
    measureFooter();
}

// Defined here because host_ is a unique_ptr to HostWindow, whose full definition its deletion
// needs.
ContentView::~ContentView() = default;

WindowLayout::StripWidths ContentView::stripWidths() const {
    return stripRow_->widths();
}

QSize ContentView::sizeHint() const {
    const auto fitted = fitter_.fittedHeight();
    return {static_cast<int>(WindowLayout::kWindowWidth),
            static_cast<int>(std::ceil(std::max(WindowLayout::kMinimumHeight, fitted.value_or(0))))};
}

void ContentView::readinessChanged() {
    using Kind = AppModel::Readiness::Kind;
    const AppModel::Readiness& r = model_.readiness();
    const int kind = static_cast<int>(r.kind);
    // A failure with a new sentence gets a new card; the same readiness keeps its card (and
    // the loopback card its "Copied" state).
    const bool same = cardKind_ && *cardKind_ == kind &&
                      (r.kind != Kind::engineFailed ||
                       static_cast<MessageCard*>(card_)->message() == QString::fromStdString(r.message));
    // A second engineFailed with the same text keeps its card, and a different text replaces it.
    // The cast to MessageCard holds because cardKind_ gets that value only when such a card was
    // made. For ready no kind is stored, so this branch runs each time and finds nothing to
    // retire.
    if (!same) {
        // The card's own button may be what changed the readiness: it goes once that returns.
        retire(card_);
        cardKind_.reset();
        switch (r.kind) {
        case Kind::ready:
            break;
        case Kind::noLoopbackDevice:
            card_ = new LoopbackSetupCard(model_, services_.scheduler, column_);
            break;
        case Kind::noOutputDevice:
            card_ = new MessageCard(Symbol::hifispeakerAndHomepodFill, Theme::textSecondary(),
                                    QStringLiteral("No multi-output interface"),
                                    QStringLiteral("Connect an interface with at least four output channels."),
                                    QStringLiteral("Rescan"), [this] {
                                        model_.refreshDevices();
                                        model_.restartEngine();
                                    },
                                    column_);
            break;
        case Kind::engineFailed:
            card_ = new MessageCard(Symbol::exclamationmarkTriangleFill, Theme::danger(),
                                    QStringLiteral("Engine stopped"), QString::fromStdString(r.message),
                                    QStringLiteral("Retry"), [this] { model_.restartEngine(); }, column_);
            break;
        }
        if (card_) {
            cardKind_ = kind;
            // Qt keeps a child hidden if it is added after its parent was shown, so a card made
            // later has to be shown explicitly.
            card_->show();
        }
    }

    // Every state but ready dims and disables the strips and the rack. The source bar, the card
    // and the footer stay usable, so the user can still act on the problem.
    dimmed_ = r.kind != Kind::ready;
    for (QWidget* w : {static_cast<QWidget*>(stripArea_), rack_}) {
        Layers::setOpacity(w, dimmed_ ? kDimmedOpacity : 1.0);
        w->setEnabled(!dimmed_);
    }
    footer_->update();
    layoutColumn();
}

// Keeps exactly one of the panel and the bar alive. If the visibility is unchanged, neither branch
// runs and the current widget stays. On the first call both are null, so retire does nothing and
// the matching one is created.
void ContentView::spectrumVisibilityChanged() {
    const bool visible = model_.spectrumSettings().isVisible;
    if (visible && !spectrum_) {
        retire(analyserBar_);
        auto* panel = new SpectrumView(model_, column_);
        // The room for its shadow reaches over its neighbours; beneath them it takes none of
        // their clicks.
        panel->lower();
        connect(panel, &SpectrumView::contentHeightChanged, this, &ContentView::layoutColumn);
        spectrum_ = panel;
        spectrum_->show();
    } else if (!visible && !analyserBar_) {
        retire(spectrum_);
        analyserBar_ = new AnalyserBar(model_, column_);
        analyserBar_->show();
    }
    layoutColumn();
}

// Stacks the children from top to bottom, with y as the top edge of the next one. It reads sizes
// afresh on each call, so it can be run after any change, but the viewport and the row width must
// already be set.
void ContentView::layoutColumn() {
    const double width = WindowLayout::kWindowWidth;
    const double inner = width - 2 * kPadding;
    double y = kPadding;
    auto place = [&](QWidget* w) {
        // An absent view takes neither height nor spacing.
        if (!w) return;
        const double h = w->hasHeightForWidth() ? w->heightForWidth(static_cast<int>(inner))
                                                : w->sizeHint().height();
        w->setGeometry(static_cast<int>(kPadding), static_cast<int>(y), static_cast<int>(inner),
                       static_cast<int>(std::ceil(h)));
        y += std::ceil(h) + kSpacing;
    };
    place(sourceBar_);
    place(card_);
    if (auto* panel = qobject_cast<SpectrumView*>(spectrum_)) {
        // The panel's widget reaches past it by the room its shadow needs.
        const int m = SpectrumView::kShadowMargin;
        const double h = std::ceil(panel->contentHeight());
        // Only the panel itself counts in the column: a content height of 210.4 becomes 211, the
        // widget is 211 + 2 * m tall and starts m higher, and y moves by 211 plus the spacing. The
        // shadows thus overlap the gaps.
        panel->setGeometry(static_cast<int>(kPadding) - m, static_cast<int>(y) - m, static_cast<int>(inner) + 2 * m,
                           static_cast<int>(h) + 2 * m);
        y += h + kSpacing;
    } else {
        place(analyserBar_);
    }

    // The row's area reaches past the column's padding by the room the strips' shadows need.
    const int margin = StripRow::kMargin;
    const double rowHeight = std::ceil(stripRow_->contentHeight());
    stripArea_->setGeometry(static_cast<int>(kPadding) - margin, static_cast<int>(y),
                            static_cast<int>(inner) + 2 * margin, static_cast<int>(rowHeight) + margin);
    // The bar is 7 high within the area's last 8 units, over the room left for the shadows, and
    // inset so that it lines up with the column's padding.
    stripBar_->setGeometry(margin, stripArea_->height() - 8, stripArea_->width() - 2 * margin, 7);
    y += rowHeight + kSpacing;

    {
        // The rack's widget, like the panel's, reaches past it by its shadow's room.
        const int m = RackView::kShadowMargin;
        const int h = rack_->sizeHint().height();
        rack_->setGeometry(static_cast<int>(kPadding) - m, static_cast<int>(y) - m, static_cast<int>(inner) + 2 * m,
                           h);
        // The rack's size hint already includes its shadow room, unlike the panel's contentHeight,
        // so both margins come off: a hint of 320 with a margin of 10 takes up 300.
        y += h - 2 * m + kSpacing;
    }
    // The last child added a spacing that nothing follows; the bottom padding takes its place.
    const double contentHeight = y - kSpacing + kPadding;
    const int viewport = scroll_->viewport()->height();
    // The column is never shorter than the viewport. Content of 640.5 gives 641 in a viewport of
    // 600 and scrolls; in one of 700 it gives 700, leaving nothing to scroll.
    column_->resize(static_cast<int>(width), std::max(static_cast<int>(std::ceil(contentHeight)), viewport));
    // The card panels are the column's own drawing, so they must be repainted when the children
    // move.
    column_->update();
    KeyboardFocus::applyReadingOrder(this);
    // A pass that leaves the height alone does not disturb the fitter or the window's size hint.
    // canFit is asked after the new height is set, as its answer may depend on it.
    if (contentHeight != fitter_.contentHeight()) {
        fitter_.setContentHeight(contentHeight);
        footer_->setCanFit(fitter_.canFit());
        updateGeometry();
    }
}

bool ContentView::focusNextPrevChild(bool next) {
    // Views come and go and devices move, so the order is read afresh from the layout.
    KeyboardFocus::applyReadingOrder(this);
    return QWidget::focusNextPrevChild(next);
}

void ContentView::measureFooter() {
    fitter_.setFooterHeight(footer_->sizeHint().height());
}

void ContentView::resolveWindow() {
    // The call is queued by showEvent, and the view may have been hidden again before it runs.
    if (!isVisible()) return;
    fitter_.resolveWindow(host_.get());
}

void ContentView::resizeEvent(QResizeEvent*) {
    const int footerHeight = footer_->sizeHint().height();
    const int w = width();
    const int h = height();
    // With a height of 800 and a footer of 30, the area gets 770 and its overlay bar 766, starting
    // at 2. The area and the row width are set before layoutColumn, which reads the viewport's
    // height and the row's.
    scroll_->setGeometry(0, 0, w, h - footerHeight);
    footer_->setGeometry(0, h - footerHeight, w, footerHeight);
    scrollBar_->setGeometry(w - 9, 2, 8, h - footerHeight - 4);
    scrollBar_->raise();
    rowWidth_ = WindowLayout::rowWidth(w);
    stripRow_->setRowWidth(rowWidth_);
    layoutColumn();
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!launched_) {
        // A window can be shown many times but launches the model once. The flag is set before the
        // call so that a show during onLaunch cannot launch it again.
        launched_ = true;
        if (services_.launchModelOnAppear) model_.onLaunch();
    }
    // The window is known once the toolkit has finished this update.
    QTimer::singleShot(0, this, &ContentView::resolveWindow);
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == rack_ && event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, &ContentView::layoutColumn);
    return QWidget::eventFilter(watched, event);
}

void ContentView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    const QRectF all = rect();
    // The base colour goes down first because the glass over it is only a faint gradient. The
    // column and scroll areas have no fill, so this shows between the cards.
    painter.fillRect(all, Surfaces::materialBase());
    GlassBackground{}.paint(painter, all);
}

} // namespace vessik
