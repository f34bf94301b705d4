// Blocks a process keeps from one task for the next: a task's end releases a block it takes at every start
// (its EIB, its work areas) into the section's kept list instead of the GETMAIN heap, and the next task's
// start takes it back, cleared and tagged as its own. On the kept list a block is nobody's: it is on no
// task's chain and in no task's occupancy, and its release and its taking are counted as a release and an
// allocation are. The list lies beside the section in region storage, so the clean-up after a dead process
// frees its PDBs with the chain's.
#include "sto/ta/src/stota_local.h"

#include "inf/ev/infev.h"

#include <cstring>

// Blocks a process keeps at most: a task's EIB, user-exit area, TWA and first level's run frame, with those
// of the task before that it left untaken.
constexpr uint16_t STOTA_KEPT_MAX = 8;

KOVA_EXPORT uint32_t StoTA_KeepForNextTask(void *address) {
    INFTR_ENTRY(KOVA_COMP_STOTA, "(%p)", address);
    StoTA_TCA *section = StoTA_MySection();
    RegionPtr<StoTA_PDB> *link = nullptr;
    StoTA_PDB *pdb = section != nullptr && section->GetmainPoolHandle && address != nullptr
                         ? StoTA_OnChain(*section, address, &link)
                         : nullptr;
    // Anything but a whole private block of the task goes the release's way, which reports it; so does a
    // block given back while storage is short, which the release says is available again.
    if (pdb == nullptr || pdb->State != STOTA_PDB_PRIVATE || section->ShortOnStorage != 0 ||
        StoTA_KeptOf(*section).Count >= STOTA_KEPT_MAX || !StoTA_TagIntact(pdb))
        INFTR_RETURN_RC(StoTA_Deallocate(address));
    StoTA_KeptList &kept = StoTA_KeptOf(*section);
    *link = pdb->Next.get();
    section->ChainCount -= 1;
    pdb->State = STOTA_PDB_KEPT_NOW;
    pdb->Next = kept.First.get();
    kept.First = pdb;
    kept.Count += 1;
    InfEV_ChangeOccupancy(INFEV_F_TASK_OCCUPANCY, -int32_t(pdb->Size));
    StoTA_Count(STOTA_STAT_FREES, 1);
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t StoTA_TakeKept(const char *tag, uint32_t length, void **result, uint32_t owner) {
    StoTA_TCA *section = StoTA_MySection();
    StoTA_PDB *pdb = nullptr;
    RegionPtr<StoTA_PDB> *at = nullptr;
    if (section != nullptr && result != nullptr && length <= UINT32_MAX - STOTA_END_TAG_SIZE) {
        const uint32_t size = length + STOTA_END_TAG_SIZE;
        const StoTA_KeptList &kept = StoTA_KeptOf(*section);
        at = &StoTA_KeptOf(*section).First;
        for (uint32_t n = kept.Count; n > 0 && *at && pdb == nullptr; --n)
            if ((*at)->Size == size)
                pdb = *at;
            else
                at = &(*at)->Next;
    }
    if (pdb == nullptr) return StoTA_TaskPrivateAllocate(tag, length, 1, 0, result, 0, owner);
    INFTR_ENTRY(KOVA_COMP_STOTA, "(%.8s, %u, %p, %u)", tag ? tag : "", length, static_cast<void *>(result),
                owner);
    *at = pdb->Next.get();
    StoTA_KeptOf(*section).Count -= 1;
    char *block = static_cast<char *>(pdb->Block.get());
    std::memset(block, 0, length);
    if (tag != nullptr) std::memcpy(block, tag, strnlen(tag, 8));
    std::memcpy(StoTA_EndTagOf(pdb), STOTA_END_TAG, STOTA_END_TAG_SIZE);
    pdb->State = STOTA_PDB_PRIVATE;
    pdb->Owner = owner;
    pdb->Next = section->Chain.get();
    section->Chain = pdb;
    section->ChainCount += 1;
    StoTA_Count(STOTA_STAT_ALLOCS, 1);
    InfEV_ChangeOccupancy(INFEV_F_TASK_OCCUPANCY, int32_t(pdb->Size));
    StoTA_SizeEvent(3, length, block);
    *result = block;
    INFTR_RETURN_RC(QMV_OK);
}

void StoTA_DropKept(StoTA_TCA &section, bool all, bool freeBlocks) {
    StoTA_KeptList &kept = StoTA_KeptOf(section);
    RegionPtr<StoTA_PDB> *at = &kept.First;
    uint32_t left = 0;
    for (uint32_t n = kept.Count; n > 0 && *at; --n) {
        StoTA_PDB *pdb = *at;
        if (!all && pdb->State == STOTA_PDB_KEPT_NOW) {
            pdb->State = STOTA_PDB_KEPT;
            at = &pdb->Next;
            left += 1;
            continue;
        }
        *at = pdb->Next.get();
        if (freeBlocks) StoMA_Free(section.GetmainPoolHandle, pdb->Block, pdb->Size);
        StoTA_FreePDB(pdb);
    }
    *at = nullptr;
    kept.Count = uint16_t(left);
}
