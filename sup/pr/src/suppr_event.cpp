// Event posting and task event queues: a poster takes an element (the target's reserved one for events 0 to
// 4, else one of region storage), fills it and hands it to task control, which queues it under the target's
// TCAMutex and wakes the target's event responder; the responder's receive takes the oldest element back off
// the queue and frees or clears it. An element that never reached a queue goes back to where it came from.
#include "sup/pr/suppr_event.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/pr/src/suppr_element.h"
#include "tas/ta/tasta_event.h"

#include <atomic>

namespace {

// The reserved element of event under the target's mutex: free becomes pending, or null when it is pending
// already.
SupPR_EventElement *takeReserved(TCA *target, uint32_t event) {
    const int32_t locked = TasTA_LockUnlessDumping(&target->TCAMutex, __FILE__, __LINE__);
    SupPR_EventElement *e = &target->Perm.EventElements[event];
    if (e->EventNumber != SUPPR_EVENT_NONE)
        e = nullptr;
    else
        e->EventNumber = event; // pending from here: a second post is refused
    if (locked) SupPR_MutexUnlockFP(&target->TCAMutex);
    return e;
}

// Gives back an element that notification refused before queuing: a reserved one is free again, one of
// region storage is freed.
void giveBack(TCA *target, SupPR_EventElement *e) {
    uint32_t result = 0;
    if (e->Static == 0) {
        result = suppr_ReleaseEventElement(e);
    } else {
        const int32_t locked = TasTA_LockUnlessDumping(&target->TCAMutex, __FILE__, __LINE__);
        suppr_ReleaseEventElement(e);
        if (locked) SupPR_MutexUnlockFP(&target->TCAMutex);
    }
    if (result != 0)
        SUPER_ABEND_TASK("(result == QMV_OK)", KOVA_COMP_SUPPR, 231,
                         "Cannot handle error %d from Store_Deallocate", static_cast<int>(result));
}

} // namespace

uint32_t SupPR_PostEventByTCA(TCA *target, uint32_t data1, uint32_t event, uint32_t data2) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %u, %u, 0x%08X)", static_cast<void *>(target), data1, event, data2);
    if (target == nullptr || event == SUPPR_EVENT_NONE || event >= SUPPR_EVENT_COUNT)
        INFTR_RETURN_RC(SUPPR_EVENT_EINVAL);
    SupPR_EventElement *e;
    if (event < SUPPR_EVENT_RESERVED) {
        e = takeReserved(target, event);
        if (e == nullptr) INFTR_RETURN_RC(SUPPR_EVENT_PENDING);
    } else {
        e = suppr_AllocEventElement();
        if (e == nullptr) INFTR_RETURN_RC(SUPPR_EVENT_NO_STORAGE);
    }
    // Nobody else reaches the element until notification queues it, so it is filled without the mutex.
    e->EventNumber = event;
    e->TaskId = target->AppSrvId;
    e->Data1 = data1;
    e->Data2 = data2;
    int32_t queued = 0;
    if (TasTA_NotifyEventQueued(target, e, &queued) == TASTA_NOTIFY_FAILED) {
        // A queued element waits for the target's next pass (or the clean-up of its queue).
        if (!queued) giveBack(target, e);
        INFTR_RETURN_RC(SUPPR_EVENT_NO_TASK);
    }
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t SupPR_PostEvent(int32_t appSrvId, uint32_t data1, uint32_t event, uint32_t data2) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%d, %u, %u, 0x%08X)", appSrvId, data1, event, data2);
    TCA *target = TasTA_FindTCA(static_cast<uint32_t>(appSrvId), TASTA_KEY_APPSRVID);
    if (target == nullptr) INFTR_RETURN_RC(SUPPR_EVENT_NO_TASK);
    INFTR_RETURN_RC(SupPR_PostEventByTCA(target, data1, event, data2));
}

void SupPR_CreateEventQueue(TCA *tca) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(tca));
    if (tca == nullptr) INFTR_RETURN_VOID();
    tca->Perm.EventQueue.First = nullptr;
    tca->Perm.EventQueue.Last = nullptr;
    for (SupPR_EventElement &e : tca->Perm.EventElements) {
        e = SupPR_EventElement{};
        e.Static = 1;
    }
    INFTR_EXIT_VOID();
}

void SupPR_AddToEventQueue(TCA *tca, SupPR_EventElement *element) {
    INFTR_ENTRY_FINE(KOVA_COMP_SUPPR, "(%p, %p)", static_cast<void *>(tca), static_cast<void *>(element));
    if (tca == nullptr || element == nullptr) INFTR_RETURN_VOID();
    SupPR_AddToChain(&tca->Perm.EventQueue, element);
    INFTR_EXIT_VOID();
}

void SupPR_ReceiveEvent(uint32_t *event, uint32_t *data2, uint32_t *data1) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %p, %p)", static_cast<void *>(event), static_cast<void *>(data2),
                static_cast<void *>(data1));
    TCA *tca = TasTA_TheTCA;
    if (event == nullptr) INFTR_RETURN_VOID();
    *event = SUPPR_EVENT_NONE;
    if (tca == nullptr) INFTR_RETURN_VOID();
    // An empty queue is seen without the mutex. A poster that finds the queue empty wakes the responder
    // after its append, so that pass finds the element; one that finds it non-empty appended before the
    // responder's take of an element ahead of it, which this thread's later look therefore sees.
    if (std::atomic_ref<RegionPtr<SupPR_EventElement>>(tca->Perm.EventQueue.First)
            .load(std::memory_order_acquire)
            .get() == nullptr)
        INFTR_RETURN_VOID();
    const int32_t locked = TasTA_LockUnlessDumping(&tca->TCAMutex, __FILE__, __LINE__);
    // Every element of the queue carries this process's id, so this is the oldest one.
    SupPR_EventElement *e = SupPR_TakeFromChain(&tca->Perm.EventQueue, tca->AppSrvId);
    if (e == nullptr) {
        if (locked) SupPR_MutexUnlockFP(&tca->TCAMutex);
        INFTR_RETURN_VOID();
    }
    *event = e->EventNumber;
    if (data2 != nullptr) *data2 = e->Data2;
    if (data1 != nullptr) *data1 = e->Data1;
    if (e->Static != 0) {
        // Cleared under the mutex: that frees a reserved slot for the next post of its event.
        suppr_ReleaseEventElement(e);
        if (locked) SupPR_MutexUnlockFP(&tca->TCAMutex);
        INFTR_RETURN_VOID();
    }
    if (locked) SupPR_MutexUnlockFP(&tca->TCAMutex);
    const uint32_t result = suppr_ReleaseEventElement(e);
    if (result != 0)
        SUPER_ABEND_TASK("(result == QMV_OK)", KOVA_COMP_SUPPR, 230,
                         "Cannot handle error %d from Store_Deallocate", static_cast<int>(result));
    INFTR_EXIT_VOID();
}

void SupPR_TerminateEventQueue(TCA *tca) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(tca));
    if (tca == nullptr) INFTR_RETURN_VOID();
    SupPR_EventElement *e = tca->Perm.EventQueue.First;
    tca->Perm.EventQueue.First = nullptr;
    tca->Perm.EventQueue.Last = nullptr;
    while (e != nullptr) {
        SupPR_EventElement *next = e->Next; // read before the element is cleared or freed
        suppr_ReleaseEventElement(e);       // the process is ending: a failed free changes nothing
        e = next;
    }
    INFTR_EXIT_VOID();
}
