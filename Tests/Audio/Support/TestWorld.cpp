/*
 * Builds descriptions of simulated devices and runs the world that holds them. TestDevice is a
 * chain of setters on one description, which add() hands to the world. TestWorld installs its
 * world as the audio object service for its lifetime, so code that asks for devices through
 * AudioDevices sees the simulated ones.
 */
#include "Audio/Support/TestWorld.hpp"

namespace vessik::testing {

TestDevice::TestDevice(std::string name, int inputs, int outputs) {
    // Must precede the next line, which moves the name away.
    d_.uid = name + "-uid";
    d_.name = std::move(name);
    // Zero channels means no stream at all, not a stream without channels.
    if (inputs > 0) d_.inputStreams = {static_cast<std::uint32_t>(inputs)};
    if (outputs > 0) d_.outputStreams = {static_cast<std::uint32_t>(outputs)};
}

TestDevice& TestDevice::uid(std::optional<std::string> uid) {
    d_.uid = std::move(uid);
    return *this;
}

TestDevice& TestDevice::name(std::optional<std::string> name) {
    d_.name = std::move(name);
    return *this;
}

TestDevice& TestDevice::streams(std::vector<std::uint32_t> inputs,
                                std::vector<std::uint32_t> outputs) {
    d_.inputStreams = std::move(inputs);
    d_.outputStreams = std::move(outputs);
    return *this;
}

TestDevice& TestDevice::loopback() {
    d_.loopback = true;
    return *this;
}

TestDevice& TestDevice::channelName(std::uint32_t channel, std::string name) {
    d_.inputChannelNames[channel] = std::move(name);
    return *this;
}

TestDevice& TestDevice::rate(double nominal, std::vector<AudioValueRange> available) {
    d_.nominalSampleRate = nominal;
    d_.availableSampleRates = std::move(available);
    return *this;
}

TestDevice& TestDevice::bufferFrames(std::uint32_t frames) {
    d_.bufferFrameSize = frames;
    return *this;
}

TestDevice& TestDevice::volume(std::uint32_t element, float scalar, bool settable, bool decibels) {
    d_.volumes[element] = {scalar, settable, decibels};
    return *this;
}

TestDevice& TestDevice::volumes(const std::vector<float>& perChannel, bool settable) {
    // Element numbers of channels start at 1, so the first value goes to element 1; addLoopback()
    // uses element 0 instead.
    for (std::size_t i = 0; i < perChannel.size(); ++i)
        volume(static_cast<std::uint32_t>(i + 1), perChannel[i], settable);
    return *this;
}

TestDevice& TestDevice::mute(std::uint32_t element, std::uint32_t value, bool settable) {
    d_.mutes[element] = {value, settable};
    return *this;
}

// Counts the output streams set so far, so call it after streams(): outputs of 2 and 4 channels
// give elements 1 to 6.
TestDevice& TestDevice::mutes(std::uint32_t value, bool settable) {
    std::uint32_t outputs = 0;
    for (std::uint32_t s : d_.outputStreams)
        outputs += s;
    for (std::uint32_t n = 1; n <= outputs; ++n)
        mute(n, value, settable);
    return *this;
}

// Remembers the service it replaces for the destructor to put back.
TestWorld::TestWorld() : world(queue, IOClock::manual), previous_(setAudioObjectService(&world)) {}

TestWorld::~TestWorld() {
    // Runs before the members are destroyed, so the service pointer does not outlive the world.
    setAudioObjectService(previous_);
}

AudioObjectID TestWorld::add(const TestDevice& device) {
    return world.addDevice(device.description());
}

AudioObjectID TestWorld::addLoopback(std::string name, int inputs, int outputs) {
    return add(TestDevice(std::move(name), inputs, outputs).loopback().volume(0, 1.0f));
}

// Fails each kind of call for both volume selectors, so the control seems absent until
// clearFailures(); the stored levels stay as they are.
void TestWorld::withoutVolumeControls(AudioObjectID device) {
    for (AudioCall call :
         {AudioCall::hasProperty, AudioCall::isPropertySettable, AudioCall::getPropertyDataSize,
          AudioCall::getPropertyData, AudioCall::setPropertyData, AudioCall::addPropertyListener})
        for (AudioPropertySelector selector :
             {kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyVolumeDecibels})
            world.failCall(call, kAudioStatusUnknownProperty, device, selector);
}

AudioDeviceInfo TestWorld::info(AudioObjectID device) const {
    for (AudioDeviceInfo& d : AudioDevices::all())
        if (d.id == device) return d;
    // A device that is gone yields its ID with empty texts and no channels.
    return AudioDeviceInfo{device, {}, {}, 0, 0};
}

} // namespace vessik::testing
