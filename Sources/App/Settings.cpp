#include "App/Settings.hpp"

#include "Audio/Diagnostics.hpp"
#include "Audio/Ranges.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vessik {

namespace {

// Errors from inside a list or map element get the element's path in front.
std::string joinPath(const std::string& path, const DecodingError& e) {
    return e.key().empty() ? path : path + "." + e.key();
}

template <class T> void decodeElement(const Json& value, const std::string& path, T& out) {
    try {
        fromJson(value, out);
    } catch (const DecodingError& e) {
        throw DecodingError(joinPath(path, e), e.reason());
    }
}

// A present list replaces `out` whole; absent or null keeps it.
template <class T> void decodeList(const Json& object, const char* key, std::vector<T>& out) {
    const Json* list = JSONCoding::field(object, key);
    if (!list) return;
    if (!list->is_array()) throw DecodingError(key, "expected an array");
    std::vector<T> decoded(list->size());
    for (std::size_t i = 0; i < list->size(); ++i)
        decodeElement((*list)[i], std::string(key) + "[" + std::to_string(i) + "]", decoded[i]);
    out = std::move(decoded);
}

void decodeFlags(const Json& object, const char* key, std::vector<bool>& out) {
    const Json* list = JSONCoding::field(object, key);
    if (!list) return;
    if (!list->is_array()) throw DecodingError(key, "expected an array");
    std::vector<bool> decoded;
    decoded.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Json& flag = (*list)[i];
        if (!flag.is_boolean())
            throw DecodingError(std::string(key) + "[" + std::to_string(i) + "]",
                                "expected a boolean");
        decoded.push_back(flag.get<bool>());
    }
    out = std::move(decoded);
}

const Json* decodeObject(const Json& object, const char* key) {
    const Json* map = JSONCoding::field(object, key);
    if (map && !map->is_object()) throw DecodingError(key, "expected an object");
    return map;
}

void decodeSources(const Json& object, const char* key,
                   std::map<std::string, SourceSettings>& out) {
    const Json* map = decodeObject(object, key);
    if (!map) return;
    std::map<std::string, SourceSettings> decoded;
    for (const auto& [id, value] : map->items())
        decodeElement(value, std::string(key) + "." + id, decoded[id]);
    out = std::move(decoded);
}

// A volume that is null, or too large for a float, cannot be given back to a device, so it
// is left out rather than carried around.
void decodeVolumes(const Json& object, const char* key, std::map<std::string, float>& out) {
    const Json* map = decodeObject(object, key);
    if (!map) return;
    std::map<std::string, float> decoded;
    for (const auto& [channel, value] : map->items()) {
        if (value.is_null()) continue;
        if (!value.is_number())
            throw DecodingError(std::string(key) + "." + channel, "expected a number");
        const float volume = static_cast<float>(value.get<double>());
        if (std::isfinite(volume)) decoded[channel] = volume;
    }
    out = std::move(decoded);
}

// Only the channels to mute again: a false one has nothing to give back.
void decodeMutes(const Json& object, const char* key, std::set<std::string>& out) {
    const Json* map = decodeObject(object, key);
    if (!map) return;
    std::set<std::string> decoded;
    for (const auto& [channel, value] : map->items()) {
        if (value.is_null()) continue;
        if (!value.is_boolean())
            throw DecodingError(std::string(key) + "." + channel, "expected a boolean");
        if (value.get<bool>()) decoded.insert(channel);
    }
    out = std::move(decoded);
}

std::string errorText(int error, const std::filesystem::path& path) {
    return std::string(std::strerror(error)) + " (" + path.string() + ")";
}

// "64 MB" for the real bound; a lowered one is named in bytes.
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t megabyte = 1024 * 1024;
    return bytes % megabyte == 0 ? std::to_string(bytes / megabyte) + " MB"
                                 : std::to_string(bytes) + " bytes";
}

struct ReadFailure {
    int error = 0;      // errno, or 0 when `reason` says what is wrong
    std::string reason; // for what errno cannot name
};

// Reads a regular file of at most `maximum` bytes. Opening never blocks (a FIFO in the
// file's place would wait for a writer for ever) and the size is bounded (a link to a device
// such as /dev/zero never ends).
std::optional<ReadFailure> readWholeFile(const std::filesystem::path& path, std::string& bytes,
                                         std::size_t maximum) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return ReadFailure{errno, {}};
    std::optional<ReadFailure> failure;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        failure = ReadFailure{errno, {}};
    } else if (S_ISDIR(info.st_mode)) {
        failure = ReadFailure{EISDIR, {}};
    } else if (!S_ISREG(info.st_mode)) {
        failure = ReadFailure{0, "not a regular file"};
    } else if (static_cast<std::uintmax_t>(info.st_size) > maximum) {
        failure = ReadFailure{0, "larger than " + sizeText(maximum)};
    }
    bytes.clear();
    char chunk[16384];
    while (!failure) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = ReadFailure{errno, {}};
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
        // A file that grows while it is read is held to the same bound.
        if (bytes.size() > maximum) failure = ReadFailure{0, "larger than " + sizeText(maximum)};
    }
    ::close(fd);
    if (failure) bytes.clear();
    return failure;
}

bool writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The temporary files of earlier saves that were killed before their rename: mkostemp's
// six letters or digits after the prefix, regular files only.
void removeLeftoverTemporaries(const std::filesystem::path& target) {
    const std::string prefix = "." + target.filename().string() + ".";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](unsigned char c) { return std::isalnum(c) != 0; }))
            continue;
        std::error_code statError;
        if (!it->is_regular_file(statError) || it->is_symlink(statError)) continue;
        ::unlink(it->path().c_str());
    }
}

// Writes into a new file beside the target, makes it durable, then renames it over the
// target, so a reader sees the old file or the new one and never half of either.
bool writeAtomically(const std::filesystem::path& target, const std::string& bytes,
                     std::string& error) {
    removeLeftoverTemporaries(target);
    std::string temporary =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errorText(errno, target);
        return false;
    }
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        error = errorText(errno, target);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::close(fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errorText(errno, target);
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself survive a power cut; the file is already in place either way.
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Creates `folder` and any missing parent, each private to this user; what exists is left as
// it is, and failures are left for the caller's next step to find.
void makeFolders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const std::filesystem::path& part : folder) {
        if (part.empty()) continue;
        partial /= part;
        if (partial == partial.root_path()) continue;
        ::mkdir(partial.c_str(), 0700);
    }
}

// The home folder the user database gives this user; empty when it has none.
std::filesystem::path homeFromUserDatabase() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || found->pw_dir[0] != '/') return {};
    return found->pw_dir;
}

std::string utcStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

} // namespace

SourceSettings SourceSettings::normalized() const {
    SourceSettings out = *this;
    out.gainDB = finiteInRange(gainDB, -80.0f, 6.0f, 0.0f);
    out.pan = finiteInRange(pan, -1.0f, 1.0f, 0.0f);
    if (sends.size() != 2) {
        out.sends = {true, true};
        for (std::size_t i = 0; i < std::min<std::size_t>(sends.size(), 2); ++i)
            out.sends[i] = sends[i];
    }
    out.fxSend = finiteInRange(fxSend, 0.0f, 1.0f, 0.0f);
    return out;
}

std::vector<PairSettings> PairSettings::defaults() {
    std::vector<PairSettings> pairs(2);
    pairs[1].toSpectrum = false;
    return pairs;
}

PairSettings PairSettings::normalized() const {
    PairSettings out = *this;
    out.gainDB = finiteInRange(gainDB, -80.0f, 6.0f, 0.0f);
    out.fxSend = finiteInRange(fxSend, 0.0f, 1.0f, 0.0f);
    out.fxReturn = finiteInRange(fxReturn, 0.0f, 1.0f, 1.0f);
    out.fxDry = finiteInRange(fxDry, 0.0f, 1.0f, 1.0f);
    return out;
}

PersistedSettings PersistedSettings::normalized() const {
    PersistedSettings out = *this;

    out.pairs = PairSettings::defaults();
    for (std::size_t i = 0; i < std::min<std::size_t>(pairs.size(), 2); ++i)
        out.pairs[i] = pairs[i].normalized();

    for (auto& [id, source] : out.sources)
        source = source.normalized();

    if (out.fxChain.size() > 4) out.fxChain.resize(4);
    for (FXDeviceSettings& device : out.fxChain) {
        device.reverb = device.reverb.normalized();
        device.delay = clamped(device.delay);
        device.eq = device.eq.normalized();
    }

    out.spectrum = spectrum.normalized();

    // A volume to give back to a device is a scalar volume; anything else would hand back
    // more than unity or less than silence.
    for (auto it = out.borrowedVolumes.begin(); it != out.borrowedVolumes.end();) {
        if (!std::isfinite(it->second)) {
            it = out.borrowedVolumes.erase(it);
        } else {
            it->second = std::clamp(it->second, 0.0f, 1.0f);
            ++it;
        }
    }
    return out;
}

Json toJson(const SourceSettings& s) {
    using JSONCoding::encode;
    Json sends = Json::array();
    for (bool flag : s.sends)
        sends.push_back(flag);
    return Json{{"gainDB", encode(s.gainDB)},
                {"pan", encode(s.pan)},
                {"muted", s.muted},
                {"sends", std::move(sends)},
                {"fxSend", encode(s.fxSend)}};
}

Json toJson(const PairSettings& p) {
    using JSONCoding::encode;
    return Json{{"gainDB", encode(p.gainDB)}, {"muted", p.muted},
                {"fxSend", encode(p.fxSend)}, {"fxReturn", encode(p.fxReturn)},
                {"toSpectrum", p.toSpectrum}, {"fxDry", encode(p.fxDry)}};
}

Json toJson(const PersistedSettings& s) {
    Json pairs = Json::array();
    for (const PairSettings& p : s.pairs)
        pairs.push_back(toJson(p));
    Json sources = Json::object();
    for (const auto& [id, source] : s.sources)
        sources[id] = toJson(source);
    Json rack = Json::array();
    for (const FXDeviceSettings& device : s.fxChain)
        rack.push_back(toJson(device));
    Json volumes = Json::object();
    for (const auto& [channel, volume] : s.borrowedVolumes)
        if (std::isfinite(volume)) volumes[channel] = JSONCoding::encode(volume);
    Json mutes = Json::object();
    for (const std::string& channel : s.borrowedMutes)
        mutes[channel] = true;

    Json j{{"version", s.version},
           {"pairs", std::move(pairs)},
           {"sources", std::move(sources)},
           {"fxChain", std::move(rack)},
           {"spectrum", toJson(s.spectrum)},
           {"safetyMute", s.safetyMute},
           {"borrowedVolumes", std::move(volumes)},
           {"borrowedMutes", std::move(mutes)}};
    if (s.selectedOutputUID) j["selectedOutputUID"] = *s.selectedOutputUID;
    if (s.previousSystemOutputUID) j["previousSystemOutputUID"] = *s.previousSystemOutputUID;
    // "fx" is only ever read: the rack has replaced it.
    return j;
}

void fromJson(const Json& j, SourceSettings& out) {
    using JSONCoding::decode;
    out = SourceSettings{};
    decode(j, "gainDB", out.gainDB);
    decode(j, "pan", out.pan);
    decode(j, "muted", out.muted);
    decodeFlags(j, "sends", out.sends);
    decode(j, "fxSend", out.fxSend);
}

void fromJson(const Json& j, PairSettings& out) {
    using JSONCoding::decode;
    out = PairSettings{};
    decode(j, "gainDB", out.gainDB);
    decode(j, "muted", out.muted);
    decode(j, "fxSend", out.fxSend);
    decode(j, "fxReturn", out.fxReturn);
    decode(j, "toSpectrum", out.toSpectrum);
    decode(j, "fxDry", out.fxDry);
}

void fromJson(const Json& j, PersistedSettings& out) {
    using JSONCoding::decode;
    out = PersistedSettings{};
    decode(j, "version", out.version);
    if (JSONCoding::field(j, "selectedOutputUID")) {
        std::string uid;
        decode(j, "selectedOutputUID", uid);
        out.selectedOutputUID = std::move(uid);
    }
    decodeList(j, "pairs", out.pairs);
    decodeSources(j, "sources", out.sources);

    if (JSONCoding::field(j, "fxChain")) {
        decodeList(j, "fxChain", out.fxChain);
    } else if (JSONCoding::field(j, "fx")) {
        FXParameters legacy;
        decode(j, "fx", legacy);
        out.fx = legacy;
        FXDeviceSettings device(FXDeviceKind::reverb);
        device.reverb = legacy;
        out.fxChain = {device};
    }
    // With neither key the new record's one default reverb device stays.

    decode(j, "spectrum", out.spectrum);
    decode(j, "safetyMute", out.safetyMute);
    decodeVolumes(j, "borrowedVolumes", out.borrowedVolumes);
    decodeMutes(j, "borrowedMutes", out.borrowedMutes);
    if (JSONCoding::field(j, "previousSystemOutputUID")) {
        std::string uid;
        decode(j, "previousSystemOutputUID", uid);
        out.previousSystemOutputUID = std::move(uid);
    }
}

std::filesystem::path SettingsStore::configurationFolder(std::string_view folderName) {
    std::filesystem::path base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config && *config && std::filesystem::path(config).is_absolute()) {
        base = config;
    } else if (home && *home) {
        base = std::filesystem::path(home) / ".config";
    } else if (const std::filesystem::path own = homeFromUserDatabase(); !own.empty()) {
        base = own / ".config";
    } else {
        return {};
    }
    return base / folderName;
}

SettingsStore::SettingsStore(std::string_view folderName)
    : SettingsStore(configurationFolder(folderName), kFileName, InFolder{}) {}

SettingsStore SettingsStore::inFolder(const std::filesystem::path& folder, std::string_view fileName) {
    return SettingsStore(folder, fileName, InFolder{});
}

SettingsStore::SettingsStore(const std::filesystem::path& folder, std::string_view fileName, InFolder)
    : url_(folder / fileName) {
    // A failure shows up, and is handled, at the first read or write.
    makeFolders(folder);
}

namespace {

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Takes the group's and others' write access away from `folder`, found as `seen`. It is
// opened without following a link and changed through that handle, so what changes is the
// folder that was checked, never what a link or a swap puts in its place. False when the
// mode cannot be changed.
bool removeOthersWrite(const std::filesystem::path& folder, const struct stat& seen) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    const bool same = ::fstat(fd, &info) == 0 && info.st_dev == seen.st_dev &&
                      info.st_ino == seen.st_ino && info.st_uid == ::geteuid();
    const mode_t mode = info.st_mode & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
    const bool changed = same && ::fchmod(fd, mode) == 0;
    ::close(fd);
    if (changed)
        Diagnostics::log("other users could write to the folder " + folder.string() + " (mode " +
                         modeText(info.st_mode) + "); its mode is now " + modeText(mode));
    return changed;
}

} // namespace

std::string preparePrivateFolder(const std::filesystem::path& folder, bool followLink,
                                 FolderUse use) {
    const std::string name = "vessik cannot use the folder " + folder.string() + ": ";
    if (folder.empty() || !folder.is_absolute())
        return "vessik has no folder of its own to use: no home folder for this user";
    makeFolders(folder);
    struct stat info {};
    if ((followLink ? ::stat(folder.c_str(), &info) : ::lstat(folder.c_str(), &info)) != 0)
        return name + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return name + "it is not a folder";
    if (info.st_uid != ::geteuid())
        return name + "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        (use != FolderUse::own || !removeOthersWrite(folder, info)))
        return name + "other users can write to it (mode " + modeText(info.st_mode) + ")";
    return {};
}

SettingsStore::LoadResult SettingsStore::loadResult() const {
    std::string bytes;
    if (const std::optional<ReadFailure> failure = readWholeFile(url_, bytes, maximumFileBytes_)) {
        // No file yet (or no folder to hold one): nothing to lose, the first save makes it.
        if (failure->error == ENOENT || failure->error == ENOTDIR) return {};
        const std::string reason = failure->error != 0 ? errorText(failure->error, url_)
                                                       : failure->reason + " (" + url_.string() + ")";
        Diagnostics::log("settings file could not be read; falling back to defaults and "
                         "leaving the file as it is: " +
                         reason);
        return {PersistedSettings{}, true};
    }
    std::string failure;
    if (std::optional<PersistedSettings> decoded = decodeSettingsFile(bytes, &failure))
        return {std::move(*decoded), false};
    Diagnostics::log("settings file could not be decoded; falling back to defaults (" + failure + ")");
    keepUnreadableCopy(bytes);
    return {};
}

std::optional<PersistedSettings> decodeSettingsFile(std::string_view bytes, std::string* failure) {
    try {
        PersistedSettings decoded;
        fromJson(Json::parse(bytes), decoded);
        return decoded.normalized();
    } catch (const DecodingError& e) {
        if (failure) *failure = (e.key().empty() ? std::string("top level") : e.key()) + ": " + e.reason();
    } catch (const Json::parse_error& e) {
        if (failure) *failure = "not JSON at byte " + std::to_string(e.byte);
    } catch (const std::exception& e) {
        if (failure) *failure = e.what();
    }
    return std::nullopt;
}

std::string encodeSettingsFile(const PersistedSettings& settings) {
    std::string text = toJson(settings).dump(2);
    text.push_back('\n');
    return text;
}

// The start-up save follows straight after a failed load; without this copy one mistyped
// value would cost the user the whole stored mix.
void SettingsStore::keepUnreadableCopy(const std::string& bytes) const {
    const std::string stem = url_.string() + ".unreadable-" + utcStamp();
    int error = 0;
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const std::string copy = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
        // O_EXCL: an earlier copy is never overwritten.
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = errno;
            if (error == EEXIST) continue;
            break;
        }
        const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
        const int writeError = errno;
        const bool closed = ::close(fd) == 0;
        if (written && closed) {
            Diagnostics::log("kept the unreadable settings file as " + copy);
            return;
        }
        error = written ? errno : writeError;
        ::unlink(copy.c_str());
        break;
    }
    Diagnostics::log("could not keep a copy of the unreadable settings file: " +
                     errorText(error, url_));
}

bool SettingsStore::save(const PersistedSettings& settings) const {
    std::string text;
    try {
        text = encodeSettingsFile(settings);
    } catch (const std::exception&) {
        return false; // nothing written, nothing logged
    }
    std::string error;
    if (writeAtomically(url_, text, error)) return true;
    Diagnostics::log("could not write settings: " + error);
    return false;
}

} // namespace vessik
