// The internal queue interface other components call without a command (interval control's start data,
// the terminal shell's installed terminals, INQUIRE TSQUEUE's item reads), and the update loop that WRITEQ
// TS shares with it: the handler chosen by storage type, retried while the no-space wait says so, and a
// queue that its own first write created removed again when that write failed.
#include "dam/ts/src/damts_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

namespace {

using namespace damts;

// While this is set, DamTS_LocalRead hands the whole call to it before any tracing, area check or
// queue open; null means the built-in read.
DamTS_LocalReadFn standIn = nullptr;

// The handler for the opened queue's storage type.
UpdateHandler handlerFor(const UpdateHandlers &h, const RegTS_IEntry *e) {
    // RecoverFlag counts only for auxiliary storage: a main-storage queue gets h.Main even with
    // the flag on. The queue must already have its private part, since the type is read from
    // there.
    if (privateOf(e)->StorageType != DAMTS_STORAGE_AUX) return h.Main;
    return e->RecoverFlag != 0 ? h.AuxRec : h.Aux;
}

// Removes a queue that the failed first write created: its private part, and a dynamic entry itself.
void removeCreated(RegDC_UseControl_t *use) {
    char key[REGDC_KEY_MAX + 1] = {};
    void *held = nullptr;
    // Trades the caller's use for an exclusive hold and fills in key, so the caller must not touch
    // or end its use afterwards.
    uint32_t rc = RegTS_ExclusivePtrRun(use, key, &held, REGDC_DELTAMODE_QUICK);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2400, "RegTS_ExclusivePtrRun() failed (%d)",
                                int(rc));
    auto *e = static_cast<RegTS_IEntry *>(held);
    freePrivate(e, true);
    // Read while the entry is still held, because after RegTS_DeltaIEntry e may no longer be
    // looked at. The removal further down therefore goes by key.
    const bool dynamic = e->DynamicEntry != REGTS_STATUS_TEMPLATE;
    rc = RegTS_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2401, "RegTS_DeltaIEntry() failed (%d)", int(rc));
    countDeleted();
    if (dynamic) {
        rc = RegTS_DeleteRun(key);
        if (rc != QMV_OK)
            SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2402, "RegTS_DeleteRun() failed (%d)",
                                    int(rc));
    }
}

// Opens the queue for an internal request that must find it.
uint32_t openExisting(const char *queue, int32_t checkAuth, RegDC_UseControl_t **use,
                      QueueClaim *held = nullptr) {
    // Nothing is created under DAMTS_CREATE_DONT, so the flag is dropped. A caller that passes no
    // claim works through the use alone.
    bool created = false;
    return OpenQ(queue, checkAuth, &created, DAMTS_CREATE_DONT, DAMTS_STORAGE_AUX, DAMTS_MODULE_COMMAND,
                 nullptr, use, held);
}

} // namespace

namespace damts {

// The initializers go by position: main, auxiliary, recoverable auxiliary, the update run on a
// held entry, and the counting of that update's result. The first three share one type, so a
// swapped pair would compile and send queues to the wrong storage.
const UpdateHandlers WriteHandlers = {WriteMain, WriteAux, WriteAuxRec, AppendLocked, CountedWrite};
const UpdateHandlers RewriteHandlers = {RewriteMain, RewriteAux, RewriteAuxRec, RewriteLocked,
                                        CountedRewrite};

// ItemPtr is output for a write, which stores the new item number there, but input for a rewrite,
// which takes the item to replace from it.
uint32_t LocalQueueUpdate(const UpdateHandlers &Handlers, PincaOptions *Options, const char *Queue,
                          const void *From, uint16_t Length, uint32_t StorageType, uint32_t CreateFlag,
                          int32_t CheckAuth, uint32_t ModuleId, uint16_t *ItemPtr) {
    INFTR_ENTRY(COMPONENT, "(Queue %.8s, Length %u, CheckAuth %c)", Queue, unsigned(Length),
                CheckAuth ? 'Y' : 'N');
    bool created = false;
    RegDC_UseControl_t *use = nullptr;
    QueueClaim held;
    uint32_t rc = OpenQ(Queue, CheckAuth, &created, CreateFlag, StorageType, ModuleId, Options, &use, &held);
    if (rc != DAMTS_OPENED) INFTR_RETURN_RC(rc);
    // A held queue's first try runs under the open's lock; only a wait for space needs a use of it.
    bool tried = false;
    if (held && held.kept()) {
        rc = Handlers.Held(held.entry(), From, Length, ItemPtr);
        if (rc != DAMTS_NO_SPACE) {
            releaseHeld(held);
            INFTR_RETURN_RC(Handlers.Count(rc));
        }
        // A kept entry has no pin to turn into a use: opened again on a pin, which tries once more.
        releaseHeld(held);
        // The second open must not come back with a kept claim, because the block below turns the
        // claim it gets into a use.
        forgetKept();
        rc = OpenQ(Queue, CheckAuth, &created, CreateFlag, StorageType, ModuleId, Options, &use, &held);
        if (rc != DAMTS_OPENED) INFTR_RETURN_RC(rc);
    }
    if (held) {
        rc = Handlers.Held(held.entry(), From, Length, ItemPtr);
        if (rc != DAMTS_NO_SPACE) {
            releaseHeld(held);
            INFTR_RETURN_RC(Handlers.Count(rc));
        }
        // The wait loop works through a use, so the claim is converted first. The failed try is
        // counted, but Count's return value is ignored: rc has to stay DAMTS_NO_SPACE for the
        // loop's first pass.
        const uint32_t used = useHeld(held, &use);
        Handlers.Count(rc);
        if (used != QMV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023090E, 2413);
            SupER_StoreAbend(SupER_StrToAb("A23S", 0));
            INFTR_RETURN_RC(QMV_ABEND);
        }
        // The held try stands for the first pass: the loop skips the handler once and goes
        // straight to HandleNoSpace with rc still DAMTS_NO_SPACE. The loop's step then clears the
        // flag, so a second pass does call the handler.
        tried = true;
    }
    const UpdateHandler handler = handlerFor(Handlers, entryOf(use));
    DamTS_TSQMgtData *task = DamTS_TaskData();
    uint32_t waits = 0;
    for (;; tried = false) {
        if (!tried) {
            // WriteAuxRec reads this count: 0 on the first try makes its quiet flag 0, and a
            // nonzero count on a retry makes it 1.
            task->NoSpaceCount = waits;
            rc = handler(&use, From, Length, ItemPtr);
        }
        // Asked after every try, successful ones included. Only DAMTS_NO_SPACE repeats the update;
        // QMV_ABEND replaces the handler's result, and any other answer leaves rc as the handler
        // gave it. The entry is fetched anew because a handler may have exchanged the use, as
        // settled does for recoverable queues.
        const uint32_t next = HandleNoSpace(entryOf(use), rc, Options, &waits);
        if (next == DAMTS_NO_SPACE) continue;
        if (next == QMV_ABEND) rc = QMV_ABEND;
        break;
    }
    // The count lies in the task's data and outlives this call, so it is cleared before a later
    // update in the task can take it for a wait of its own.
    task->NoSpaceCount = 0;
    // Exactly one branch gives up the use. A queue that existed before this call is kept however
    // the update ended.
    if (rc != 0 && created)
        removeCreated(use);
    else
        endUse(use, 2403, true);
    INFTR_RETURN_RC(rc);
}

} // namespace damts

KOVA_EXPORT void DamTS_SetLocalReadStandIn(DamTS_LocalReadFn Read) {
    standIn = Read;
}

KOVA_EXPORT uint32_t DamTS_LocalRead(const char *Queue, uint16_t Item, uint16_t Length, int32_t AccessCheck,
                                     void *Buffer, uint16_t *ItemLength, uint16_t *ItemCount) {
    if (standIn != nullptr) return standIn(Queue, Item, Length, AccessCheck, Buffer, ItemLength, ItemCount);
    INFTR_ENTRY(COMPONENT, "(Queue %.8s, Item %u)", Queue, unsigned(Item));
    areaOrAbend(2404);
    RegDC_UseControl_t *use = nullptr;
    QueueClaim held;
    uint32_t rc = openExisting(Queue, AccessCheck, &use, &held);
    // When the open fails, ItemLength and ItemCount are left unwritten, so a caller has to check
    // the return code first.
    if (rc != DAMTS_OPENED) INFTR_RETURN_RC(rc);
    if (held) {
        RegTS_IEntry *const e = held.entry();
        void *buffer = Buffer;
        uint16_t length = 0;
        rc = ReadLocked(e, Item, &buffer, Length, &length);
        *ItemLength = length;
        *ItemCount = itemCountOf(e);
        // The item count is taken before this release, while the claim still covers the entry.
        releaseHeld(held);
        INFTR_RETURN_RC(CountedRead(rc));
    }
    const RegTS_IEntry *e = entryOf(use);
    void *buffer = Buffer;
    uint16_t length = 0;
    if (privateOf(e)->StorageType != DAMTS_STORAGE_AUX)
        rc = ReadMain(&use, Item, &buffer, Length, &length);
    else
        rc = ReadAux(&use, Item, &buffer, Length, &length, nullptr);
    *ItemLength = length;
    // The read was given the address of the use, so the entry is looked up again. Without a
    // private part ItemCount keeps the caller's value.
    if (privateOf(entryOf(use)) != nullptr) *ItemCount = itemCountOf(entryOf(use));
    endUse(use, 2405);
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT uint32_t DamTS_LocalWrite(const char *Queue, const void *From, uint16_t Length,
                                      uint32_t StorageType, uint32_t CreateFlag, int32_t CheckAuth,
                                      uint32_t ModuleId, uint16_t *ItemPtr) {
    areaOrAbend(2406);
    return LocalQueueUpdate(WriteHandlers, nullptr, Queue, From, Length, StorageType, CreateFlag, CheckAuth,
                            ModuleId, ItemPtr);
}

KOVA_EXPORT uint32_t DamTS_LocalRewrite(const char *Queue, const void *From, uint16_t Length,
                                        uint32_t StorageType, int32_t CheckAuth, uint16_t ItemNo) {
    areaOrAbend(2407);
    // ItemNo is this function's own copy: the handler reads the item number through its address,
    // and anything stored there is dropped on return.
    return LocalQueueUpdate(RewriteHandlers, nullptr, Queue, From, Length, StorageType, DAMTS_CREATE_DONT,
                            CheckAuth, DAMTS_MODULE_COMMAND, &ItemNo);
}

KOVA_EXPORT uint32_t DamTS_LocalDelete(const char *Queue, int32_t CheckAuth) {
    INFTR_ENTRY(COMPONENT, "(Queue %.8s)", Queue);
    areaOrAbend(2408);
    RegDC_UseControl_t *use = nullptr;
    const uint32_t rc = openExisting(Queue, CheckAuth, &use);
    if (rc != DAMTS_OPENED) INFTR_RETURN_RC(rc);
    // The use passes to deleteByType by address, and no endUse follows here.
    INFTR_RETURN_RC(deleteByType(&use));
}

// Deletes main-storage queues only; an auxiliary queue is left in place and just its type is
// reported. Failures go to the service log, as there is no return code, and StorageTypeOut stays
// unwritten if the queue can't be opened.
KOVA_EXPORT void DamTS_AMDelete(const char *Queue, int32_t CheckAuth, uint32_t *StorageTypeOut) {
    INFTR_ENTRY(COMPONENT, "(Queue %.8s)", Queue);
    RegDC_UseControl_t *use = nullptr;
    uint32_t rc = openExisting(Queue, CheckAuth, &use);
    if (rc != DAMTS_OPENED) {
        SupER_ServiceLog("Unable to open queue %.8s, Return = %d\n", Queue, int(rc));
        INFTR_RETURN_VOID();
    }
    // Taken before DeleteMain, which receives the use and removes the queue the type is read from.
    const uint32_t type = privateOf(entryOf(use))->StorageType;
    *StorageTypeOut = type;
    if (type == DAMTS_STORAGE_AUX) {
        endUse(use, 2409);
        INFTR_RETURN_VOID();
    }
    rc = DeleteMain(&use);
    if (rc != 0) SupER_ServiceLog("Unable to delete queue %.8s, Return = %d\n", Queue, int(rc));
    INFTR_RETURN_VOID();
}
