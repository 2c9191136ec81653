#include "Platform/AudioObjectService.hpp"

#include <atomic>

namespace vessik {

struct AudioString {
    std::string text;
};

// The caller owns the result and gives it back once through audioStringRelease().
AudioStringRef audioStringCreate(std::string_view text) {
    return new AudioString{std::string(text)};
}

// The view borrows the text and ends with the release; a null string reads as empty.
std::string_view audioStringView(AudioStringRef string) noexcept {
    return string ? std::string_view(string->text) : std::string_view();
}

void audioStringRelease(AudioStringRef string) noexcept {
    delete string;
}

namespace {
// Null both for a missing key and for a value of another type; otherwise the pointer leads into
// the dictionary itself and lasts no longer than the entry.
template <typename T> const T* entry(const AudioDictionary& d, std::string_view key) {
    auto it = d.entries.find(key);
    return it == d.entries.end() ? nullptr : std::get_if<T>(&it->second);
}
} // namespace

const std::int64_t* AudioDictionary::integer(std::string_view key) const {
    return entry<std::int64_t>(*this, key);
}
const std::string* AudioDictionary::text(std::string_view key) const {
    return entry<std::string>(*this, key);
}
const AudioDictionaryList* AudioDictionary::list(std::string_view key) const {
    return entry<AudioDictionaryList>(*this, key);
}
bool AudioDictionary::operator==(const AudioDictionary& other) const {
    return entries == other.entries;
}

namespace {

// Stands in while no device world is installed: no objects, every call refused.
class NoAudioObjects final : public AudioObjectService {
public:
    bool hasProperty(AudioObjectID, const AudioPropertyAddress&) override { return false; }
    OSStatus isPropertySettable(AudioObjectID, const AudioPropertyAddress&, bool& s) override {
        s = false;
        return kAudioStatusBadObject;
    }
    OSStatus getPropertyDataSize(AudioObjectID, const AudioPropertyAddress&,
                                 std::uint32_t& size) override {
        size = 0;
        return kAudioStatusBadObject;
    }
    OSStatus getPropertyData(AudioObjectID, const AudioPropertyAddress&, std::uint32_t& size,
                             void*) override {
        size = 0;
        return kAudioStatusBadObject;
    }
    OSStatus setPropertyData(AudioObjectID, const AudioPropertyAddress&, std::uint32_t,
                             const void*) override {
        return kAudioStatusBadObject;
    }
    OSStatus addPropertyListener(AudioObjectID, const AudioPropertyAddress&,
                                 const PropertyListener&) override {
        return kAudioStatusBadObject;
    }
    OSStatus removePropertyListener(AudioObjectID, const AudioPropertyAddress&,
                                    const PropertyListener&) override {
        return kAudioStatusBadObject;
    }
    OSStatus createAggregateDevice(const AudioDictionary&, AudioObjectID& device) override {
        device = kAudioObjectUnknown;
        // No existing object is named in this call, so the refusal is not the bad-object status.
        return kAudioStatusUnsupported;
    }
    OSStatus destroyAggregateDevice(AudioObjectID) override { return kAudioStatusBadObject; }
    OSStatus createIOProcID(AudioObjectID, AudioDeviceIOProc, void*, AudioIOProcID& id) override {
        id = 0;
        return kAudioStatusBadObject;
    }
    OSStatus startDevice(AudioObjectID, AudioIOProcID) override { return kAudioStatusBadObject; }
    OSStatus stopDevice(AudioObjectID, AudioIOProcID) override { return kAudioStatusBadObject; }
    OSStatus destroyIOProcID(AudioObjectID, AudioIOProcID) override {
        return kAudioStatusBadObject;
    }
};

NoAudioObjects noAudioObjects;
std::atomic<AudioObjectService*> installed{nullptr};

} // namespace

AudioObjectService& audioObjectService() noexcept {
    // Acquire pairs with the release in the exchange below, so a thread that sees the new pointer
    // also sees the service as it was built before the call.
    AudioObjectService* s = installed.load(std::memory_order_acquire);
    return s ? *s : noAudioObjects;
}

// Returns the pointer it replaced, null if none was installed; GiveBackHelper::run() puts it back
// before destroying its own service.
AudioObjectService* setAudioObjectService(AudioObjectService* service) noexcept {
    return installed.exchange(service, std::memory_order_acq_rel);
}

} // namespace vessik
