#include "Audio/RouterEngine.hpp"

#include <cmath>

namespace vessik {

namespace {
std::unique_ptr<float[]> scratch() { return std::unique_ptr<float[]>(new float[RouterEngine::kMaxFrames]()); }
} // namespace

RouterEngine::RouterEngine()
    : fxInputLeft_(scratch()), fxInputRight_(scratch()), fxOutputLeft_(scratch()),
      fxOutputRight_(scratch()), spectrumMix_(scratch()) {
    routes_.reserve(kMaxRoutes);
}

RouterEngine::~RouterEngine() = default;

void RouterEngine::configureRun(std::vector<SourceRoute> routes, int outputBase, int outputLimit,
                                int systemSourceIndex, double sampleRate, bool safetyMute) {
    outputBase_ = outputBase;
    outputLimit_ = outputLimit;
    systemSourceIndex_ = systemSourceIndex;
    routes_.clear();
    for (const SourceRoute& r : routes) {
        if (static_cast<int>(routes_.size()) == kMaxRoutes) break; // the cells hold eight sources
        routes_.push_back(r);
    }
    fxRack.prepare(sampleRate);
    const float rate = static_cast<float>(sampleRate);
    smoothingCoefficient_ = 1.0f - std::exp(-1.0f / (rate * 0.02f));
    for (int i = 0; i < kMaxRoutes; ++i) smoothedSourceGain_[i] = shared.sources[i].gain.value();
    shared.safetyMuted.setValue(safetyMute);
    safetyFramesElapsed_ = 0;
    safetySettleFrames_ = static_cast<std::int64_t>(sampleRate * 0.35);
    safetyDeadlineFrames_ = systemSourceIndex_ == -1 ? static_cast<std::int64_t>(sampleRate * 1.5)
                                                     : std::numeric_limits<std::int64_t>::max();
    for (int p = 0; p < 2; ++p) smoothedPairGain_[p] = safetyMute ? 0.0f : shared.pairGain[p].value();
}

void RouterEngine::clearRun() {
    routes_.clear();
    outputLimit_ = 0;
    systemSourceIndex_ = -1;
    shared.safetyMuted.setValue(false);
    for (auto& c : shared.channelPeak) c.setValue(0.0f);
    for (auto& s : shared.sources) {
        s.peak[0].setValue(0.0f);
        s.peak[1].setValue(0.0f);
    }
    fx.outputPeak[0].setValue(0.0f);
    fx.outputPeak[1].setValue(0.0f);
    fxRack.reset();
}

} // namespace vessik
