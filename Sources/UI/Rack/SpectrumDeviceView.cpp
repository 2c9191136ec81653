/*
 * Builds and runs the front panel of a rack spectrum analyser: a main row of title, pickers, knobs
 * and chips, and a lower screen shown while the device is open. Pickers, knobs and chips read the
 * model's shared SpectrumSettings through callbacks and write through editSettings; the model's
 * change signal then repaints the row, trace, screen and readout. Folding belongs to the single
 * device instead: the fold chip writes the device binding, and refresh runs when the device
 * changes. refresh mounts the canvases for the panel's slot before it sizes the rows, because
 * layoutRows places what mountAnalyser made.
 */
#include "UI/Rack/SpectrumDeviceView.hpp"

#include "App/AppModel.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Rack/PanelParts.hpp"
#include "UI/Spectrum/SpectrumCanvas.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace vessik {

namespace AnalyserKnobs {
namespace {
float unitFloat(double v) {
    return static_cast<float>(ControlGeometry::unit(v));
}
} // namespace

// Maps the 90 dB from -120 to -30 onto 0..1: -75 dB gives 45 / 90 = 0.5. Nothing is clamped in
// this direction, so a floor outside that span gives a value outside 0..1.
double floorValue(float db) {
    return (db + 120.0f) / 90.0f;
}
// Inverse of floorValue: 0.5 gives 45 - 120 = -75 dB.
float floorDB(double v) {
    return 90.0f * unitFloat(v) - 120.0f;
}
double slopeValue(float s) {
    return s / 6.0f;
}
float slope(double v) {
    return 6.0f * unitFloat(v);
}
// The law has no offset for its 1 ms minimum, so 1 ms sits at 0.005 of the travel and not at 0.
double attackValue(float ms) {
    return ms / 200.0f;
}
// The lower limit is applied after the scaling: 0.25 gives 50 ms, while 0.005 and all below it
// give 1 ms, so the attack never becomes zero.
float attackMS(double v) {
    return std::max(200.0f * unitFloat(v), 1.0f);
}
double releaseValue(float ms) {
    return ms / 2000.0f;
}
float releaseMS(double v) {
    return std::max(2000.0f * unitFloat(v), 20.0f);
}
// The 108 steps between 12 and 120 bands fill the travel: 66 bands give 54 / 108 = 0.5.
double bandsValue(int count) {
    return static_cast<float>(count - 12) / 108.0f;
}
// The cast drops the fraction before 12 is added: 0.999 gives 107.9, so 107 and 119 bands. The
// full 120 is reached only at the very end of the travel.
int bandCount(double v) {
    return static_cast<int>(108.0f * unitFloat(v)) + 12;
}

} // namespace AnalyserKnobs

namespace {

constexpr double kPadding = 12;
constexpr double kSpacing = 8;
constexpr double kTitleWidth = 104;
constexpr double kPickerWidth = 104;
constexpr double kKnobWidth = 38;
constexpr double kChipWidth = 52;
constexpr double kTraceHeight = 24;

// Rounded up to a whole point, so that rows stacked by it leave room for the full line. The
// painted captions and the placed pickers both count on this same height.
double lineHeight(const TextStyle& s) {
    return std::ceil(Typography::lineHeight(s));
}

TextStyle readoutStyle() {
    return PanelParts::monospaced(9, FontWeight::bold);
}

RGBA rgba(const QColor& c) {
    return {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}


// Where the main row's groups start, left to right.
struct MainLayout {
    // Each start adds the previous group's width and a gap of 17: 8 points, a 1 point divider, 8
    // points. That gives 12, 133, 254, 477 and 546; the knobs take 5 * 38 plus four gaps of 4.
    // Changing a width moves all groups to its right.
    static constexpr double title = kPadding;
    static constexpr double pickers = title + kTitleWidth + kSpacing + 1 + kSpacing;
    static constexpr double knobs = pickers + kPickerWidth + kSpacing + 1 + kSpacing;
    static constexpr double chips = knobs + 5 * kKnobWidth + 4 * 4 + kSpacing + 1 + kSpacing;
    static constexpr double trace = chips + kChipWidth + kSpacing + 1 + kSpacing;
};

// The painted part of the main row: gradient, title, dividers and picker captions. The controls
// themselves are child widgets that the panel's constructor places on top.
class MainRow : public QWidget {
public:
    using QWidget::QWidget;
    // Set by the panel's constructor from the same measures it uses to place the fold chip and the
    // pickers, so paint and widgets line up.
    double titleTop = 0, pickersTop = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        // The face never moves: one picture per size.
        QPainter painter(this);
        // Both offsets are part of the key because they are painted into the picture; a row with
        // other offsets must not be given this one.
        PaintCache::draw(painter, "sa1-main-row:" + QByteArray::number(titleTop) + ':' + QByteArray::number(pickersTop),
                         QRectF(rect()), [this](QPainter& p, const QRectF&) { paintFace(p); });
    }

private:
    void paintFace(QPainter& p) const {
        PanelParts::gradient(p, QRectF(0, 0, width(), RackGeometry::kMainRowHeight));
        PanelParts::titleBlock(p, {MainLayout::title, titleTop}, kTitleWidth, "SA1",
                               "Spectrum Analyser", 3);
        // The divider belongs to the gap left of each group: for the pickers at 133 it is drawn at
        // 124, 8 points after the title block ends at 116.
        for (double x : {MainLayout::pickers, MainLayout::knobs, MainLayout::chips, MainLayout::trace})
            PanelParts::divider(p, x - kSpacing - 1, RackGeometry::kMainRowHeight);
        const TextStyle caption = PanelParts::rounded(7, FontWeight::semibold);
        // Must stay equal to the step in the panel's constructor, otherwise the captions drift
        // away from their pickers: caption line, 1 point, picker, 4 points to the next caption.
        const double step = lineHeight(caption) + 1 + RackPicker::kHeight + 4;
        int i = 0;
        for (const char* text : {"STYLE", "COLOUR"}) {
            Typography::draw(p, QRectF(MainLayout::pickers, pickersTop + step * i++, kPickerWidth,
                                       lineHeight(caption)),
                             Qt::AlignLeft | Qt::AlignVCenter, text, caption,
                             withOpacity(Rack::engraved(), 0.85));
        }
    }
};

// The screen's border lies over the canvas.
class ScreenBorder : public QWidget {
public:
    // The border covers the canvas completely, so mouse events have to pass through it to reach
    // what is below.
    explicit ScreenBorder(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // A stroke of the whole border would be worked through at the screen's full size:
        // straight edges as rectangles, the corners as one kept picture each.
        QPainter p(this);
        const QColor border(0, 0, 0, 128);
        const double w = width(), h = height(), k = 6;
        p.fillRect(QRectF(k, 0, w - 2 * k, 1), border);
        p.fillRect(QRectF(k, h - 1, w - 2 * k, 1), border);
        // A tall translucent fill is blended row by row; a kept picture is blitted at once.
        for (double x : {0.0, w - 1})
            PaintCache::draw(p, "sa1-screen-side", QRectF(x, k, 1, h - 2 * k),
                             [&](QPainter& q, const QRectF& r) { q.fillRect(r, border); });
        // The low bit of the number picks the right side and the high one the bottom: 0 is top
        // left, 1 top right, 2 bottom left, 3 bottom right.
        for (int corner = 0; corner < 4; ++corner) {
            const bool right = corner % 2 == 1, bottom = corner >= 2;
            PaintCache::draw(p, "sa1-screen-corner:" + QByteArray::number(corner),
                             QRectF(right ? w - k : 0, bottom ? h - k : 0, k, k),
                             [&](QPainter& q, const QRectF&) {
                                 // Strokes a 24 point square moved so that the wanted corner lands
                                 // in the 6 point piece: an offset of 6 - 24 = -18 puts the
                                 // square's right or bottom edge at 6, the edge of the piece. The
                                 // other sides fall outside it.
                                 Shapes::innerBorder(q, QRectF(right ? k - 4 * k : 0, bottom ? k - 4 * k : 0, 4 * k, 4 * k),
                                                     3, border);
                             });
        }
    }
};

// The lower panel with the painted screen. The border is its child from the start, so a canvas
// added later is stacked above it until the border is raised again.
class Display : public QWidget {
public:
    explicit Display(QWidget* parent) : QWidget(parent), border(new ScreenBorder(this)) {}
    QWidget* border;

protected:
    // The inset of 8 has to match the one the screen is painted with below.
    void resizeEvent(QResizeEvent*) override { border->setGeometry(rect().adjusted(8, 8, -8, -8)); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintCache::draw(p, "sa1-lower", QRectF(rect()), [](QPainter& q, const QRectF& r) {
            PanelParts::gradient(q, r, true);
            q.fillPath(Shapes::roundedRect(r.adjusted(8, 8, -8, -8), 3), Rack::screen());
        });
    }
};

} // namespace

// --- Readout -------------------------------------------------------------------------------

SpectrumPeakReadout::SpectrumPeakReadout(SpectrumAnalyzer& analyzer, std::function<float()> floorDB,
                                         QWidget* parent)
    : QWidget(parent), analyzer_(analyzer), floorDB_(std::move(floorDB)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&analyzer_, &SpectrumAnalyzer::peakFrequencyChanged, this, &SpectrumPeakReadout::refresh);
    connect(&analyzer_, &SpectrumAnalyzer::peakLevelDBChanged, this, &SpectrumPeakReadout::refresh);
    // Starts from the current text, so a first signal that leaves the text as it is causes no
    // repaint.
    drawn_ = text();
}

// Shows hertz as kilohertz with two decimals: 1234 gives "1.23". A negative frequency reads
// "0.00".
QString SpectrumPeakReadout::frequencyText(float peakFrequency) {
    return QString::asprintf("%.2f", static_cast<double>(std::max(peakFrequency, 0.0f)) / 1000.0);
}

// The floor is the least that is shown: with a floor of -90, a peak of -120 reads "-90", and one
// of -18.4 reads "-18".
QString SpectrumPeakReadout::levelText(float peakLevelDB, float floorDB) {
    return QString::asprintf("%.0f", static_cast<double>(std::max(floorDB, peakLevelDB)));
}

QString SpectrumPeakReadout::text() const {
    return frequencyText(analyzer_.peakFrequency()) + " k " +
           levelText(analyzer_.peakLevelDB(), floorDB_()) + " dB";
}

double SpectrumPeakReadout::lineHeight() const {
    return vessik::lineHeight(readoutStyle());
}

// Compares the finished text and not the numbers: a peak going from 1231 to 1234 Hz stays "1.23"
// and costs nothing. A moved floor sends no signal here; the panel updates the readout itself when
// the settings change.
void SpectrumPeakReadout::refresh() {
    const QString now = text();
    if (now == drawn_) return;
    drawn_ = now;
    update();
}

// Notes the text again because a repaint can also come from outside refresh; the next comparison
// must be with what is on screen.
void SpectrumPeakReadout::paintEvent(QPaintEvent*) {
    drawn_ = text();
    QPainter p(this);
    const TextStyle s = readoutStyle();
    const double h = height();
    const QColor dim = withOpacity(Rack::engraved(), 0.7);
    // The numbers are right-aligned in fixed columns of 30 and 26 points, so the units stay in
    // place while digits come and go. The last column takes what is left of the width, at least
    // zero.
    double x = 0;
    Typography::draw(p, QRectF(x, 0, 30, h), Qt::AlignRight | Qt::AlignVCenter,
                     frequencyText(analyzer_.peakFrequency()), s, Rack::engraved());
    x += 30 + 2;
    const double k = std::ceil(Typography::width(s, "k"));
    Typography::draw(p, QRectF(x, 0, k + 1, h), Qt::AlignLeft | Qt::AlignVCenter, "k", s, dim);
    x += k + 2 + 2;
    Typography::draw(p, QRectF(x, 0, 26, h), Qt::AlignRight | Qt::AlignVCenter,
                     levelText(analyzer_.peakLevelDB(), floorDB_()), s, Rack::engraved());
    x += 26 + 2;
    Typography::draw(p, QRectF(x, 0, std::max(0.0, width() - x), h), Qt::AlignLeft | Qt::AlignVCenter,
                     "dB", s, dim);
}

// --- Panel ---------------------------------------------------------------------------------

int SpectrumDeviceView::analyserSlot(int index, int analyserCount) {
    // With four analysers, index 2 gives slot 2, while -1 and 4 both give slot 0.
    return index >= 0 && index < analyserCount ? index : 0;
}

// Works on a copy, so the shared setting is untouched. The scale is kept and the trace reads like
// the screen; without labels, plotRect leaves 20 of the trace's 24 points for the line.
SpectrumSettings SpectrumDeviceView::sparkSettings(const SpectrumSettings& settings) {
    SpectrumSettings s = settings;
    s.style = SpectrumStyle::line;
    s.showPeaks = s.showGrid = s.showLabels = false;
    s.glow = 0;
    return s;
}

// The base needs its unit count before it exists, so the expanded flag is read from the model's
// binding and not through the inherited settings().
SpectrumDeviceView::SpectrumDeviceView(AppModel& model, int index, QWidget* parent)
    : RackEars(model, index, model.deviceBinding(index).get().expanded ? 3 : 1, "SA1", parent) {
    auto* stack = new PanelParts::Stack;
    // From here on a resize of the stack runs layoutRows, which uses both rows; they are therefore
    // made before the stack is handed over as content. Until the canvases are mounted, layoutRows
    // stops after placing the rows.
    stack->onResize = [this] { layoutRows(); };
    stack_ = stack;
    main_ = new MainRow(stack_);
    lower_ = new Display(stack_);
    setContent(stack_);
    auto* row = static_cast<MainRow*>(main_);

    fold_ = new FoldChip([this] { return settings().expanded; }, "Open the analyser",
                         "Fold the analyser to 1U", main_);
    const QSize chip = fold_->sizeHint();
    // Title block, 3 points and fold chip are centred as one block, and the chip's place below
    // follows from the same sum.
    const double titleHeight = PanelParts::titleBlockHeight(3) + 3 + chip.height();
    row->titleTop = std::round((RackGeometry::kMainRowHeight - titleHeight) / 2);
    fold_->setGeometry(static_cast<int>(MainLayout::title),
                       static_cast<int>(row->titleTop + PanelParts::titleBlockHeight(3) + 3),
                       chip.width(), chip.height());
    // The click only writes the flipped flag to the device. Height, rows and visibility follow in
    // refresh.
    connect(fold_, &QAbstractButton::clicked, this, [this] {
        FXDeviceSettings d = settings();
        d.expanded = !d.expanded;
        device().set(d);
    });

    // Pickers.
    const TextStyle caption = PanelParts::rounded(7, FontWeight::semibold);
    const double step = lineHeight(caption) + 1 + RackPicker::kHeight + 4;
    // Two steps less the 4 points that would follow the second picker, so the block is centred
    // without its trailing gap.
    row->pickersTop = std::round((RackGeometry::kMainRowHeight - (2 * step - 4)) / 2);
    // The current entry is the enum's number, while a pick indexes kAllSpectrumStyles. The array
    // must therefore list the styles in enum order, or the picker would show another entry than
    // the one chosen.
    pickers_[0] = new RackPicker(
        [] {
            std::vector<RackPicker::Entry> e;
            for (SpectrumStyle s : kAllSpectrumStyles)
                e.push_back({QString::fromUtf8(vessik::title(s).data(), static_cast<int>(vessik::title(s).size()))});
            return e;
        },
        [this] { return static_cast<int>(this->model().spectrumSettings().style); },
        [this](int i) {
            // An index outside the list is ignored, which keeps the array access below in range.
            if (i >= 0 && i < static_cast<int>(kAllSpectrumStyles.size()))
                editSettings([i](SpectrumSettings& s) { s.style = kAllSpectrumStyles[static_cast<std::size_t>(i)]; });
        },
        main_);
    pickers_[1] = new RackPicker(
        [] {
            std::vector<RackPicker::Entry> e;
            for (SpectrumPalette p : kAllSpectrumPalettes)
                e.push_back({QString::fromUtf8(vessik::title(p).data(), static_cast<int>(vessik::title(p).size()))});
            return e;
        },
        [this] { return static_cast<int>(this->model().spectrumSettings().palette); },
        [this](int i) {
            if (i >= 0 && i < static_cast<int>(kAllSpectrumPalettes.size()))
                editSettings([i](SpectrumSettings& s) { s.palette = kAllSpectrumPalettes[static_cast<std::size_t>(i)]; });
        },
        main_);
    for (int i = 0; i < 2; ++i)
        pickers_[static_cast<std::size_t>(i)]->setGeometry(
            static_cast<int>(MainLayout::pickers),
            static_cast<int>(row->pickersTop + step * i + lineHeight(caption) + 1),
            static_cast<int>(kPickerWidth), static_cast<int>(RackPicker::kHeight));

    // Knobs.
    using namespace AnalyserKnobs;
    // Makes a knob over one field of the shared setting. The two laws are captured by value
    // because the binding outlives this constructor; the inner lambda may refer to its
    // surroundings, since editSettings runs it before returning.
    auto settingKnob = [this](const char* label, std::function<double(const SpectrumSettings&)> read,
                              std::function<void(SpectrumSettings&, double)> write) {
        LabelledKnob::Look look;
        look.width = kKnobWidth;
        look.diameter = 20;
        look.spacing = 2;
        look.label = PanelParts::rounded(6, FontWeight::semibold);
        Binding<double> value{[this, read] { return read(this->model().spectrumSettings()); },
                              [this, write](const double& v) {
                                  // A NaN would otherwise go on into the setting, and bandCount
                                  // ends in a cast to int, for which a NaN has no defined result.
                                  if (std::isnan(v)) return;
                                  editSettings([&](SpectrumSettings& s) { write(s, v); });
                              }};
        return new LabelledKnob(label, value, look, std::nullopt, {}, {}, main_);
    };
    // The order is relied on by index: the band count must stay at 4 for the unit set below, and
    // knob(i) hands out the same positions.
    knobs_ = {
        settingKnob("Floor", [](const SpectrumSettings& s) { return floorValue(s.floorDB); },
                    [](SpectrumSettings& s, double v) { s.floorDB = floorDB(v); }),
        settingKnob("Slope", [](const SpectrumSettings& s) { return slopeValue(s.slopeDBPerOctave); },
                    [](SpectrumSettings& s, double v) { s.slopeDBPerOctave = slope(v); }),
        settingKnob("Attack", [](const SpectrumSettings& s) { return attackValue(s.attackMS); },
                    [](SpectrumSettings& s, double v) { s.attackMS = attackMS(v); }),
        settingKnob("Release", [](const SpectrumSettings& s) { return releaseValue(s.releaseMS); },
                    [](SpectrumSettings& s, double v) { s.releaseMS = releaseMS(v); }),
        settingKnob("Bands", [](const SpectrumSettings& s) { return bandsValue(s.bandCount); },
                    [](SpectrumSettings& s, double v) { s.bandCount = bandCount(v); }),
    };
    // The count is whole: a key moves it by one band.
    knobs_[4]->knob()->setUnit(kBandUnit);
    // Knobs stand 42 points apart, at 254, 296, 338, 380 and 422, each centred by its own content
    // height.
    for (std::size_t i = 0; i < knobs_.size(); ++i) {
        const double h = knobs_[i]->contentHeight();
        ControlGeometry::place(knobs_[i],
                               QRect(static_cast<int>(MainLayout::knobs + i * (kKnobWidth + 4)),
                                     static_cast<int>(std::lround((RackGeometry::kMainRowHeight - h) / 2)),
                                     static_cast<int>(kKnobWidth), static_cast<int>(std::ceil(h))));
    }

    // Chips.
    const TextStyle chipStyle = PanelParts::rounded(6, FontWeight::semibold);
    const int chipHeight = static_cast<int>(lineHeight(chipStyle)) + 4;
    // Three chips and the two gaps of 2 points between them.
    const double chipsTop = std::round((RackGeometry::kMainRowHeight - (3 * chipHeight + 4)) / 2);
    // Pointers to members let one loop serve all three chips. Flags and titles are paired by
    // position, so they have to be reordered together.
    const std::array<bool SpectrumSettings::*, 3> flags{&SpectrumSettings::showGrid,
                                                        &SpectrumSettings::showLabels,
                                                        &SpectrumSettings::showPeaks};
    const std::array<const char*, 3> titles{"GRID", "LABELS", "PEAKS"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto flag = flags[i];
        chips_[i] = new RackChip(titles[i], chipStyle,
                                 [this, flag] { return this->model().spectrumSettings().*flag; }, main_);
        chips_[i]->setGeometry(static_cast<int>(MainLayout::chips),
                               static_cast<int>(chipsTop + static_cast<double>(i) * (chipHeight + 2)),
                               static_cast<int>(kChipWidth), chipHeight);
        connect(chips_[i], &QAbstractButton::clicked, this,
                [this, flag] { editSettings([flag](SpectrumSettings& s) { s.*flag = !(s.*flag); }); });
    }

    connect(this, &RackEars::deviceChanged, this, &SpectrumDeviceView::refresh);
    // The handler goes through the members and captures no widget, because mountAnalyser replaces
    // trace, screen and readout when the panel's slot changes.
    connect(&model, &AppModel::spectrumSettingsChanged, this, [this] {
        main_->update();
        if (readout_) readout_->update();
        if (trace_) trace_->update();
        if (display_) display_->update();
    });
    // The first refresh comes last, as it mounts the canvases and lays out rows that must exist by
    // then.
    refresh();
}

// Reads the shared setting, changes a copy and writes it back whole, so the fields the edit leaves
// alone keep their values. Other SA1 panels of the same model show the change too.
void SpectrumDeviceView::editSettings(const std::function<void(SpectrumSettings&)>& edit) {
    SpectrumSettings s = model().spectrumSettings();
    edit(s);
    model().setSpectrumSettings(s);
}

// Gives the panel the canvases of its current slot. The canvases and the readout hold a reference
// to their analyser and can't be pointed at another, so a panel moved from position 0 to 1 deletes
// all three and makes new ones.
void SpectrumDeviceView::mountAnalyser() {
    const int slot = analyserSlot(index(), 4);
    // shownSlot_ starts at -1, so the first call always mounts; later calls with the same slot
    // keep the widgets.
    if (slot == shownSlot_ && trace_) return;
    shownSlot_ = slot;
    delete trace_;
    delete display_;
    delete readout_;
    SpectrumAnalyzer& analyzer = model().rackSpectrum(slot);
    AppModel* m = &model();
    // The trace is tinted in one engraved colour; the screen below gets no tint and so shows the
    // palette.
    trace_ = new SpectrumCanvas(
        analyzer, [m] { return sparkSettings(m->spectrumSettings()); }, rgba(Rack::engraved()), main_);
    display_ = new SpectrumCanvas(analyzer, [m] { return m->spectrumSettings(); }, std::nullopt, lower_);
    readout_ = new SpectrumPeakReadout(analyzer, [m] { return m->spectrumSettings().floorDB; }, main_);
    // Qt leaves a child added to a visible parent hidden until it is shown. layoutRows then hides
    // the trace again if the panel is open.
    for (QWidget* w : std::initializer_list<QWidget*>{trace_, display_, readout_}) w->show();
    // The new screen canvas was stacked above the border, which has to lie over it.
    static_cast<Display*>(lower_)->border->raise();
    layoutRows();
}

void SpectrumDeviceView::layoutRows() {
    const int w = stack_->width();
    main_->setGeometry(0, 0, w, static_cast<int>(RackGeometry::kMainRowHeight));
    lower_->setGeometry(0, static_cast<int>(RackGeometry::kMainRowHeight + RackGeometry::kRuleHeight), w,
                        static_cast<int>(RackGeometry::kLowerPanelHeight));
    if (!trace_) return;
    const bool open = settings().expanded;
    // Takes the rest of the row, but no less than the readout's 92 points: a width of 700 leaves
    // 142, while 600 would leave 42 and gets 92.
    const double traceWidth = std::max(SpectrumPeakReadout::kWidth, w - MainLayout::trace - kPadding);
    const double readoutHeight = readout_->lineHeight();
    // Folded, the trace and a 1 point gap stand above the readout; open, the readout is centred
    // alone.
    const double blockHeight = (open ? 0 : kTraceHeight + 1) + readoutHeight;
    double y = std::round((RackGeometry::kMainRowHeight - blockHeight) / 2);
    trace_->setVisible(!open);
    if (!open) {
        trace_->setGeometry(static_cast<int>(MainLayout::trace), static_cast<int>(y),
                            static_cast<int>(traceWidth), static_cast<int>(kTraceHeight));
        y += kTraceHeight + 1;
    }
    readout_->setGeometry(static_cast<int>(MainLayout::trace), static_cast<int>(y),
                          static_cast<int>(SpectrumPeakReadout::kWidth), static_cast<int>(readoutHeight));
    // The painted screen begins 8 points in, and the canvas keeps another 6 points from its edge.
    const QRect screen = QRect(0, 0, w, static_cast<int>(RackGeometry::kLowerPanelHeight)).adjusted(14, 14, -14, -14);
    display_->setGeometry(screen);
}

// Brings the whole panel in line with its device. Mounting comes first because the position may
// have changed with the device, and the layout needs the widgets of the new slot.
void SpectrumDeviceView::refresh() {
    const FXDeviceSettings d = settings();
    mountAnalyser();
    setBypassed(stack_, !d.enabled);
    setUnits(d.expanded ? 3 : 1);
    lower_->setVisible(d.expanded);
    layoutRows();
    main_->update();
}

} // namespace vessik
