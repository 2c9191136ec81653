/*
 * Turns the model's readiness, sample rate, buffer size and source count into a row of short
 * texts, paints them, and mirrors them as accessible child widgets. items() supplies the texts and
 * itemRects() their positions; refresh(), resizeEvent() and paintEvent() ask both again instead of
 * keeping a copy, so what is drawn and what is read aloud share one layout. A model signal runs
 * refresh(), which matches the number of children to the texts, moves them and requests a repaint.
 * The fit button passes its click on as fitRequested() and stays disabled until setCanFit(true).
 */
#include "UI/Window/Footer.hpp"

#include "App/AppModel.hpp"
#include "UI/Foundation/Accessibility.hpp"
#include "UI/Foundation/Icons.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Surfaces.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/Typography.hpp"

#include <QPainter>
#include <cmath>

namespace vessik {
namespace {

const TextStyle kText{9, FontWeight::medium, FontDesign::rounded, 0, true};
const TextStyle kChip{8, FontWeight::bold, FontDesign::rounded, 0.8};

// Two units of room above and below the chip's line of text; sizeHint() uses the same value, so
// the bar is tall enough for the chip.
double chipHeight() {
    return 2 + Typography::lineHeight(kChip) + 2;
}

class FitButton : public QAbstractButton {
public:
    explicit FitButton(QWidget* parent) : QAbstractButton(parent) {
        setToolTip(QStringLiteral("Fit the window to its contents"));
        setAccessibleName(toolTip()); // it shows a symbol only
        KeyboardFocus::install(this, 4);
        setFixedSize(20, 16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Disabled is shown by a half-faded tertiary colour, and a press fades the current colour
        // further.
        QColor color = isEnabled() ? Theme::textSecondary() : withOpacity(Theme::textTertiary(), 0.5);
        if (isDown()) color = withOpacity(color, 0.6);
        Icons::draw(painter, Symbol::rectangleCompressVertical, rect(), 11, color);
    }
};

} // namespace

FooterBar::FooterBar(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The button must exist before refresh() runs below, because refresh() stacks new texts under
    // it.
    fit_ = new FitButton(this);
    fit_->setEnabled(false);
    connect(fit_, &QAbstractButton::clicked, this, &FooterBar::fitRequested);
    for (auto signal : {&AppModel::readinessChanged, &AppModel::sampleRateChanged,
                        &AppModel::bufferFramesChanged, &AppModel::sourcesChanged})
        connect(&model_, signal, this, &FooterBar::refresh);
    refresh();
}

// Lays the row out from the left: the chip at x = 14 with 6 of padding on both sides of its title,
// then the plain texts, centred on the bar's height. With a title 40 wide, the chip spans 14 to 66
// and the next text starts at 76. The list must not be empty, since front() is read unchecked;
// items() puts the state title in first, so its lists qualify.
std::vector<QRectF> FooterBar::itemRects(const QStringList& list) const {
    std::vector<QRectF> rects;
    const double cy = height() / 2.0;
    double x = 14;
    const double chipWidth = 6 + Typography::width(kChip, list.front()) + 6;
    rects.emplace_back(x, cy - chipHeight() / 2, chipWidth, chipHeight());
    x += chipWidth + 10;
    const double lineHeight = Typography::lineHeight(kText);
    for (int i = 1; i < list.size(); ++i) {
        const double w = Typography::width(kText, list[i]);
        // The rectangle is one unit wider than the measured text, which gives the drawing some
        // slack; the step to the next item ignores that unit.
        rects.emplace_back(x, cy - lineHeight / 2, w + 1, lineHeight);
        x += w + 10;
    }
    return rects;
}

void FooterBar::refresh() {
    const QStringList list = items();
    while (texts_.size() < static_cast<std::size_t>(list.size())) {
        const std::size_t i = texts_.size();
        // The text is looked up by position on each call instead of being captured, so it follows
        // the model. The bounds check covers a query made after the list has shrunk but before
        // refresh() has deleted the surplus children.
        auto* text = new AccessibleText(
            [this, i] {
                const QStringList now = items();
                const auto at = static_cast<int>(i);
                return at < now.size() ? now[at] : QString();
            },
            this);
        text->stackUnder(fit_); // read in the row's order, before the fit button
        text->show();
        texts_.push_back(text);
    }
    // When the sample rate drops to 0 the list goes from eight entries to one, and the surplus
    // children are deleted from the end so the remaining indexes stay valid.
    while (texts_.size() > static_cast<std::size_t>(list.size())) {
        delete texts_.back();
        texts_.pop_back();
    }
    const std::vector<QRectF> rects = itemRects(list);
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        texts_[i]->setGeometry(rects[i].toAlignedRect());
        texts_[i]->announceChange();
    }
    update();
}

// The figures are left out unless the rate is above 0, which also keeps the division for the
// milliseconds valid. For 48000 Hz, 512 frames and 3 sources the row reads "48.0 kHz", "512
// frames", "10.7 ms" (512 / 48000 * 1000) and "3 sources", with a dot as an entry of its own
// between them.
QStringList FooterBar::items(bool ready, double sampleRate, int bufferFrames, int sourceCount) {
    QStringList list{ready ? QStringLiteral("RUNNING") : QStringLiteral("IDLE")};
    if (sampleRate > 0) {
        const QString dot = QStringLiteral("\u00B7");
        list << QString::asprintf("%.1f kHz", sampleRate / 1000) << dot
             << QString::number(bufferFrames) + QStringLiteral(" frames") << dot
             << QString::asprintf("%.1f ms", bufferFrames / sampleRate * 1000) << dot
             << QString::number(sourceCount) + QStringLiteral(" sources");
    }
    return list;
}

QStringList FooterBar::items() const {
    return items(model_.readiness().kind == AppModel::Readiness::Kind::ready, model_.sampleRate(),
                 model_.bufferFrames(), static_cast<int>(model_.sources().size()));
}

void FooterBar::setCanFit(bool canFit) {
    fit_->setEnabled(canFit);
}

QSize FooterBar::sizeHint() const {
    // The 16 is the fit button's fixed height, so the bar can hold the button even if both fonts
    // are smaller.
    const double row = std::max({chipHeight(), Typography::lineHeight(kText), 16.0});
    return {400, static_cast<int>(std::ceil(7 + row + 7))};
}

void FooterBar::resizeEvent(QResizeEvent*) {
    // The button's right edge lands 10 from the bar's edge: at a width of 400 it sits at 400 - 14
    // - 20 + 4 = 370 and ends at 390.
    fit_->move(width() - 14 - fit_->width() + 4, (height() - fit_->height()) / 2);
    const std::vector<QRectF> rects = itemRects(items());
    // Both sizes are checked because a resize can arrive after the model has changed but before
    // refresh() has adjusted the children.
    for (std::size_t i = 0; i < texts_.size() && i < rects.size(); ++i)
        texts_[i]->setGeometry(rects[i].toAlignedRect());
}

void FooterBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF all = rect();
    BarBackground{}.paint(painter, all);
    painter.fillRect(QRectF(0, 0, all.width(), 1), Theme::hairline());

    const QStringList list = items();
    const bool ready = model_.readiness().kind == AppModel::Readiness::Kind::ready;
    const QColor tint = ready ? Theme::meterGreen() : Theme::textTertiary();
    const std::vector<QRectF> rects = itemRects(list);
    const QRectF chip = rects.front();
    painter.fillPath(Shapes::roundedRect(chip, 4), withOpacity(tint, 0.14));
    Typography::draw(painter, chip.adjusted(6, 0, -5, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     list.front(), kChip, tint);
    for (int i = 1; i < list.size(); ++i)
        Typography::draw(painter, rects[static_cast<std::size_t>(i)],
                         Qt::AlignLeft | Qt::AlignVCenter, list[i], kText, Theme::textTertiary());
}

} // namespace vessik
