/*
 * Builds the virtual world from three device descriptions, each filled in and then handed to
 * addDevice. Only the first device's ID is kept, because it must exist before it can become the
 * default output, which is set before the demo programme starts.
 */
#include "Platform/BuiltInDeviceWorld.hpp"

namespace vessik::BuiltInDeviceWorld {

namespace {
const std::vector<AudioValueRange> kRates{
    {44100.0, 44100.0}, {48000.0, 48000.0}, {88200.0, 88200.0}, {96000.0, 96000.0}};
}

std::unique_ptr<VirtualDeviceWorld> make(MainQueue& mainQueue, IOClock clock) {
    auto world = std::make_unique<VirtualDeviceWorld>(mainQueue, clock);

    VirtualDeviceDescription speakers;
    speakers.name = kSpeakersName;
    speakers.uid = kSpeakersUID;
    speakers.outputStreams = {2};
    speakers.availableSampleRates = kRates;
    speakers.volumes[0] = {};
    speakers.mutes[0] = {};
    const AudioObjectID speakersID = world->addDevice(speakers);

    VirtualDeviceDescription loopback;
    loopback.name = kLoopbackName;
    loopback.uid = kLoopbackUID;
    loopback.inputStreams = {2};
    loopback.outputStreams = {2};
    loopback.availableSampleRates = kRates;
    loopback.loopback = true;
    loopback.volumes[0] = {};
    world->addDevice(loopback);

    VirtualDeviceDescription studio;
    studio.name = kInterfaceName;
    studio.uid = kInterfaceUID;
    studio.inputStreams = {4};
    studio.outputStreams = {4};
    // One continuous range, unlike the four fixed points of kRates: 50000 Hz lies inside this
    // entry but matches none of those.
    studio.availableSampleRates = {{44100.0, 96000.0}};
    studio.bufferFrameSize = 256;
    // Channels count from 1 because element 0 is the main one, which this device is given no
    // control for.
    for (std::uint32_t channel = 1; channel <= 4; ++channel) {
        studio.volumes[channel] = {};
        studio.mutes[channel] = {};
    }
    world->addDevice(studio);

    world->setDefaultOutputDevice(speakersID);
    world->systemAudio().play(SystemAudioPlayer::Programme::demo);
    return world;
}

} // namespace vessik::BuiltInDeviceWorld
