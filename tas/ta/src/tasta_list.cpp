// INQUIRE TASK LIST: the number of the region's tasks and, on request, lists of their task numbers and
// transaction ids in the issuing task's own storage. Running tasks come from the chain of task control
// areas (under TaskMutex), waiting ones from the scheduler's list afterwards: a snapshot, not a cut.
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "kon/ts/conts.h"
#include "pin/ca/pinca_out.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_event.h"

#include <cstring>

using namespace pinca_out;

namespace {

// Counts the region's tasks and builds two parallel arrays of four-byte slots, one of task numbers
// and one of transaction ids, where equal indexes mean the same task. Blocks left from the task's
// previous call are freed first, then the options are read and the outputs set to empty. Running
// tasks are added from the chain walk, which holds TaskMutex, and waiting ones after it. Finally
// the blocks are trimmed, recorded in the task's ListBlocks and handed to the program. Either
// array may be absent while the count stays correct.
enum : uint32_t {
    LIST_DISPATCHABLE = 69,
    LIST_LISTSIZE = 182,
    LIST_RUNNING = 345,
    LIST_SET = 359,
    LIST_SETTRANSID = 360,
    LIST_SUSPENDED = 380,
    LIST_MSN = 140,
};

// The address stored in the program's pointer variables when there is no list to give; it is a
// marker, not storage to read.
const void *const kNoList = reinterpret_cast<void *>(uintptr_t(0xFF000000u));

// Index 0 is the task number side and index 1 the transaction id side, in Block and Program alike.
// Capacity and Size count slots, not bytes, and serve both blocks.
struct Lists {
    void *Block[2] = {};   // task numbers, transaction ids
    void *Program[2] = {}; // the program's pointer variables (SET, SETTRANSID), or null
    uint16_t Capacity = 0;
    uint32_t Size = 0;
    bool Cobol = false;
};

// TasTA_GrowStorage; held, when not null, is released before a failure abends the task.
void growStorage(void **MemPtrPtr, uint16_t *Units, uint32_t UnitSize, void **PtrPtr, SupPR_Mutex *held) {
    if (MemPtrPtr == nullptr || Units == nullptr || UnitSize == 0) {
        if (held != nullptr) SupPR_MutexUnlockFP(held);
        SUPER_ABEND_TASK("MemPtrPtr != NULL && Units != NULL && UnitSize != 0", KOVA_COMP_TA, LIST_MSN,
                         "NULL or Zero value:MemPtrPtr %p, Units %p, UnitSize %d",
                         static_cast<void *>(MemPtrPtr), static_cast<void *>(Units), int(UnitSize));
    }
    // Added in 32 bits so that passing the 16-bit limit can be seen: 65526 units plus 10 is 65536,
    // which is treated as no storage without calling StoTA_Reallocate.
    const uint32_t newUnits = uint32_t(*Units) + 10;
    const uint32_t rc =
        newUnits > 0xFFFF ? STOTA_ENOSTORAGE : StoTA_Reallocate(MemPtrPtr, newUnits * UnitSize);
    if (rc != QMV_OK) {
        if (held != nullptr) SupPR_MutexUnlockFP(held);
        SUPER_ABEND_TASK("RetCode == QMV_OK", KOVA_COMP_TA, LIST_MSN + 1,
                         "StoTA_Reallocate [%p] returned [%#x]", *MemPtrPtr, unsigned(rc));
    }
    *Units = uint16_t(newUnits);
    // The block may have moved, so a second pointer to it is refreshed here.
    if (PtrPtr != nullptr) *PtrPtr = *MemPtrPtr;
}

// Makes room for units + 10 slots in the blocks that exist. With held set, the caller owns that
// mutex, and it is released only if the growth fails.
void grow(Lists &l, uint32_t units, SupPR_Mutex *held) {
    for (int k = 0; k < 2; ++k) {
        if (l.Block[k] == nullptr) continue;
        // A fresh count for each block, since growStorage changes it. Large values are pinned to
        // 0xFFFF so that the growth is refused; a bare cast would turn 70000 into 4464 and shrink
        // the block.
        uint16_t count = uint16_t(units > 0xFFF0 ? 0xFFFF : units);
        growStorage(&l.Block[k], &count, 4, nullptr, held);
    }
    l.Capacity = uint16_t(units + 10);
}

void add(Lists &l, uint32_t taskNumber, const char *tranId) {
    if (l.Block[0] != nullptr) {
        uint32_t v = taskNumber;
        if (l.Cobol) v = __builtin_bswap32(v); // COBOL programs read the number most significant byte first
        std::memcpy(static_cast<uint8_t *>(l.Block[0]) + 4 * l.Size, &v, 4);
    }
    if (l.Block[1] != nullptr) {
        // A fixed four-byte field, NUL-padded and unterminated when full.
        char *slot = static_cast<char *>(l.Block[1]) + 4 * l.Size;
        const size_t n = strnlen(tranId, 4);
        std::memcpy(slot, tranId, n);
        std::memset(slot + n, 0, 4 - n);
    }
    // Advances even when neither block exists, so LISTSIZE is right for a program that asked for
    // the number alone.
    ++l.Size;
}

// An area without a transaction use block yields an empty string, which add stores as four NUL
// bytes.
const char *tranOf(const TCA *tca) {
    return tca->Task.TranUse ? static_cast<const RegDC_UseControl_t *>(tca->Task.TranUse.get())->Key : "";
}

} // namespace

KOVA_EXPORT void TasTA_GrowStorage(void **MemPtrPtr, uint16_t *Units, uint32_t UnitSize, void **PtrPtr) {
    growStorage(MemPtrPtr, Units, UnitSize, PtrPtr, nullptr);
}

KOVA_EXPORT uint32_t TasTA_ListTask(PincaOptions *opts) {
    INFTR_ENTRY(KOVA_COMP_TA, "()");
    TCA_Task &task = TasTA_MyTCA()->Task;
    // Lists from the previous call live until this point. They are freed before the options are
    // looked at, so any further call, even one asking only for the number, ends their validity.
    for (RegionAddr &kept : task.ListBlocks) {
        if (!kept) continue;
        const uint32_t rc = StoTA_Deallocate(kept.get());
        if (rc != QMV_OK)
            SUPER_ABEND_TASK("RetCode == QMV_OK", KOVA_COMP_TA, LIST_MSN + 2,
                             "StoTA_Deallocate returned [%#x]", unsigned(rc));
        kept = nullptr;
    }
    bool dispatchable = false, running = false, suspended = false;
    void *listSize = nullptr;
    Lists l;
    l.Cobol = opts->Language == 1 || opts->Language == 8;
    for (int16_t i = 0; i < opts->ListCount; ++i) {
        const PinCA_ArgEntry &e = opts->ArgList[i];
        switch (e.Number) {
        case LIST_DISPATCHABLE:
            dispatchable = true;
            break;
        case LIST_RUNNING:
            running = true;
            break;
        case LIST_SUSPENDED:
            suspended = true;
            break;
        case LIST_LISTSIZE:
            listSize = e.Area;
            break;
        case LIST_SET:
            l.Program[0] = e.Area;
            break;
        case LIST_SETTRANSID:
            l.Program[1] = e.Area;
            break;
        default:
            SUPER_ABEND_TASK("e.Number is an INQUIRE TASK LIST option", KOVA_COMP_TA, LIST_MSN + 3,
                             "Illegal opcode [%d]", int(e.Number));
        }
    }
    if (listSize == nullptr) INFTR_RETURN_RC(QMV_OK);
    // Naming no state at all means the same as naming all three.
    if (!dispatchable && !running && !suspended) dispatchable = running = suspended = true;
    // Outputs are set to zero and to the no-list address up front, so the early return below and a
    // failed allocation leave defined values behind.
    full(listSize, 0);
    for (void *program : l.Program)
        pointer(program, kNoList);
    if (suspended && !dispatchable && !running) INFTR_RETURN_RC(QMV_OK);

    SupPR_Mutex *taskMutex = &ConCO_RCAptr->TaskMutex;
    SupPR_MutexLockFP(taskMutex);
    // The running count is only a first estimate of the size; tasks that start later are handled
    // by growing. One slot is allocated when it is 0.
    l.Capacity = uint16_t(ConCO_RCAptr->RunningTasks);
    for (int k = 0; k < 2; ++k)
        if (l.Program[k] != nullptr &&
            StoTA_TaskPrivateAllocate(nullptr, 4u * (l.Capacity != 0 ? l.Capacity : 1), 0, 0, &l.Block[k], 0,
                                      KOVA_COMP_TA) != QMV_OK)
            l.Block[k] = nullptr;
    // The walk takes TaskMutex again at its first step and holds it to its end; a growth that abends on
    // the way must not leave it held.
    SupPR_MutexUnlockFP(taskMutex);
    if (running) {
        TCA *cursor = nullptr;
        for (TCA *tca = TasTA_NextTCA(&cursor); tca != nullptr; tca = TasTA_NextTCA(&cursor)) {
            // An area without a task number has no task to report.
            if (tca->TaskNumber == 0) continue;
            // Roughly doubles a full list: with 5 slots used of 5, units is 10 and the new
            // capacity 20. The mutex is passed because the walk holds it here.
            if (l.Capacity < l.Size + 1) grow(l, uint32_t(l.Capacity) + l.Size, taskMutex);
            add(l, uint32_t(tca->TaskNumber), tranOf(tca));
        } // the walk's end released TaskMutex
    }
    ConTS_TaskList *items = nullptr;
    if (dispatchable && ConTS_ListTasks(0, &items) == 0) {
        // Sized for the whole scheduler list although only new entries are added, so the loop
        // needs no check for room.
        grow(l, items->Count + l.Size, nullptr);
        for (uint32_t i = 0; i < items->Count; ++i)
            if (items->Entries[i].State == CONTS_WI_NEW)
                add(l, items->Entries[i].TaskNumber, items->Entries[i].TranId);
        ConTS_FreeTaskList(items);
    }
    if (l.Size > 0 && l.Capacity > l.Size) {
        for (void *&block : l.Block) {
            if (block == nullptr) continue;
            const uint32_t rc = StoTA_Reallocate(&block, 4 * l.Size);
            // Only these two results abend; after any other failure to trim, the larger block is
            // still used.
            if (rc == STOTA_EINVALIDADDR || rc == STOTA_EINVALIDLEN)
                SUPER_ABEND_TASK("((RetCode != STOTA_EINVALID_ADDRESS) && (RetCode != STOTA_EINVALID_SIZE))",
                                 KOVA_COMP_TA, LIST_MSN + 5, "StoTA_Reallocate returned [%#x]", unsigned(rc));
        }
    }
    full(listSize, l.Size);
    for (int k = 0; k < 2; ++k) {
        if (l.Block[k] == nullptr) continue;
        // An empty list is not handed out: the block is freed and the program's pointer keeps the
        // no-list address.
        if (l.Size == 0) {
            StoTA_Deallocate(l.Block[k]);
            continue;
        }
        // Recording the block here is what lets the task's next call free it.
        task.ListBlocks[k] = l.Block[k];
        pointer(l.Program[k], l.Block[k]);
    }
    INFTR_RETURN_RC(QMV_OK);
}
