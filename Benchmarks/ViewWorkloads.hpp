#pragma once

// The repaints that both the timing benchmarks and the instruction gauge run, so the two
// measure the same thing. Both need the benchmarks' application (BenchApplication.hpp) first.

#include "App/AppModel.hpp"
#include "App/MeterModel.hpp"
#include "Audio/FXChain.hpp"
#include "Audio/SharedState.hpp"
#include "Platform/MainQueue.hpp"
#include "UI/Controls/ChannelStrip.hpp"
#include "UI/Controls/MeterViews.hpp"
#include "UI/Controls/SourceStrip.hpp"
#include "UI/Controls/StripLayout.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Foundation/Surfaces.hpp"
#include "UI/Rack/RackView.hpp"
#include "UI/Rack/SpectrumDeviceView.hpp"
#include "UI/Spectrum/SpectrumCanvas.hpp"

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace vessik::bench {

// A full row at the narrowest widths the window gives: eight source strips (the System source
// first), two output strips, 15 points apart.
struct StripRow {
    static constexpr int kSources = 8;
    static constexpr double kSourceWidth = 78, kPairWidth = 104, kGap = 15;

    StripRow() {
        meters.resizeSources(kSources);
        sources.resize(kSources);
        pairs = PairSettings::defaults();
        const std::vector<QString> labels{"1\u20132", "3\u20134"};
        double x = kGap;
        for (int i = 0; i < kSources; ++i) {
            MixerSource source{i == 0 ? "system" : "dev#" + std::to_string(i - 1),
                               i == 0 ? "System" : "In " + std::to_string(i),
                               i == 0 ? "BlackHole 2ch" : "Studio Interface 4x4",
                               "dev",
                               i,
                               i == 0 ? 2 : 1};
            sources[static_cast<std::size_t>(i)].pan = 0.1f * static_cast<float>(i - 4);
            auto* strip = new SourceStrip(source, meters, i, kSourceWidth,
                                          referenceBinding(sources[static_cast<std::size_t>(i)]),
                                          labels, std::nullopt, std::nullopt, false, &row);
            StripLayout::place(strip, QRect(static_cast<int>(x), 12, static_cast<int>(kSourceWidth),
                                            static_cast<int>(strip->contentHeight())));
            x += kSourceWidth + kGap;
            height = std::max(height, strip->contentHeight());
        }
        const char* titles[] = {"MAIN OUT", "LINE OUT"};
        for (int p = 0; p < 2; ++p) {
            auto* strip = new ChannelStrip(
                titles[p], labels[static_cast<std::size_t>(p)], meters, p, kPairWidth,
                referenceBinding(pairs[static_cast<std::size_t>(p)]), &row);
            StripLayout::place(strip, QRect(static_cast<int>(x), 12, static_cast<int>(kPairWidth),
                                            static_cast<int>(strip->contentHeight())));
            x += kPairWidth + kGap;
            height = std::max(height, strip->contentHeight());
        }
        row.resize(static_cast<int>(x), static_cast<int>(height) + 24);
        row.setAttribute(Qt::WA_DontShowOnScreen);
        row.show();
    }

    // A new set of peaks every display tick, as the engine would raise them.
    void tick(int n) {
        for (int i = 0; i < kSources; ++i)
            for (int c = 0; c < 2; ++c)
                shared.sources[static_cast<std::size_t>(i)]
                    .peak[static_cast<std::size_t>(c)]
                    .raiseTo(0.5f + 0.45f * static_cast<float>(std::sin(0.37 * n + i + c)));
        for (int c = 0; c < 4; ++c)
            shared.channelPeak[static_cast<std::size_t>(c)].raiseTo(
                0.6f + 0.4f * static_cast<float>(std::sin(0.23 * n + c)));
        meters.update(shared, fx, kSources, 1.0 / 30.0);
    }

    // One full repaint over the window's background.
    void repaint(QImage& image) {
        {
            QPainter p(&image);
            p.fillRect(QRectF(QPointF(), QSizeF(row.size())), Surfaces::materialBase());
        }
        row.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }

    QWidget row;
    MeterModel meters;
    SharedState shared;
    FXState fx;
    std::vector<SourceSettings> sources;
    std::vector<PairSettings> pairs;
    double height = 0;
};

// The rack with its four devices open (RV4, DL1, EQ5, SA1), 800 points wide, drawn into
// `image` at 2x. Each tick the effects return meter moves and the SA1's analyser takes a new
// block of programme, so the ladders and the spectrum change every time.
class RackRig {
public:
    RackRig()
        : model_(AppEnvironment{queue_, scheduler_}, SettingsStore::inFolder(folder_.path)) {
        model_.setFxChain({FXDeviceSettings(FXDeviceKind::reverb), FXDeviceSettings(FXDeviceKind::delay),
                           FXDeviceSettings(FXDeviceKind::eq), FXDeviceSettings(FXDeviceKind::analyzer)});
        rack_ = std::make_unique<RackView>(model_);
        rack_->resize(800, rack_->sizeHint().height());
        rack_->setAttribute(Qt::WA_DontShowOnScreen);
        rack_->show();
        image = QImage(rack_->size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        for (int n = 0; n < 12; ++n) tick(n);
        // Pictures that never move are drawn once and kept; the first repaint makes them.
        rack_->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }

    QRegion wholeRack() const { return QRegion(rack_->rect()); }
    // What a display tick dirties: the spectrum views, the readout and the ladders.
    QRegion changedViews() {
        QRegion dirty;
        auto add = [&](QWidget* w) {
            if (w->isVisible()) dirty += QRect(w->mapTo(rack_.get(), QPoint(0, 0)), w->size());
        };
        for (auto* w : rack_->findChildren<SpectrumCanvas*>()) add(w);
        for (auto* w : rack_->findChildren<SpectrumPeakReadout*>()) add(w);
        for (auto* w : rack_->findChildren<FXLadder*>()) add(w);
        return dirty;
    }

    void tick(int n) {
        for (std::size_t i = 0; i < block_.size(); ++i, phase_ += 1.0 / 48000)
            block_[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 110 * phase_) +
                                           0.2 * std::sin(2 * std::numbers::pi * 1800 * phase_)) +
                        noise_(rng_);
        tap_.write(block_.data(), static_cast<int>(block_.size()));
        model_.rackSpectrum(3).update(tap_, model_.spectrumSettings(), 48000, 1.0 / 60);
        for (int c = 0; c < 2; ++c)
            fx_.outputPeak[static_cast<std::size_t>(c)].raiseTo(0.5f + 0.45f * static_cast<float>(std::sin(0.37 * n + c)));
        model_.meterModel().update(shared_, fx_, 0, 1.0 / 30.0);
    }

    void repaint(const QRegion& dirty) { rack_->render(&image, QPoint(), dirty, QWidget::DrawChildren); }

    QImage image;

private:
    // Made first and removed last, after the model has saved into it.
    struct Folder {
        std::filesystem::path path = std::filesystem::temp_directory_path() / "vessik-bench-rack";
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } folder_;
    ManualMainQueue queue_;
    ManualScheduler scheduler_;
    AppModel model_;
    std::unique_ptr<RackView> rack_;
    SharedState shared_;
    FXState fx_;
    SpectrumTap tap_;
    std::mt19937 rng_{11};
    std::uniform_real_distribution<float> noise_{-0.05f, 0.05f};
    std::vector<float> block_ = std::vector<float>(800);
    double phase_ = 0;
};

} // namespace vessik::bench
