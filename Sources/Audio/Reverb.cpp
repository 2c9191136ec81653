#include "Audio/Reverb.hpp"

#include <algorithm>
#include <cmath>

namespace vessik {

std::optional<ReverbAlgorithm> reverbAlgorithmFromRawValue(std::int64_t rawValue) noexcept {
    if (rawValue < 0 || rawValue > 8) return std::nullopt;
    return static_cast<ReverbAlgorithm>(rawValue);
}

std::string_view title(ReverbAlgorithm a) noexcept {
    switch (a) {
    case ReverbAlgorithm::smallSpace:
        return "Small Space";
    case ReverbAlgorithm::room:
        return "Room";
    case ReverbAlgorithm::hall:
        return "Hall";
    case ReverbAlgorithm::arena:
        return "Arena";
    case ReverbAlgorithm::plate:
        return "Plate";
    case ReverbAlgorithm::spring:
        return "Spring";
    case ReverbAlgorithm::echo:
        return "Echo";
    case ReverbAlgorithm::multiTap:
        return "Multi Tap";
    case ReverbAlgorithm::reverse:
        return "Reverse";
    }
    return "";
}

Json toJson(const ReverbAlgorithm& a) {
    return rawValue(a);
}

void fromJson(const Json& j, ReverbAlgorithm& out) {
    if (!j.is_number_integer()) throw DecodingError("algorithm", "expected an integer");
    const auto raw = j.get<std::int64_t>();
    const auto a = reverbAlgorithmFromRawValue(raw);
    if (!a) throw DecodingError("algorithm", "unknown algorithm " + std::to_string(raw));
    out = *a;
}

FXParameters FXParameters::normalized() const noexcept {
    return *this;
}

Json toJson(const FXParameters&) {
    return Json::object();
}

void fromJson(const Json&, FXParameters& out) {
    out = FXParameters{};
}

ReverbEngine::ReverbEngine() = default;
ReverbEngine::~ReverbEngine() = default;

void ReverbEngine::prepare(float sampleRate) {
    sampleRate_ = sampleRate;
}

void ReverbEngine::reset() {}

void ReverbEngine::process(const float*, const float*, float* outputLeft, float* outputRight,
                           int frames, const FXParameters&) noexcept {
    for (int i = 0; i < frames; ++i)
        outputLeft[i] = outputRight[i] = 0.0f;
}

} // namespace vessik
