#pragma once

#include "App/Binding.hpp"
#include "App/Settings.hpp"
#include "Audio/MixerSource.hpp"
#include "UI/Foundation/Accessibility.hpp"

#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

namespace vessik {

class Fader;
class MeterModel;
class PanSlider;
class SourceMeterPair;
class StripKnob;
class ToggleChip;

// The strip of one mixer input: its name and detail (or why it is silent), meters and fader,
// readout, pan (or "STEREO"), MUTE, the effects send and one send chip per output pair. For
// the System source while it follows the loopback volume, the fader moves an external travel
// and the readout shows an external text.
class SourceStrip : public QWidget, public AccessibleGroup {
    Q_OBJECT

public:
    SourceStrip(MixerSource source, MeterModel& meters, int meterIndex, double width,
                Binding<SourceSettings> settings, std::vector<QString> pairLabels,
                std::optional<Binding<double>> externalTravel = std::nullopt,
                std::optional<QString> externalReadout = std::nullopt,
                bool externalIsSilent = false, QWidget* parent = nullptr);

    // The strip row hands new external values to the System source's strip.
    void setExternal(std::optional<Binding<double>> travel, std::optional<QString> readout,
                     bool isSilent);

    // Repaints after a change of the bound settings and tells accessibility clients of what
    // changed; the strip calls it after its own edits.
    void refresh();

    // A named group: the source's name.
    QString accessibleGroupName() const override;

    // Whether the source reaches an output, and the first reason it does not.
    static std::optional<QString> blockedReason(const SourceSettings& settings,
                                                bool hasExternalTravel, bool externalIsSilent);
    bool isPassing() const;
    std::optional<QString> blockedReason() const;
    QString readoutText() const;

    double contentHeight() const;
    QRectF panelRect() const;
    // Where the header and the readout are drawn, in the strip's coordinates.
    QRectF headerRect() const { return headerRect_; }
    QRectF readoutRect() const { return readoutRect_; }

    Fader* fader() const { return fader_; }
    PanSlider* panSlider() const { return pan_; } // absent for a two-channel source
    ToggleChip* muteChip() const { return mute_; }
    StripKnob* fxKnob() const { return fxKnob_; }
    const std::vector<ToggleChip*>& sendChips() const { return sendChips_; }
    SourceMeterPair* meterPair() const { return meterPair_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool isStereo() const { return source_.channelCount == 2; }
    void configureFader();
    void layoutChildren();

    MixerSource source_;
    double width_;
    Binding<SourceSettings> settings_;
    std::vector<QString> pairLabels_;
    std::optional<Binding<double>> externalTravel_;
    std::optional<QString> externalReadout_;
    bool externalIsSilent_ = false;

    SourceMeterPair* meterPair_;
    Fader* fader_;
    PanSlider* pan_ = nullptr;
    ToggleChip* mute_;
    StripKnob* fxKnob_;
    std::vector<ToggleChip*> sendChips_;
    // The texts the strip draws, as accessibility clients read them.
    AccessibleText* detailText_;
    AccessibleText* nameText_;
    AccessibleText* readoutText_;
    AccessibleText* stereoText_ = nullptr;
    QRectF headerRect_, readoutRect_, panRect_;
};

} // namespace vessik
