#pragma once

#include "App/Binding.hpp"
#include "App/MeterModel.hpp"
#include "App/Scheduler.hpp"
#include "App/Settings.hpp"
#include "App/Spectrum.hpp"
#include "Audio/CoreAudioSupport.hpp"
#include "Audio/FXDeviceSettings.hpp"
#include "Audio/MixerSource.hpp"
#include "Audio/RouterEngine.hpp"

#include <QObject>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vessik {

// What the model needs from its surroundings: the main queue for deferred work, time and
// timers, and whether any window of the application is visible.
struct AppEnvironment {
    MainQueue& mainQueue;
    Scheduler& scheduler;
    std::function<bool()> isApplicationVisible = [] { return true; };
};

// The one model between the user interface and the engine. Main thread only.
class AppModel : public QObject {
    Q_OBJECT

public:
    struct Readiness {
        enum class Kind { ready, noLoopbackDevice, noOutputDevice, engineFailed };
        Kind kind = Kind::noOutputDevice;
        std::string message; // engineFailed only

        static Readiness ready() { return {Kind::ready, {}}; }
        static Readiness noLoopbackDevice() { return {Kind::noLoopbackDevice, {}}; }
        static Readiness noOutputDevice() { return {Kind::noOutputDevice, {}}; }
        static Readiness engineFailed(std::string m) { return {Kind::engineFailed, std::move(m)}; }
        bool operator==(const Readiness&) const = default;
    };

    static constexpr double kRequestedSampleRate = 48000.0;
    static constexpr double kDisplayInterval = 1.0 / 30.0;
    static constexpr double kSaveDelay = 0.75;
    static constexpr double kRetryDelay = 1.2;
    static constexpr int kMaxRetries = 8;
    // How long the chosen interface is kept while it is not listed, after the audio server
    // answers again or a launch that found no interface: a session manager makes the sound
    // cards one after another in the first seconds.
    static constexpr double kChoiceHold = 5.0;
    // A move to another interface after the running one went is taken back when every
    // interface has gone this soon after: it was the first of them going (a hub unplugged, the
    // session manager restarting), not the user's interface alone.
    static constexpr double kMoveTakeBack = 1.0;
    // How long levels given back to a device just listed are looked after, and how often
    // they are read: its session manager may still be setting it up.
    static constexpr double kGivenBackWatch = 3.0;
    static constexpr double kGivenBackCheck = 0.1;
    // Every how many display ticks (0.5 s), seen or not, levels waiting for their device's
    // volume controls are checked.
    static constexpr int kVolumeCheckTicks = 15;

    // What a device refresh is for: who may change the chosen interface depends on it.
    enum class RefreshCause {
        launch,      // the start-up sequence
        deviceCheck, // the display tick, waiting for a missing device to appear
        retry,       // the retry timer after a failed start
        rescan,      // the user's "Rescan" (a card's or the menu's)
        engineLost,  // the running engine lost one of its devices
    };
    // What the lists hold of the chosen interface.
    enum class Listing { nothing, theChosenOne, onlyOthers };
    // Whether a refresh for `cause` that found `listing` keeps a present choice, `held` while
    // the choice is held after the server answered or a launch that found no interface.
    static bool choiceStands(RefreshCause cause, Listing listing, bool held);

    AppModel(AppEnvironment environment, SettingsStore store, QObject* parent = nullptr);
    ~AppModel() override;

    // Life cycle.
    void onLaunch();
    void onTerminate();
    // What a run that ended without its shut-down left on record (borrowed levels and mutes,
    // the system output it held on the loopback) goes back as a launch would give it back,
    // with no engine started, and the file keeps only what still waits. Nothing when nothing
    // was on record, and the file is then left alone; otherwise what went back, in words
    // ("" when nothing could go back yet).
    std::optional<std::string> giveBackAfterUncleanEnd();
    // The user's rescan.
    void refreshDevices() { refreshDevices(RefreshCause::rescan); }
    void restartEngine();
    void openOutputsNow();
    const std::filesystem::path& settingsFileURL() const { return store_.url(); }
    std::optional<AudioDeviceInfo> selectedOutput() const;

    // Published state.
    const std::vector<AudioDeviceInfo>& outputCandidates() const { return outputCandidates_; }
    const std::optional<AudioDeviceInfo>& loopback() const { return loopback_; }
    const std::optional<AudioDeviceInfo>& systemOutput() const { return systemOutput_; }
    const std::vector<AudioDeviceInfo>& systemOutputCandidates() const { return systemOutputCandidates_; }
    const std::optional<std::string>& selectedOutputUID() const { return selectedOutputUID_; }
    const Readiness& readiness() const { return readiness_; }
    double sampleRate() const { return sampleRate_; }
    int bufferFrames() const { return bufferFrames_; }
    const std::vector<MixerSource>& sources() const { return sources_; }
    const std::vector<SourceSettings>& sourceSettings() const { return sourceSettings_; }
    const std::vector<PairSettings>& pairSettings() const { return pairSettings_; }
    const SpectrumSettings& spectrumSettings() const { return spectrumSettings_; }
    bool safetyMuteEnabled() const { return safetyMuteEnabled_; }
    bool isSafetyMuted() const { return isSafetyMuted_; }
    const std::vector<FXDeviceSettings>& fxChain() const { return fxChain_; }
    float systemVolume() const { return systemVolume_; }
    const std::optional<float>& systemVolumeDB() const { return systemVolumeDB_; }
    bool systemVolumeIsLinked() const { return systemVolumeIsLinked_; }

    // Assignments the views make; each runs the field's observer.
    void setSelectedOutputUID(std::optional<std::string> uid);
    void setSourceSettings(std::vector<SourceSettings> settings);
    void setPairSettings(std::vector<PairSettings> settings);
    void setSpectrumSettings(SpectrumSettings settings);
    void setSafetyMuteEnabled(bool enabled);
    void setFxChain(std::vector<FXDeviceSettings> chain);

    // Owned parts.
    MeterModel& meterModel() { return meterModel_; }
    SpectrumAnalyzer& spectrum() { return spectrum_; }
    SpectrumAnalyzer& rackSpectrum(int slot) { return *rackSpectra_[static_cast<std::size_t>(slot)]; }
    RouterEngine& engine() { return *engine_; }
    const std::array<std::string, 2>& pairNames() const { return pairNames_; }
    const std::array<std::string, 2>& pairChannels() const { return pairChannels_; }

    // Mix editing.
    void resetSettings();
    Binding<SourceSettings> sourceBinding(int index);
    Binding<PairSettings> pairBinding(int index);
    Binding<FXDeviceSettings> deviceBinding(int index);
    void addDevice(FXDeviceKind kind);
    void removeDevice(int index);
    void moveDevice(int index, int offset);

    // System output and the system-volume link.
    bool systemAudioIsRouted() const;
    void routeSystemAudioToLoopback();
    void setSystemOutput(const AudioDeviceInfo& device);
    void setSystemVolume(float volume);
    float systemCompensationDB() const;
    Binding<double> systemVolumeTravel();
    std::string systemVolumeReadout() const;
    // Whether the loopback volume is as good as silent: the readout shows "−∞" and the
    // compensation is at its floor, by one threshold.
    bool systemVolumeIsSilent() const;

    // The default mix of a source never seen before.
    static SourceSettings defaultSourceSettings(const MixerSource& source);

    // Inspection for tests.
    int engineRetryCount() const { return engineRetryCount_; }
    bool hasLoaded() const { return hasLoaded_; }
    bool hasSpectrumTimer() const { return spectrumTimer_ != nullptr; }
    bool hasDisplayTimer() const { return displayTimer_ != nullptr; }
    const std::map<std::string, SourceSettings>& storedSourceSettings() const { return storedSourceSettings_; }
    const std::optional<std::string>& previousSystemOutputUID() const { return previousSystemOutputUID_; }
    // What the file records of the output to give back: set while the mixer holds the system's
    // output on the loopback.
    const std::optional<std::string>& heldSystemOutputUID() const { return heldSystemOutputUID_; }
    int slowTickCounter() const { return slowTickCounter_; }
    int deviceListCounter() const { return deviceListCounter_; }

Q_SIGNALS:
    void outputCandidatesChanged();
    void loopbackChanged();
    void systemOutputChanged();
    void systemOutputCandidatesChanged();
    void selectedOutputUIDChanged();
    void readinessChanged();
    void sampleRateChanged();
    void bufferFramesChanged();
    void sourcesChanged();
    void sourceSettingsChanged();
    void pairSettingsChanged();
    void spectrumSettingsChanged();
    void safetyMuteEnabledChanged();
    void isSafetyMutedChanged();
    void fxChainChanged();
    void systemVolumeChanged();
    void systemVolumeDBChanged();
    void systemVolumeIsLinkedChanged();

private:
    void refreshDevices(RefreshCause cause);
    void loadSettings();
    void startEngine();
    void scheduleEngineRetry();
    void engineFormatChanged();
    void startDeviceListObserver();
    void stopDeviceListObserver();
    // The tail of every refresh that got as far as the lists: the choice saved and the
    // engine restarted when it changed.
    void finishRefresh(const std::optional<std::string>& before);
    bool listsTheChoice(const std::vector<AudioDeviceInfo>& devices) const;
    void endHold();
    bool moveCanBeTakenBack() const;
    void deviceListChanged();
    bool engineDevicesArePresent() const;
    void noteServerAnswers();
    bool holdsChoice() const { return env_.scheduler.now() < choiceHeldUntil_; }
    void scheduleSave();
    void saveNow();
    void volumesMoved();
    void forgetClaimedVolumes();
    // The "<uid>#<channel>" keys of what a give-back returned.
    struct GivenBackKeys {
        std::vector<std::string> volumes;
        std::vector<std::string> mutes;
    };
    void giveBackWaitingVolumes(GivenBackKeys* returned = nullptr);
    static std::string givenBackInWords(const GivenBackKeys& returned,
                                        const std::optional<std::string>& output);
    void keepGivenBackVolumes();
    // What the file keeps of borrowed volumes: the engine's record and the unclaimed ones.
    std::map<std::string, float> borrowedVolumes() const;
    std::set<std::string> borrowedMutes() const; // the same of mutes

    void pushSources();
    void pushPairs();
    void rebuildSources(bool preservingCurrent);
    void publishRack();

    // The output to give back at quit: the default of the launch, or the one a run that ended
    // without its shut-down held on the loopback.
    void rememberSystemOutput();
    void rememberSystemOutput(const std::optional<AudioDeviceInfo>& current);
    void noteHeldSystemOutput();
    bool giveBackSystemOutput();

    void startSystemVolumeObserver();
    void stopSystemVolumeObserver();
    void readSystemVolume();

    void startDisplayTimer();
    void tick();
    void drainMetersWithoutPublishing();
    void startSpectrumTimer();
    bool spectrumIsShowing() const;
    void spectrumTick();

    // Published assignments without observers.
    void assignReadiness(Readiness r);
    void assignIsSafetyMuted(bool v);
    void assignSystemOutput(std::optional<AudioDeviceInfo> d);
    void assignSystemVolume(float v);
    void assignSystemVolumeDB(std::optional<float> v);

    // Observers, given the value before the assignment.
    void selectedOutputObserver(const std::optional<std::string>& previous);
    void sourceSettingsObserver();
    void pairSettingsObserver();
    void fxChainObserver(const std::vector<FXDeviceSettings>& previous);
    void safetyMuteObserver(bool previous);
    void spectrumSettingsObserver(const SpectrumSettings& previous);

    // Runs `work` on the main queue later, if the model still exists then.
    void defer(std::function<void(AppModel&)> work);
    std::unique_ptr<TimerHandle> scheduleTimer(double interval, bool repeats, void (AppModel::*method)());

    AppEnvironment env_;
    std::shared_ptr<AppModel*> self_; // held weakly by timers, tasks and listeners

    std::vector<AudioDeviceInfo> outputCandidates_;
    std::optional<AudioDeviceInfo> loopback_;
    std::optional<AudioDeviceInfo> systemOutput_;
    std::vector<AudioDeviceInfo> systemOutputCandidates_;
    std::optional<std::string> selectedOutputUID_;
    Readiness readiness_ = Readiness::noOutputDevice();
    double sampleRate_ = 0.0;
    int bufferFrames_ = 0;
    std::vector<MixerSource> sources_;
    std::vector<SourceSettings> sourceSettings_;
    std::vector<PairSettings> pairSettings_ = PairSettings::defaults();
    MeterModel meterModel_;
    SpectrumAnalyzer spectrum_;
    std::array<std::unique_ptr<SpectrumAnalyzer>, 4> rackSpectra_;
    SpectrumSettings spectrumSettings_{};
    bool safetyMuteEnabled_ = true;
    bool isSafetyMuted_ = false;
    std::vector<FXDeviceSettings> fxChain_{FXDeviceSettings(FXDeviceKind::reverb)};
    float systemVolume_ = 1.0f;
    std::optional<float> systemVolumeDB_;
    bool systemVolumeIsLinked_ = false;
    std::array<std::string, 2> pairNames_{"MAIN OUT", "LINE OUT"};
    std::array<std::string, 2> pairChannels_{"1\u20132", "3\u20134"};
    std::unique_ptr<RouterEngine> engine_;
    SettingsStore store_;
    std::unique_ptr<TimerHandle> displayTimer_;
    std::unique_ptr<TimerHandle> spectrumTimer_;
    std::unique_ptr<TimerHandle> saveTimer_;
    std::unique_ptr<TimerHandle> givenBackTimer_;
    double givenBackWatchedUntil_ = 0.0;
    double lastSpectrumTick_ = 0.0;
    std::unique_ptr<TimerHandle> engineRetryTimer_;
    int engineRetryCount_ = 0;
    double lastTick_ = 0.0;
    int slowTickCounter_ = 0;
    int deviceListCounter_ = 0;
    int volumeCheckCounter_ = 0; // display ticks, seen or not, since waiting levels were checked
    std::optional<std::string> previousSystemOutputUID_;
    std::optional<std::string> recoveredSystemOutputUID_; // the file's record at the load
    std::optional<std::string> heldSystemOutputUID_;      // the record the file is to have
    std::optional<std::string> savedSystemOutputUID_;     // the record the file last got
    bool systemOutputUnread_ = false; // read as absent when it was to be remembered
    std::optional<std::uint32_t> serverAnswersSeen_;
    double choiceHeldUntil_ = -std::numeric_limits<double>::infinity();
    std::optional<std::string> movedFrom_; // the choice a move after a loss replaced
    double movedAt_ = 0.0;
    bool isDiscovering_ = false;
    bool isRestartQueued_ = false; // a refresh changed the choice; any restart serves it
    bool isLaunching_ = false;
    bool isRebuildingSources_ = false;
    bool hasLoaded_ = false;
    bool keepUnreadableFile_ = false; // the file exists but could not be read: never saved over
    PropertyListener volumeObserver_;
    PropertyListener deviceListObserver_;
    std::vector<AudioDeviceInfo> engineDevices_; // the interface and loopback of the last start
    std::optional<AudioObjectID> volumeObserverDevice_;
    std::map<std::string, SourceSettings> storedSourceSettings_;
    std::map<std::string, float> recoveredVolumes_;
    std::map<std::string, float> unreturnedVolumes_; // recovered, not yet claimed by an engine
    std::map<std::string, float> savedVolumes_;      // the borrowed volumes the file last got
    std::set<std::string> unreturnedMutes_;          // as unreturnedVolumes_, of mutes
    std::set<std::string> savedMutes_;
};

} // namespace vessik
