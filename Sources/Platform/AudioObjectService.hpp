#pragma once

// The audio object service: audio objects (the system object and devices) with properties
// addressed by (selector, scope, element), listeners on those addresses, aggregate devices
// and IO procs. Everything answers with a status code; 0 is success. Property calls,
// listeners, aggregates and IO proc calls belong to the main thread; an IO proc runs on the
// device's IO thread.

#include "Platform/AudioBuffers.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vessik {

using OSStatus = std::int32_t;
using AudioObjectID = std::uint32_t;
using AudioPropertySelector = std::uint32_t;
using AudioPropertyScope = std::uint32_t;
using AudioPropertyElement = std::uint32_t;
using AudioIOProcID = std::uint32_t; // 0: no proc

constexpr std::uint32_t fourCharCode(const char (&code)[5]) noexcept {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

inline constexpr AudioPropertyScope kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
inline constexpr AudioPropertyScope kAudioObjectPropertyScopeInput = fourCharCode("inpt");
inline constexpr AudioPropertyScope kAudioObjectPropertyScopeOutput = fourCharCode("outp");
inline constexpr AudioPropertyElement kAudioObjectPropertyElementMain = 0;

// System object.
inline constexpr AudioPropertySelector kAudioHardwarePropertyDevices = fourCharCode("dev#");
inline constexpr AudioPropertySelector kAudioHardwarePropertyDefaultOutputDevice =
    fourCharCode("dOut");
// 32-bit: 0 while the audio server behind the devices is away, its devices gone with it,
// until it answers again. Only a world that runs on a server has it.
inline constexpr AudioPropertySelector kAudioHardwarePropertyServerIsAlive = fourCharCode("srv!");
// 32-bit: how often the audio server has answered again after going away, counted from the
// first connect (0). Only a world that runs on a server has it.
inline constexpr AudioPropertySelector kAudioHardwarePropertyServerAnswers = fourCharCode("srv#");
// Devices. Strings are AudioStringRef values the caller releases.
inline constexpr AudioPropertySelector kAudioDevicePropertyDeviceUID = fourCharCode("uid ");
inline constexpr AudioPropertySelector kAudioObjectPropertyName = fourCharCode("lnam");
inline constexpr AudioPropertySelector kAudioDevicePropertyStreamConfiguration =
    fourCharCode("slay");
inline constexpr AudioPropertySelector kAudioObjectPropertyElementName = fourCharCode("lchn");
inline constexpr AudioPropertySelector kAudioDevicePropertyNominalSampleRate = fourCharCode("nsrt");
inline constexpr AudioPropertySelector kAudioDevicePropertyAvailableNominalSampleRates =
    fourCharCode("nsr#");
inline constexpr AudioPropertySelector kAudioDevicePropertyBufferFrameSize = fourCharCode("fsiz");
inline constexpr AudioPropertySelector kAudioDevicePropertyVolumeScalar = fourCharCode("volm");
inline constexpr AudioPropertySelector kAudioDevicePropertyVolumeDecibels = fourCharCode("vold");
inline constexpr AudioPropertySelector kAudioDevicePropertyMute = fourCharCode("mute");
// 32-bit: 0 once a device can no longer run (an aggregate that lost a sub-device).
inline constexpr AudioPropertySelector kAudioDevicePropertyDeviceIsAlive = fourCharCode("livn");

inline constexpr OSStatus kAudioStatusOK = 0;
inline constexpr OSStatus kAudioStatusUnknownProperty = static_cast<OSStatus>(fourCharCode("who?"));
inline constexpr OSStatus kAudioStatusBadObject = static_cast<OSStatus>(fourCharCode("!obj"));
inline constexpr OSStatus kAudioStatusBadPropertySize = static_cast<OSStatus>(fourCharCode("!siz"));
inline constexpr OSStatus kAudioStatusIllegalOperation =
    static_cast<OSStatus>(fourCharCode("nope"));
inline constexpr OSStatus kAudioStatusUnsupported = static_cast<OSStatus>(fourCharCode("unop"));
inline constexpr OSStatus kAudioStatusBusy = static_cast<OSStatus>(fourCharCode("hog!"));
inline constexpr OSStatus kAudioStatusUnspecified = static_cast<OSStatus>(fourCharCode("what"));

struct AudioPropertyAddress {
    AudioPropertySelector selector = 0;
    AudioPropertyScope scope = kAudioObjectPropertyScopeGlobal;
    AudioPropertyElement element = kAudioObjectPropertyElementMain;

    bool operator==(const AudioPropertyAddress&) const = default;
};

// One entry of 'nsr#'.
struct AudioValueRange {
    double minimum = 0.0;
    double maximum = 0.0;
};

// An immutable string handed out as property data. Every reference a get returns belongs to
// the caller, who releases it once.
struct AudioString;
using AudioStringRef = const AudioString*;
AudioStringRef audioStringCreate(std::string_view text);
std::string_view audioStringView(AudioStringRef string) noexcept;
void audioStringRelease(AudioStringRef string) noexcept;

// The description an aggregate device is created from: a dictionary of integers, texts and
// lists of dictionaries.
struct AudioDictionary;
using AudioDictionaryList = std::vector<AudioDictionary>;
using AudioDictionaryValue = std::variant<std::int64_t, std::string, AudioDictionaryList>;

struct AudioDictionary {
    std::map<std::string, AudioDictionaryValue, std::less<>> entries;

    // Null when the key is missing or holds another kind of value.
    const std::int64_t* integer(std::string_view key) const;
    const std::string* text(std::string_view key) const;
    const AudioDictionaryList* list(std::string_view key) const;

    bool operator==(const AudioDictionary& other) const;
};

// A listener block. Its identity is the object itself: removal takes back the very listener
// that was added, never an equal copy of it.
using PropertyListenerBlock =
    std::function<void(std::uint32_t addressCount, const AudioPropertyAddress* addresses)>;
using PropertyListener = std::shared_ptr<const PropertyListenerBlock>;

// The IO proc, C calling convention. Returns a status the device ignores.
extern "C" {
using AudioDeviceIOProc = int (*)(std::uint32_t device, const AudioTimeStamp* now,
                                  const AudioBufferList* input, const AudioTimeStamp* inputTime,
                                  AudioBufferList* output, const AudioTimeStamp* outputTime,
                                  void* clientData);
}

class AudioObjectService {
public:
    virtual ~AudioObjectService() = default;

    virtual bool hasProperty(AudioObjectID object, const AudioPropertyAddress& address) = 0;
    virtual OSStatus isPropertySettable(AudioObjectID object, const AudioPropertyAddress& address,
                                        bool& settable) = 0;
    virtual OSStatus getPropertyDataSize(AudioObjectID object, const AudioPropertyAddress& address,
                                         std::uint32_t& byteSize) = 0;
    // `byteSize` gives the room at `data` and comes back as the bytes written. Lists write as
    // many whole elements as fit; anything else needs its full size.
    virtual OSStatus getPropertyData(AudioObjectID object, const AudioPropertyAddress& address,
                                     std::uint32_t& byteSize, void* data) = 0;
    virtual OSStatus setPropertyData(AudioObjectID object, const AudioPropertyAddress& address,
                                     std::uint32_t byteSize, const void* data) = 0;

    // Listeners are called on the main queue with the changed address.
    virtual OSStatus addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                         const PropertyListener& listener) = 0;
    virtual OSStatus removePropertyListener(AudioObjectID object,
                                            const AudioPropertyAddress& address,
                                            const PropertyListener& listener) = 0;

    virtual OSStatus createAggregateDevice(const AudioDictionary& description,
                                           AudioObjectID& device) = 0;
    virtual OSStatus destroyAggregateDevice(AudioObjectID device) = 0;

    virtual OSStatus createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                    AudioIOProcID& procID) = 0;
    // Once stop returns, the proc is not running and will not be called again.
    virtual OSStatus startDevice(AudioObjectID device, AudioIOProcID procID) = 0;
    virtual OSStatus stopDevice(AudioObjectID device, AudioIOProcID procID) = 0;
    virtual OSStatus destroyIOProcID(AudioObjectID device, AudioIOProcID procID) = 0;
};

// The process-wide service. The application installs its device world at start; tests
// install their own. With none installed, a service without any object answers.
AudioObjectService& audioObjectService() noexcept;
// Returns the service that was installed before. Null uninstalls.
AudioObjectService* setAudioObjectService(AudioObjectService* service) noexcept;

} // namespace vessik
