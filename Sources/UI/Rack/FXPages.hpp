#pragma once

#include "Audio/FXDeviceSettings.hpp"
#include "Audio/Reverb.hpp"

#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <utility>

namespace vessik {

// One editable item of the reverb panel: a knob on a 0...1 travel and an LCD row, each over
// exactly one field of the reverb's parameters. Identified by `id`, unique within a column.
struct FXParameterSpec {
    using Format = std::function<QString(const FXParameters&)>;
    using Read = std::function<double(const FXParameters&)>;
    using Write = std::function<void(FXParameters&, double)>;
    using Rule = std::function<bool(const FXParameters&)>;

    FXParameterSpec() = default;
    FXParameterSpec(QString id, QString name, Format format, Read normalized, Write apply,
                    std::optional<double> resetValue = std::nullopt, Rule isActive = {})
        : id(std::move(id)), name(std::move(name)), format(std::move(format)),
          normalized(std::move(normalized)), apply(std::move(apply)), resetValue(resetValue) {
        if (isActive) this->isActive = std::move(isActive);
    }

    QString id;
    QString name;
    Format format;
    // The knob position for the stored value.
    Read normalized;
    // Writes the field from a knob position.
    Write apply;
    // The position a double click sets; none means no reset.
    std::optional<double> resetValue;
    // Whether the item applies to the current settings; the dimmed look when it does not.
    Rule isActive = [](const FXParameters&) { return true; };
    // For a field of whole numbers or steps, the travel from one to the next, which a key
    // turns the knob by; 0 for a continuous field.
    double unit = 0;

    bool operator==(const FXParameterSpec& other) const { return id == other.id; }
};

// The items grouped into the remote programmer's pages, four in each column. The lists are
// built once; every call hands out the same ones.
namespace FXPages {

using Column = std::array<FXParameterSpec, 4>;

const Column& left(FXEditPage page);
const Column& right(FXEditPage page);

// The item of `column` with `id`; null when there is none.
const FXParameterSpec* find(const Column& column, const QString& id);

} // namespace FXPages
} // namespace vessik
