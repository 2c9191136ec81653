/*
 * Shows a delay device as one rack unit: title, time screen, five knobs and a ping-pong switch.
 * The knobs work in positions from 0 to 1, and DelayKnobs converts between those and the delay's
 * own units. Nothing here stores a parameter: controls read the device's settings when asked, and
 * a change copies the settings, alters one field and sets the whole back. When the device reports
 * a change, refresh() updates the bypass state and repaints the row.
 */
#include "UI/Rack/DelayDeviceView.hpp"

#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shadow.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Rack/PanelParts.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace vessik {

namespace DelayKnobs {
namespace {
// The natural logarithms of the two ranges' ratios: 2000 / 5 = 400 for the time and 18000 / 200 =
// 90 for the damping. They must change along with the limits used below.
constexpr float kLn400 = 5.99146455f;
constexpr float kLn90 = 4.49980967f;
float unitFloat(double v) {
    return static_cast<float>(ControlGeometry::unit(v));
}
} // namespace

// The position on a logarithmic scale from 5 to 2000 ms, where equal turns multiply the time
// equally: 100 ms is 20 times the minimum, and ln 20 / ln 400 = 0.5. The negated test also sends
// NaN to 0, and times above 2000 stop at 1.
double timeValue(float t) {
    if (!(t > 5.0f)) return 0;
    return std::log(std::min(t, 2000.0f) / 5.0f) / kLn400;
}
// The inverse of timeValue: position 0.5 gives 5 * 400^0.5 = 100 ms.
float timeMs(double v) {
    return 5.0f * std::pow(400.0f, unitFloat(v));
}
// A full turn stands for 0.95, so the knob can't set a feedback of 1 or more; 0.475 sits at 0.5.
double feedbackValue(float f) {
    return f / 0.95f;
}
float feedback(double v) {
    return 0.95f * unitFloat(v);
}
// Built like timeValue, from 200 to 18000 Hz. The middle of the knob is about 1897 Hz, the
// geometric mean of the limits.
double dampValue(float d) {
    if (!(d > 200.0f)) return 0;
    return std::log(std::min(d, 18000.0f) / 200.0f) / kLn90;
}
float dampHz(double v) {
    return 200.0f * std::pow(90.0f, unitFloat(v));
}
// Maps -1 to 1 onto 0 to 1, so the centre, 0, lies at 0.5, the value the Pan knob resets to.
double panValue(float p) {
    return (p + 1.0f) * 0.5f;
}
float pan(double v) {
    return 2.0f * unitFloat(v) - 1.0f;
}
double levelValue(float l) {
    return l;
}
float level(double v) {
    return unitFloat(v);
}
// Rounds to whole milliseconds, so 99.6 reads "100 ms". The screen's cached picture is keyed by
// this text, and changes too small to alter it reuse the same picture.
QString timeText(float t) {
    return QString::asprintf("%.0f ms", static_cast<double>(t));
}

} // namespace DelayKnobs

namespace {

// Laid out from the left: the title starts at 12, the screen at 12 + 84 + 14 = 110, the first knob
// at 110 + 74 + 14 = 198. Knobs follow every 50 + 14 = 64, which puts the switch at 518.
constexpr double kPadding = 12;
constexpr double kSpacing = 14;
constexpr double kTitleWidth = 84;
constexpr double kScreenWidth = 74;
constexpr double kKnobWidth = 50;
constexpr double kKnobDiameter = 26;

TextStyle screenStyle() {
    return PanelParts::monospaced(11, FontWeight::bold);
}
TextStyle switchStyle() {
    return PanelParts::rounded(7, FontWeight::semibold);
}

double screenHeight() {
    return std::ceil(Typography::lineHeight(screenStyle())) + 8;
}

// The LED over its caption; pressing it only reports `clicked`.
class PingPongSwitch : public SwitchButton {
public:
    PingPongSwitch(std::function<bool()> isOn, QWidget* parent) : SwitchButton(parent) {
        setSwitch(std::move(isOn));
        setText("Ping Pong");
        KeyboardFocus::install(this, [this] { return FocusShape::roundedRect(ControlGeometry::contentRect(this), 3); });
    }
    // The switch's own box, without the room its glow takes.
    static QSizeF contentSize() {
        // The 6 for the LED and the 3 for the gap repeat the figures in paintEvent; if they drift
        // apart, the caption no longer fits its box.
        return {std::ceil(Typography::width(switchStyle(), "Ping Pong")),
                6 + 3 + std::ceil(Typography::lineHeight(switchStyle()))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF content = ControlGeometry::contentRect(this);
        const bool on = isOn();
        // A square of 6 centred over the caption; the shadow's corner radius of 3 makes the glow
        // round like the LED.
        const QRectF led(content.center().x() - 3, content.top(), 6, 6);
        if (on) Shadow::draw(p, {led, 3}, withOpacity(Rack::led(), 0.9), 3);
        QPainterPath circle;
        circle.addEllipse(led);
        p.fillPath(circle, on ? Rack::led() : Rack::ledOff());
        Typography::draw(p, QRectF(content.left(), led.bottom() + 3, content.width(),
                                   std::ceil(Typography::lineHeight(switchStyle()))),
                         Qt::AlignCenter, text(), switchStyle(), Rack::engraved());
    }
};

// The panel face: the gradient behind the dimmable row.
class Face : public QWidget {
public:
    using QWidget::QWidget;
    // Set after construction, so resizeEvent has to cope with null until then.
    QWidget* row = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Drawn by the parent and not by the row, so bypassing the row leaves the panel's gradient
        // as it is.
        PanelParts::gradient(p, QRectF(0, 0, width(), RackGeometry::kUnitHeight));
    }
    void resizeEvent(QResizeEvent*) override {
        if (row) row->setGeometry(rect());
    }
};

// The row's own drawing: the title block and the screen.
class Row : public QWidget {
public:
    Row(const DelayDeviceView* view, QWidget* parent) : QWidget(parent), view_(view) {}

    // Static because the view also places its first knob from this rectangle, which keeps the
    // screen and the knobs from overlapping.
    static QRectF screenRect() {
        const double x = kPadding + kTitleWidth + kSpacing;
        const double h = screenHeight();
        return {x, (RackGeometry::kUnitHeight - h) / 2, kScreenWidth, h};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double titleHeight = PanelParts::titleBlockHeight(1);
        PanelParts::titleBlock(p, {kPadding, (RackGeometry::kUnitHeight - titleHeight) / 2},
                               kTitleWidth, "DL1", "Delay Line", 1);
        const QRectF screen = screenRect();
        const QString text = view_->screenText();
        // The text alone tells these pictures apart, as colours, style and size are fixed;
        // anything else that varied would have to join the key.
        PaintCache::draw(p, "dl1-screen:" + text.toUtf8(), screen, [&](QPainter& q, const QRectF& r) {
            q.fillPath(Shapes::roundedRect(r, 2), Rack::screen());
            // Keeps the letters' glow from spilling over the screen's rounded edge.
            q.setClipPath(Shapes::roundedRect(r, 2));
            // The glow of the letters themselves, then the ink.
            Shadow::drawText(q, r, Qt::AlignCenter, text, screenStyle(),
                             withOpacity(Rack::screenInk(), 0.6), 3);
            Typography::draw(q, r, Qt::AlignCenter, text, screenStyle(), Rack::screenInk());
        });
    }

private:
    const DelayDeviceView* view_;
};

} // namespace

// Builds the face, the row inside it and then the controls from left to right, each placed by the
// running `x`. The row must exist first, since it is the parent of the knobs and the switch.
DelayDeviceView::DelayDeviceView(AppModel& model, int index, QWidget* parent)
    : RackEars(model, index, 1, "DL1", parent) {
    auto* face = new Face;
    row_ = new Row(this, face);
    face->row = row_;
    setContent(face);

    using namespace DelayKnobs;
    // Makes a two-way binding for one delay field from a pair of conversions. Reading goes to the
    // current settings each time, so a change made elsewhere is seen the next time the knob asks.
    auto delayBinding = [this](auto read, auto writeField) -> Binding<double> {
        return {[this, read] { return read(settings().delay); },
                [this, writeField](const double& v) {
                    // A NaN would pass through the conversions into the settings, so it is dropped
                    // and the old value stays.
                    if (std::isnan(v)) return;
                    // Starts from a fresh copy, so the other fields keep their present values when
                    // the whole is set back.
                    FXDeviceSettings d = settings();
                    writeField(d.delay, v);
                    device().set(d);
                }};
    };
    struct Spec {
        const char* label;
        Binding<double> value;
        std::optional<double> reset;
    };
    // The order here is the order on the panel. Pan alone has a reset position, its centre.
    const std::array<Spec, 5> specs{{
        {"Time", delayBinding([](const DelayParameters& p) { return timeValue(p.timeMs); },
                              [](DelayParameters& p, double v) { p.timeMs = timeMs(v); }),
         std::nullopt},
        {"Feedback", delayBinding([](const DelayParameters& p) { return feedbackValue(p.feedback); },
                                  [](DelayParameters& p, double v) { p.feedback = feedback(v); }),
         std::nullopt},
        {"Damp", delayBinding([](const DelayParameters& p) { return dampValue(p.dampHz); },
                              [](DelayParameters& p, double v) { p.dampHz = dampHz(v); }),
         std::nullopt},
        {"Pan", delayBinding([](const DelayParameters& p) { return panValue(p.pan); },
                             [](DelayParameters& p, double v) { p.pan = pan(v); }),
         0.5},
        {"Level", delayBinding([](const DelayParameters& p) { return levelValue(p.level); },
                               [](DelayParameters& p, double v) { p.level = level(v); }),
         std::nullopt},
    }};
    LabelledKnob::Look look;
    look.width = kKnobWidth;
    look.diameter = kKnobDiameter;
    look.spacing = 2;
    look.label = PanelParts::rounded(7, FontWeight::semibold);
    double x = Row::screenRect().right() + kSpacing;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        auto* k = new LabelledKnob(specs[i].label, specs[i].value, look, specs[i].reset, {}, {}, row_);
        // The height is known only once the knob exists, so it is built first and then centred in
        // the rack unit.
        const double h = k->contentHeight();
        ControlGeometry::place(k, QRect(static_cast<int>(x),
                                        static_cast<int>(std::lround((RackGeometry::kUnitHeight - h) / 2)),
                                        static_cast<int>(kKnobWidth), static_cast<int>(std::ceil(h))));
        knobs_[i] = k;
        x += kKnobWidth + kSpacing;
    }
    pingPong_ = new PingPongSwitch([this] { return settings().delay.pingPong; }, row_);
    const QSizeF s = PingPongSwitch::contentSize();
    ControlGeometry::place(pingPong_,
                           QRect(static_cast<int>(x),
                                 static_cast<int>(std::lround((RackGeometry::kUnitHeight - s.height()) / 2)),
                                 static_cast<int>(s.width()), static_cast<int>(s.height())));
    // Flips the state the device holds now. SwitchButton queues its own announcement of the click,
    // so that runs after this handler and reads the new state.
    connect(pingPong_, &QAbstractButton::clicked, this, [this] {
        FXDeviceSettings d = settings();
        d.delay.pingPong = !d.delay.pingPong;
        device().set(d);
    });
    connect(this, &RackEars::deviceChanged, this, &DelayDeviceView::refresh);
    // Called once by hand, since a device that is already bypassed may report no change to set the
    // row's first look.
    refresh();
}

QRectF DelayDeviceView::screenRect() {
    return Row::screenRect();
}

QString DelayDeviceView::screenText() const {
    return DelayKnobs::timeText(settings().delay.timeMs);
}

void DelayDeviceView::refresh() {
    // Bypassed is the opposite of the stored `enabled` flag.
    setBypassed(row_, !settings().enabled);
    // The row's screen reads the time only while painting, so a new value shows after this
    // repaint.
    row_->update();
}

} // namespace vessik
