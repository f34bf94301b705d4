// A process-private mutex over one futex word (0 free, 1 held, 2 held with sleepers), taken and given back
// inline: an uncontended pair is two atomic instructions, where the C library's mutex is two calls.
#pragma once

#include <cstdint>
#include <mutex>

namespace ombrix {

class [[gnu::visibility("default")]] WordMutex {
  public:
    void lock() {
        uint32_t c = kFree;
        if (!__atomic_compare_exchange_n(&word_, &c, kHeld, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            wait(c);
    }
    bool try_lock() {
        uint32_t c = kFree;
        return __atomic_compare_exchange_n(&word_, &c, kHeld, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
    }
    void unlock() {
        if (__atomic_exchange_n(&word_, kFree, __ATOMIC_RELEASE) == kContended) wake();
    }

  private:
    enum : uint32_t { kFree = 0, kHeld = 1, kContended = 2 };
    // The slow paths, out of line: c is the word the failed take saw.
    void wait(uint32_t c);
    void wake();
    uint32_t word_ = kFree;
};

} // namespace ombrix
