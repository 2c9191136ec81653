/*
 * Turns rack devices into stored JSON and back, and builds the bounded snapshot that the render
 * side works from. Reading checks types and names but leaves delay values as stored; ranges are
 * applied when a snapshot is built. Enum values travel as the texts from textValue, which serves
 * both writing and reading.
 */
#include "Audio/FXDeviceSettings.hpp"

#include "Audio/Ranges.hpp"

#include <algorithm>
#include <cmath>

namespace vessik {

// These texts are the stored format. Changing one makes fromJson reject records written with the
// old text.
std::string_view textValue(FXDeviceKind kind) noexcept {
    switch (kind) {
    case FXDeviceKind::reverb: return "reverb";
    case FXDeviceKind::delay: return "delay";
    case FXDeviceKind::eq: return "eq";
    case FXDeviceKind::analyzer: return "analyzer";
    }
    return "reverb";
}

std::string_view textValue(FXEditPage page) noexcept {
    switch (page) {
    case FXEditPage::reverb: return "reverb";
    case FXEditPage::eq: return "eq";
    case FXEditPage::gate: return "gate";
    }
    return "reverb";
}

std::string_view deviceName(FXDeviceKind kind) noexcept {
    switch (kind) {
    case FXDeviceKind::reverb: return "RV4 Advanced Reverb";
    case FXDeviceKind::delay: return "DL1 Delay Line";
    case FXDeviceKind::eq: return "EQ5 Parametric EQ";
    case FXDeviceKind::analyzer: return "SA1 Spectrum Analyser";
    }
    return "RV4 Advanced Reverb";
}

// Starts from a copy and replaces each number with its ranged value, so a feedback of 1.2 becomes
// 0.95.
DelayParameters clamped(const DelayParameters& d) noexcept {
    const DelayParameters defaults{};
    DelayParameters out = d;
    out.timeMs = inRange(d.timeMs, 5.0f, 2000.0f, defaults.timeMs);
    out.feedback = inRange(d.feedback, 0.0f, 0.95f, defaults.feedback);
    out.dampHz = inRange(d.dampHz, 200.0f, 18000.0f, defaults.dampHz);
    out.level = inRange(d.level, 0.0f, 1.0f, defaults.level);
    out.pan = inRange(d.pan, -1.0f, 1.0f, defaults.pan);
    return out;
}

// Default slots are never used; a fixed id keeps building a snapshot cheap and repeatable.
static FXDeviceSettings placeholderDevice() {
    FXDeviceSettings d;
    d.id = UUID{};
    return d;
}

// Equality compares unused slots too, so they need identical ids for two snapshots of the same
// rack to compare equal.
FXChainSnapshot::FXChainSnapshot() { slots.fill(placeholderDevice()); }

// The delegated constructor fills all slots first, so those past count hold placeholders. A rack
// of six devices gives a count of 4 and drops the last two; an empty one gives 0.
FXChainSnapshot::FXChainSnapshot(std::span<const FXDeviceSettings> rack) : FXChainSnapshot() {
    count = static_cast<int>(std::min<std::size_t>(rack.size(), kSlots));
    for (int i = 0; i < count; ++i) {
        FXDeviceSettings d = rack[static_cast<std::size_t>(i)];
        // All three parameter sets are brought into range whatever the kind, so the snapshot holds
        // no unchecked set.
        d.reverb = d.reverb.normalized();
        d.delay = clamped(d.delay);
        d.eq = d.eq.normalized();
        slots[static_cast<std::size_t>(i)] = d;
    }
}

// An enabled analyser counts as well, and an empty rack is inactive.
bool FXChainSnapshot::isActive() const noexcept {
    for (int i = 0; i < count; ++i)
        if (slots[static_cast<std::size_t>(i)].enabled) return true;
    return false;
}

Json toJson(FXDeviceKind kind) { return std::string(textValue(kind)); }
Json toJson(FXEditPage page) { return std::string(textValue(page)); }

Json toJson(const FXDeviceSettings& d) {
    return Json{{"id", d.id.string()},       {"kind", toJson(d.kind)},
                {"enabled", d.enabled},      {"reverb", toJson(d.reverb)},
                {"delay", toJson(d.delay)},  {"eq", toJson(d.eq)},
                {"editPage", toJson(d.editPage)}, {"expanded", d.expanded}};
}

void fromJson(const Json& j, FXDeviceKind& out) {
    // The key is left empty because JSONCoding::decode puts the field's name in front when it
    // rethrows. On failure out keeps its value.
    if (!j.is_string()) throw DecodingError("", "expected a device kind text");
    const auto& s = j.get_ref<const std::string&>();
    for (FXDeviceKind k : kAllFXDeviceKinds)
        if (s == textValue(k)) {
            out = k;
            return;
        }
    throw DecodingError("", "unknown device kind \"" + s + "\"");
}

void fromJson(const Json& j, FXEditPage& out) {
    if (!j.is_string()) throw DecodingError("", "expected a page text");
    const auto& s = j.get_ref<const std::string&>();
    // A new page must be added to this list as well as to textValue, or its stored text is
    // rejected here.
    for (FXEditPage p : {FXEditPage::reverb, FXEditPage::eq, FXEditPage::gate})
        if (s == textValue(p)) {
            out = p;
            return;
        }
    throw DecodingError("", "unknown page \"" + s + "\"");
}

void fromJson(const Json& j, UUID& out) {
    if (!j.is_string()) throw DecodingError("", "expected a UUID text");
    auto id = UUID::parse(j.get_ref<const std::string&>());
    if (!id) throw DecodingError("", "not a UUID");
    out = *id;
}

void fromJson(const Json& j, FXDeviceSettings& out) {
    // Absent keys leave their field alone, so starting from a new record gives them defaults
    // instead of whatever out held before; a record without "id" gets a random one. If a later key
    // throws, out is left partly filled.
    out = FXDeviceSettings{};
    using JSONCoding::decode;
    decode(j, "id", out.id);
    decode(j, "kind", out.kind);
    decode(j, "enabled", out.enabled);
    decode(j, "reverb", out.reverb);
    decode(j, "delay", out.delay);
    decode(j, "eq", out.eq);
    decode(j, "editPage", out.editPage);
    decode(j, "expanded", out.expanded);
}

} // namespace vessik
