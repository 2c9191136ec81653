/*
 * Replaces the global allocation functions for the whole executable, so that a heap request from
 * the engine or a library passes through note(), which adds one to a shared counter while a Scope
 * has switched counting on. The operator new forms go through allocate(), which takes memory from
 * malloc or posix_memalign; free releases either, so the delete forms are all alike.
 */
#include "Audio/NoAlloc/Support/AllocationCounter.hpp"

#include <cstdlib>
#include <new>

namespace vessik::testing {
// Constant-initialized, so allocations made during the start-up of other static objects already
// find valid values.
std::atomic<bool> AllocationCounter::counting{false};
std::atomic<std::size_t> AllocationCounter::allocations{0};
} // namespace vessik::testing

using vessik::testing::AllocationCounter;

namespace {
// Must not allocate itself, or it would recurse. Relaxed order is enough because no other data is
// handed over through these atomics.
inline void note() {
    if (AllocationCounter::counting.load(std::memory_order_relaxed))
        AllocationCounter::allocations.fetch_add(1, std::memory_order_relaxed);
}
void* allocate(std::size_t size, std::size_t alignment = 0) {
    note();
    void* p = nullptr;
    // malloc already gives alignment up to max_align_t, and 0 stands for no request. A larger
    // power of two, such as 64, meets posix_memalign's rules.
    if (alignment > alignof(std::max_align_t)) {
        // Zero bytes become one, since malloc(0) may return null and would be taken for a failure
        // below.
        if (posix_memalign(&p, alignment, size ? size : 1) != 0) p = nullptr;
    } else {
        p = std::malloc(size ? size : 1);
    }
    if (!p) throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    // The function is noexcept, so an escaping bad_alloc would end the program; callers expect
    // null.
    try { return allocate(n); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try { return allocate(n); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

// malloc itself, where no sanitizer owns it: glibc's own entry points do the work.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
// Forwards to glibc's entry point, as calling malloc here would recurse. A plain operator new is
// counted here a second time.
void* malloc(std::size_t n) {
    note();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    note();
    return __libc_calloc(n, size);
}
// Counted even if the block grows in place.
void* realloc(void* p, std::size_t n) {
    note();
    return __libc_realloc(p, n);
}
}
#endif
