// RegionPtr<T>: a link stored inside region memory. Both pools are mapped below 4 GiB at the same address in
// every process, so a region address fits a 32-bit word and keeps the records' byte layouts. Storing an
// address that does not fit (a stack or heap address stored by mistake) halts the process with a message
// naming it, instead of leaving a wild region address behind.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Halts the process: address p was to be stored in a 32-bit region word but lies above 4 GiB.
KOVA_EXPORT void kova_region_word_overflow(const void *p) __attribute__((noreturn));

// The 32-bit word of an address that is known to lie in region memory (or below 4 GiB), as traces and
// diagnostics print it. Unchecked: a link kept in region memory goes through RegionPtr, which checks.
inline uint32_t RegionWord(const void *p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// The checked form: the word of p, halting when p does not fit 32 bits.
inline uint32_t RegionWordChecked(const void *p) {
    if (reinterpret_cast<uintptr_t>(p) > UINT32_MAX) [[unlikely]]
        kova_region_word_overflow(p);
    return RegionWord(p);
}

template <typename T> class RegionPtr {
  public:
    RegionPtr() = default;
    RegionPtr(T *p) : word_(RegionWordChecked(p)) {}
    RegionPtr &operator=(T *p) {
        word_ = RegionWordChecked(p);
        return *this;
    }
    operator T *() const { return reinterpret_cast<T *>(static_cast<uintptr_t>(word_)); }
    T *get() const { return *this; }
    T *operator->() const { return *this; }
    explicit operator bool() const { return word_ != 0; }
    uint32_t word() const { return word_; }
    static bool fits(const void *p) { return reinterpret_cast<uintptr_t>(p) <= UINT32_MAX; }

  private:
    uint32_t word_ = 0;
};

// An untyped region address (a block of region storage whose type its reader decides).
using RegionAddr = RegionPtr<void>;

KOVA_LAYOUT_SIZE(RegionPtr<int>, 4);
