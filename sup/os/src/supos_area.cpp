// The probe of a program's area through the kernel's copy routines, so that a bad page answers EFAULT instead
// of a fault in region code.
#include "sup/os/supos_area.h"

#include "sup/er/super.h"
#include "sup/os/supos_sysinfo.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// The calling thread's stack, learnt at its first probe; top 1 when it cannot be learnt (nothing is then on
// it). Initial-exec: every command's area checks ask.
__thread uintptr_t stackBottom __attribute__((tls_model("initial-exec"))) = 0;
__thread uintptr_t stackTop __attribute__((tls_model("initial-exec"))) = 0;

__attribute__((noinline, cold)) void learnStack() {
    pthread_attr_t attr;
    void *base = nullptr;
    size_t size = 0;
    stackTop = 1;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        if (pthread_attr_getstack(&attr, &base, &size) == 0 && base != nullptr) {
            stackBottom = reinterpret_cast<uintptr_t>(base);
            stackTop = stackBottom + size;
        }
        pthread_attr_destroy(&attr);
    }
}

// Whether [first, last] lies between SupOS_AreaUsable's frame (this is inlined there) and the top of the
// calling thread's stack: the callers' frames, mapped and writable, so no probe is needed. A task on a stack
// of its own is probed.
inline __attribute__((always_inline)) bool onOwnStack(uintptr_t first, uintptr_t last) {
    if (stackTop == 0) [[unlikely]]
        learnStack();
    const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return frame >= stackBottom && frame < stackTop && first >= frame && last < stackTop;
}

// The kernel copies through the page tables, so a bad page answers EFAULT instead of a fault in region
// code; a write puts each probed byte back as it was read.
__attribute__((noinline)) int32_t probeArea(uintptr_t first, uintptr_t last, int32_t Write) {
    constexpr uint32_t kPage = 4096, kBatch = 64;
    uintptr_t at = first;
    while (true) {
        iovec local[kBatch], remote[kBatch];
        uint8_t bytes[kBatch];
        uint32_t n = 0;
        for (; n < kBatch; ++n) {
            local[n] = {&bytes[n], 1};
            remote[n] = {reinterpret_cast<void *>(at), 1};
            if (at == last) {
                ++n;
                break;
            }
            const uintptr_t next = (at | (kPage - 1)) + 1;
            at = next > last || next < at ? last : next;
        }
        const pid_t self = pid_t(SupOS_ProcessId());
        if (process_vm_readv(self, local, n, remote, n, 0) != ssize_t(n)) return 0;
        if (Write && process_vm_writev(self, local, n, remote, n, 0) != ssize_t(n)) return 0;
        if (reinterpret_cast<uintptr_t>(remote[n - 1].iov_base) == last) return 1;
    }
}

} // namespace

KOVA_EXPORT int32_t SupOS_AreaUsable(const void *Area, uint32_t Length, int32_t Write) {
    if (Length == 0) return 1;
    if (Area == nullptr) return 0;
    const uintptr_t first = reinterpret_cast<uintptr_t>(Area);
    const uintptr_t last = first + Length - 1;
    if (last < first) return 0;
    if (onOwnStack(first, last)) return 1;
    return probeArea(first, last, Write);
}

KOVA_EXPORT uint32_t SupOS_CheckArea(const void *Area, uint32_t Length, int32_t Write) {
    if (SupOS_AreaUsable(Area, Length, Write)) return QMV_OK;
    SupER_StoreAbend(SupER_StrToAb("ASRA", 0));
    return QMV_ABEND;
}

KOVA_EXPORT uint32_t SupOS_CheckReceiving(void *Area, uint32_t Length) {
    return Area == nullptr ? QMV_OK : SupOS_CheckArea(Area, Length, 1);
}
