// What a process holds in the tables when it ends: its waits, its task data and its record locks, which pass
// to their next waiters. A process that ends normally gives them back through its exit handler; for one
// that died without it, the next process that registers or that waits for one of its records does.
#include "com/lu/src/comlu_tmn_int.h"
#include "sup/os/supos_process.h"

#include <cstring>

namespace {

// A thread of this process that waits for a record keeps sleeping on its element until the process is gone;
// the element is only taken off the record, so that no lock is handed to it.
void orphan(ComLU_Tmab *anchor, ComLU_LockWait *w) {
    ComLU_LockHold hold(&anchor->Lock);
    *w->BackLink.get() = w->Next.get();
    if (w->Next) w->Next->BackLink = w->BackLink.get();
    w->BackLink = reinterpret_cast<RegionPtr<ComLU_LockWait> *>(&anchor->OrphanBackLink);
    w->Next = nullptr;
}

void releaseInTable(ComLU_Tmab *anchor, ComLU_TableDesc *table, uint32_t pid) {
    const bool alive = pid == SupOS_ProcessId();
    ComLU_RecursiveLockOpen(&table->Lock, ComLU_TableDesc::LockSignature);
    ComLU_LockHold hold(&table->Lock);
    ComLU_ForEachBlockInUse(table->Records, [&](void *block) {
        auto *record = static_cast<ComLU_RecordHeader *>(block);
        for (ComLU_LockWait *w = record->Waiters; w != nullptr;) {
            ComLU_LockWait *next = w->Next;
            if (w->TaskId == pid) {
                if (alive)
                    orphan(anchor, w);
                else
                    ComLU_FreeWaiter(anchor, w);
            }
            w = next;
        }
        ComLU_FreeTaskData(table, record, pid);
        if (record->OwnerPid == pid) ComLU_HandOver(record);
    });
}

} // namespace

void ReleaseResources(uint32_t pid, uint32_t slot) {
    ComLU_Tmab *anchor = ComLU_ProcessAnchor();
    for (uint32_t t = 0; t < COMLU_TABLES; ++t) {
        ComLU_TableDesc *table = nullptr;
        {
            ComLU_LockHold hold(&anchor->Lock);
            if (anchor->Slots[slot].Pid == pid && anchor->Slots[slot].Opened[t] != 0)
                table = anchor->Tables[t];
        }
        if (table != nullptr) releaseInTable(anchor, table, pid);
    }
}

void ComLU_ReapDeadProcesses(void) {
    ComLU_Tmab *anchor = ComLU_ProcessAnchor();
    if (anchor == nullptr) return;
    uint32_t pids[COMLU_PROCESS_SLOTS];
    {
        ComLU_LockHold hold(&anchor->Lock);
        for (uint32_t s = 0; s < COMLU_PROCESS_SLOTS; ++s)
            pids[s] = anchor->Slots[s].Pid;
    }
    const uint32_t me = SupOS_ProcessId();
    for (uint32_t s = 0; s < COMLU_PROCESS_SLOTS; ++s) {
        const uint32_t pid = pids[s];
        if (pid == 0 || pid == me || SupOS_CheckProcess(int32_t(pid)) == 0) continue;
        ReleaseResources(pid, s);
        ComLU_LockHold hold(&anchor->Lock);
        if (anchor->Slots[s].Pid == pid) std::memset(&anchor->Slots[s], 0, sizeof anchor->Slots[s]);
    }
}

KOVA_EXPORT uint32_t ComLU_FaaTmnTerminateTask(void) {
    ComLU_Tmab *anchor = ComLU_ProcessAnchor();
    if (anchor == nullptr) return FAATMN_NOT_INITIALISED;
    const uint32_t slot = ComLU_ProcessSlotIndex(), pid = ComLU_ProcessTaskId();
    ReleaseResources(pid, slot);
    {
        ComLU_LockHold hold(&anchor->Lock);
        if (anchor->Slots[slot].Pid == pid) std::memset(&anchor->Slots[slot], 0, sizeof anchor->Slots[slot]);
    }
    ComLU_SetProcessAnchor(nullptr, 0);
    return FAATMN_OK;
}

KOVA_EXPORT void ComLU_FnExitList(void) {
    ComLU_Tmab *anchor = ComLU_ProcessAnchor();
    // A slot that is not this process's (a fork of a registered process) is left alone.
    if (anchor == nullptr || anchor->Slots[ComLU_ProcessSlotIndex()].Pid != SupOS_ProcessId()) return;
    ComLU_FaaTmnTerminateTask();
}
