#pragma once

#include "Audio/AggregateDevice.hpp"
#include "Audio/CoreAudioSupport.hpp"
#include "Audio/FXChain.hpp"
#include "Audio/MixerSource.hpp"
#include "Audio/SharedState.hpp"
#include "Platform/AudioBuffers.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vessik {

// The key under which the borrowed records (the engine's and the settings file's) hold an
// output channel: "<uid>#<channel>", the channel 1 or more. Parsing gives nothing for a key
// not of that shape.
std::string channelKey(const std::string& uid, std::uint32_t channel);
std::optional<std::pair<std::string, std::uint32_t>> parseChannelKey(const std::string& key);

// The real-time router: mixes up to eight sources into the interface's two output pairs,
// runs the effects bus through the rack, holds peaks and feeds the main spectrum tap.
// Everything but render() runs on the main thread while no callback is installed.
class RouterEngine {
public:
    static constexpr int kMaxFrames = 8192;
    static constexpr int kMaxRoutes = SharedState::kMaxSources;

    struct State {
        enum class Kind { stopped, running, failed };
        Kind kind = Kind::stopped;
        double sampleRate = 0.0; // running only
        int bufferFrames = 0;    // running only
        std::string message;     // failed only: a sentence for the user

        static State stopped() { return {}; }
        static State running(double rate, int frames) { return {Kind::running, rate, frames, {}}; }
        static State failed(std::string sentence) { return {Kind::failed, 0.0, 0, std::move(sentence)}; }
        bool isRunning() const noexcept { return kind == Kind::running; }
        bool operator==(const State&) const = default;
    };

    // One source's place in the aggregate's input: its left channel across all input buffers,
    // and 1 (mono) or 2+ (stereo: right at inputChannel + 1) channels.
    struct SourceRoute {
        int inputChannel = 0;
        int channelCount = 1;
        bool operator==(const SourceRoute&) const = default;
    };

    // One located channel of a buffer list; sample k is at base[k * stride] for k < frames,
    // the frames of this channel that lie inside its buffer (at most kMaxFrames).
    struct ChannelRef {
        float* base = nullptr;
        int stride = 1;
        int frames = 0;
    };

    RouterEngine();
    ~RouterEngine();
    RouterEngine(const RouterEngine&) = delete;
    RouterEngine& operator=(const RouterEngine&) = delete;

    // The device callback: forwards to render with the engine as client data.
    static int ioProc(std::uint32_t device, const AudioTimeStamp* now, const AudioBufferList* input,
                      const AudioTimeStamp* inputTime, AudioBufferList* output,
                      const AudioTimeStamp* outputTime, void* clientData) noexcept;

    // One cycle of 1 to 8192 frames. Always returns 0.
    int render(const AudioBufferList* input, AudioBufferList* output) noexcept;

    static ChannelRef channel(const AudioBufferList* list, int index) noexcept;

    // Builds the aggregate of `output` and `loopback`, lays out the routes, installs and
    // starts the render callback and claims the interface's output volumes and mutes. The
    // outcome is in `state`; never throws. `recoveredVolumes` maps "<uid>#<channel>" to the
    // volume to give back, from an earlier run that did not stop cleanly.
    // `recoveredMutes` holds the "<uid>#<channel>" keys such a run unmuted.
    void start(const AudioDeviceInfo& output, const AudioDeviceInfo& loopback,
               const std::vector<MixerSource>& sources,
               const std::map<std::string, float>& recoveredVolumes, bool safetyMute,
               double sampleRate, const std::set<std::string>& recoveredMutes = {});
    // Undoes start in order; safe in any state.
    void stop();
    // "<uid>#<channel>" -> the volume to restore, for every claimed channel, and for every
    // channel whose volume could not be given back because its device was gone: those are
    // given back by a later stop (or start) once the device is there again.
    std::map<std::string, float> borrowedVolumeRecord() const;
    // The same keys for the mutes to give back: each channel a claim unmuted, and each whose
    // mute could not go back yet.
    std::set<std::string> borrowedMuteRecord() const;
    // Runs right before a claim changes an interface, with both records already holding
    // what it is about to change: a kill after the change must find them in the settings
    // file, so they are to be made durable before it returns.
    std::function<void()> onClaim;
    // Claims the running interface's channel volumes and mutes that were not there at the
    // start (a device listed before its controls have come) as the start claims them, with
    // `recovered` as start's `recoveredVolumes`. True when a volume was claimed.
    bool claimLateOutputVolumes(const std::map<std::string, float>& recovered,
                                const std::set<std::string>& recoveredMutes = {});
    // Gives back the volumes left waiting for a device that is listed now: this engine's own
    // (their device was gone when it stopped) and `recovered`, keyed as that record, but none
    // of the interface the engine runs on. What went back, or was refused, leaves the record;
    // true when anything did.
    bool giveBackWaitingVolumes(std::map<std::string, float>& recovered,
                                std::vector<std::string>* returned = nullptr);
    // The same for mutes: this engine's own that could not go back and `recovered`. The keys
    // of what went back are added to `returned` when given.
    bool giveBackWaitingMutes(std::set<std::string>& recovered,
                              std::vector<std::string>* returned = nullptr);
    // A device listed a moment ago may still be set up by its session manager, which can put
    // it back at unity over a level just given back. Sets each such level again when its
    // channel reads unity; one the user has moved since, or one the engine has claimed, is
    // the device's own again. True while any given-back level is still looked after.
    bool keepGivenBackVolumes();
    void forgetGivenBackVolumes() { givenBack_.clear(); }
    // True once after a waiting level went back by any way, a start's or a stop's among
    // them: from then on it is to be looked after (keepGivenBackVolumes).
    bool takeNewGivenBackVolumes();
    // Whether the running engine's device can still run: false when stopped, or when the
    // device reports that it lost what it was made of.
    bool isDeviceAlive() const;
    // Runs on the main thread when the running device's rate or buffer size changed and
    // `state` took the new values.
    std::function<void()> onFormatChange;

    // Lays out a run the way start() does once the aggregate is known; also what tests use to
    // drive the render cycle without devices.
    void configureRun(std::vector<SourceRoute> routes, int outputBase, int outputLimit,
                      int systemSourceIndex, double sampleRate, bool safetyMute);
    // Undoes configureRun's layout and clears the peaks and the safety flag.
    void clearRun();

    SharedState shared;
    FXState fx;
    State state;
    FXChain fxRack;

    const std::vector<SourceRoute>& routes() const noexcept { return routes_; }
    int outputBase() const noexcept { return outputBase_; }
    int outputLimit() const noexcept { return outputLimit_; }
    int systemSourceIndex() const noexcept { return systemSourceIndex_; }
    std::int64_t safetyFramesElapsed() const noexcept { return safetyFramesElapsed_; }
    std::int64_t safetySettleFrames() const noexcept { return safetySettleFrames_; }
    std::int64_t safetyDeadlineFrames() const noexcept { return safetyDeadlineFrames_; }
    float smoothingCoefficient() const noexcept { return smoothingCoefficient_; }
    float smoothedSourceGain(int i) const noexcept { return smoothedSourceGain_[i]; }
    float smoothedPairGain(int p) const noexcept { return smoothedPairGain_[p]; }

private:
    struct BorrowedVolume {
        AudioObjectID device;
        std::string uid;
        std::uint32_t channel;
        float original;
    };
    struct GivenBack {
        std::string uid;
        std::uint32_t channel;
        float volume;
    };
    struct BorrowedMute {
        AudioObjectID device;
        std::string uid;
        std::uint32_t channel;
        bool original;
    };
    struct Guard {
        AudioObjectID device;
        std::uint32_t channel;
        PropertyListener listener;
    };

    // Claims these channels' volumes and mutes of `device`: on record first, then held at
    // unity and unmuted. True when the record changed.
    bool claimOutput(const AudioDeviceInfo& device,
                     const std::vector<std::uint32_t>& volumeChannels,
                     const std::vector<std::uint32_t>& muteChannels,
                     const std::map<std::string, float>& recovered,
                     const std::set<std::string>& recoveredMutes);
    void installVolumeGuard(AudioObjectID device, std::uint32_t channel);
    void installMuteGuard(AudioObjectID device, std::uint32_t channel);
    void releaseOutputVolumes();
    // Gives a level back to the device listed under `uid`; false while it waits for it.
    // `returned`, when given, says whether it went back (not refused, not waiting).
    bool giveBackWaiting(const std::string& uid, std::uint32_t channel, float volume,
                         bool* returned = nullptr);
    bool giveBackWaitingMute(const std::string& uid, std::uint32_t channel,
                             bool* returned = nullptr);
    // Whether this engine has claimed that channel of the device with that UID.
    bool holds(const std::string& uid, std::uint32_t channel) const;
    void watchFormat();
    void unwatchFormat();
    void readFormat();
    // Stops the IO, lays the run out again at `rate` and starts the IO again.
    OSStatus restartIO(AudioObjectID device, AudioIOProcID proc, double rate);
    // Restarts the IO until the rate the device reads (`running`, updated) is the one the run
    // is laid out for; the sentence for the user when it could not.
    std::optional<std::string> followDeviceRate(AudioObjectID device, AudioIOProcID proc,
                                                double& running);

    std::unique_ptr<AggregateDevice> aggregate_;
    AudioIOProcID procID_ = 0;
    std::optional<AudioDeviceInfo> output_; // the interface of the running engine
    std::vector<BorrowedVolume> borrowedVolumes_;
    std::vector<BorrowedVolume> unreturnedVolumes_; // found by UID again, their ids may be stale
    std::vector<GivenBack> givenBack_;
    bool hasNewGivenBack_ = false;
    std::vector<Guard> volumeGuards_;
    std::vector<BorrowedMute> borrowedMutes_;
    std::vector<BorrowedMute> unreturnedMutes_; // as unreturnedVolumes_, each one to mute again
    std::vector<Guard> muteGuards_;
    std::vector<std::pair<AudioPropertyAddress, PropertyListener>> formatWatches_;
    // Listeners hold this weakly, so one that fires after the engine is gone does nothing.
    std::shared_ptr<RouterEngine*> self_;

    // Render fields: set while no callback is installed, then the render thread's alone.
    std::vector<SourceRoute> routes_; // reserved for kMaxRoutes, never grown while rendering
    int outputBase_ = 0;
    int outputLimit_ = 0;
    int systemSourceIndex_ = -1;
    std::int64_t safetyFramesElapsed_ = 0;
    std::int64_t safetySettleFrames_ = 0;
    std::int64_t safetyDeadlineFrames_ = std::numeric_limits<std::int64_t>::max();
    std::array<float, kMaxRoutes> smoothedSourceGain_{};
    std::array<float, 2> smoothedPairGain_{};
    float smoothingCoefficient_ = 0.0f;
    double preparedRate_ = 0.0; // what the rack, glides and safety timings are laid out for
    std::array<ChannelRef, 4> destinations_{};
    std::unique_ptr<float[]> fxInputLeft_, fxInputRight_, fxOutputLeft_, fxOutputRight_, spectrumMix_;
    // The pairs' mixes (pair 0 left, right, pair 1 left, right), one source's scaled channels
    // and a gain glide's per-frame values: dense, so the mix loops run as vectors.
    std::array<std::unique_ptr<float[]>, 4> pairMix_;
    std::unique_ptr<float[]> sourceLeft_, sourceRight_, gainRamp_;
};

} // namespace vessik
