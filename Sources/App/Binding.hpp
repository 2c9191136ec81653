#pragma once

#include <functional>
#include <utility>

namespace vessik {

// A two-way binding into the model: views read through `get` when they paint and write
// whole values through `set`.
template <class T> struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;

    T operator()() const { return get(); }
};

} // namespace vessik
