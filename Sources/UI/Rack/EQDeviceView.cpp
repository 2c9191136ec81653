/*
 * Builds the front panel of the EQ5: a main row with the fold chip, preset picker, output knob and
 * a small curve, and below it a large curve beside a column of controls per band. The controls
 * read the device record through callbacks, and a change copies the whole record, edits the copy
 * and passes it to device().set(). deviceChanged then runs refresh(), which settles height,
 * visibility and repainting. Positions that depend on the panel's width are set in layoutLower(),
 * which runs from the stack's resize callback.
 */
#include "UI/Rack/EQDeviceView.hpp"

#include "App/AppModel.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Rack/EQCurveView.hpp"
#include "UI/Rack/PanelParts.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace vessik {

namespace EQKnobs {
namespace {
// Natural logarithms of the two knob spans: 20000 / 20 = 1000 for frequency and 8 / 0.2 = 40 for
// Q.
constexpr float kLn1000 = 6.90775528f;
constexpr float kLn40 = 3.68887945f;
float unitFloat(double v) {
    return static_cast<float>(ControlGeometry::unit(v));
}
} // namespace

// Linear over -12 to 12 dB: -12 gives 0, 0 gives 0.5 and 12 gives 1. There is no clamping in this
// direction.
double outputValue(float db) {
    return (db + 12.0f) / 24.0f;
}
float outputDB(double v) {
    return 24.0f * unitFloat(v) - 12.0f;
}
// The negated test also catches NaN, zero and negative input, so the logarithm sees only values
// above 20. Equal ratios take equal travel: about 632 Hz, which is 20 times the square root of
// 1000, gives 0.5.
double frequencyValue(float f) {
    if (!(f > 20.0f)) return 0;
    return std::log(std::min(f, 20000.0f) / 20.0f) / kLn1000;
}
float frequency(double v) {
    return 20.0f * std::pow(1000.0f, unitFloat(v));
}
// 0 dB gives 18 / 36 = 0.5, which is the reset value the GAIN knobs are built with.
double gainValue(float db) {
    return (db + 18.0f) / 36.0f;
}
float gainDB(double v) {
    return 36.0f * unitFloat(v) - 18.0f;
}
// The same log law and NaN guard as for frequency, over 0.2 to 8: a Q of about 1.26 sits at 0.5.
double qValue(float q) {
    if (!(q > 0.2f)) return 0;
    return std::log(std::min(q, 8.0f) / 0.2f) / kLn40;
}
float q(double v) {
    return 0.2f * std::pow(40.0f, unitFloat(v));
}
QString frequencyText(float f) {
    if (f < 1000.0f) return QString::number(static_cast<long long>(std::lround(f)));
    return QString::asprintf("%.1fk", static_cast<double>(f) / 1000.0);
}
QString gainText(float db) {
    return PanelParts::signedOneDecimal(db);
}
// Only a peak band shows its Q; the others get a dash, though their stored value is left as it is.
// `band` indexes the table of kinds directly, so it must be a valid band number.
QString qText(int band, float value) {
    if (EQParameters::kinds[static_cast<std::size_t>(band)] != EQBandKind::peak)
        return QStringLiteral("\u2014");
    return QString::asprintf("%.2f", static_cast<double>(value));
}
QString presetTitle(EQPreset preset) {
    switch (preset) {
    case EQPreset::flat: return "Flat";
    case EQPreset::loudness: return "Loudness";
    case EQPreset::vocal: return "Vocal";
    case EQPreset::warm: return "Warm";
    case EQPreset::air: return "Air";
    case EQPreset::bassBoost: return "Bass boost";
    case EQPreset::radio: return "Radio";
    case EQPreset::custom: return "Custom";
    }
    // Reached only by a value that matches no enumerator above.
    return {};
}

} // namespace EQKnobs

namespace {

constexpr double kPadding = 12;
constexpr double kSpacing = 8;
constexpr double kTitleWidth = 104;
constexpr double kPresetWidth = 112;
constexpr double kKnobWidth = 44;
constexpr double kColumnWidth = 46;
// 5 * 46 + 12 = 242: the columns plus a margin of 6 on either side, which layoutLower() counts on.
constexpr double kColumnsWidth = 5 * kColumnWidth + 12;
constexpr double kSmallCurveHeight = 30;

double lineHeight(const TextStyle& s) {
    return std::ceil(Typography::lineHeight(s));
}

LabelledKnob::Look knobLook() {
    LabelledKnob::Look look;
    look.width = kKnobWidth;
    look.diameter = 20;
    look.spacing = 1;
    look.label = PanelParts::rounded(6, FontWeight::semibold);
    look.labelOpacity = 0.8;
    look.readout = PanelParts::monospaced(6, FontWeight::bold);
    return look;
}

// At 6 points the rounded face's G and Q close into O shapes ("0AIN", "FRE0"): the band
// captions take the sans face, which keeps their spur and tail.
LabelledKnob::Look bandKnobLook() {
    LabelledKnob::Look look = knobLook();
    look.label = TextStyle{6, FontWeight::semibold, FontDesign::standard};
    return look;
}

// The monospaced em dash is one narrow cell, thin enough at 6 points to read as a hyphen: a
// shelf's dash takes the rounded face's wide one.
LabelledKnob::Look qKnobLook(bool peak) {
    LabelledKnob::Look look = bandKnobLook();
    if (!peak) look.readout = PanelParts::rounded(6, FontWeight::bold);
    return look;
}

// Paints the fixed artwork behind the main row's controls. The EQDeviceView constructor works out
// the two tops and stores them here before the first paint; both are in the cache key because the
// picture depends on them.
class MainRow : public QWidget {
public:
    explicit MainRow(QWidget* parent) : QWidget(parent) {}
    double titleTop = 0;
    double presetTop = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        // The face never moves: one picture per size.
        QPainter painter(this);
        PaintCache::draw(painter, "eq5-main-row:" + QByteArray::number(titleTop) + ':' + QByteArray::number(presetTop),
                         QRectF(rect()), [this](QPainter& p, const QRectF&) { paintFace(p); });
    }

private:
    void paintFace(QPainter& p) const {
        PanelParts::gradient(p, QRectF(0, 0, width(), RackGeometry::kMainRowHeight));
        PanelParts::titleBlock(p, {kPadding, titleTop}, kTitleWidth, "EQ5", "Parametric EQ", 3);
        // This walk across the row has to match the one in the EQDeviceView constructor. Dividers
        // fall at 124, 253 and 314, the preset column starts at 133 and the output knob at 262, so
        // a width changed in one place must change in the other.
        double x = kPadding + kTitleWidth + kSpacing;
        PanelParts::divider(p, x, RackGeometry::kMainRowHeight);
        x += 1 + kSpacing;
        const TextStyle caption = PanelParts::rounded(7, FontWeight::semibold);
        Typography::draw(p, QRectF(x, presetTop, kPresetWidth, lineHeight(caption)),
                         Qt::AlignLeft | Qt::AlignVCenter, "PRESET", caption,
                         withOpacity(Rack::engraved(), 0.85));
        x += kPresetWidth + kSpacing;
        PanelParts::divider(p, x, RackGeometry::kMainRowHeight);
        x += 1 + kSpacing + kKnobWidth + kSpacing;
        PanelParts::divider(p, x, RackGeometry::kMainRowHeight);
    }
};

class LowerPanel : public QWidget {
public:
    using QWidget::QWidget;

    // Shared by the painting and by layoutLower(), so the frame and the curve inside it stay
    // aligned. At a width of 600 the screen is 600 - 242 - 1 - 16 = 341 wide and ends at 349, 8
    // short of the divider at 357. A panel too narrow for it gets a width of 0 instead of a
    // negative one.
    static QRectF screenRect(double width) {
        return {8, 8, std::max(0.0, width - kColumnsWidth - 1 - 16),
                RackGeometry::kLowerPanelHeight - 16};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The face never moves: one picture per size.
        QPainter p(this);
        PaintCache::draw(p, "eq5-lower", QRectF(rect()), [](QPainter& q, const QRectF& r) {
            PanelParts::gradient(q, r, true);
            const QRectF screen = screenRect(r.width());
            q.fillPath(Shapes::roundedRect(screen, 3), Rack::screen());
            Shapes::innerBorder(q, screen, 3, QColor(0, 0, 0, 128));
            q.fillRect(QRectF(r.width() - kColumnsWidth - 1, 0, 1, r.height()), QColor(0, 0, 0, 77)); // 0.3
        });
    }
};

// A plain text button.
class TextButton : public QAbstractButton {
public:
    TextButton(QString text, TextStyle style, double opacity, QWidget* parent)
        : QAbstractButton(parent), style_(style), opacity_(opacity) {
        setText(std::move(text));
        KeyboardFocus::install(this, 3);
    }
    QSize sizeHint() const override {
        return {static_cast<int>(std::ceil(Typography::width(style_, text()))) + 2,
                static_cast<int>(lineHeight(style_))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (isDown()) p.setOpacity(0.6);
        Typography::draw(p, QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, text(), style_,
                         withOpacity(Rack::engraved(), opacity_));
    }

private:
    TextStyle style_;
    double opacity_;
};

// The height is rounded up so that a fractional content height isn't cut off at the bottom.
void placeKnob(LabelledKnob* k, double x, double y) {
    ControlGeometry::place(k, QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                                    static_cast<int>(kKnobWidth),
                                    static_cast<int>(std::ceil(k->contentHeight()))));
}

} // namespace

// The starting height is read through `model`, because settings() belongs to the base class that
// is still being constructed at that point.
EQDeviceView::EQDeviceView(AppModel& model, int index, QWidget* parent)
    : RackEars(model, index, model.deviceBinding(index).get().expanded ? 3 : 1, "EQ5", parent) {
    auto* stack = new PanelParts::Stack;
    // layoutLower() uses the curves, chips and knobs created further down, so this callback may
    // only fire once they exist.
    stack->onResize = [this] { layoutLower(); };
    stack_ = stack;
    main_ = new MainRow(stack_);
    lower_ = new LowerPanel(stack_);
    setContent(stack_);
    auto* mainRow = static_cast<MainRow*>(main_);

    auto eq = [this] { return settings().eq; };
    auto rate = [this] { return curveSampleRate(); };

    // Title block with the fold chip.
    fold_ = new FoldChip([this] { return settings().expanded; }, "Open the EQ", "Fold the EQ to 1U",
                         main_);
    const QSize chip = fold_->sizeHint();
    const double titleHeight = PanelParts::titleBlockHeight(3) + 3 + chip.height();
    mainRow->titleTop = std::round((RackGeometry::kMainRowHeight - titleHeight) / 2);
    fold_->setGeometry(static_cast<int>(kPadding),
                       static_cast<int>(mainRow->titleTop + PanelParts::titleBlockHeight(3) + 3),
                       chip.width(), chip.height());
    // Only the record is flipped here; the panel's height and the lower part follow in refresh().
    connect(fold_, &QAbstractButton::clicked, this, [this] {
        FXDeviceSettings d = settings();
        d.expanded = !d.expanded;
        device().set(d);
    });

    // Preset column.
    double x = kPadding + kTitleWidth + kSpacing + 1 + kSpacing;
    preset_ = new RackPicker(
        [this] {
            std::vector<RackPicker::Entry> entries;
            for (EQPreset p : kSelectableEQPresets) entries.push_back({EQKnobs::presetTitle(p)});
            // Custom is listed only while it is the current state. Its index lies past the
            // selectable presets, so the handler below ignores a pick of it.
            if (settings().eq.preset == EQPreset::custom)
                entries.push_back({EQKnobs::presetTitle(EQPreset::custom), true});
            return entries;
        },
        [this] { return static_cast<int>(settings().eq.preset); },
        [this](int entry) {
            if (entry >= 0 && entry < static_cast<int>(kSelectableEQPresets.size()))
                choosePreset(kSelectableEQPresets[static_cast<std::size_t>(entry)]);
        },
        main_);
    const TextStyle caption = PanelParts::rounded(7, FontWeight::semibold);
    reset_ = new TextButton("Reset bands", caption, 0.75, main_);
    const int pickerHeight = preset_->sizeHint().height();
    const double columnHeight = lineHeight(caption) + 2 + pickerHeight + 2 + lineHeight(caption);
    mainRow->presetTop = std::round((RackGeometry::kMainRowHeight - columnHeight) / 2);
    preset_->setGeometry(static_cast<int>(x), static_cast<int>(mainRow->presetTop + lineHeight(caption) + 2),
                         static_cast<int>(kPresetWidth), pickerHeight);
    // QRect::bottom() is the last row inside the rectangle, hence the 1 before the gap of 2.
    reset_->setGeometry(static_cast<int>(x), preset_->geometry().bottom() + 1 + 2,
                        reset_->sizeHint().width(), reset_->sizeHint().height());
    connect(reset_, &QAbstractButton::clicked, this, [this] { choosePreset(EQPreset::flat); });
    x += kPresetWidth + kSpacing + 1 + kSpacing;

    // Output knob.
    output_ = new LabelledKnob(
        "OUT",
        {[this] { return EQKnobs::outputValue(settings().eq.outputDB); },
         [this](const double& v) {
             // A NaN position is dropped before it can reach the stored record.
             if (std::isnan(v)) return;
             FXDeviceSettings d = settings();
             d.eq.outputDB = EQKnobs::outputDB(v);
             device().set(d);
         }},
        knobLook(), std::nullopt, {}, [this] { return EQKnobs::gainText(settings().eq.outputDB); },
        main_);
    placeKnob(output_, x, (RackGeometry::kMainRowHeight - output_->contentHeight()) / 2);
    x += kKnobWidth + kSpacing + 1 + kSpacing;

    // The small curve scales itself to its content, since a gentle curve would look nearly flat in
    // a strip 30 high at the fixed span of 18 dB.
    smallCurve_ = new EQCurveView(eq, rate, {Rack::engraved(), false, false, true}, main_);
    // x is 323 here, just past the last divider. It is kept as a property because the curve's
    // width is only known in layoutLower().
    smallCurve_->setProperty("left", x);

    // Lower panel: the screen and the band columns.
    screen_ = new EQCurveView(eq, rate, {Rack::screenInk(), true, true, false}, lower_);
    const TextStyle chipStyle = PanelParts::rounded(6, FontWeight::semibold);
    for (int b = 0; b < EQParameters::kBandCount; ++b) {
        const auto label = QString::fromUtf8(EQParameters::labels[static_cast<std::size_t>(b)].data());
        chips_[static_cast<std::size_t>(b)] =
            new RackChip(label, chipStyle, [this, b] { return settings().eq.band(b).enabled; }, lower_);
        connect(chips_[static_cast<std::size_t>(b)], &QAbstractButton::clicked, this, [this, b] {
            EQBand band = settings().eq.band(b);
            band.enabled = !band.enabled;
            writeBand(b, band);
        });
        // Builds one knob of band b. `read` maps the band to a knob position and `write` changes a
        // single field of a band. The setter fetches the band anew at every change, so the other
        // fields keep their current values, and it stores through writeBand(), which also marks
        // the preset as custom.
        auto bandKnob = [this, b](const char* label, auto read, auto write,
                                  std::optional<double> reset, std::function<bool()> active,
                                  std::function<QString()> readout,
                                  const LabelledKnob::Look& look = bandKnobLook()) {
            Binding<double> value{[this, b, read] { return read(settings().eq.band(b)); },
                                  [this, b, write](const double& v) {
                                      if (std::isnan(v)) return;
                                      EQBand band = settings().eq.band(b);
                                      write(band, v);
                                      writeBand(b, band);
                                  }};
            return new LabelledKnob(label, value, look, reset, std::move(active),
                                    std::move(readout), lower_);
        };
        auto enabled = [this, b] { return settings().eq.band(b).enabled; };
        auto& knobs = bandKnobs_[static_cast<std::size_t>(b)];
        knobs[0] = bandKnob(
            "FREQ", [](const EQBand& band) { return EQKnobs::frequencyValue(band.frequency); },
            [](EQBand& band, double v) { band.frequency = EQKnobs::frequency(v); }, std::nullopt,
            enabled, [this, b] { return EQKnobs::frequencyText(settings().eq.band(b).frequency); });
        // The reset position 0.5 maps to 36 * 0.5 - 18 = 0 dB.
        knobs[1] = bandKnob(
            "GAIN", [](const EQBand& band) { return EQKnobs::gainValue(band.gainDB); },
            [](EQBand& band, double v) { band.gainDB = EQKnobs::gainDB(v); }, 0.5, enabled,
            [this, b] { return EQKnobs::gainText(settings().eq.band(b).gainDB); });
        // A band's kind is fixed by its index, so it can be captured once, while `enabled` is read
        // again at each call. On a band that isn't a peak the Q knob is never active.
        const bool peak = EQParameters::kinds[static_cast<std::size_t>(b)] == EQBandKind::peak;
        knobs[2] = bandKnob(
            "Q", [](const EQBand& band) { return EQKnobs::qValue(band.q); },
            [](EQBand& band, double v) { band.q = EQKnobs::q(v); }, std::nullopt,
            [this, b, peak] { return peak && settings().eq.band(b).enabled; },
            [this, b] { return EQKnobs::qText(b, settings().eq.band(b).q); }, qKnobLook(peak));
    }

    connect(this, &RackEars::deviceChanged, this, &EQDeviceView::refresh);
    // The sample rate isn't part of the device record, yet it shapes the response, so the curves
    // need this second trigger.
    connect(&model, &AppModel::sampleRateChanged, this, [this] {
        smallCurve_->update();
        screen_->update();
    });
    // Brings the new widgets in line with the record, as no deviceChanged has reached them yet.
    refresh();
}

// A rate of zero, below zero or NaN is replaced by 48000, so the response always has a positive
// rate to work with.
float EQDeviceView::curveSampleRate() const {
    const double rate = model().sampleRate();
    return rate > 0 ? static_cast<float>(rate) : 48000.0f;
}

void EQDeviceView::writeBand(int band, const EQBand& value) {
    // The band first, then the preset, as two writes of the whole record.
    FXDeviceSettings d = settings();
    d.eq.band(band) = value;
    device().set(d);
    // Read again so that the second write starts from what the model holds after the first one,
    // not from the older copy. The first write still carries the previous preset.
    d = settings();
    d.eq.preset = EQPreset::custom;
    device().set(d);
}

// Custom only marks edited bands and has no settings of its own to apply, so it is ignored. For
// the others just the EQ part is replaced; the rest of the record, such as `enabled` and
// `expanded`, is written back as read.
void EQDeviceView::choosePreset(EQPreset preset) {
    if (preset == EQPreset::custom) return;
    FXDeviceSettings d = settings();
    d.eq = applied(preset, d.eq);
    device().set(d);
}

// Places what depends on the width, whether the panel is folded or open: the lower panel gets its
// geometry even while hidden, so unfolding finds it in place.
void EQDeviceView::layoutLower() {
    const int w = stack_->width();
    main_->setGeometry(0, 0, w, static_cast<int>(RackGeometry::kMainRowHeight));
    lower_->setGeometry(0, static_cast<int>(RackGeometry::kMainRowHeight + RackGeometry::kRuleHeight), w,
                        static_cast<int>(RackGeometry::kLowerPanelHeight));
    // The curve takes what is left of the row: at 600 wide that is 600 - 323 - 12 = 265, and 0
    // once the row is too narrow.
    const int left = static_cast<int>(smallCurve_->property("left").toDouble());
    smallCurve_->setGeometry(left, static_cast<int>((RackGeometry::kMainRowHeight - kSmallCurveHeight) / 2),
                             std::max(0, w - left - static_cast<int>(kPadding)),
                             static_cast<int>(kSmallCurveHeight));
    const QRectF screen = LowerPanel::screenRect(w).adjusted(6, 6, -6, -6);
    screen_->setGeometry(screen.toRect());
    // At 600 wide the first column starts at 600 - 242 + 6 = 364 and the fifth ends at 594, which
    // leaves the right margin of 6.
    const double columnsLeft = w - kColumnsWidth + 6;
    const TextStyle chipStyle = PanelParts::rounded(6, FontWeight::semibold);
    const int chipHeight = static_cast<int>(lineHeight(chipStyle)) + 4;
    // The columns' stack is centred in the panel's height.
    double stackHeight = chipHeight;
    // The first band stands for all of them, so the columns share one top. This counts on the
    // knobs having the same heights in each column.
    for (LabelledKnob* k : bandKnobs_[0])
        stackHeight += 3 + k->contentHeight();
    const double top = std::round((RackGeometry::kLowerPanelHeight - stackHeight) / 2);
    for (int b = 0; b < EQParameters::kBandCount; ++b) {
        const double x = columnsLeft + b * kColumnWidth;
        double y = top;
        chips_[static_cast<std::size_t>(b)]->setGeometry(static_cast<int>(x), static_cast<int>(y),
                                                          static_cast<int>(kColumnWidth), chipHeight);
        y += chipHeight + 3;
        for (LabelledKnob* k : bandKnobs_[static_cast<std::size_t>(b)]) {
            // Centres the 44 wide knob in its 46 wide column, 1 from either side. placeKnob()
            // rounds only its own copy of y, so rounding errors don't add up down the column.
            placeKnob(k, x + (kColumnWidth - kKnobWidth) / 2, y);
            y += k->contentHeight() + 3;
        }
    }
}

// Runs once from the constructor and then on each deviceChanged. The two curves swap here: open,
// the lower panel carries the large one; folded, the small one shows in the main row.
void EQDeviceView::refresh() {
    const FXDeviceSettings d = settings();
    setBypassed(stack_, !d.enabled);
    setUnits(d.expanded ? 3 : 1);
    lower_->setVisible(d.expanded);
    smallCurve_->setVisible(!d.expanded); // it keeps its place in the row
    // The curves read the record only when they paint, so a change shows once the containers they
    // lie on are updated and repaint that area.
    stack_->update();
    main_->update();
    lower_->update();
}

} // namespace vessik
