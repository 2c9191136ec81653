#pragma once

#include "App/SpectrumSettings.hpp"
#include "Audio/AppIdentifier.hpp"
#include "Audio/FXDeviceSettings.hpp"
#include "Audio/JSONCoding.hpp"
#include "Audio/Reverb.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vessik {

// The stored mix of one input source; also the model's live state for its strip.
struct SourceSettings {
    float gainDB = 0.0f;
    float pan = 0.0f; // -1 full left .. +1 full right; mono sources only
    bool muted = false;
    std::vector<bool> sends{true, true}; // feeds pair 0 ("MAIN OUT"), pair 1 ("LINE OUT")
    float fxSend = 0.0f;

    // Every value in range; `sends` always holds exactly two flags.
    SourceSettings normalized() const;

    bool operator==(const SourceSettings&) const = default;
};

// The stored mix of one output pair. A new pair is what a pair read without keys gives.
struct PairSettings {
    float gainDB = 0.0f;
    bool muted = false;
    float fxSend = 0.0f;
    float fxReturn = 1.0f;
    bool toSpectrum = true;
    float fxDry = 1.0f;

    // The two normal pairs: only the first feeds the analyser.
    static std::vector<PairSettings> defaults();

    // Every level in range; a non-finite one takes its default first.
    PairSettings normalized() const;

    bool operator==(const PairSettings&) const = default;
};

// The whole settings file. A new record is the defaults record that a missing or unreadable
// file gives (its rack device carries a fresh id).
struct PersistedSettings {
    std::int64_t version = 1; // written as 1, never checked
    std::optional<std::string> selectedOutputUID;
    std::vector<PairSettings> pairs = PairSettings::defaults();
    // Keyed by source id: "system", or the interface UID, "#" and the 0-based input channel.
    std::map<std::string, SourceSettings> sources;
    std::vector<FXDeviceSettings> fxChain{FXDeviceSettings(FXDeviceKind::reverb)};
    SpectrumSettings spectrum{};
    bool safetyMute = true;
    // Keyed by device UID, "#" and the 1-based output channel: the volume to give back.
    std::map<std::string, float> borrowedVolumes;
    // Keyed as borrowedVolumes: the channels a claim unmuted, to be muted again.
    std::set<std::string> borrowedMutes;
    // While the mixer holds the system's output on the loopback: the UID of the output to give
    // back, so that an end without the shut-down does not leave the desktop on the loopback.
    std::optional<std::string> previousSystemOutputUID;
    // The single reverb of old files: read only when "fxChain" is missing, never written.
    std::optional<FXParameters> fx;

    // Exactly two pairs, at most four rack devices, every number in range, every borrowed
    // volume finite and within 0..1.
    PersistedSettings normalized() const;

    bool operator==(const PersistedSettings&) const = default;
};

// Reads and writes "settings.json". Main thread only; neither call ever fails to the caller.
class SettingsStore {
public:
    static constexpr std::string_view kFileName = "settings.json";
    // A run on the built-in virtual devices keeps its own file beside the real devices' one,
    // so it never replaces the user's interface or mix.
    static constexpr std::string_view kBuiltInDevicesFileName = "settings-virtual.json";

    // The file in `folderName` under the user's configuration folder, created when missing.
    explicit SettingsStore(std::string_view folderName = kApplicationIdentifier);
    // The file `fileName` in an explicit folder, created when missing.
    static SettingsStore inFolder(const std::filesystem::path& folder,
                                  std::string_view fileName = kFileName);

    const std::filesystem::path& url() const noexcept { return url_; }

    struct LoadResult {
        PersistedSettings settings;
        // The file is there but could not be read (permissions, a folder, FIFO or device in
        // its place, more than 64 MB, an I/O error): writing over it would lose what it holds.
        bool unreadable = false;
    };

    // Far above any real settings file; anything larger, or growing larger while it is read,
    // is not one. Tests lower it so that a file can outgrow it cheaply.
    static constexpr std::size_t kMaximumFileBytes = 64 * 1024 * 1024;
    void setMaximumFileBytes(std::size_t bytes) { maximumFileBytes_ = bytes; }

    // The normalised contents of the file, or the defaults record when it cannot be read or
    // decoded. An undecodable file is copied aside first, so the next save cannot lose it;
    // a file that exists but cannot be read is logged with its place.
    LoadResult loadResult() const;
    PersistedSettings load() const { return loadResult().settings; }
    // Writes the whole file atomically; true when it was written. A failure is logged.
    bool save(const PersistedSettings& settings) const;

    // $XDG_CONFIG_HOME (when absolute), else $HOME/.config, else .config in the home folder
    // of the user database; then `folderName`. Empty when the user has no home folder at all
    // (a shared temporary folder would let other users plant or read the mix).
    static std::filesystem::path configurationFolder(std::string_view folderName);

private:
    struct InFolder {};
    SettingsStore(const std::filesystem::path& folder, std::string_view fileName, InFolder);

    void keepUnreadableCopy(const std::string& bytes) const;

    std::filesystem::path url_;
    std::size_t maximumFileBytes_ = kMaximumFileBytes;
};

// How a folder of this user that other users may write to is met.
enum class FolderUse {
    shared, // a place the application only uses, such as $XDG_RUNTIME_DIR: refused
    own,    // a folder the application keeps for itself: their write access is taken away
};

// Makes `folder` when it is missing (mode 0700, its missing parents too), then checks that it
// is a folder of this user that no other user may write to, so nobody else can plant, swap or
// lock what the application keeps there. Empty when it is fit to use; else one sentence that
// names it and says what is wrong. `followLink` false refuses a symbolic link in its place;
// an own folder reached through a link is refused rather than changed.
std::string preparePrivateFolder(const std::filesystem::path& folder, bool followLink = true,
                                 FolderUse use = FolderUse::shared);

// The bytes of a settings file, decoded and normalised as a load reads them; nothing when
// they do not decode, and then `failure`, when given, says where and why.
std::optional<PersistedSettings> decodeSettingsFile(std::string_view bytes,
                                                    std::string* failure = nullptr);
// The text a save writes: pretty-printed, every object's keys sorted. Throws only when the
// record cannot be encoded.
std::string encodeSettingsFile(const PersistedSettings& settings);

Json toJson(const SourceSettings& source);
Json toJson(const PairSettings& pair);
Json toJson(const PersistedSettings& settings);
void fromJson(const Json& j, SourceSettings& out);
void fromJson(const Json& j, PairSettings& out);
void fromJson(const Json& j, PersistedSettings& out);

} // namespace vessik
