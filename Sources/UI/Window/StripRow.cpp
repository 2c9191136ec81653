/*
 * Creates the source strips and the two output strips from the model, lines them up from left to
 * right and sizes itself around them. A change in the sources or in the row width goes through
 * rebuild(), which replaces the strips and then calls updateSystemStrip() and place(); changes of
 * volume or settings update the existing strips. place() also records the hairline's position and
 * the content height, which paintEvent() depends on, and announces a new height through
 * heightChanged().
 */
#include "UI/Window/StripRow.hpp"

#include "App/AppModel.hpp"
#include "UI/Controls/ChannelStrip.hpp"
#include "UI/Controls/SourceStrip.hpp"
#include "UI/Controls/StripLayout.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/Typography.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace vessik {
namespace {

const TextStyle kSectionLabel{8, FontWeight::bold, FontDesign::rounded, 1.2};
constexpr double kStripTop = WindowLayout::kColumnHeaderHeight + WindowLayout::kColumnHeaderSpacing;

} // namespace

// Signals are sorted by how much they disturb: a new source list rebuilds the strips, while volume
// and settings changes leave the widgets alive. The final rebuild() fills the row at once, still
// with a row width of 0 until setRowWidth() is called.
StripRow::StripRow(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    connect(&model_, &AppModel::sourcesChanged, this, &StripRow::rebuild);
    for (auto signal : {&AppModel::systemVolumeChanged, &AppModel::systemVolumeDBChanged,
                        &AppModel::systemVolumeIsLinkedChanged})
        connect(&model_, signal, this, &StripRow::updateSystemStrip);
    connect(&model_, &AppModel::sourceSettingsChanged, this, &StripRow::refreshSettings);
    connect(&model_, &AppModel::pairSettingsChanged, this, &StripRow::refreshSettings);
    rebuild();
}

WindowLayout::StripWidths StripRow::widths() const {
    return WindowLayout::stripWidths(static_cast<int>(model_.sources().size()), rowWidth_);
}

void StripRow::setRowWidth(double rowWidth) {
    // Without this test, repeated layouts at the same width would destroy and recreate the strips.
    if (rowWidth == rowWidth_) return;
    rowWidth_ = rowWidth;
    rebuild(); // the strips take their width when they are made
}

double StripRow::contentHeight() const {
    return height_;
}

// With three sources this gives "SOURCES", "", "", "OUTPUTS", ""; with none it starts at
// "OUTPUTS".
std::vector<QString> StripRow::columnLabels() const {
    std::vector<QString> labels;
    for (std::size_t i = 0; i < sources_.size(); ++i) labels.push_back(i == 0 ? QStringLiteral("SOURCES") : QString());
    labels.push_back(QStringLiteral("OUTPUTS"));
    labels.push_back(QString());
    return labels;
}

// Deletes the strips at once, so pointers taken earlier from sourceStrips() or pairStrips() dangle
// afterwards. Callers should fetch them again after the sources or the row width have changed.
void StripRow::rebuild() {
    for (auto* s : sources_) delete s;
    for (auto* p : pairs_) delete p;
    sources_.clear();
    pairs_.clear();
    const WindowLayout::StripWidths w = widths();
    const auto& sources = model_.sources();
    // The meters are resized before the strips are made, because a strip is handed the meter model
    // together with its index into the sources.
    model_.meterModel().resizeSources(static_cast<int>(sources.size()));
    std::vector<QString> pairLabels;
    for (const auto& c : model_.pairChannels()) pairLabels.push_back(QString::fromStdString(c));
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto* strip = new SourceStrip(sources[i], model_.meterModel(), static_cast<int>(i), w.source,
                                      model_.sourceBinding(static_cast<int>(i)), pairLabels,
                                      std::nullopt, std::nullopt, false, this);
        sources_.push_back(strip);
    }
    // The number of pairs is fixed at two, so the model's pair names and channels need at least
    // two entries.
    for (int pair = 0; pair < 2; ++pair) {
        const auto p = static_cast<std::size_t>(pair);
        pairs_.push_back(new ChannelStrip(QString::fromStdString(model_.pairNames()[p]),
                                          QString::fromStdString(model_.pairChannels()[p]),
                                          model_.meterModel(), pair, w.pair, model_.pairBinding(pair),
                                          this));
    }
    updateSystemStrip();
    place();
    // Children added to a parent that is already visible stay hidden until shown; doing it last
    // means they appear in their final place.
    for (auto* s : sources_) s->show();
    for (auto* p : pairs_) p->show();
}

// Walks x from the left margin over the sources, the hairline and the pairs. With two sources 80
// wide and a gap of 8, say, the strips start at 10 and 98, the hairline stands at 186 and the
// first pair starts at 186 + 1 + 8 = 195. x stays a double and is cut to whole pixels per strip,
// so fractions of a width do not add up along the row.
void StripRow::place() {
    const WindowLayout::StripWidths w = widths();
    double x = kMargin;
    double tallest = 0;
    for (auto* s : sources_) {
        const double h = std::ceil(s->contentHeight());
        StripLayout::place(s, QRect(static_cast<int>(x), static_cast<int>(kStripTop), static_cast<int>(w.source),
                                    static_cast<int>(h)));
        tallest = std::max(tallest, h);
        x += w.source + WindowLayout::kStripGap;
    }
    hairlineX_ = x;
    x += 1 + WindowLayout::kStripGap;
    for (auto* p : pairs_) {
        const double h = std::ceil(p->contentHeight());
        StripLayout::place(p, QRect(static_cast<int>(x), static_cast<int>(kStripTop), static_cast<int>(w.pair),
                                    static_cast<int>(h)));
        tallest = std::max(tallest, h);
        x += w.pair + WindowLayout::kStripGap;
    }
    const double height = kStripTop + tallest;
    const int total = static_cast<int>(std::ceil(
        WindowLayout::stripRowWidth(static_cast<int>(sources_.size()), w) + 2 * kMargin));
    // The width gets a margin on both sides but the height just one, below the strips, since the
    // column headers begin at the very top.
    setFixedSize(total, static_cast<int>(height) + kMargin);
    // The new height is stored before the signal goes out, so a listener that calls
    // contentHeight() reads the new value. An unchanged height emits nothing, which spares the
    // surroundings a needless layout.
    if (height != height_) {
        height_ = height;
        Q_EMIT heightChanged();
    }
    update();
}

void StripRow::updateSystemStrip() {
    const auto& sources = model_.sources();
    // Bounded by both lists because a volume signal may arrive when the model's sources have
    // changed but the strips have not been rebuilt yet.
    for (std::size_t i = 0; i < sources.size() && i < sources_.size(); ++i) {
        if (sources[i].id != "system") continue;
        if (model_.systemVolumeIsLinked())
            sources_[i]->setExternal(model_.systemVolumeTravel(),
                                     QString::fromStdString(model_.systemVolumeReadout()),
                                     model_.systemVolumeIsSilent());
        else
            sources_[i]->setExternal(std::nullopt, std::nullopt, false);
    }
}

// Works on the existing strips instead of rebuilding them, so a control in use is not destroyed
// under the pointer. findChildren() searches recursively and therefore reaches nested controls
// too.
void StripRow::refreshSettings() {
    // A change from elsewhere (a reset, a restored mix) reaches every control of the strips.
    for (auto* s : sources_) {
        s->refresh();
        for (auto* child : s->findChildren<QWidget*>()) child->update();
    }
    for (auto* p : pairs_) {
        p->update();
        for (auto* child : p->findChildren<QWidget*>()) child->update();
    }
}

void StripRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The line keeps 18 clear at both ends: at a content height of 300 it runs from 18 to 282.
    // Below a height of 36 it shrinks to nothing instead of turning negative.
    painter.fillRect(QRectF(hairlineX_, 18, 1, std::max(0.0, height_ - 36)), Theme::hairline());
    const double labelHeight = WindowLayout::kColumnHeaderHeight;
    auto label = [&](double x, const QString& text) {
        Typography::draw(painter, QRectF(x + 2, 0, 200, labelHeight), Qt::AlignLeft | Qt::AlignVCenter, text,
                         kSectionLabel, Theme::textSecondary());
    };
    if (!sources_.empty()) label(kMargin, QStringLiteral("SOURCES"));
    // The same sum by which place() finds the first pair's left edge; both have to change
    // together.
    if (!pairs_.empty()) label(hairlineX_ + 1 + WindowLayout::kStripGap, QStringLiteral("OUTPUTS"));
}

} // namespace vessik
