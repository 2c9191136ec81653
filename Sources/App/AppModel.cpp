#include "App/AppModel.hpp"

#include "Audio/Diagnostics.hpp"
#include "Audio/LevelMath.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace vessik {

namespace {

bool sameUID(const std::optional<AudioDeviceInfo>& a, const std::optional<AudioDeviceInfo>& b) {
    if (!a || !b) return !a && !b;
    return a->uid == b->uid;
}

bool hasAnalyzer(const std::vector<FXDeviceSettings>& chain) {
    return std::any_of(chain.begin(), chain.end(),
                       [](const FXDeviceSettings& d) { return d.kind == FXDeviceKind::analyzer; });
}

AudioPropertyAddress defaultOutputAddress() {
    return {kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal,
            kAudioObjectPropertyElementMain};
}

OSStatus setDefaultOutput(AudioObjectID device) {
    return audioObjectService().setPropertyData(kAudioObjectSystemObject, defaultOutputAddress(),
                                                sizeof device, &device);
}

} // namespace

AppModel::AppModel(AppEnvironment environment, SettingsStore store, QObject* parent)
    : QObject(parent), env_(std::move(environment)), self_(std::make_shared<AppModel*>(this)),
      engine_(std::make_unique<RouterEngine>()), store_(std::move(store)) {
    for (auto& a : rackSpectra_) a = std::make_unique<SpectrumAnalyzer>();
    lastTick_ = lastSpectrumTick_ = env_.scheduler.now();
    engine_->onFormatChange = [this] { engineFormatChanged(); };
    // Even at the launch, whose own save comes later: a kill between a claim and that save
    // would leave the interface at unity with nothing on record.
    engine_->onClaim = [this] { saveNow(); };
}

AppModel::~AppModel() {
    // Timers and listeners hold the model weakly; drop them before the parts they reach.
    self_.reset();
    stopSystemVolumeObserver();
    stopDeviceListObserver();
    displayTimer_.reset();
    spectrumTimer_.reset();
    saveTimer_.reset();
    engineRetryTimer_.reset();
    engine_->stop();
}

void AppModel::defer(std::function<void(AppModel&)> work) {
    std::weak_ptr<AppModel*> weak = self_;
    env_.mainQueue.post([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(**self);
    });
}

std::unique_ptr<TimerHandle> AppModel::scheduleTimer(double interval, bool repeats, void (AppModel::*method)()) {
    std::weak_ptr<AppModel*> weak = self_;
    MainQueue& queue = env_.mainQueue;
    // The timer only posts; the work runs as a main-thread task right after it.
    return env_.scheduler.schedule(interval, repeats, [weak, &queue, method] {
        queue.post([weak, method] {
            if (auto self = weak.lock()) ((**self).*method)();
        });
    });
}

// --- Life cycle -------------------------------------------------------------------------

void AppModel::onLaunch() {
    isLaunching_ = true;
    loadSettings();
    refreshDevices(RefreshCause::launch);
    // At login the cards may not be made yet: the saved choice waits for them a while.
    if (outputCandidates_.empty() && selectedOutputUID_)
        choiceHeldUntil_ = env_.scheduler.now() + kChoiceHold;
    rememberSystemOutput();
    startSystemVolumeObserver();
    startEngine();
    giveBackWaitingVolumes();
    startDisplayTimer();
    startSpectrumTimer();
    startDeviceListObserver();
    saveTimer_.reset(); // what the start scheduled, this save writes
    isLaunching_ = false;
    saveNow();
}

void AppModel::loadSettings() {
    SettingsStore::LoadResult loaded = store_.loadResult();
    keepUnreadableFile_ = loaded.unreadable;
    const PersistedSettings settings = std::move(loaded.settings);
    storedSourceSettings_ = settings.sources;
    recoveredVolumes_ = settings.borrowedVolumes;
    unreturnedVolumes_ = recoveredVolumes_;
    unreturnedMutes_ = settings.borrowedMutes;
    if (!recoveredVolumes_.empty())
        Diagnostics::log("recovering " + std::to_string(recoveredVolumes_.size()) + " output volume(s) " +
                         "from an unclean exit");
    if (!unreturnedMutes_.empty())
        Diagnostics::log("recovering " + std::to_string(unreturnedMutes_.size()) +
                         " output mute(s) " + "from an unclean exit");
    recoveredSystemOutputUID_ = settings.previousSystemOutputUID;
    setPairSettings(settings.pairs);
    setSpectrumSettings(settings.spectrum);
    setSafetyMuteEnabled(settings.safetyMute);
    setFxChain(settings.fxChain);
    publishRack();
    isDiscovering_ = true;
    setSelectedOutputUID(settings.selectedOutputUID);
    isDiscovering_ = false;
    hasLoaded_ = true;

    std::string pairs = "[";
    for (std::size_t i = 0; i < settings.pairs.size(); ++i) {
        char gain[32];
        std::snprintf(gain, sizeof gain, "%.1f", static_cast<double>(settings.pairs[i].gainDB));
        if (i) pairs += ", ";
        pairs += "\"" + std::string(gain) + (settings.pairs[i].muted ? "M" : "") + "\"";
    }
    pairs += "]";
    Diagnostics::log("settings loaded from " + store_.url().string() + ": " +
                     std::to_string(settings.sources.size()) + " stored sources, " + "pairs " + pairs);
}

// Only the user's rescan, the launch and the running engine losing its device move the choice
// to another interface. A list with no interface at all says nothing about which one the user
// wants (the session manager is remaking its cards, a hub is replugged), and the automatic
// checks fill a choice that is absent but never replace one: the user's interface may be on
// its way back. Within a hold a rescan keeps it too.
bool AppModel::choiceStands(RefreshCause cause, Listing listing, bool held) {
    if (listing != Listing::onlyOthers) return true;
    switch (cause) {
    case RefreshCause::launch:
        return false;
    case RefreshCause::rescan:
    case RefreshCause::engineLost:
        return held;
    case RefreshCause::deviceCheck:
    case RefreshCause::retry:
        return true;
    }
    return true;
}

void AppModel::refreshDevices(RefreshCause cause) {
    isDiscovering_ = true;
    const std::optional<std::string> before = selectedOutputUID_;

    // Checked on both sides of the reads: lists read while the server was still listing are
    // partial even when it reads alive by the end.
    const bool awayBefore = AudioDevices::serverIsAway();
    outputCandidates_ = AudioDevices::multiOutputCandidates();
    Q_EMIT outputCandidatesChanged();
    loopback_ = AudioDevices::loopbackDevice();
    Q_EMIT loopbackChanged();
    assignSystemOutput(AudioDevices::systemDefaultOutput());
    systemOutputCandidates_ = AudioDevices::outputDestinations();
    Q_EMIT systemOutputCandidatesChanged();

    // With the audio server away no device is listed, and nothing is known about the user's
    // interface: the selection and its strips wait for the refresh after it answers again.
    // Only a move just made is undone: the server went with every interface.
    if (awayBefore || AudioDevices::serverIsAway()) {
        if (moveCanBeTakenBack()) setSelectedOutputUID(std::exchange(movedFrom_, std::nullopt));
        finishRefresh(before);
        return;
    }
    noteServerAnswers();

    const Listing listing = outputCandidates_.empty()       ? Listing::nothing
                            : listsTheChoice(outputCandidates_) ? Listing::theChosenOne
                                                                : Listing::onlyOthers;
    if (listing == Listing::theChosenOne) endHold();
    // A move made while an earlier one can still be taken back goes on the same chain: its
    // take-back restores the choice from before the first.
    const std::optional<std::string> chainStart = moveCanBeTakenBack() ? movedFrom_ : std::nullopt;
    movedFrom_.reset();
    if (listing == Listing::nothing && chainStart) setSelectedOutputUID(chainStart);
    if (!selectedOutputUID_ || !choiceStands(cause, listing, holdsChoice())) {
        std::optional<std::string> choice;
        for (const auto& d : outputCandidates_)
            if (localizedCaseInsensitiveContains(d.name, "zq")) {
                choice = d.uid;
                break;
            }
        if (!choice && !outputCandidates_.empty()) choice = outputCandidates_.front().uid;
        if (cause == RefreshCause::engineLost && selectedOutputUID_ && choice) {
            movedFrom_ = chainStart ? chainStart : selectedOutputUID_;
            movedAt_ = env_.scheduler.now();
        }
        setSelectedOutputUID(choice);
    } else if (listing != Listing::nothing) {
        // The choice stands (the same loss heard again, a check): a move can still be taken back.
        movedFrom_ = chainStart;
    }

    rebuildSources(true);
    finishRefresh(before);
}

void AppModel::finishRefresh(const std::optional<std::string>& before) {
    if (selectedOutputUID_ != before) {
        // The file names the interface the mixer now uses, at once: no edit is on its way to
        // save it, and a crash before it would leave the one given up in the file.
        if (!isLaunching_) saveNow();
        if (readiness_ == Readiness::ready() && !isRestartQueued_) {
            isRestartQueued_ = true;
            defer([](AppModel& m) {
                if (m.isRestartQueued_) m.restartEngine();
            });
        }
    }
    isDiscovering_ = false;
}

std::optional<AudioDeviceInfo> AppModel::selectedOutput() const {
    if (!selectedOutputUID_) return std::nullopt;
    for (const auto& d : outputCandidates_)
        if (d.uid == *selectedOutputUID_) return d;
    return std::nullopt;
}

void AppModel::restartEngine() {
    // One restart serves the queued one too: a second would only break the sound again.
    isRestartQueued_ = false;
    engine_->stop();
    assignIsSafetyMuted(false);
    startEngine();
}

void AppModel::startEngine() {
    const std::optional<AudioDeviceInfo> output = selectedOutput();
    if (!output) {
        assignReadiness(Readiness::noOutputDevice());
        volumesMoved();
        return;
    }
    if (!loopback_) {
        assignReadiness(Readiness::noLoopbackDevice());
        volumesMoved();
        return;
    }
    // Only the recovered levels no engine has claimed yet: once one has given a level back,
    // the channel's level is the device's, the user's own from then on.
    engine_->start(*output, *loopback_, sources_, unreturnedVolumes_, safetyMuteEnabled_,
                   kRequestedSampleRate, unreturnedMutes_);
    const RouterEngine::State& state = engine_->state;
    switch (state.kind) {
    case RouterEngine::State::Kind::running:
        sampleRate_ = state.sampleRate;
        Q_EMIT sampleRateChanged();
        bufferFrames_ = state.bufferFrames;
        Q_EMIT bufferFramesChanged();
        assignReadiness(Readiness::ready());
        assignIsSafetyMuted(engine_->shared.safetyMuted.value());
        if (engineRetryTimer_) engineRetryTimer_->invalidate();
        engineRetryTimer_.reset();
        engineRetryCount_ = 0;
        forgetClaimedVolumes();
        engineDevices_ = {*output, *loopback_};
        pushSources();
        pushPairs();
        break;
    case RouterEngine::State::Kind::failed:
        assignReadiness(Readiness::engineFailed(state.message));
        scheduleEngineRetry();
        break;
    case RouterEngine::State::Kind::stopped:
        assignReadiness(Readiness::engineFailed("The engine did not start."));
        scheduleEngineRetry();
        break;
    }
    volumesMoved();
}

// A start claims volumes (and its stop gives some back) with no edit to save them: a crash
// before the file has them would leave the interface at unity for good, so they are written
// at once, not after the edits' delay. A level that waited for its device and went back on
// the way is looked after from now on, as one given back at the device's listing.
void AppModel::volumesMoved() {
    if (engine_->takeNewGivenBackVolumes()) {
        givenBackWatchedUntil_ = env_.scheduler.now() + kGivenBackWatch;
        if (!givenBackTimer_) givenBackTimer_ = scheduleTimer(kGivenBackCheck, true, &AppModel::keepGivenBackVolumes);
    }
    if (isLaunching_) return; // the launch's own save follows at once
    if (borrowedVolumes() != savedVolumes_ || borrowedMutes() != savedMutes_) saveNow();
}

// What the engine claimed it now records itself and gives back when it stops.
void AppModel::forgetClaimedVolumes() {
    for (const auto& [channel, volume] : engine_->borrowedVolumeRecord())
        unreturnedVolumes_.erase(channel);
    for (const std::string& channel : engine_->borrowedMuteRecord())
        unreturnedMutes_.erase(channel);
}

// Levels on record for an interface the engine does not hold go back to it as soon as it is
// listed: no claim of it may come, and it would sit at unity while the mixer plays elsewhere.
// Controls that came late to the interface the engine runs on are claimed first, with the
// level on record as the one to restore; a give-back never touches that interface.
void AppModel::giveBackWaitingVolumes(GivenBackKeys* returned) {
    const bool claimed = engine_->claimLateOutputVolumes(unreturnedVolumes_, unreturnedMutes_);
    if (claimed) forgetClaimedVolumes();
    const bool volumes = engine_->giveBackWaitingVolumes(unreturnedVolumes_,
                                                         returned ? &returned->volumes : nullptr);
    const bool mutes =
        engine_->giveBackWaitingMutes(unreturnedMutes_, returned ? &returned->mutes : nullptr);
    if (volumes || mutes || claimed) volumesMoved();
}

void AppModel::keepGivenBackVolumes() {
    if (env_.scheduler.now() < givenBackWatchedUntil_ && engine_->keepGivenBackVolumes()) return;
    engine_->forgetGivenBackVolumes();
    givenBackTimer_.reset();
}

std::map<std::string, float> AppModel::borrowedVolumes() const {
    std::map<std::string, float> record = engine_->borrowedVolumeRecord();
    // Volumes left by an unclean exit stay on record until an engine has given them back,
    // however many launches it takes for their device to come back.
    record.insert(unreturnedVolumes_.begin(), unreturnedVolumes_.end());
    return record;
}

std::set<std::string> AppModel::borrowedMutes() const {
    std::set<std::string> record = engine_->borrowedMuteRecord();
    record.insert(unreturnedMutes_.begin(), unreturnedMutes_.end());
    return record;
}

// A device the running engine uses that goes away (unplugged, or the audio server with all
// of them) leaves the engine playing nothing: stop showing it as running at once, so the
// card that fits appears; its rescan starts the engine again once the device is back.
void AppModel::startDeviceListObserver() {
    stopDeviceListObserver();
    std::weak_ptr<AppModel*> weak = self_;
    MainQueue& queue = env_.mainQueue;
    auto listener = std::make_shared<const PropertyListenerBlock>([weak, &queue](std::uint32_t, const AudioPropertyAddress*) {
        queue.post([weak] {
            if (auto self = weak.lock()) (**self).deviceListChanged();
        });
    });
    if (audioObjectService().addPropertyListener(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices}, listener) ==
        kAudioStatusOK)
        deviceListObserver_ = std::move(listener);
}

void AppModel::stopDeviceListObserver() {
    if (deviceListObserver_)
        audioObjectService().removePropertyListener(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices},
                                                    deviceListObserver_);
    deviceListObserver_.reset();
}

bool AppModel::engineDevicesArePresent() const {
    for (const AudioDeviceInfo& used : engineDevices_) {
        const std::optional<AudioDeviceInfo> now = AudioDevices::device(used.uid);
        if (!now || now->id != used.id || now->inputChannels != used.inputChannels ||
            now->outputChannels != used.outputChannels)
            return false;
    }
    return engine_->isDeviceAlive();
}

// A server that answers again makes its devices over the next seconds: from the answer on,
// the chosen interface is held while it is not listed yet.
void AppModel::noteServerAnswers() {
    const std::optional<std::uint32_t> answers = AudioDevices::serverAnswers();
    if (answers && serverAnswersSeen_ && *answers != *serverAnswersSeen_)
        choiceHeldUntil_ = env_.scheduler.now() + kChoiceHold;
    if (answers) serverAnswersSeen_ = answers;
}

bool AppModel::listsTheChoice(const std::vector<AudioDeviceInfo>& devices) const {
    return selectedOutputUID_ && std::any_of(devices.begin(), devices.end(), [&](const AudioDeviceInfo& d) {
               return d.uid == *selectedOutputUID_;
           });
}

// The chosen one is listed: nothing is left to wait for.
void AppModel::endHold() { choiceHeldUntil_ = -std::numeric_limits<double>::infinity(); }

bool AppModel::moveCanBeTakenBack() const {
    return movedFrom_ && env_.scheduler.now() < movedAt_ + kMoveTakeBack;
}

void AppModel::deviceListChanged() {
    noteServerAnswers();
    // Listed for a moment only, the chosen one still ends the hold: it came back, and its
    // going after is the user's interface alone going.
    if (holdsChoice() && listsTheChoice(AudioDevices::multiOutputCandidates())) endHold();
    giveBackWaitingVolumes();
    // The start on the interface just moved to failed, for it was going too (a hub, the
    // session manager remaking its cards), and now no interface is left: the move is taken
    // back at once, not at the retry, which may come after the window has passed.
    if (!(readiness_ == Readiness::ready()) && moveCanBeTakenBack() && AudioDevices::multiOutputCandidates().empty()) {
        refreshDevices(RefreshCause::retry);
        restartEngine();
        return;
    }
    if (!(readiness_ == Readiness::ready()) || !engine_->state.isRunning() || engineDevicesArePresent()) return;
    std::string gone;
    for (const AudioDeviceInfo& used : engineDevices_)
        if (!AudioDevices::device(used.uid)) gone += (gone.empty() ? "" : ", ") + used.name;
    // Heard again before the restart it queued, it is the same loss.
    if (!isRestartQueued_)
        Diagnostics::log("engine stopped: " + (gone.empty() ? std::string("its devices changed") : gone + " went away"));
    const std::optional<std::string> before = selectedOutputUID_;
    refreshDevices(RefreshCause::engineLost);
    // A refresh that changed the selection has queued the restart itself.
    if (selectedOutputUID_ == before) restartEngine();
}

// The footer shows what the running device does now, not only what it did at start.
void AppModel::engineFormatChanged() {
    const RouterEngine::State& state = engine_->state;
    if (!(readiness_ == Readiness::ready())) return;
    // The engine could not run on at the device's new rate: as a start that failed.
    if (state.kind == RouterEngine::State::Kind::failed) {
        assignReadiness(Readiness::engineFailed(state.message));
        scheduleEngineRetry();
        // Its stop gave the volumes back: the file must not go on claiming them.
        volumesMoved();
        return;
    }
    if (!state.isRunning()) return;
    if (state.sampleRate != sampleRate_) {
        sampleRate_ = state.sampleRate;
        Q_EMIT sampleRateChanged();
    }
    if (state.bufferFrames != bufferFrames_) {
        bufferFrames_ = state.bufferFrames;
        Q_EMIT bufferFramesChanged();
    }
}

void AppModel::scheduleEngineRetry() {
    engineRetryTimer_.reset();
    if (engineRetryCount_ >= kMaxRetries) return;
    engineRetryCount_ += 1;
    std::weak_ptr<AppModel*> weak = self_;
    MainQueue& queue = env_.mainQueue;
    engineRetryTimer_ = env_.scheduler.schedule(kRetryDelay, false, [weak, &queue] {
        queue.post([weak] {
            auto self = weak.lock();
            if (!self) return;
            AppModel& m = **self;
            if (m.readiness_ == Readiness::ready()) return;
            m.refreshDevices(RefreshCause::retry);
            m.restartEngine();
        });
    });
}

void AppModel::scheduleSave() {
    if (!hasLoaded_) return;
    saveTimer_ = scheduleTimer(kSaveDelay, false, &AppModel::saveNow);
}

void AppModel::saveNow() {
    if (!hasLoaded_) return;
    // The store has said why once; the file the user may still recover stays untouched.
    if (keepUnreadableFile_) return;
    for (std::size_t i = 0; i < sources_.size() && i < sourceSettings_.size(); ++i)
        storedSourceSettings_[sources_[i].id] = sourceSettings_[i];
    PersistedSettings settings;
    settings.version = 1;
    settings.selectedOutputUID = selectedOutputUID_;
    settings.pairs = pairSettings_;
    settings.sources = storedSourceSettings_;
    settings.fxChain = fxChain_;
    settings.spectrum = spectrumSettings_;
    settings.safetyMute = safetyMuteEnabled_;
    settings.borrowedVolumes = borrowedVolumes();
    settings.borrowedMutes = borrowedMutes();
    settings.previousSystemOutputUID = heldSystemOutputUID_;
    settings.fx.reset();
    // A write that failed leaves the file as it was: the next start tries again.
    if (store_.save(settings)) {
        savedVolumes_ = settings.borrowedVolumes;
        savedMutes_ = settings.borrowedMutes;
        savedSystemOutputUID_ = settings.previousSystemOutputUID;
    }
}

void AppModel::onTerminate() {
    // Work already queued (a retry, a deferred restart, a tick) holds the model weakly; cut
    // it off first, so nothing claims the interface again once it has been given back.
    self_.reset();
    stopSystemVolumeObserver();
    stopDeviceListObserver();
    saveTimer_.reset();
    givenBackTimer_.reset();
    engineRetryTimer_.reset();
    spectrumTimer_.reset();
    engine_->stop();
    // The output before the save: once it is back, the file has nothing of it left to give.
    giveBackSystemOutput();
    saveNow();
    displayTimer_.reset();
}

std::optional<std::string> AppModel::giveBackAfterUncleanEnd() {
    isLaunching_ = true; // one save at the end
    loadSettings();
    if (recoveredVolumes_.empty() && unreturnedMutes_.empty() && !recoveredSystemOutputUID_) {
        isLaunching_ = false;
        return std::nullopt;
    }
    loopback_ = AudioDevices::loopbackDevice();
    assignSystemOutput(AudioDevices::systemDefaultOutput());
    rememberSystemOutput();
    GivenBackKeys returned;
    giveBackWaitingVolumes(&returned);
    isLaunching_ = false;
    // Only the output that run held: the desktop's own choice since then stays.
    std::optional<std::string> output;
    if (heldSystemOutputUID_ && giveBackSystemOutput()) output = previousSystemOutputUID_;
    saveNow();
    return givenBackInWords(returned, output);
}

// "the level of Studio (channels 1, 2), the mute of Studio (channels 1, 2), the system
// output (Desk speakers)".
std::string AppModel::givenBackInWords(const GivenBackKeys& returned,
                                       const std::optional<std::string>& output) {
    auto nameOf = [](const std::string& uid) {
        const std::optional<AudioDeviceInfo> device = AudioDevices::device(uid);
        return device && !device->name.empty() ? device->name : uid;
    };
    std::vector<std::string> parts;
    auto describe = [&](const char* what, const std::vector<std::string>& keys) {
        std::map<std::string, std::string> channels; // by device
        for (const std::string& key : keys) {
            const auto parsed = parseChannelKey(key);
            if (!parsed) continue;
            std::string& list = channels[parsed->first];
            list += (list.empty() ? "" : ", ") + std::to_string(parsed->second);
        }
        for (const auto& [uid, list] : channels)
            parts.push_back(std::string(what) + " of " + nameOf(uid) + " (channel" +
                            (list.find(',') == std::string::npos ? " " : "s ") + list + ")");
    };
    describe("the level", returned.volumes);
    describe("the mute", returned.mutes);
    if (output) parts.push_back("the system output (" + nameOf(*output) + ")");
    std::string words;
    for (const std::string& part : parts)
        words += (words.empty() ? "" : ", ") + part;
    return words;
}

void AppModel::openOutputsNow() {
    engine_->shared.safetyMuted.setValue(false);
    assignIsSafetyMuted(false);
}

// --- Published assignments and observers --------------------------------------------------

void AppModel::assignReadiness(Readiness r) {
    readiness_ = std::move(r);
    Q_EMIT readinessChanged();
}

void AppModel::assignIsSafetyMuted(bool v) {
    isSafetyMuted_ = v;
    Q_EMIT isSafetyMutedChanged();
}

void AppModel::assignSystemOutput(std::optional<AudioDeviceInfo> d) {
    systemOutput_ = std::move(d);
    Q_EMIT systemOutputChanged();
    // The first output read after it was unread is the one the launch would have remembered.
    if (systemOutputUnread_ && systemOutput_) {
        rememberSystemOutput(systemOutput_);
        return;
    }
    noteHeldSystemOutput();
}

void AppModel::assignSystemVolume(float v) {
    systemVolume_ = v;
    Q_EMIT systemVolumeChanged();
}

void AppModel::assignSystemVolumeDB(std::optional<float> v) {
    systemVolumeDB_ = v;
    Q_EMIT systemVolumeDBChanged();
}

void AppModel::setSelectedOutputUID(std::optional<std::string> uid) {
    if (!isDiscovering_) movedFrom_.reset(); // a pick stands
    const std::optional<std::string> previous = selectedOutputUID_;
    selectedOutputUID_ = std::move(uid);
    Q_EMIT selectedOutputUIDChanged();
    selectedOutputObserver(previous);
}

void AppModel::selectedOutputObserver(const std::optional<std::string>& previous) {
    if (isDiscovering_) return;
    if (previous == selectedOutputUID_) return;
    engineRetryCount_ = 0;
    scheduleSave();
    rebuildSources(true);
    restartEngine();
}

void AppModel::setSourceSettings(std::vector<SourceSettings> settings) {
    sourceSettings_ = std::move(settings);
    Q_EMIT sourceSettingsChanged();
    sourceSettingsObserver();
}

void AppModel::sourceSettingsObserver() {
    if (isRebuildingSources_) return;
    pushSources();
    scheduleSave();
}

void AppModel::setPairSettings(std::vector<PairSettings> settings) {
    pairSettings_ = std::move(settings);
    Q_EMIT pairSettingsChanged();
    pairSettingsObserver();
}

void AppModel::pairSettingsObserver() {
    pushPairs();
    scheduleSave();
}

void AppModel::setFxChain(std::vector<FXDeviceSettings> chain) {
    const std::vector<FXDeviceSettings> previous = std::move(fxChain_);
    fxChain_ = std::move(chain);
    Q_EMIT fxChainChanged();
    fxChainObserver(previous);
}

void AppModel::fxChainObserver(const std::vector<FXDeviceSettings>& previous) {
    if (previous == fxChain_) return;
    publishRack();
    if (hasAnalyzer(previous) != hasAnalyzer(fxChain_)) startSpectrumTimer();
    scheduleSave();
}

void AppModel::publishRack() { engine_->fx.publish(fxChain_); }

void AppModel::setSafetyMuteEnabled(bool enabled) {
    const bool previous = safetyMuteEnabled_;
    safetyMuteEnabled_ = enabled;
    Q_EMIT safetyMuteEnabledChanged();
    safetyMuteObserver(previous);
}

void AppModel::safetyMuteObserver(bool previous) {
    if (previous == safetyMuteEnabled_) return;
    if (!safetyMuteEnabled_) {
        engine_->shared.safetyMuted.setValue(false);
        assignIsSafetyMuted(false);
    }
    scheduleSave();
}

void AppModel::setSpectrumSettings(SpectrumSettings settings) {
    const SpectrumSettings previous = spectrumSettings_;
    spectrumSettings_ = std::move(settings);
    Q_EMIT spectrumSettingsChanged();
    spectrumSettingsObserver(previous);
}

void AppModel::spectrumSettingsObserver(const SpectrumSettings& previous) {
    if (previous == spectrumSettings_) return;
    if (previous.refreshHz != spectrumSettings_.refreshHz || previous.isVisible != spectrumSettings_.isVisible)
        startSpectrumTimer();
    scheduleSave();
}

// --- Mix pushes, rebuild, reset, bindings and the rack -------------------------------------

void AppModel::pushSources() {
    const std::size_t n = std::min({sources_.size(), sourceSettings_.size(), std::size_t{8}});
    for (std::size_t i = 0; i < n; ++i) {
        // The engine gets what a reload of the file would give, whatever a view wrote.
        const SourceSettings& raw = sourceSettings_[i];
        const SourceSettings s = raw.normalized();
        const MixerSource& source = sources_[i];
        SourceState& c = engine_->shared.sources[i];
        const float level = source.id == "system" && systemVolumeIsLinked_ ? systemCompensationDB() : s.gainDB;
        c.gain.setValue(LevelMath::gain(level));
        c.muted.setValue(s.muted);
        if (source.channelCount == 2) {
            c.panLeft.setValue(1.0f);
            c.panRight.setValue(1.0f);
        } else {
            const float pi = 3.1415925f;
            const float angle = s.pan <= -1.0f ? 0.0f : (std::min(s.pan, 1.0f) + 1.0f) * 0.25f * pi;
            c.panLeft.setValue(std::cos(angle));
            c.panRight.setValue(std::sin(angle));
        }
        if (!raw.sends.empty()) c.sends[0].setValue(raw.sends[0]);
        if (raw.sends.size() >= 2) c.sends[1].setValue(raw.sends[1]);
        engine_->fx.sourceSend[i].setValue(s.fxSend);
    }
}

void AppModel::pushPairs() {
    for (std::size_t i = 0; i < 2 && i < pairSettings_.size(); ++i) {
        const PairSettings p = pairSettings_[i].normalized();
        engine_->shared.pairGain[i].setValue(LevelMath::gain(p.gainDB));
        engine_->shared.pairMuted[i].setValue(p.muted);
        engine_->fx.pairSend[i].setValue(p.fxSend);
        engine_->fx.pairReturn[i].setValue(p.fxReturn);
        engine_->fx.pairDry[i].setValue(p.fxDry);
        engine_->shared.pairToSpectrum[i].setValue(p.toSpectrum);
    }
}

SourceSettings AppModel::defaultSourceSettings(const MixerSource& source) {
    SourceSettings s;
    s.pan = 0.0f;
    s.sends = {true, true};
    s.fxSend = 0.0f;
    if (source.id == "system") {
        s.gainDB = 0.0f;
        s.muted = false;
    } else {
        s.gainDB = -80.0f;
        s.muted = true;
    }
    return s;
}

void AppModel::rebuildSources(bool preservingCurrent) {
    const std::vector<MixerSource> oldSources = sources_;
    const std::vector<SourceSettings> oldSettings = sourceSettings_;
    std::vector<MixerSource> fresh = MixerSourceDiscovery::sources(loopback_, selectedOutput());
    std::vector<SourceSettings> chosen;
    chosen.reserve(fresh.size());
    for (const MixerSource& source : fresh) {
        std::optional<SourceSettings> pick;
        if (preservingCurrent) {
            for (std::size_t i = 0; i < oldSources.size() && i < oldSettings.size(); ++i)
                if (oldSources[i].id == source.id) {
                    pick = oldSettings[i];
                    break;
                }
            if (!pick) {
                auto it = storedSourceSettings_.find(source.id);
                if (it != storedSourceSettings_.end()) pick = it->second;
            }
        }
        chosen.push_back(pick ? *pick : defaultSourceSettings(source));
    }
    isRebuildingSources_ = true;
    sources_ = std::move(fresh);
    Q_EMIT sourcesChanged();
    setSourceSettings(std::move(chosen));
    meterModel_.resizeSources(static_cast<int>(sources_.size()));
    isRebuildingSources_ = false;
    pushSources();
}

void AppModel::resetSettings() {
    storedSourceSettings_.clear();
    setFxChain({FXDeviceSettings(FXDeviceKind::reverb)});
    setPairSettings(PairSettings::defaults());
    setSpectrumSettings(SpectrumSettings{});
    rebuildSources(false);
    saveNow();
}

Binding<SourceSettings> AppModel::sourceBinding(int index) {
    return {[this, index]() -> SourceSettings {
                if (index < 0 || static_cast<std::size_t>(index) >= sourceSettings_.size()) {
                    SourceSettings fallback;
                    fallback.gainDB = 0.0f;
                    fallback.muted = true;
                    return fallback;
                }
                return sourceSettings_[static_cast<std::size_t>(index)];
            },
            [this, index](const SourceSettings& value) {
                if (index < 0 || static_cast<std::size_t>(index) >= sourceSettings_.size()) return;
                sourceSettings_[static_cast<std::size_t>(index)] = value;
                Q_EMIT sourceSettingsChanged();
                sourceSettingsObserver();
            }};
}

Binding<PairSettings> AppModel::pairBinding(int index) {
    return {[this, index]() -> PairSettings {
                if (index < 0 || static_cast<std::size_t>(index) >= pairSettings_.size()) return PairSettings{};
                return pairSettings_[static_cast<std::size_t>(index)];
            },
            [this, index](const PairSettings& value) {
                if (index < 0 || static_cast<std::size_t>(index) >= pairSettings_.size()) return;
                pairSettings_[static_cast<std::size_t>(index)] = value;
                Q_EMIT pairSettingsChanged();
                pairSettingsObserver();
            }};
}

Binding<FXDeviceSettings> AppModel::deviceBinding(int index) {
    return {[this, index]() -> FXDeviceSettings {
                if (index < 0 || static_cast<std::size_t>(index) >= fxChain_.size()) return FXDeviceSettings{};
                return fxChain_[static_cast<std::size_t>(index)];
            },
            [this, index](const FXDeviceSettings& value) {
                if (index < 0 || static_cast<std::size_t>(index) >= fxChain_.size()) return;
                std::vector<FXDeviceSettings> chain = fxChain_;
                chain[static_cast<std::size_t>(index)] = value;
                setFxChain(std::move(chain));
            }};
}

void AppModel::addDevice(FXDeviceKind kind) {
    if (fxChain_.size() >= 4) return;
    std::vector<FXDeviceSettings> chain = fxChain_;
    chain.emplace_back(kind);
    setFxChain(std::move(chain));
}

void AppModel::removeDevice(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= fxChain_.size()) return;
    std::vector<FXDeviceSettings> chain = fxChain_;
    chain.erase(chain.begin() + index);
    setFxChain(std::move(chain));
}

void AppModel::moveDevice(int index, int offset) {
    const int target = index + offset;
    const int n = static_cast<int>(fxChain_.size());
    if (index < 0 || index >= n || target < 0 || target >= n) return;
    std::vector<FXDeviceSettings> chain = fxChain_;
    std::swap(chain[static_cast<std::size_t>(index)], chain[static_cast<std::size_t>(target)]);
    setFxChain(std::move(chain));
}

// --- System output and the volume link ------------------------------------------------------

bool AppModel::systemAudioIsRouted() const {
    return loopback_ && systemOutput_ && loopback_->uid == systemOutput_->uid;
}

void AppModel::routeSystemAudioToLoopback() {
    if (!loopback_) return;
    if (!previousSystemOutputUID_ || *previousSystemOutputUID_ == loopback_->uid) {
        if (systemOutput_)
            previousSystemOutputUID_ = systemOutput_->uid;
        else
            previousSystemOutputUID_.reset();
    }
    setDefaultOutput(loopback_->id);
    assignSystemOutput(AudioDevices::systemDefaultOutput());
}

void AppModel::setSystemOutput(const AudioDeviceInfo& device) {
    if (setDefaultOutput(device.id) != kAudioStatusOK) return;
    if (!loopback_ || device.uid != loopback_->uid) {
        previousSystemOutputUID_ = device.uid;
    } else if (!previousSystemOutputUID_ || *previousSystemOutputUID_ == loopback_->uid) {
        if (systemOutput_)
            previousSystemOutputUID_ = systemOutput_->uid;
        else
            previousSystemOutputUID_.reset();
    }
    assignSystemOutput(AudioDevices::systemDefaultOutput());
    Diagnostics::log("system output set to " + device.name);
}

void AppModel::rememberSystemOutput() {
    rememberSystemOutput(AudioDevices::systemDefaultOutput());
}

void AppModel::rememberSystemOutput(const std::optional<AudioDeviceInfo>& current) {
    // Read as absent (at login the session manager may not have published one yet): nothing
    // is known of where the desktop is, so the record of a run that ended without giving the
    // output back stays until the output can be read.
    systemOutputUnread_ = !current;
    if (!current) {
        previousSystemOutputUID_.reset();
        if (recoveredSystemOutputUID_ && !heldSystemOutputUID_)
            heldSystemOutputUID_ = recoveredSystemOutputUID_;
        return;
    }
    previousSystemOutputUID_ = current->uid;
    // Still on the loopback a run held it on when it ended without its shut-down: the output
    // that run would have given back goes back at this one's quit.
    const std::optional<std::string>& recovered = recoveredSystemOutputUID_;
    if (recovered && loopback_ && current->uid == loopback_->uid && *recovered != loopback_->uid) {
        previousSystemOutputUID_ = recovered;
        Diagnostics::log("recovering the system output " + *recovered + " from an unclean exit");
    }
    noteHeldSystemOutput();
}

// The file records the output to give back while the system's output is on the loopback and
// another one is remembered, and drops it once the output is elsewhere. An output read as
// absent (the audio server away) says nothing either way.
void AppModel::noteHeldSystemOutput() {
    if (!systemOutput_) return;
    const bool held =
        systemAudioIsRouted() && previousSystemOutputUID_ && *previousSystemOutputUID_ != loopback_->uid;
    heldSystemOutputUID_ = held ? previousSystemOutputUID_ : std::nullopt;
    // At once: a crash before the next edit's save would leave the desktop on the loopback.
    if (!isLaunching_ && heldSystemOutputUID_ != savedSystemOutputUID_) saveNow();
}

// The remembered output goes back unless it is the loopback or no longer present; true when
// it went back.
bool AppModel::giveBackSystemOutput() {
    if (!previousSystemOutputUID_ || (loopback_ && loopback_->uid == *previousSystemOutputUID_)) return false;
    const std::optional<AudioDeviceInfo> device = AudioDevices::device(*previousSystemOutputUID_);
    if (!device || setDefaultOutput(device->id) != kAudioStatusOK) return false;
    heldSystemOutputUID_.reset();
    return true;
}

void AppModel::startSystemVolumeObserver() {
    stopSystemVolumeObserver();
    if (!loopback_) return;
    AudioObjectService& service = audioObjectService();
    const AudioPropertyAddress address = AudioDevices::volumeAddress(0);
    bool settable = false;
    systemVolumeIsLinked_ = service.hasProperty(loopback_->id, address) &&
                            service.isPropertySettable(loopback_->id, address, settable) == kAudioStatusOK &&
                            settable;
    Q_EMIT systemVolumeIsLinkedChanged();
    if (!systemVolumeIsLinked_) return;
    readSystemVolume();
    volumeObserverDevice_ = loopback_->id;
    std::weak_ptr<AppModel*> weak = self_;
    MainQueue& queue = env_.mainQueue;
    volumeObserver_ = AudioDevices::observeOutputVolume(
        loopback_->id, 0, [weak, &queue](std::uint32_t, const AudioPropertyAddress*) {
            queue.post([weak] {
                if (auto self = weak.lock()) (**self).readSystemVolume();
            });
        });
}

void AppModel::stopSystemVolumeObserver() {
    if (volumeObserverDevice_ && volumeObserver_)
        audioObjectService().removePropertyListener(*volumeObserverDevice_, AudioDevices::volumeAddress(0),
                                                    volumeObserver_);
    volumeObserver_.reset();
    volumeObserverDevice_.reset();
}

void AppModel::readSystemVolume() {
    if (!loopback_) return;
    if (auto v = AudioDevices::outputVolume(loopback_->id, 0)) assignSystemVolume(*v);
    assignSystemVolumeDB(AudioDevices::outputVolumeDecibels(loopback_->id, 0));
    pushSources();
}

void AppModel::setSystemVolume(float volume) {
    if (!loopback_) return;
    assignSystemVolume(volume);
    AudioDevices::setOutputVolume(loopback_->id, 0, volume);
    assignSystemVolumeDB(AudioDevices::outputVolumeDecibels(loopback_->id, 0));
    pushSources();
}

bool AppModel::systemVolumeIsSilent() const {
    const float v = systemVolume_;
    return !(v > 1e-4f) || !(60.0f * std::log10(v) > -80.0f);
}

float AppModel::systemCompensationDB() const {
    if (systemVolumeIsSilent()) return -80.0f;
    const float v = systemVolume_;
    const float want = 60.0f * std::log10(v);
    const float have = systemVolumeDB_ ? *systemVolumeDB_ : (v - 1.0f) * 64.0f;
    const float result = std::clamp(want - have, -24.0f, 24.0f);
    return std::isfinite(result) ? result : -80.0f;
}

Binding<double> AppModel::systemVolumeTravel() {
    return {[this] { return static_cast<double>(systemVolume_); },
            [this](const double& value) {
                if (std::isnan(value)) return; // never hand the device a non-number
                setSystemVolume(static_cast<float>(std::clamp(value, 0.0, 1.0)));
            }};
}

std::string AppModel::systemVolumeReadout() const {
    if (systemVolumeIsSilent()) return "\u2212\u221E";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(60.0f * std::log10(systemVolume_)));
    return buf;
}

// --- Display and spectrum timers -------------------------------------------------------------

void AppModel::startDisplayTimer() { displayTimer_ = scheduleTimer(kDisplayInterval, true, &AppModel::tick); }

void AppModel::tick() {
    const bool muted = engine_->shared.safetyMuted.value();
    if (muted != isSafetyMuted_) assignIsSafetyMuted(muted);
    // A device can be listed before its volume controls have come, and they come whether the
    // window is seen or not: the level waiting for them, or their claim on the running
    // interface, must not wait for the window.
    if (++volumeCheckCounter_ == kVolumeCheckTicks) {
        volumeCheckCounter_ = 0;
        giveBackWaitingVolumes();
    }
    if (!env_.isApplicationVisible()) {
        drainMetersWithoutPublishing();
        return;
    }
    const double now = env_.scheduler.now();
    const double dt = now - lastTick_;
    lastTick_ = now;
    meterModel_.update(engine_->shared, engine_->fx, static_cast<int>(sources_.size()), std::min(dt, 0.1));

    if (++slowTickCounter_ < 15) return;
    slowTickCounter_ = 0;
    const std::optional<AudioDeviceInfo> current = AudioDevices::systemDefaultOutput();
    if (!sameUID(current, systemOutput_)) assignSystemOutput(current);
    if (!loopback_ || outputCandidates_.empty()) refreshDevices(RefreshCause::deviceCheck);
    if (++deviceListCounter_ < 4) return;
    deviceListCounter_ = 0;
    std::vector<AudioDeviceInfo> destinations = AudioDevices::outputDestinations();
    if (destinations != systemOutputCandidates_) {
        systemOutputCandidates_ = std::move(destinations);
        Q_EMIT systemOutputCandidatesChanged();
    }
}

void AppModel::drainMetersWithoutPublishing() {
    for (auto& c : engine_->shared.channelPeak) c.setValue(0.0f);
    for (std::size_t i = 0; i < sources_.size() && i < engine_->shared.sources.size(); ++i) {
        engine_->shared.sources[i].peak[0].setValue(0.0f);
        engine_->shared.sources[i].peak[1].setValue(0.0f);
    }
    engine_->fx.outputPeak[0].setValue(0.0f);
    engine_->fx.outputPeak[1].setValue(0.0f);
    lastTick_ = env_.scheduler.now();
}

bool AppModel::spectrumIsShowing() const { return spectrumSettings_.isVisible || hasAnalyzer(fxChain_); }

void AppModel::startSpectrumTimer() {
    spectrumTimer_.reset();
    if (spectrumIsShowing()) {
        lastSpectrumTick_ = env_.scheduler.now();
        spectrumTimer_ = scheduleTimer(1.0 / spectrumSettings_.refreshHz, true, &AppModel::spectrumTick);
    } else {
        spectrum_.clear();
        for (auto& a : rackSpectra_) a->clear();
    }
}

void AppModel::spectrumTick() {
    if (!spectrumIsShowing()) return;
    if (!env_.isApplicationVisible()) return;
    if (readiness_ == Readiness::ready() && sampleRate_ > 0.0) {
        const double now = env_.scheduler.now();
        const double dt = now - lastSpectrumTick_;
        lastSpectrumTick_ = now;
        const double delta = std::min(dt, 0.25);
        if (spectrumSettings_.isVisible)
            spectrum_.update(engine_->shared.spectrum, spectrumSettings_, sampleRate_, delta);
        for (std::size_t i = 0; i < engine_->fxRack.taps.size() && i < fxChain_.size(); ++i)
            if (fxChain_[i].kind == FXDeviceKind::analyzer)
                rackSpectra_[i]->update(engine_->fxRack.taps[i], spectrumSettings_, sampleRate_, delta);
    } else {
        spectrum_.clear();
        for (auto& a : rackSpectra_) a->clear();
    }
}

} // namespace vessik
