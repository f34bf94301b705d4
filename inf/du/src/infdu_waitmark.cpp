// The dump-wait mark's thread-data slot. A system dump makes every task wait for it except threads that carry
// the mark; the slot is shared by the dump component, which reads it, and by whoever holds a lock a dump
// must not wait on, which sets it.
#include "inf/du/infdu.h"

#include "platform/toolkit/ombrix.h"

#include <mutex>

KOVA_EXPORT uint32_t InfDU_DumpWaitSlot(void) {
    static std::once_flag once;
    static uint32_t slot = 0xFFFFFFFFu;
    std::call_once(once, [] { slot = drav_ThreadAllocDataSlot(); });
    return slot;
}
