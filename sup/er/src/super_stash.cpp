// The stash chain: the stash buffers of this process's threads, chained from the task control area so that a
// dump can show all their stacks. The buffers are process heap, so the chain is kept with native links in
// this process; the TCA's chain word shows the low 32 bits of the head. Changes take the TCA's stash mutex
// once it is set up (before that the process has one thread), and a process-local lock that keeps the chain
// still while a dump walks it without that mutex.
#include "sup/er/src/super_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "platform/toolkit/ombrix.h"
#include "sup/os/supos_traceback.h"
#include "tas/ta/tasta_tca.h"

#include <pthread.h>

uint32_t SupER_StashSlot = drav_ThreadAllocDataSlot();

namespace {

SupOS_CallStackStash *head = nullptr;
pthread_rwlock_t walkLock = PTHREAD_RWLOCK_INITIALIZER;

void publishHead() {
    if (TCA *tca = TasTA_TheTCA) tca->Perm.StashChain = uint32_t(reinterpret_cast<uintptr_t>(head));
}

// The stash mutex for the life of the object, when it is set up; and the chain held still for a change.
class ChainChange {
  public:
    ChainChange() {
        TCA *tca = TasTA_TheTCA;
        if (tca != nullptr && tca->Perm.StashMutex.Type != 0) {
            mutex_ = &tca->Perm.StashMutex;
            SupPR_MutexLockFP(mutex_);
        }
    }
    ~ChainChange() {
        publishHead();
        if (mutex_ != nullptr) SupPR_MutexUnlockFP(mutex_);
    }
    ChainChange(const ChainChange &) = delete;
    ChainChange &operator=(const ChainChange &) = delete;

  private:
    SupPR_Mutex *mutex_ = nullptr;
    super::StashChainHold hold_{true};
};

// The word that points to buffer: the head, or the link of the buffer before it; null when not chained.
SupOS_CallStackStash **linkTo(SupOS_CallStackStash *buffer) {
    for (SupOS_CallStackStash **at = &head; *at != nullptr; at = &(*at)->Link)
        if (*at == buffer) return at;
    return nullptr;
}

SupOS_CallStackStash *ownBuffer() {
    return static_cast<SupOS_CallStackStash *>(drav_ThreadGetData(SupER_StashSlot));
}

} // namespace

namespace super {

StashChainHold::StashChainHold(bool change) {
    if (change)
        pthread_rwlock_wrlock(&walkLock);
    else
        pthread_rwlock_rdlock(&walkLock);
}
StashChainHold::~StashChainHold() {
    pthread_rwlock_unlock(&walkLock);
}

SupOS_CallStackStash *stashChainHead() {
    return head;
}

} // namespace super

KOVA_EXPORT void SupER_AddStashBuffToTCA(SupOS_CallStackStash *buffer) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%p)", static_cast<void *>(buffer));
    if (buffer != nullptr) {
        ChainChange change;
        buffer->Link = head;
        head = buffer;
    }
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void SupER_ChangeStashBuffInTCA(SupOS_CallStackStash *old, SupOS_CallStackStash *replacement) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%p, %p)", static_cast<void *>(old), static_cast<void *>(replacement));
    {
        ChainChange change;
        if (SupOS_CallStackStash **at = linkTo(old)) *at = replacement;
    }
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void SupER_RemoveStashBuffFromTCA(SupOS_CallStackStash *buffer) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%p)", static_cast<void *>(buffer));
    if (buffer == nullptr) buffer = ownBuffer();
    if (buffer != nullptr) {
        ChainChange change;
        if (SupOS_CallStackStash **at = linkTo(buffer)) *at = buffer->Link;
    }
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void SupER_FreeStashBuffers(void) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "()");
    {
        ChainChange change;
        if (head == nullptr) {
            if (SupOS_CallStackStash *own = ownBuffer()) {
                drav_trace_Free(own);
                drav_ThreadSetData(SupER_StashSlot, nullptr, 0);
            }
        } else {
            // Another thread's slot may still hold its freed buffer: the chain is freed at the end of the
            // process. The calling thread's own slot is emptied with its buffer.
            SupOS_CallStackStash *own = ownBuffer();
            while (head != nullptr) {
                SupOS_CallStackStash *next = head->Link;
                if (head == own) drav_ThreadSetData(SupER_StashSlot, nullptr, 0);
                drav_trace_Free(head);
                head = next;
            }
        }
    }
    INFTR_RETURN_VOID();
}
