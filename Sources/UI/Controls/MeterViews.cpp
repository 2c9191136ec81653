/*
 * Draws level meters from a shared MeterModel: bars with a peak-hold line, a dB scale, a clip lamp
 * and segmented ladders. Levels in dB are placed by one curve, MeterDrawing::fraction, so bar
 * heights, gradient colours, hold lines, scale marks and ladder segments line up. A widget
 * remembers only the look it last painted: a model signal runs refresh(), which works out the look
 * anew and asks for a repaint if it differs, and paintEvent reads the model again and records what
 * it drew. The model is held by reference and must outlive the widgets. The bar pictures sit in a
 * static cache without a lock, so painting belongs on one thread.
 */
#include "UI/Controls/MeterViews.hpp"

#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/Typography.hpp"

#include <QLinearGradient>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace vessik {

namespace MeterDrawing {
namespace {

// Stops are given in dB and placed by the same curve as the levels, so a colour begins exactly
// where a bar of that level ends. The ramp must rise from -60 to 6 dB to cover positions 0 to 1.
QGradientStops makeStops(std::initializer_list<std::pair<float, QColor>> ramp) {
    QGradientStops result;
    for (const auto& [db, color] : ramp)
        result.append({static_cast<qreal>(fraction(db)), color});
    return result;
}

// Paths are filled intersected with the bar's shape rather than through a clip path, which
// the raster engine would not antialias.
void fillInside(QPainter& p, const QPainterPath& shape, const QRectF& rect, const QBrush& brush) {
    QPainterPath part;
    part.addRect(rect);
    p.fillPath(shape.intersected(part), brush);
}

} // namespace

// Maps -60...6 dB to 0...1, clamped at both ends. The power of 1.5 gives the loud end more of the
// height than a straight dB scale would: -20 dB is (40/66)^1.5, about 0.47, and 0 dB is
// (60/66)^1.5, about 0.87.
float fraction(float db) {
    // The negated comparison is what catches NaN; written as db <= -60 it would let NaN through to
    // the bar's geometry.
    if (!(db > -60.0f)) return 0.0f; // NaN too
    const float x = (std::min(db, 6.0f) + 60.0f) / 66.0f;
    return std::pow(x, 1.5f);
}

// Both ramps are built on the first call and kept, so the theme's colours are read just once.
// Equal colours at neighbouring stops hold a flat stretch: green up to -20 dB, about 0.47 of the
// height, and red from -1 dB up.
const QGradientStops& stops(bool isPassing) {
    static const QGradientStops ramp = makeStops({{-60.0f, Theme::meterGreen()},
                                                  {-20.0f, Theme::meterGreen()},
                                                  {-12.0f, Theme::meterLime()},
                                                  {-5.0f, Theme::meterAmber()},
                                                  {-1.0f, Theme::meterRed()},
                                                  {6.0f, Theme::meterRed()}});
    static const QGradientStops blockedRamp =
        makeStops({{-60.0f, white(0.42)}, {6.0f, white(0.52)}});
    return isPassing ? ramp : blockedRamp;
}

// Reduces a meter to what can be seen of it, for the widgets to compare. Values under the
// thresholds leave the defaults, so movement near the floor causes no repaint: the bar needs about
// -59.3 dB to show and the hold line about -58.3 dB. The hold threshold must match the one in
// holdLine, and the hot limit the one in holdColor, or a visible change could go unnoticed.
BarLevels levels(const MeterBallistics& meter) {
    BarLevels result;
    const float f = fraction(meter.displayDB);
    if (f > 0.001f) result.lit = f;
    const float g = fraction(meter.holdDB);
    if (g > 0.004f) {
        result.hold = g;
        result.holdHot = meter.holdDB >= -1.0f;
    }
    return result;
}

namespace {

// The parts of a bar that do not move: the trough with its rim, and the bar lit to the top with
// its highlight, which a level uncovers from the bottom.
void drawTrough(QPainter& p, const QPainterPath& shape) {
    p.fillPath(shape, Theme::well());
    p.strokePath(shape, QPen(QColor(0, 0, 0, 153), 1)); // black at 0.6
}

void drawLit(QPainter& p, const QPainterPath& shape, const QRectF& rect, const QRectF& lit,
             bool isPassing) {
    // The gradient spans the whole bar, so each colour sits at its own level.
    QLinearGradient gradient(rect.bottomLeft(), rect.topLeft());
    gradient.setStops(stops(isPassing));
    // Only the lit part is filled, though the gradient is laid over the full bar: a low bar
    // therefore stays green instead of squeezing the whole ramp into its height.
    fillInside(p, shape, lit, gradient);
    fillInside(p, shape, QRectF(lit.left(), lit.top(), 0.34 * rect.width(), lit.height()),
               QColor(255, 255, 255, 33)); // white at 0.13
}

// Pictures of a bar's fixed parts for one size at one pixel scale, with a 1-point margin for
// the rim's outer half. Blitting them costs a fraction of filling and stroking the shape.
struct BarImages {
    QSizeF size;
    double scale = 0;
    QImage trough;
    std::array<QImage, 2> lit; // blocked, passing
};

// Renders one part with the bar's corner at (1, 1). An 8 by 100 point bar at scale 2 gives a
// picture of 20 by 204 pixels. The pixel ratio is set before painting starts, so the drawing code
// works in points.
QImage barImage(const QSizeF& size, double scale,
                const std::function<void(QPainter&, const QPainterPath&, const QRectF&)>& draw) {
    QImage image(static_cast<int>(std::ceil((size.width() + 2) * scale)),
                 static_cast<int>(std::ceil((size.height() + 2) * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF rect(QPointF(1, 1), size);
    draw(p, Shapes::roundedRect(rect, size.width() / 2), rect);
    return image;
}

// The returned reference holds only until the next call, which may erase or move entries. The key
// is size and scale alone, so anything else that comes to affect the look must join it.
const BarImages& barImages(const QSizeF& size, double scale) {
    static std::vector<BarImages> cache;
    for (const BarImages& images : cache)
        if (images.size == size && images.scale == scale) return images;
    // The entry added first goes, not the one used least recently. Sixteen sizes are searched in a
    // line, which is cheap at this length.
    if (cache.size() >= 16) cache.erase(cache.begin()); // sizes come and go while resizing
    BarImages images{size, scale, {}, {}};
    images.trough =
        barImage(size, scale, [](QPainter& p, const QPainterPath& shape, const QRectF&) {
            drawTrough(p, shape);
        });
    for (const bool isPassing : {false, true})
        images.lit[isPassing] = barImage(
            size, scale, [isPassing](QPainter& p, const QPainterPath& shape, const QRectF& rect) {
                drawLit(p, shape, rect, rect, isPassing);
            });
    cache.push_back(std::move(images));
    return cache.back();
}

// The pixel scale at which a bar can be blitted: the painter only scales and translates, and
// the bar's corner lands on a device pixel. 0 otherwise.
double blitScale(const QPainter& p, const QRectF& rect) {
    const QTransform t = p.deviceTransform();
    // Rotation, shear, mirroring or unequal scales would need resampling, so they fall back to
    // direct drawing.
    if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m11() != t.m22()) return 0;
    const QPointF corner = t.map(rect.topLeft());
    // The tolerance absorbs rounding in the transform; a corner at device x 16.5 is still refused,
    // since a blit there would blur the edges.
    auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
    return whole(corner.x()) && whole(corner.y()) ? t.m11() : 0;
}

} // namespace

// Paints trough, lit part and hold line in that order, so the line lies over the bar. The
// painter's state is restored at the end, and an empty or NaN size draws nothing.
void bar(QPainter& p, const QRectF& rect, const MeterBallistics& meter, bool isPassing) {
    const double w = rect.width();
    const double h = rect.height();
    if (!(w > 0 && h > 0)) return;
    const BarLevels shown = levels(meter);
    const QPainterPath shape = Shapes::roundedRect(rect, w / 2);

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double scale = blitScale(p, rect);
    if (scale > 0) {
        const BarImages& images = barImages(rect.size(), scale);
        const QPointF origin = rect.topLeft() - QPointF(1, 1);
        p.drawImage(origin, images.trough);
        if (shown.lit > 0) {
            // Whole pixel rows of the lit picture from the level down; the row the level cuts
            // at the coverage of its lit part, as an antialiased fill would.
            const QImage& lit = images.lit[isPassing];
            // The level's row within the picture, counted from its top, where the added 1 is the
            // margin. At scale 2, height 100 and lit 0.4725, top is 2 * (101 - 47.25) = 107.5:
            // rows from 108 down are drawn whole and row 107 at half opacity.
            const double top = scale * (1 + h - h * shown.lit);
            // The small allowance keeps a level that falls on a row boundary, but was rounded a
            // hair past it, from skipping to the next row.
            const int row = static_cast<int>(std::ceil(top - 1e-6));
            if (row < lit.height())
                p.drawImage(origin + QPointF(0, row / scale), lit,
                            QRectF(0, row, lit.width(), lit.height() - row));
            const double coverage = row - top;
            if (coverage > 1e-6 && row >= 1) {
                // Scales the opacity already set on the painter and divides it back out below, so
                // a caller's own opacity is kept. The check on coverage also keeps that division
                // away from zero.
                p.setOpacity(p.opacity() * coverage);
                p.drawImage(origin + QPointF(0, (row - 1) / scale), lit,
                            QRectF(0, row - 1, lit.width(), 1));
                p.setOpacity(p.opacity() / coverage);
            }
        }
    } else {
        drawTrough(p, shape);
        if (shown.lit > 0) {
            // Direct drawing for painters that cannot blit: the cut edge falls at a fractional
            // height and antialiasing gives it the partial coverage computed by hand above.
            const double top = rect.bottom() - h * shown.lit;
            drawLit(p, shape, rect, QRectF(rect.left(), top, w, rect.bottom() - top), isPassing);
        }
    }
    if (const auto line = holdLine(rect, meter.holdDB)) {
        // Between the rounded ends the shape leaves the line whole.
        const double ends = 0.65 * std::min(w, h);
        if (line->top() >= rect.top() + ends && line->bottom() <= rect.bottom() - ends)
            p.fillRect(*line, holdColor(meter.holdDB, isPassing));
        else
            fillInside(p, shape, *line, holdColor(meter.holdDB, isPassing));
    }
    p.restore();
}

// Labels are centred on their mark, so one near an end of the rectangle reaches past it by up to
// half a line, and the caller must leave room. Labels end 6 points before the right edge; ticks
// take the 3 points that start 4 before it.
void scale(QPainter& p, const QRectF& rect) {
    const TextStyle style{8, FontWeight::medium, FontDesign::rounded, 0, true};
    const double lineHeight = Typography::lineHeight(style);
    const QColor tick = withOpacity(Theme::textTertiary(), 0.35);
    const double labelRight = rect.right() - 6;
    for (const int value : kScaleMarks) {
        const double y = rect.bottom() - rect.height() * fraction(static_cast<float>(value));
        const QRectF labelRect(rect.left(), y - lineHeight / 2,
                               std::max(0.0, labelRight - rect.left()), lineHeight);
        Typography::draw(p, labelRect, Qt::AlignRight | Qt::AlignVCenter, scaleLabel(value), style,
                         Theme::textTertiary());
        p.fillRect(QRectF(rect.right() - 4, y - 0.5, 3, 1), tick);
    }
}

// A 2-point line centred on the held level. At full scale it would start 1 point above the bar, so
// its top is clamped to the bar's. The lower end is not clamped: just over the threshold the line
// can reach below the bar, and bar() trims it to the shape.
std::optional<QRectF> holdLine(const QRectF& rect, float holdDB) {
    const float g = fraction(holdDB);
    if (!(g > 0.004f)) return std::nullopt;
    const double top = std::max(rect.top(), rect.bottom() - rect.height() * g - 1);
    return QRectF(rect.left(), top, rect.width(), 2);
}

// A blocked meter keeps a dim white line even when hot, in keeping with its colourless ramp.
QColor holdColor(float holdDB, bool isPassing) {
    if (!isPassing) return QColor(255, 255, 255, 89); // white at 0.35
    if (holdDB >= -1.0f) return Theme::meterRed();
    return QColor(255, 255, 255, 217); // white at 0.85
}

QString scaleLabel(int value) {
    if (value == 0) return QStringLiteral("0");
    return QString::asprintf("%lld", static_cast<long long>(value));
}

// Silence is tested before rounding: -60 dB reads "silent" while -59.6 dB reads "-60 dB". The
// number is not capped at the top of the scale, so 8 dB reads "8 dB".
QString accessibleLevel(float db) {
    if (!(fraction(db) > 0)) return QStringLiteral("silent");
    return QStringLiteral("%1 dB").arg(static_cast<long long>(std::lround(db)));
}

} // namespace MeterDrawing

namespace {

// Rounds to whole points for widget sizes; a negative length becomes 0.
int points(double length) {
    return std::max(0, static_cast<int>(std::lround(length)));
}

} // namespace

// SourceMeterPair

SourceMeterPair::SourceMeterPair(MeterModel& meters, int index, bool isStereo, bool isPassing,
                                 double height, QWidget* parent)
    : QWidget(parent), meters_(meters), index_(index), isStereo_(isStereo), isPassing_(isPassing) {
    Accessibility::install();
    resize(points(widthFor(isStereo)), points(height));
    // Starts from the present levels, so the first signal is compared with a real look.
    drawn_ = {MeterDrawing::levels(meter(0)),
              isStereo_ ? MeterDrawing::levels(meter(1)) : MeterDrawing::BarLevels{}};
    connect(&meters_, &MeterModel::sourcesChanged, this, &SourceMeterPair::refresh);
}

// Stereo is two 8-point bars with a gap of 3; mono is a single 11-point bar. paintEvent uses the
// same numbers, so change them together.
double SourceMeterPair::widthFor(bool isStereo) {
    return isStereo ? 19 : 11;
}

// Goes through refresh() because a new source showing the same levels looks no different.
void SourceMeterPair::setIndex(int index) {
    if (index == index_) return;
    index_ = index;
    refresh();
}

void SourceMeterPair::setIsStereo(bool isStereo) {
    if (isStereo == isStereo_) return;
    isStereo_ = isStereo;
    resize(points(widthFor(isStereo)), QWidget::height());
    // Asked for outright, since the number and width of the bars change even when the levels do
    // not.
    update();
}

void SourceMeterPair::setIsPassing(bool isPassing) {
    if (isPassing == isPassing_) return;
    isPassing_ = isPassing;
    // The passing state is not part of BarLevels, so refresh() would not see this change.
    update();
}

// Channels lie in pairs, so index 3 reads meters 6 and 7. A negative index means no source and
// gives a default meter; it must be caught before the cast to an unsigned type.
MeterBallistics SourceMeterPair::meter(int channel) const {
    if (index_ < 0) return {};
    return meters_.sourceMeter(2 * static_cast<std::size_t>(index_) + channel);
}

// Leaves drawn_ alone: only painting may change it, or it would stop describing what is on screen.
void SourceMeterPair::refresh() {
    const std::array<MeterDrawing::BarLevels, 2> now{MeterDrawing::levels(meter(0)),
                                                     isStereo_ ? MeterDrawing::levels(meter(1))
                                                               : MeterDrawing::BarLevels{}};
    if (now != drawn_) update();
}

void SourceMeterPair::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double h = QWidget::height();
    const MeterBallistics left = meter(0);
    if (isStereo_) {
        const MeterBallistics right = meter(1);
        MeterDrawing::bar(p, QRectF(0, 0, 8, h), left, isPassing_);
        MeterDrawing::bar(p, QRectF(11, 0, 8, h), right, isPassing_);
        // Recorded from the very readings just drawn, not read again, so a later refresh()
        // compares with the true picture.
        drawn_ = {MeterDrawing::levels(left), MeterDrawing::levels(right)};
    } else {
        MeterDrawing::bar(p, QRectF(0, 0, 11, h), left, isPassing_);
        drawn_ = {MeterDrawing::levels(left), MeterDrawing::BarLevels{}};
    }
}

// OutputMeterPair

namespace {

constexpr double kScaleWidth = 22;

MeterBallistics outputChannel(const MeterModel& meters, int pair, int channel) {
    if (pair < 0) return {};
    return meters.outputMeter(2 * static_cast<std::size_t>(pair) + channel);
}

} // namespace

OutputMeterPair::OutputMeterPair(MeterModel& meters, int pair, double height, QWidget* parent)
    : QWidget(parent), meters_(meters), pair_(pair) {
    Accessibility::install();
    // The overhang is extra room below the bars for a scale label centred near the bottom;
    // painting takes it off the height again.
    resize(points(width), points(height) + labelOverhang);
    drawn_ = {MeterDrawing::levels(outputChannel(meters_, pair_, 0)),
              MeterDrawing::levels(outputChannel(meters_, pair_, 1))};
    connect(&meters_, &MeterModel::outputChanged, this, &OutputMeterPair::refresh);
}

void OutputMeterPair::refresh() {
    const std::array<MeterDrawing::BarLevels, 2> now{
        MeterDrawing::levels(outputChannel(meters_, pair_, 0)),
        MeterDrawing::levels(outputChannel(meters_, pair_, 1))};
    if (now != drawn_) update();
}

// Keeps the drawn scale until the height or pixel ratio changes, so a moving level costs no text
// drawing. The ratio is compared as well as the size, because rounding up can give two ratios the
// same pixel size.
const QPixmap& OutputMeterPair::scaleImage(double devicePixelRatio) {
    const QSize pixels(static_cast<int>(std::ceil(kScaleWidth * devicePixelRatio)),
                       static_cast<int>(std::ceil(QWidget::height() * devicePixelRatio)));
    if (scale_.size() != pixels || scale_.devicePixelRatio() != devicePixelRatio) {
        scale_ = QPixmap(pixels);
        scale_.setDevicePixelRatio(devicePixelRatio);
        scale_.fill(Qt::transparent);
        QPainter p(&scale_);
        p.setRenderHint(QPainter::Antialiasing);
        MeterDrawing::scale(p, QRectF(0, 0, kScaleWidth, QWidget::height() - labelOverhang));
    }
    return scale_;
}

void OutputMeterPair::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double h = QWidget::height() - labelOverhang;
    if (h > 0) p.drawPixmap(QPointF(0, 0), scaleImage(PaintCache::pixelRatio(p)));
    const MeterBallistics left = outputChannel(meters_, pair_, 0);
    const MeterBallistics right = outputChannel(meters_, pair_, 1);
    // The scale column takes 22 points, then come a gap of 2, a 9-point bar, a gap of 3 and the
    // second bar, ending at 45.
    MeterDrawing::bar(p, QRectF(24, 0, 9, h), left, true);
    MeterDrawing::bar(p, QRectF(36, 0, 9, h), right, true);
    drawn_ = {MeterDrawing::levels(left), MeterDrawing::levels(right)};
}

// ClipIndicator

ClipIndicator::ClipIndicator(MeterModel& meters, int pair, QWidget* parent)
    : QWidget(parent), meters_(meters), pair_(pair), drawnLit_(isLit(meters, pair)) {
    Accessibility::install();
    // Here height is the class's own constant, which hides QWidget::height(); the widget's actual
    // height has to be asked for by its qualified name. The width stays as it is.
    resize(QWidget::width(), points(height));
    connect(&meters_, &MeterModel::outputChanged, this, &ClipIndicator::refresh);
}

// Judged on the held peak rather than the moving level, so the lamp stays lit as long as the hold
// does. NaN counts as not clipping.
bool ClipIndicator::isClipping(float holdDB) {
    return holdDB >= -0.1f;
}

bool ClipIndicator::isLit(const MeterModel& meters, int pair) {
    return isClipping(outputChannel(meters, pair, 0).holdDB) ||
           isClipping(outputChannel(meters, pair, 1).holdDB);
}

void ClipIndicator::refresh() {
    if (isLit(meters_, pair_) != drawnLit_) update();
}

// One picture for each state, rebuilt separately when its size or ratio is out of date, so
// toggling the lamp only swaps pictures.
const QImage& ClipIndicator::picture(bool lit, double ratio) {
    QImage& image = pictures_[lit];
    const QSize pixels(static_cast<int>(std::ceil(QWidget::width() * ratio)),
                       static_cast<int>(std::ceil(QWidget::height() * ratio)));
    if (image.size() != pixels || image.devicePixelRatio() != ratio) {
        image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF all = rect();
        p.fillPath(Shapes::roundedRect(all, 4), lit ? Theme::danger() : Theme::well());
        Shapes::innerBorder(p, all, 4, Theme::hairline());
        const TextStyle style{8, FontWeight::bold, FontDesign::rounded, 0.6};
        Typography::draw(p, all, Qt::AlignCenter, QStringLiteral("CLIP"), style,
                         lit ? QColor(Qt::white) : Theme::textTertiary());
    }
    return image;
}

void ClipIndicator::paintEvent(QPaintEvent*) {
    // An empty widget would make a picture with no pixels, which a QPainter cannot draw on.
    if (rect().isEmpty()) return;
    QPainter p(this);
    const bool lit = isLit(meters_, pair_);
    p.drawImage(QPointF(0, 0), picture(lit, PaintCache::pixelRatio(p)));
    drawnLit_ = lit;
}

// FXLadder

FXLadder::FXLadder(MeterModel& meters, std::vector<int> channels, int segments, double segmentWidth,
                   QWidget* parent)
    : QWidget(parent), meters_(meters), channels_(std::move(channels)),
      segments_(std::max(segments, 0)), segmentWidth_(std::max(segmentWidth, 0.0)) {
    Accessibility::install();
    resize(contentSize());
    drawn_.resize(channels_.size());
    for (std::size_t i = 0; i < channels_.size(); ++i)
        drawn_[i] = litSegments(i);
    connect(&meters_, &MeterModel::fxChanged, this, &FXLadder::refresh);
}

// The comparison is strict, so at level 0 even the lowest segment stays dark. With 12 segments a
// fraction of 0.47 lights segments 0 to 5, as 5/12 is below it and 6/12 is not.
bool FXLadder::isSegmentLit(float fraction, int segment, int segments) {
    if (segments <= 0) return false;
    return static_cast<double>(fraction) > static_cast<double>(segment) / segments;
}

QColor FXLadder::segmentColor(bool lit, int segment, int segments) {
    if (!lit) return QColor(0, 0, 0, 128); // black at 0.5
    // Segments count from the bottom, so these are the top two.
    return segment >= segments - 2 ? Rack::led() : Rack::screenInk();
}

// The last column and segment carry no gap, hence the subtractions: two 10-point columns of 12
// segments measure 22 by 47. With no channels or segments the result is negative and points()
// makes it 0.
QSize FXLadder::contentSize() const {
    const double columns = static_cast<double>(channels_.size());
    return QSize(points((segmentWidth_ + 2) * columns - 2), points(4.0 * segments_ - 1));
}

// Thresholds rise with the segment, so counting can stop at the first dark one. A channel number
// outside the model's list reads as silence, which lets the ladder exist before its channels do.
int FXLadder::litSegments(std::size_t position) const {
    const int m = channels_[position];
    const auto& fx = meters_.fx();
    const float level =
        m >= 0 && static_cast<std::size_t>(m) < fx.size() ? fx[m].displayDB : LevelMath::kSilenceDB;
    const float f = MeterDrawing::fraction(level);
    int lit = 0;
    while (lit < segments_ && isSegmentLit(f, lit, segments_))
        ++lit;
    return lit;
}

void FXLadder::refresh() {
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        if (litSegments(i) != drawn_[i]) {
            update();
            // One differing column is enough, as update() repaints them all.
            return;
        }
    }
}

void FXLadder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double h = 4.0 * segments_ - 1;
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        const int lit = litSegments(i);
        const double x = (segmentWidth_ + 2) * static_cast<double>(i);
        for (int j = 0; j < segments_; ++j) {
            // Each segment is 3 points tall in a pitch of 4: segment 0 ends at the bottom edge and
            // the top one starts at 0.
            const QRectF segment(x, h - 4.0 * (j + 1) + 1, segmentWidth_, 3);
            p.fillRect(segment, segmentColor(j < lit, j, segments_));
        }
        drawn_[i] = lit;
    }
}

namespace {

// "-12 dB" for one channel; "left -12 dB, right -14 dB" for two.
QString channelLevels(const std::vector<float>& levels) {
    if (levels.size() == 1) return MeterDrawing::accessibleLevel(levels[0]);
    QStringList parts;
    for (std::size_t i = 0; i < levels.size(); ++i)
        parts << (levels.size() == 2 ? (i == 0 ? QStringLiteral("left ") : QStringLiteral("right "))
                                     : QStringLiteral("%1: ").arg(i + 1)) +
                     MeterDrawing::accessibleLevel(levels[i]);
    return parts.join(QStringLiteral(", "));
}

} // namespace

QString SourceMeterPair::accessibleValueText() const {
    if (!isStereo_) return channelLevels({meter(0).displayDB});
    return channelLevels({meter(0).displayDB, meter(1).displayDB});
}

// Reads the moving level from the model, not the held peak or the last painted look.
QString OutputMeterPair::accessibleValueText() const {
    return channelLevels({outputChannel(meters_, pair_, 0).displayDB, outputChannel(meters_, pair_, 1).displayDB});
}

QString ClipIndicator::accessibleValueText() const {
    return isLit(meters_, pair_) ? QStringLiteral("clipping") : QStringLiteral("not clipping");
}

QString FXLadder::accessibleValueText() const {
    std::vector<float> levels;
    const auto& fx = meters_.fx();
    // The same range check as in litSegments, so the spoken text and the drawn columns agree on a
    // channel the model lacks.
    for (int m : channels_)
        levels.push_back(m >= 0 && static_cast<std::size_t>(m) < fx.size() ? fx[m].displayDB : LevelMath::kSilenceDB);
    if (levels.empty()) return QStringLiteral("silent");
    return channelLevels(levels);
}

} // namespace vessik
