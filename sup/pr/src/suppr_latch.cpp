// Thread latches: a free/set latch between the threads of one process; a setter waits while another thread
// has it set, and unsetting wakes one waiting setter. Unlike share-lock waits, the wait is a cancellation
// point, so a cancelled setter must leave the latch's mutex free behind it.
#include "sup/pr/suppr_sharelock.h"

#include "inf/tr/inftr.h"
#include "platform/dce/dce.h"
#include "sup/er/super.h"
#include "sup/pr/src/suppr_toolkitlock.h"

#include <cstring>

namespace {

bool inUse(const SupPR_ThreadLatch *latch) {
    return latch->State == SUPPR_LATCH_FREE || latch->State == SUPPR_LATCH_SET;
}

} // namespace

KOVA_EXPORT void SupPR_ThreadLatchInit(SupPR_ThreadLatch *latch, const char *signature) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %s)", static_cast<void *>(latch), signature ? signature : "(null)");
    if (latch == nullptr) {
        SUPER_ABEND_TASK("(latch != NULL)", KOVA_COMP_SUPPR, 75, "Thread latch pointer NULL");
        INFTR_RETURN_VOID();
    }
    std::memset(latch->Signature, 0, sizeof latch->Signature);
    if (signature != nullptr)
        std::memcpy(latch->Signature, signature, strnlen(signature, sizeof latch->Signature));
    latch->State = SUPPR_LATCH_FREE;
    drav_MutexInit(&latch->Mutex);
    std::memset(&latch->Cond, 0, sizeof latch->Cond);
    _pthread_cond_init(&latch->Cond, nullptr);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void SupPR_ThreadLatchSet(SupPR_ThreadLatch *latch) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(latch));
    if (latch == nullptr) {
        SUPER_ABEND_TASK("(latch != NULL)", KOVA_COMP_SUPPR, 76, "Thread latch pointer NULL");
        INFTR_RETURN_VOID();
    }
    suppr::ToolkitLock held(&latch->Mutex);
    while (latch->State == SUPPR_LATCH_SET)
        drav_CondWait(&latch->Cond, &latch->Mutex);
    // Checked after the wait too: the latch may have been terminated meanwhile.
    if (!inUse(latch)) {
        held.release();
        SUPER_ABEND_TASK("(latch->State == SUPPR_LATCH_FREE)", KOVA_COMP_SUPPR, 77,
                         "Thread latch %p (%.8s) set while not set up (state %d)", static_cast<void *>(latch),
                         latch->Signature, latch->State);
        INFTR_RETURN_VOID();
    }
    latch->State = SUPPR_LATCH_SET;
    held.release();
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void SupPR_ThreadLatchUnset(SupPR_ThreadLatch *latch) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(latch));
    if (latch == nullptr) {
        SUPER_ABEND_TASK("(latch != NULL)", KOVA_COMP_SUPPR, 78, "Thread latch pointer NULL");
        INFTR_RETURN_VOID();
    }
    suppr::ToolkitLock held(&latch->Mutex);
    if (!inUse(latch)) {
        held.release();
        SUPER_ABEND_TASK("((latch->State == SUPPR_LATCH_FREE) || (latch->State == SUPPR_LATCH_SET))",
                         KOVA_COMP_SUPPR, 79, "Thread latch %p (%.8s) unset while not set up (state %d)",
                         static_cast<void *>(latch), latch->Signature, latch->State);
        INFTR_RETURN_VOID();
    }
    latch->State = SUPPR_LATCH_FREE;
    drav_CondSignal(&latch->Cond);
    held.release();
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void SupPR_ThreadLatchTerminate(SupPR_ThreadLatch *latch) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(latch));
    if (latch == nullptr) {
        SUPER_ABEND_TASK("(latch != NULL)", KOVA_COMP_SUPPR, 80, "Thread latch pointer NULL");
        INFTR_RETURN_VOID();
    }
    {
        suppr::ToolkitLock held(&latch->Mutex);
        latch->State = SUPPR_LATCH_TERMINATED;
        std::memcpy(latch->Signature, "*******", sizeof latch->Signature); // seven stars and the terminator
        // A setter still waiting wakes to find the latch gone and abends, rather than waiting for ever.
        drav_CondBroadcast(&latch->Cond);
    }
    bool busy = drav_CondTerminate(&latch->Cond) != DRAV_OK;
    busy = (drav_MutexTerminate(&latch->Mutex) != DRAV_OK) || busy;
    if (busy)
        SupER_ServiceLog("Thread latch %p terminated while a thread still uses it\n",
                         static_cast<void *>(latch));
    INFTR_EXIT_VOID();
}
