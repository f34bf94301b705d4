// What a task leaves: task-end garbage collection of its chain, and the walk over its blocks by tag that
// other components' dump routines use. Shared blocks outlive the task: their PDBs become orphans on the
// shared list, decided under "QMV4702M" so that a release by another task at the same moment is not lost.
#include "sto/ta/src/stota_local.h"

#include "inf/ev/infev.h"

#include <cstring>

namespace {

constexpr uint32_t GARBAGE_MESSAGES[3] = {0x0BC0E03A, 0x0BC0F03E, 0x0BC10042}; // QMV047014W, 015W, 016W

void reportGarbage(const StoTA_PDB *pdb) {
    StoTA_ReportOverwrite(pdb, GARBAGE_MESSAGES, 600, "Garbage");
    if (InfTR_Selected(KOVA_COMP_STOTA, INFTR_CLASS_EVENT)) {
        const uint32_t address = pdb->Block.word();
        InfTR_TraceEvent(KOVA_COMP_STOTA, 4, sizeof address, &address);
    }
}

} // namespace

void StoTA_CollectGarbage(int32_t clean, StoTA_TCA *section) {
    INFTR_ENTRY(KOVA_COMP_STOTA, "(%d, %p)", clean, static_cast<void *>(section));
    StoTA_TCA *mine = StoTA_MySection();
    if (section == nullptr) section = mine;
    if (section == nullptr || !section->GetmainPoolHandle) INFTR_RETURN_VOID();
    // Blocks are looked at only in the caller's own, live pool: another process's chain, or one an earlier
    // occupant of the area left, names storage this process cannot read.
    const bool own = section == mine;
    const bool examine = own && clean;
    StoTA_RCA &r = StoTA_Region();
    uint32_t freed = 0;
    StoTA_PDB *pdb = section->Chain;
    for (uint32_t n = section->ChainCount; n > 0 && pdb != nullptr; --n) {
        StoTA_PDB *next = pdb->Next;
        if (pdb->State == STOTA_PDB_PRIVATE) {
            if (examine && !StoTA_TagIntact(pdb)) reportGarbage(pdb);
            if (examine) {
                freed += 1;
                InfEV_ChangeOccupancy(INFEV_F_TASK_OCCUPANCY, -int32_t(pdb->Size));
                StoMA_Free(section->GetmainPoolHandle, pdb->Block, pdb->Size);
            }
            StoTA_FreePDB(pdb);
        } else {
            // Re-read under "QMV4702M": another task may have released the block since.
            SupPR_MutexLockFP(&r.SharedMutex);
            const uint32_t state = pdb->State;
            const bool live = state == STOTA_PDB_SHARED || state == STOTA_PDB_SHARED_ORPHAN;
            const bool overwritten = live && examine && !StoTA_TagIntact(pdb);
            if (live) pdb->State = STOTA_PDB_SHARED_ORPHAN;
            SupPR_MutexUnlockFP(&r.SharedMutex);
            if (overwritten) reportGarbage(pdb);
            if (!live) StoTA_FreePDB(pdb);
        }
        pdb = next;
    }
    section->Chain = nullptr;
    section->ChainCount = 0;
    if (freed != 0) StoTA_Count(STOTA_STAT_FREES, int32_t(freed));
    // What the task kept for the next stays; what it left of the task before goes.
    if (StoTA_KeptOf(*section).First) StoTA_DropKept(*section, !examine, examine);
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void *StoTA_DoEnumSearch(const char *tag, StoTA_EnumCursor *cursor) {
    INFTR_ENTRY(KOVA_COMP_STOTA, "(%.8s, %p)", tag ? tag : "", static_cast<void *>(cursor));
    StoTA_TCA *section = StoTA_MySection();
    if (tag == nullptr || cursor == nullptr || section == nullptr) {
        INFTR_EXIT_VOID();
        return nullptr;
    }
    if (cursor->Restart) {
        cursor->Current = section->Chain.get();
        cursor->Count = section->ChainCount;
        cursor->Index = 0;
        cursor->Restart = 0;
    }
    while (cursor->Index < cursor->Count && cursor->Current) {
        const StoTA_PDB *pdb = cursor->Current;
        char *block = static_cast<char *>(pdb->Block.get());
        cursor->Index += 1;
        cursor->Current = pdb->Next.get();
        // A block another task released is gone from under its PDB.
        if (pdb->State != STOTA_PDB_SHARED_FREED && block != nullptr && std::strncmp(block, tag, 8) == 0) {
            INFTR_EXIT_VOID();
            return block;
        }
    }
    INFTR_EXIT_VOID();
    return nullptr;
}
