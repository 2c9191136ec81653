#pragma once

#include <atomic>
#include <cstddef>

namespace vessik::testing {

// Counts heap allocations made on any thread while counting is on. The global operator new
// (and, outside sanitizer builds, malloc) are replaced in this test executable.
struct AllocationCounter {
    static std::atomic<bool> counting;
    static std::atomic<std::size_t> allocations;

    struct Scope {
        Scope() { counting.store(true); }
        ~Scope() { counting.store(false); }
    };
};

} // namespace vessik::testing
