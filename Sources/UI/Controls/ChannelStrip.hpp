#pragma once

#include "App/Binding.hpp"
#include "App/Settings.hpp"
#include "UI/Foundation/Accessibility.hpp"

#include <QString>
#include <QWidget>
#include <array>

namespace vessik {

class ClipIndicator;
class Fader;
class MeterModel;
class OutputMeterPair;
class StripKnob;
class ToggleChip;

// The strip of one stereo output pair: meters and fader, gain readout, CLIP lamp, MUTE, the
// effects send, return and dry knobs, and the SPEC chip. It edits the pair's settings through
// one binding; the meter views alone follow the meter model.
class ChannelStrip : public QWidget, public AccessibleGroup {
    Q_OBJECT

public:
    ChannelStrip(QString title, QString channels, MeterModel& meters, int pair, double width,
                 Binding<PairSettings> settings, QWidget* parent = nullptr);

    // The height the content needs, paddings included.
    double contentHeight() const;
    // The panel's rectangle inside the widget.
    QRectF panelRect() const;
    // Where the header and the readout are drawn, in the strip's coordinates.
    QRectF headerRect() const { return headerRect_; }
    QRectF readoutRect() const { return readoutRect_; }

    const QString& title() const { return title_; }
    const QString& channels() const { return channels_; }
    QString readoutText() const;

    // Repaints after a change of the bound settings and tells accessibility clients of what
    // changed; the strip calls it after its own edits.
    void refresh();
    // A named group: the pair's title.
    QString accessibleGroupName() const override { return title_; }

    Fader* fader() const { return fader_; }
    ToggleChip* muteChip() const { return mute_; }
    ToggleChip* spectrumChip() const { return spectrum_; }
    StripKnob* sendKnob() const { return knobs_[0]; }
    StripKnob* returnKnob() const { return knobs_[1]; }
    StripKnob* dryKnob() const { return knobs_[2]; }
    ClipIndicator* clipIndicator() const { return clip_; }
    OutputMeterPair* meterPair() const { return meterPair_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();
    void toggle(bool PairSettings::*field);

    QString title_, channels_;
    int pair_;
    double width_;
    Binding<PairSettings> settings_;
    OutputMeterPair* meterPair_;
    Fader* fader_;
    ClipIndicator* clip_;
    ToggleChip* mute_;
    std::array<StripKnob*, 3> knobs_{};
    ToggleChip* spectrum_;
    // The texts the strip draws, as accessibility clients read them.
    AccessibleText* titleText_;
    AccessibleText* channelsText_;
    AccessibleText* readoutText_;
    QRectF headerRect_, readoutRect_;
};

} // namespace vessik
