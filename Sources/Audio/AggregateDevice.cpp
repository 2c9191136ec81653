/*
 * Creates the aggregate device from an output and an input device, works out where the channels of
 * each begin, and moves the set to a common sample rate. The constructor first obtains the
 * aggregate's id, then fills the offset maps, which are keyed by device UID. Device order ties the
 * parts together: the description lists the output first, and the offsets are counted in the same
 * order.
 */
#include "Audio/AggregateDevice.hpp"

#include <cstdint>

namespace vessik {

namespace {

const AudioPropertyAddress kNominalRate{kAudioDevicePropertyNominalSampleRate};
const AudioPropertyAddress kAvailableRates{kAudioDevicePropertyAvailableNominalSampleRates};

std::optional<double> nominalRate(AudioObjectID id) {
    double rate = 0.0;
    std::uint32_t size = sizeof rate;
    // The service writes the byte count it delivered into size, so a reply of another length is
    // not taken for a rate.
    if (audioObjectService().getPropertyData(id, kNominalRate, size, &rate) != 0 ||
        size != sizeof rate)
        return std::nullopt;
    return rate;
}

std::vector<AudioValueRange> availableRates(AudioObjectID id) {
    AudioObjectService& service = audioObjectService();
    std::uint32_t size = 0;
    if (service.getPropertyDataSize(id, kAvailableRates, size) != 0 || size == 0) return {};
    // Integer division counts whole entries only, so a size smaller than one range gives an empty
    // list.
    std::vector<AudioValueRange> ranges(size / sizeof(AudioValueRange));
    if (ranges.empty()) return {};
    size = static_cast<std::uint32_t>(ranges.size() * sizeof(AudioValueRange));
    if (service.getPropertyData(id, kAvailableRates, size, ranges.data()) != 0) return {};
    // The second call may deliver fewer bytes than the first announced; without this, zeroed
    // entries would remain at the end.
    ranges.resize(size / sizeof(AudioValueRange));
    return ranges;
}

void setNominalRate(AudioObjectID id, double rate) {
    // A refused set leaves the rate as it was; the caller reads back what it got.
    audioObjectService().setPropertyData(id, kNominalRate, sizeof rate, &rate);
}

} // namespace

AggregateDevice::Failure::Failure(Kind kind, OSStatus status)
    : std::runtime_error("Could not create the aggregate audio device (OSStatus " +
                         std::to_string(status) + ")."),
      kind_(kind), status_(status) {}

AudioDictionary AggregateDevice::description(const AudioDeviceInfo& output,
                                             const AudioDeviceInfo& input) {
    // Keep this order in step with the {output, input} list the constructor passes to
    // computeOffsets().
    AudioDictionaryList subdevices{
        AudioDictionary{{{"uid", output.uid}, {"drift", std::int64_t{0}}}},
        AudioDictionary{{{"uid", input.uid}, {"drift", std::int64_t{1}}}},
    };
    return AudioDictionary{{
        {"name", std::string(kName)},
        {"uid", AudioDevices::ownAggregateUID()},
        {"private", std::int64_t{1}},
        {"stacked", std::int64_t{0}},
        {"master", output.uid},
        {"subdevices", std::move(subdevices)},
    }};
}

AggregateDevice::AggregateDevice(const AudioDeviceInfo& output, const AudioDeviceInfo& input) {
    AudioObjectID id = kAudioObjectUnknown;
    const OSStatus status =
        audioObjectService().createAggregateDevice(description(output, input), id);
    // A status of 0 without a usable id counts as a failure too.
    if (status != 0 || id == kAudioObjectUnknown) throw Failure::creationFailed(status);
    id_ = id;
    computeOffsets({output, input});
}

AggregateDevice::~AggregateDevice() {
    audioObjectService().destroyAggregateDevice(id_);
}

double AggregateDevice::matchSampleRate(double rate, const std::vector<AudioDeviceInfo>& devices) {
    for (const AudioDeviceInfo& d : devices) {
        // An unreadable rate is an empty optional, which never equals a number, so such a device
        // is still tried below.
        if (nominalRate(d.id) == rate) continue;
        for (const AudioValueRange& r : availableRates(d.id)) {
            if (r.minimum > r.maximum) continue;
            // A fixed rate is a range with equal ends: 48000 to 48000 matches only 48000.
            if (r.minimum <= rate && rate <= r.maximum) {
                setNominalRate(d.id, rate);
                break;
            }
        }
    }
    setNominalRate(id_, rate);
    return nominalRate(id_).value_or(rate);
}

void AggregateDevice::computeOffsets(const std::vector<AudioDeviceInfo>& order) {
    inputOffsets_.clear();
    outputOffsets_.clear();
    outputCounts_.clear();
    int in = 0, out = 0;
    for (const AudioDeviceInfo& given : order) {
        // Looks the device up again because its channel counts may have changed since the caller's
        // copy was made; if it is no longer listed, the copy serves.
        const AudioDeviceInfo current = AudioDevices::device(given.uid).value_or(given);
        // Offsets are the sums of the devices before this one. With 4 in and 8 out on the first
        // and 2 in and 2 out on the second, the second starts at input 4 and output 8.
        inputOffsets_[given.uid] = in;
        outputOffsets_[given.uid] = out;
        outputCounts_[given.uid] = current.outputChannels;
        in += current.inputChannels;
        out += current.outputChannels;
    }
    totalOutputChannels_ = CA::channelCount(id_, kAudioObjectPropertyScopeOutput);
}

} // namespace vessik
