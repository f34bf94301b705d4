// Interval control in a dump: the region's part (its area, the element queue, the lock table with its wait
// tokens, the wait control blocks of POST and WAIT EVENT) and a task's part (its task block, the ENQ locks
// it holds). No lock is taken; a fault during a walk makes it again by storage tags.
#include "kon/ti/src/conti_lock.h"

#include "inf/du/infdu.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <initializer_list>

namespace {

enum : uint16_t {
    REC_SECTION = 0x87E,
    REC_AREA = 0x87F,
    REC_ICE = 0x879,
    REC_TASK_BLOCK = 0x87A,
    REC_LR = 0x87B,
    REC_TASK_LR = 0x87C,
    REC_WT = 0x87D,
    REC_WCB = 0x880,
};

// The task block as one record: the start element and type, the trigger queue, a reserved word, the
// delay's reqid, the two TIDE lists, the lock area and the flags.
struct TaskImage {
    uint32_t StartICE;
    int32_t StartType;
    char TriggerQueue[8];
    uint32_t Reserved;
    char DelayReqid[12];
    ConTI_TideList Lists[2];
    uint32_t Locks[6];
    uint32_t Flags;
};
KOVA_LAYOUT_SIZE(TaskImage, 76);

thread_local uint32_t lastWrite = 0;

bool write(uint16_t id, const void *block, uint32_t length) {
    lastWrite = InfDU_Write(id, block, length);
    return lastWrite == 0;
}

uint32_t regionByLinks(int32_t) {
    ConTI_ControlArea *a = ConTI_Area();
    if (!write(REC_AREA, a, sizeof *a)) return 0;
    for (const ConTI_ICE *e = a->ICQHead; e != nullptr; e = e->Next)
        if (!write(REC_ICE, e, sizeof *e)) break;
    for (const ConTI_LockBucket &b : a->LockHashTable) {
        for (const ConTI_LR *lr = b.Head; lr != nullptr; lr = lr->Next) {
            if (!write(REC_LR, lr, sizeof *lr)) goto nextBucket;
            for (const ConTI_WT *t = lr->Waiters; t != nullptr; t = t->Next)
                if (!write(REC_WT, t, sizeof *t)) goto nextBucket;
        }
    nextBucket:;
    }
    for (RegionAddr list : {a->WaitList, a->ExpiredWaitList})
        for (const auto *w = static_cast<const ConTI_WCB *>(list.get()); w != nullptr; w = w->Next)
            if (!write(REC_WCB, w, sizeof *w)) break;
    return 0;
}

bool byTag(const char *tag, uint16_t id, uint32_t length) {
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    while (const void *b = StoRE_DoEnumSearch(tag, &cursor))
        if (!write(id, b, length)) return false;
    return true;
}

// Wait control blocks carry no storage tag: the second pass cannot find them.
uint32_t regionByTags(int32_t) {
    if (byTag("QMV07ICE", REC_ICE, sizeof(ConTI_ICE)) && byTag("QMV07LR", REC_LR, sizeof(ConTI_LR)))
        byTag("QMV07WT", REC_WT, sizeof(ConTI_WT));
    return 0;
}

uint32_t taskByLinks(int32_t) {
    TCA *tca = TasTA_MyTCA();
    TCA_Task &task = tca->Task;
    TaskImage image{};
    image.StartICE = task.ConTI_StartElement.word();
    image.StartType = int32_t(task.ConTI_StartType);
    if (const ConTI_TaskBlock *b = ConTI_MyTaskBlock()) {
        std::memcpy(image.TriggerQueue, b->TriggerQueue, sizeof image.TriggerQueue);
        std::memcpy(image.DelayReqid, b->DelayReqid, sizeof image.DelayReqid);
        std::memcpy(image.Lists, b->Lists, sizeof image.Lists);
        image.Flags = b->Flags;
    }
    std::memcpy(image.Locks, task.ConTI_TaskLocks, sizeof image.Locks);
    if (!write(REC_TASK_BLOCK, &image, sizeof image)) return 0;
    const uint32_t owner = uint32_t(tca->AppSrvId);
    for (const ConTI_LockBucket &b : ConTI_Area()->LockHashTable)
        for (const ConTI_LR *lr = b.Head; lr != nullptr; lr = lr->Next)
            if (lr->LockType == CONTI_LOCKTYPE_ENQ && lr->Owner == owner &&
                !write(REC_TASK_LR, lr, sizeof *lr))
                return 0;
    return 0;
}

uint32_t taskByTags(int32_t) {
    byTag("QMV07LR", REC_TASK_LR, sizeof(ConTI_LR));
    return 0;
}

} // namespace

KOVA_EXPORT uint32_t ConTI_Dump(int32_t kind) {
    if (const uint32_t rc = InfDU_Write(REC_SECTION, nullptr, 0)) return rc;
    lastWrite = 0;
    const bool system = kind == 0;
    if (SupER_GuardedDump(system ? regionByLinks : taskByLinks, kind) != SUPER_DUMP_EXCEPTION)
        return lastWrite;
    if (lastWrite != 0) return lastWrite;
    if (SupER_GuardedDump(system ? regionByTags : taskByTags, kind) == SUPER_DUMP_EXCEPTION)
        return SUPER_DUMP_EXCEPTION;
    return lastWrite;
}
