// The recovery log in a dump: the region area with the log-name list, the daemon's requests and the log
// manager (part 0), and the process's own area with its chain table, preserved-record slot and JOURNAL
// buffer (part 1). A block outside the pools ends its walk as damage; a fault inside a walk makes it again
// by storage tags. No recovery-log lock is taken: the dump must work on a damaged region.
#include "dam/jo/src/damjo_rl.h"

#include "inf/du/infdu.h"
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

namespace {

enum : uint16_t {
    REC_REGION_START = 2577,
    REC_PROCESS_START = 2579,
    REC_TCA = 2581,
    REC_RCA = 2582,
    REC_LOG_NAME = 2583,
    REC_CHAIN = 2584,
    REC_JOURNAL_DESCRIPTOR = 2585,
    REC_JOURNAL_BUFFER = 2586,
    REC_PRESERVED = 2587,
};

// One list a walk writes: its first block (a single block when next is null), the records' id and the
// blocks' storage tag, with each block's size and successor.
struct List {
    const void *first;
    const char *tag;
    uint16_t id;
    uint32_t (*size)(const void *block);
    const void *(*next)(const void *block);
};

// A write's failure, kept apart from damage found on the way.
struct Walk {
    uint32_t failed = 0;
    bool damaged = false;
};

thread_local const List *list = nullptr;
thread_local Walk *walk = nullptr;

uint32_t byChain(int32_t) {
    for (const void *b = list->first; b != nullptr; b = list->next != nullptr ? list->next(b) : nullptr) {
        // The tag first: a size may be read from the block.
        if (!StoRE_InRegionStorage(b, 12) || !StoRE_InRegionStorage(b, list->size(b))) {
            walk->damaged = true;
            return 0;
        }
        if ((walk->failed = InfDU_Write(list->id, b, list->size(b))) != 0) return 0;
    }
    return 0;
}

// Every block of the list's tag; the anchor is not looked at (it may be what is damaged).
uint32_t byTag(int32_t) {
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    while (const void *b = StoRE_DoEnumSearch(list->tag, &cursor))
        if ((walk->failed = InfDU_Write(list->id, b, list->size(b))) != 0) return 0;
    return 0;
}

Walk twoPasses(const List &l) {
    Walk w;
    list = &l;
    walk = &w;
    if (SupER_GuardedDump(byChain, 0) == SUPER_DUMP_EXCEPTION && w.failed == 0) {
        w = Walk{};
        if (SupER_GuardedDump(byTag, 0) == SUPER_DUMP_EXCEPTION && w.failed == 0) w.damaged = true;
    }
    list = nullptr;
    walk = nullptr;
    return w;
}

uint32_t logNameSize(const void *) {
    return sizeof(DamJO_LogName);
}
const void *logNameNext(const void *b) {
    return static_cast<const DamJO_LogName *>(b)->Next.get();
}
uint32_t chainSize(const void *) {
    return sizeof(DamJO_ChainTable);
}
const void *chainNext(const void *b) {
    return static_cast<const DamJO_ChainTable *>(b)->Next.get();
}
uint32_t slotSize(const void *b) {
    return static_cast<const DamJO_PreservedSlot *>(b)->RecordSize + DAMJO_SLOT_OVERHEAD;
}

uint32_t regionPart() {
    if (const uint32_t rc = InfDU_Write(REC_REGION_START, nullptr, 0); rc != 0) return rc;
    if (ConCO_RCAptr == nullptr) return 0;
    const DamJO_RCA *a = damjo::rca();
    if (const uint32_t rc = InfDU_Write(REC_RCA, a, sizeof *a); rc != 0) return rc;
    // Damage in a list is the region part's only record of it: the log manager's result is the part's.
    for (const DamJO_LogName *first : {a->LogNameList.get(), a->RequestChain.get()})
        if (const Walk w = twoPasses({first, "QMV24NAM", REC_LOG_NAME, logNameSize, logNameNext});
            w.failed != 0)
            return w.failed;
    return DamJO_LogDump();
}

uint32_t processPart() {
    if (const uint32_t rc = InfDU_Write(REC_PROCESS_START, nullptr, 0); rc != 0) return rc;
    if (TasTA_MyTCA() == nullptr) return 0;
    const DamJO_TCA *t = damjo::ownTca();
    if (const uint32_t rc = InfDU_Write(REC_TCA, t, sizeof *t); rc != 0) return rc;
    bool damaged = false;
    Walk w = twoPasses({t->ChainTable.get(), "QMV24CHA", REC_CHAIN, chainSize, chainNext});
    if (w.failed != 0) return w.failed;
    damaged = w.damaged;
    if (const DamJO_PreservedSlot *slot = t->PreservedRecord.get()) {
        w = twoPasses({slot, "QMV24REC", REC_PRESERVED, slotSize, nullptr});
        if (w.failed != 0) return w.failed;
        damaged = damaged || w.damaged;
    }
    // The task's JOURNAL record buffer: its descriptor, then the buffer with the end tag of its storage.
    const TCA_Task &task = TasTA_MyTCA()->Task;
    if (const uint32_t rc = InfDU_Write(REC_JOURNAL_DESCRIPTOR, &task.JournalBuffer, 8); rc != 0) return rc;
    if (task.JournalBufferSize != 0)
        if (const uint32_t rc =
                InfDU_Write(REC_JOURNAL_BUFFER, task.JournalBuffer.get(), task.JournalBufferSize + 8);
            rc != 0)
            return rc;
    return damaged ? uint32_t(INFDU_EDAMAGED) : 0u;
}

} // namespace

KOVA_EXPORT uint32_t DamJO_Dump(int32_t part) {
    return part == 0 ? regionPart() : processPart();
}
