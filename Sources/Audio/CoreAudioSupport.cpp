/*
 * Wraps the audio object service in calls that report failure as an empty result, zero or false,
 * and builds the device lists and the volume and mute controls on them. The CA functions read
 * variable-sized properties, describe() combines them into one device record, and the AudioDevices
 * functions filter or sort what all() collects. Nothing is cached between calls, so each list
 * reflects the system at that moment. Text matching uses a small case folding of its own, while
 * sorting uses an ICU collator and falls back to that folding.
 */
#include "Audio/CoreAudioSupport.hpp"

#include "Audio/AppIdentifier.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <unicode/ucol.h>

namespace vessik {

namespace {

// Maps one code point to one lower-case code point for ASCII, Latin, Greek and Cyrillic letters;
// anything outside the ranges comes back unchanged. Since the length never changes, "ß" does not
// match "ss".
char32_t fold(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // U+00C9 (É) becomes U+00E9 (é). U+00D7 is the multiplication sign in the middle of the
    // capitals and has no lower case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        // Ÿ is the exception in this block: its lower-case form lies back in Latin-1.
        if (c == 0x178) return 0xFF;
        // Capitals and small letters alternate here, but the parity of the capital switches
        // between subranges: U+0139 pairs with U+013A, U+0100 with U+0101. U+0130, the dotted
        // capital I, is left out because its neighbour U+0131 is a different letter, the dotless
        // i.
        const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        const bool evenPairs = (c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177);
        if (oddPairs && (c & 1)) return c + 1;
        if (evenPairs && !(c & 1)) return c + 1;
        return c;
    }
    // U+03A2 is an unassigned gap between the Greek capitals.
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    // These Cyrillic capitals sit 80 below their small letters: U+0401 becomes U+0451.
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// Decodes UTF-8 and folds case; a byte that does not start a valid sequence stands for
// itself, so no text is ever dropped.
std::u32string folded(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The leading bits of the first byte give the sequence length; 0 marks a continuation byte
        // or another byte that cannot start one.
        const int length = b < 0x80           ? 1
                           : (b >> 5) == 0x6  ? 2
                           : (b >> 4) == 0xE  ? 3
                           : (b >> 3) == 0x1E ? 4
                                              : 0;
        char32_t c = b;
        // A sequence cut off by the end of the text is invalid, which also keeps the loop below
        // from reading past it.
        bool valid = length > 0 && i + length <= s.size();
        if (valid && length > 1) {
            // Drops the length bits: for two bytes 0x7F >> 2 is 0x1F. The bytes C3 A9 give 3, then
            // (3 << 6) | 0x29 = 0xE9, é.
            c = b & (0x7F >> length);
            for (int k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(s[i + k]);
                if ((next >> 6) != 0x2) {
                    valid = false;
                    break;
                }
                c = (c << 6) | (next & 0x3F);
            }
        }
        if (!valid) {
            out.push_back(b);
            // Moves on by one byte only, so a valid character right after a broken start is still
            // decoded.
            ++i;
            continue;
        }
        out.push_back(fold(c));
        i += length;
    }
    return out;
}

AudioPropertyAddress globalAddress(AudioPropertySelector selector) {
    return {selector};
}

bool isOwnAggregate(const AudioDeviceInfo& d) {
    return d.uid == AudioDevices::ownAggregateUID();
}

std::optional<AudioDeviceInfo> describe(AudioObjectID id) {
    // Without a UID there is no record at all, since device() and the own-aggregate test go by it.
    // A missing name is replaced by the UID.
    auto uid = CA::string(id, globalAddress(kAudioDevicePropertyDeviceUID));
    if (!uid) return std::nullopt;
    AudioDeviceInfo d;
    d.id = id;
    // Has to come before the next assignment, which moves the string out of uid.
    d.name = CA::string(id, globalAddress(kAudioObjectPropertyName)).value_or(*uid);
    d.uid = std::move(*uid);
    d.inputChannels = CA::channelCount(id, kAudioObjectPropertyScopeInput);
    d.outputChannels = CA::channelCount(id, kAudioObjectPropertyScopeOutput);
    return d;
}

template <typename T>
std::optional<T> readScalar(AudioObjectID id, const AudioPropertyAddress& address) {
    AudioObjectService& service = audioObjectService();
    if (!service.hasProperty(id, address)) return std::nullopt;
    T value{};
    std::uint32_t size = sizeof value;
    // The size must match T exactly, so T has to be the property's real type: a shorter or longer
    // reply reads as no value.
    if (service.getPropertyData(id, address, size, &value) != 0 || size != sizeof value)
        return std::nullopt;
    return value;
}

template <typename T>
bool writeScalar(AudioObjectID id, const AudioPropertyAddress& address, T value) {
    AudioObjectService& service = audioObjectService();
    if (!service.hasProperty(id, address)) return false;
    bool settable = false;
    // Asks first, so a control that exists but is read-only gives false without a write being
    // tried.
    if (service.isPropertySettable(id, address, settable) != 0 || !settable) return false;
    return service.setPropertyData(id, address, sizeof value, &value) == 0;
}

PropertyListener observe(AudioObjectID id, const AudioPropertyAddress& address,
                         AudioDevices::Handler handler) {
    AudioObjectService& service = audioObjectService();
    // A null result covers an empty handler, a missing property and a refused registration alike;
    // the caller cannot tell them apart.
    if (!handler || !service.hasProperty(id, address)) return nullptr;
    auto listener = std::make_shared<const PropertyListenerBlock>(std::move(handler));
    if (service.addPropertyListener(id, address, listener) != 0) return nullptr;
    return listener;
}

} // namespace

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part) {
    // Without this, find() would report an empty part at position 0 and every text would match.
    if (part.empty()) return false;
    return folded(text).find(folded(part)) != std::u32string::npos;
}

namespace {

// The POSIX order for collation; "fr_FR.UTF-8@euro" names ICU's "fr_FR".
std::string collationLocale() {
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* v = std::getenv(name);
        // A variable that is set but empty is skipped. The first one with content decides, so
        // LC_ALL=C wins even when LANG names a language.
        if (!v || !*v) continue;
        std::string locale(v);
        locale = locale.substr(0, locale.find_first_of(".@"));
        return locale == "C" || locale == "POSIX" ? std::string() : locale;
    }
    return {};
}

} // namespace

TextCollator::TextCollator(const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    collator_ = ucol_open(locale.c_str(), &status);
    if (U_FAILURE(status)) {
        if (collator_) ucol_close(collator_);
        // ICU functions return at once when handed a failing status, so it must be reset before
        // the second try. If that fails too, collator_ stays null and compare() uses folded text.
        status = U_ZERO_ERROR;
        collator_ = ucol_open("", &status);
    }
    // Secondary strength: base letters and accents count, case does not.
    if (collator_) ucol_setStrength(collator_, UCOL_SECONDARY);
}

TextCollator::~TextCollator() {
    if (collator_) ucol_close(collator_);
}

int TextCollator::compare(std::string_view a, std::string_view b) const noexcept {
    // The fallback orders by code point, so é sorts after z. Callers should test only the sign,
    // since this path need not return exactly -1 or 1.
    if (!collator_) return folded(a).compare(folded(b));
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r =
        ucol_strcollUTF8(collator_, a.data(), static_cast<std::int32_t>(a.size()), b.data(),
                         static_cast<std::int32_t>(b.size()), &status);
    if (U_FAILURE(status)) return folded(a).compare(folded(b));
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    // Built on the first call and kept, so later changes to the locale variables have no effect on
    // sorting.
    static const TextCollator user(collationLocale());
    return user.compare(a, b);
}

namespace CA {

std::vector<std::uint32_t> array(AudioObjectID object, const AudioPropertyAddress& address) {
    AudioObjectService& service = audioObjectService();
    std::uint32_t size = 0;
    if (service.getPropertyDataSize(object, address, size) != 0 || size == 0) return {};
    // Rounds up so that the buffer holds every announced byte: 10 bytes need 3 values. The resize
    // after the read then keeps only the whole values delivered.
    std::vector<std::uint32_t> values((size + 3) / 4);
    if (service.getPropertyData(object, address, size, values.data()) != 0) return {};
    values.resize(std::min<std::size_t>(values.size(), size / 4));
    return values;
}

std::optional<std::string> string(AudioObjectID object, const AudioPropertyAddress& address) {
    AudioStringRef ref = nullptr;
    std::uint32_t size = sizeof ref;
    const OSStatus status = audioObjectService().getPropertyData(object, address, size, &ref);
    if (status != 0 || !ref) return std::nullopt;
    // Copies the text before the reference is released, as the view does not own it.
    std::string text(audioStringView(ref));
    audioStringRelease(ref);
    // Checked only after the release, so an odd size does not leak the string.
    if (size != sizeof ref) return std::nullopt;
    return text;
}

int channelCount(AudioObjectID device, AudioPropertyScope scope) {
    AudioObjectService& service = audioObjectService();
    const AudioPropertyAddress address{kAudioDevicePropertyStreamConfiguration, scope};
    std::uint32_t size = 0;
    if (service.getPropertyDataSize(device, address, size) != 0 || size == 0) return 0;
    // AudioBuffer-sized pieces keep the block aligned for the list header and its buffers.
    std::vector<AudioBuffer> block((size + sizeof(AudioBuffer) - 1) / sizeof(AudioBuffer));
    if (service.getPropertyData(device, address, size, block.data()) != 0 ||
        size < sizeof(AudioBufferList))
        return 0;
    const auto* list = reinterpret_cast<const AudioBufferList*>(block.data());
    // The buffer entries follow the list header directly in the same block.
    const auto* buffers = reinterpret_cast<const AudioBuffer*>(
        reinterpret_cast<const char*>(block.data()) + sizeof(AudioBufferList));
    // Counts how many whole entries the delivered bytes can hold. The list's own count is capped
    // by it, so the sum never reads beyond the reply.
    const std::size_t room = (size - sizeof(AudioBufferList)) / sizeof(AudioBuffer);
    const std::size_t count = std::min<std::size_t>(list->count, room);
    int total = 0;
    // Channels are summed over all buffers: one with 2 and one with 6 give 8.
    for (std::size_t i = 0; i < count; ++i)
        total += static_cast<int>(buffers[i].channelCount);
    return total;
}

} // namespace CA

namespace AudioDevices {

std::string ownAggregateUID() {
    return std::string(kApplicationIdentifier) + ".aggregate";
}

std::vector<AudioDeviceInfo> all() {
    std::vector<AudioDeviceInfo> devices;
    for (AudioObjectID id :
         CA::array(kAudioObjectSystemObject, globalAddress(kAudioHardwarePropertyDevices)))
        if (auto d = describe(id)) devices.push_back(std::move(*d));
    return devices;
}

std::optional<AudioDeviceInfo> device(std::string_view uid) {
    for (AudioDeviceInfo& d : all())
        if (d.uid == uid) return std::move(d);
    return std::nullopt;
}

std::vector<AudioDeviceInfo> multiOutputCandidates() {
    std::vector<AudioDeviceInfo> out;
    for (AudioDeviceInfo& d : all()) {
        // Needs at least 4 outputs. The own aggregate is tested by UID because its name contains
        // neither of the two words; other aggregates are recognised only by their names.
        if (d.outputChannels > 3 && !localizedCaseInsensitiveContains(d.name, "aggregate") &&
            !localizedCaseInsensitiveContains(d.name, "multi-output") && !isOwnAggregate(d))
            out.push_back(std::move(d));
    }
    return out;
}

std::optional<AudioDeviceInfo> loopbackDevice() {
    for (AudioDeviceInfo& d : all())
        if (localizedCaseInsensitiveContains(d.name, "blackhole") && d.inputChannels > 1)
            return std::move(d);
    return std::nullopt;
}

std::optional<AudioDeviceInfo> systemDefaultOutput() {
    AudioObjectID id = kAudioObjectUnknown;
    std::uint32_t size = sizeof id;
    if (audioObjectService().getPropertyData(
            kAudioObjectSystemObject, globalAddress(kAudioHardwarePropertyDefaultOutputDevice),
            size, &id) != 0 ||
        size != sizeof id)
        return std::nullopt;
    return describe(id);
}

bool serverIsAway() {
    const auto alive = readScalar<std::uint32_t>(
        kAudioObjectSystemObject, globalAddress(kAudioHardwarePropertyServerIsAlive));
    // Only a readable 0 counts as away; a missing or unreadable property gives false.
    return alive && *alive == 0;
}

std::optional<std::uint32_t> serverAnswers() {
    return readScalar<std::uint32_t>(kAudioObjectSystemObject,
                                     globalAddress(kAudioHardwarePropertyServerAnswers));
}

std::vector<AudioDeviceInfo> outputDestinations() {
    std::vector<AudioDeviceInfo> out;
    for (AudioDeviceInfo& d : all())
        if (d.outputChannels > 0 && !isOwnAggregate(d)) out.push_back(std::move(d));
    // Stable, so devices whose names compare equal keep the system's order.
    std::stable_sort(out.begin(), out.end(),
                     [](const AudioDeviceInfo& a, const AudioDeviceInfo& b) {
                         return localizedCaseInsensitiveCompare(a.name, b.name) < 0;
                     });
    return out;
}

AudioPropertyAddress volumeAddress(std::uint32_t channel) {
    return {kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, channel};
}
AudioPropertyAddress volumeDecibelsAddress(std::uint32_t channel) {
    return {kAudioDevicePropertyVolumeDecibels, kAudioObjectPropertyScopeOutput, channel};
}
AudioPropertyAddress muteAddress(std::uint32_t channel) {
    return {kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput, channel};
}

std::optional<float> outputVolume(AudioObjectID device, std::uint32_t channel) {
    return readScalar<float>(device, volumeAddress(channel));
}

std::optional<float> outputVolumeDecibels(AudioObjectID device, std::uint32_t channel) {
    return readScalar<float>(device, volumeDecibelsAddress(channel));
}

bool setOutputVolume(AudioObjectID device, std::uint32_t channel, float volume) {
    return writeScalar(device, volumeAddress(channel), volume);
}

std::optional<bool> outputMute(AudioObjectID device, std::uint32_t channel) {
    const auto raw = readScalar<std::uint32_t>(device, muteAddress(channel));
    if (!raw) return std::nullopt;
    // The property is a 32-bit integer, not a bool; any value other than 0 counts as muted.
    return *raw != 0;
}

bool setOutputMute(AudioObjectID device, std::uint32_t channel, bool muted) {
    // The explicit type matters because writeScalar() sends sizeof value bytes: a plain bool would
    // deduce T as bool and send the wrong size.
    return writeScalar(device, muteAddress(channel), std::uint32_t{muted ? 1u : 0u});
}

PropertyListener observeOutputVolume(AudioObjectID device, std::uint32_t channel, Handler handler) {
    return observe(device, volumeAddress(channel), std::move(handler));
}

PropertyListener observeOutputMute(AudioObjectID device, std::uint32_t channel, Handler handler) {
    return observe(device, muteAddress(channel), std::move(handler));
}

} // namespace AudioDevices
} // namespace vessik

std::size_t
std::hash<vessik::AudioDeviceInfo>::operator()(const vessik::AudioDeviceInfo& d) const noexcept {
    // Equal devices must hash equally for unordered containers, so mix in only fields that the
    // equality comparison also covers.
    std::size_t h = std::hash<std::uint32_t>{}(d.id);
    // Each step folds in shifted copies of h, so order counts: a plain XOR would give 2 in and 8
    // out the same hash as 8 in and 2 out, and equal counts would cancel out.
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(d.uid));
    mix(std::hash<std::string>{}(d.name));
    mix(std::hash<int>{}(d.inputChannels));
    mix(std::hash<int>{}(d.outputChannels));
    return h;
}
