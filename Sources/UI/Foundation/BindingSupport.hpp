#pragma once

#include "App/Binding.hpp"

#include <cmath>
#include <type_traits>
#include <utility>

namespace vessik {

// A binding of one field of a record: it reads the whole record, and a write reads it again,
// changes that one field and writes the whole record back, so the model's observer runs.
// A non-finite number is never written: the settings file could not hold it.
template <class Record, class Field>
Binding<Field> fieldBinding(Binding<Record> record, Field Record::*field) {
    return {[record, field] { return record.get().*field; },
            [record, field](const Field& value) {
                if constexpr (std::is_floating_point_v<Field>) {
                    if (!std::isfinite(value)) return;
                }
                Record changed = record.get();
                changed.*field = value;
                record.set(changed);
            }};
}

// A binding of a fixed value whose writes go nowhere; for previews and snapshots.
template <class T> Binding<T> constantBinding(T value) {
    return {[value] { return value; }, [](const T&) {}};
}

// A binding over a value the caller owns.
template <class T> Binding<T> referenceBinding(T& value) {
    return {[&value] { return value; }, [&value](const T& v) { value = v; }};
}

} // namespace vessik
