// RegionPtr<T>: a link stored inside region memory. Both pools are mapped below 4 GiB at the same address in
// every process, so a region address fits a 32-bit word and keeps the records' byte layouts.
#pragma once

#include <cstdint>

template <typename T> class RegionPtr {
  public:
    RegionPtr() = default;
    RegionPtr(T *p) : word_(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))) {}
    RegionPtr &operator=(T *p) {
        word_ = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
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

static_assert(sizeof(RegionPtr<int>) == 4, "a region pointer is one 32-bit word");
