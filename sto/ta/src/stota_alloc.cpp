// Taking, releasing and resizing task storage. The task's chain and its section belong to the thread that
// runs the process's task, and the GETMAIN pool to the process: neither takes a lock. "QMV4702M" guards the
// shared list and the state of every shared PDB, so that two tasks releasing one shared block cannot both
// release it; "QMV4701M" only the statistics.
#include "sto/ta/src/stota_local.h"

#include "inf/ev/infev.h"
#include "sto/re/store_faults.h"

#include <cstring>

namespace {

constexpr uint32_t NO_PDB_MESSAGES[3] = {0x0BC0B02D, 0x0BC0C031, 0x0BC0D035};     // QMV047011-013E
constexpr uint32_t NO_STORAGE_MESSAGES[3] = {0x0BC01004, 0x0BC02008, 0x0BC12050}; // QMV047001W, 002W, 020W
constexpr uint32_t UNKNOWN_MESSAGES[3] = {0x0BC0300D, 0x0BC04011, 0x0BC13055};    // QMV047003E, 004E, 021E
constexpr uint32_t OVERWRITE_MESSAGES[3] = {0x0BC0701D, 0x0BC09025, 0x0BC0A029};  // QMV047007E, 009E, 010E
constexpr uint32_t AVAILABLE_MESSAGES[3] = {0x0BC05014, 0x0BC06018, 0x0BC14058};  // QMV047005W, 006W, 022W

// The section of the current task with its GETMAIN pool; a task without one abends. A process without a
// task control area has no task storage at all: null, and the caller answers with its code.
StoTA_TCA *mySection(uint32_t msn, const char *diagnosis) {
    StoTA_TCA *section = StoTA_MySection();
    if (section == nullptr || section->GetmainPoolHandle) return section;
    SUPER_ABEND_TASK("(StoTA_TCA->GetmainPoolHandle != STOMA_NULLPOOL)", KOVA_COMP_STOTA, msn, "%s",
                     diagnosis);
    return nullptr;
}

void pushShared(StoTA_RCA &r, StoTA_PDB *pdb) {
    SupPR_MutexLockFP(&r.SharedMutex);
    pdb->SharedPrev = nullptr;
    pdb->SharedNext = r.Shared.get();
    if (r.Shared) r.Shared->SharedPrev = pdb;
    r.Shared = pdb;
    SupPR_MutexUnlockFP(&r.SharedMutex);
}

// With "QMV4702M" held.
void unlinkShared(StoTA_RCA &r, StoTA_PDB *pdb) {
    if (pdb->SharedPrev)
        pdb->SharedPrev->SharedNext = pdb->SharedNext.get();
    else
        r.Shared = pdb->SharedNext.get();
    if (pdb->SharedNext) pdb->SharedNext->SharedPrev = pdb->SharedPrev.get();
    pdb->SharedNext = nullptr;
    pdb->SharedPrev = nullptr;
}

// The PDB of address on the shared list; the caller holds "QMV4702M".
StoTA_PDB *onSharedList(StoTA_RCA &r, const void *address) {
    for (StoTA_PDB *pdb = r.Shared; pdb != nullptr; pdb = pdb->SharedNext)
        if (pdb->Block.get() == address) return pdb;
    return nullptr;
}

uint32_t unknownAddress(const void *address) {
    StoTA_LogByContext(UNKNOWN_MESSAGES, 302, 1, StoTA_Word(address));
    StoTA_Count(STOTA_STAT_REFUSED, 1);
    return STOTA_EINVALIDADDR;
}

} // namespace

void StoTA_SizeEvent(uint32_t event, uint32_t size, const void *address) {
    if (!InfTR_Selected(KOVA_COMP_STOTA, INFTR_CLASS_EVENT)) return;
    const uint32_t data[2] = {size, StoTA_Word(address)};
    InfTR_TraceEvent(KOVA_COMP_STOTA, event, event == 2 ? 4 : 8, data);
}

StoTA_PDB *StoTA_OnChain(StoTA_TCA &section, const void *address, RegionPtr<StoTA_PDB> **link) {
    RegionPtr<StoTA_PDB> *at = &section.Chain;
    for (uint32_t n = 0; *at && n < section.ChainCount; ++n) {
        StoTA_PDB *pdb = *at;
        if (pdb->Block.get() == address) {
            *link = at;
            return pdb;
        }
        at = &pdb->Next;
        if (at->get() == section.Chain.get()) break;
    }
    return nullptr;
}

KOVA_EXPORT uint32_t StoTA_TaskPrivateAllocate(const char *tag, uint32_t length, int32_t initialise,
                                               uint8_t initialByte, void **result, int32_t shared,
                                               uint32_t owner) {
    INFTR_ENTRY(KOVA_COMP_STOTA, "StoTA_GetStorage(%.8s, %u, %d, 0x%02x, %p, %d, %u)", tag ? tag : "", length,
                initialise, initialByte, static_cast<void *>(result), shared, owner);
    if (result != nullptr) *result = nullptr;
    StoTA_TCA *section = mySection(300, "No GETMAIN Pool set up");
    if (section == nullptr) INFTR_RETURN_RC(STOTA_ENOSTORAGE);
    if (result == nullptr) {
        SUPER_ABEND_TASK("(Address != NULL)", KOVA_COMP_STOTA, 300, "No pointer reference passed");
        INFTR_RETURN_RC(QMV_ABEND);
    }
    *result = nullptr;
    // A length whose block (with the end tag and the heap's rounding) passes 32 bits is refused, never
    // wrapped into a small block.
    const bool fits = uint64_t(length) + STOTA_END_TAG_SIZE + 23 <= UINT32_MAX;
    void *cell = nullptr;
    const uint32_t cellRc =
        fits ? StoRE_QCGetCellCached(ConCO_RCAptr->StoRE.PDBPool, nullptr, nullptr, &cell) : 0;
    if (fits && cellRc != QMV_OK) {
        StoTA_Count(STOTA_STAT_FAILED, 1);
        StoTA_LogByContext(NO_PDB_MESSAGES, 301, 0);
        if (cellRc == STORE_EQCSTORAGE) INFTR_RETURN_RC(STOTA_ENOSTORAGE);
        SupER_StoreAbend(SupER_StrToAb("A47D", 0));
        INFTR_RETURN_RC(QMV_ABEND);
    }
    StoTA_PDB *pdb = static_cast<StoTA_PDB *>(cell);
    const uint32_t size = length + STOTA_END_TAG_SIZE;
    void *block = nullptr;
    if (fits && shared == 1) {
        if (StoRE_TaskSharedAllocate(size, nullptr, &block, 0, KOVA_COMP_STOTA) == QMV_OK)
            pushShared(StoTA_Region(), pdb);
        else
            block = nullptr;
    } else if (fits && !StoRE_AllocationFails()) {
        // The blocks kept for the next task give way to a request that may need their room: first when
        // the heap is nearly full, and once more if the request still failed beside them.
        PoolHandle *pool = section->GetmainPoolHandle;
        if (StoTA_KeptOf(*section).First &&
            uint64_t(StoMA_GetLeakInfo(1)) + size + pool->Size / 8 > pool->Size)
            StoTA_DropKept(*section, true, true);
        block = StoMA_Alloc(pool, &size);
        if (block == nullptr && StoTA_KeptOf(*section).First) {
            StoTA_DropKept(*section, true, true);
            block = StoMA_Alloc(pool, &size);
        }
    }
    if (block == nullptr) {
        if (pdb != nullptr) StoTA_FreePDB(pdb);
        StoTA_LogByContext(NO_STORAGE_MESSAGES, 302, 0);
        section->ShortOnStorage = 1;
        StoTA_Count(STOTA_STAT_FAILED, 1);
        if (TCA_Task *task = InfEV_MonitoredTask()) InfEV_SetException(task, INFEV_EXC_SHORT_ON_STORAGE);
        StoTA_SizeEvent(2, length, nullptr);
        INFTR_RETURN_RC(STOTA_ENOSTORAGE);
    }
    std::memcpy(pdb->Tag, "QMV47GMP", 8);
    pdb->Size = size;
    pdb->State = shared == 1 ? STOTA_PDB_SHARED : STOTA_PDB_PRIVATE;
    pdb->Owner = owner;
    pdb->Block = block;
    if (initialise == 1) std::memset(block, initialByte, size);
    if (tag != nullptr) std::memcpy(block, tag, strnlen(tag, 8));
    std::memcpy(StoTA_EndTagOf(pdb), STOTA_END_TAG, STOTA_END_TAG_SIZE);
    pdb->Next = section->Chain.get();
    section->Chain = pdb;
    section->ChainCount += 1;
    StoTA_Count(STOTA_STAT_ALLOCS, 1);
    if (shared != 1) InfEV_ChangeOccupancy(INFEV_F_TASK_OCCUPANCY, int32_t(size));
    StoTA_SizeEvent(3, length, block);
    *result = block;
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t StoTA_Deallocate(void *address) {
    INFTR_ENTRY(KOVA_COMP_STOTA, "(%p)", address);
    StoTA_TCA *section = mySection(400, "No GETMAIN Pool Set Up");
    if (section == nullptr) INFTR_RETURN_RC(STOTA_EINVALIDADDR);
    StoTA_RCA &r = StoTA_Region();
    RegionPtr<StoTA_PDB> *link = nullptr;
    StoTA_PDB *pdb = address != nullptr ? StoTA_OnChain(*section, address, &link) : nullptr;
    if (pdb != nullptr && pdb->State == STOTA_PDB_SHARED_FREED) pdb = nullptr, link = nullptr;
    if (pdb != nullptr && pdb->State == STOTA_PDB_PRIVATE) {
        if (std::memcmp(StoTA_EndTagOf(pdb), STOTA_END_TAG, STOTA_END_TAG_SIZE) != 0) {
            StoTA_ReportOverwrite(pdb, OVERWRITE_MESSAGES, 401, "Current PDB");
            StoTA_SizeEvent(4, 0, address);
            INFTR_RETURN_RC(STOTA_EOVERWRITE);
        }
        StoMA_Free(section->GetmainPoolHandle, address, pdb->Size);
        InfEV_ChangeOccupancy(INFEV_F_TASK_OCCUPANCY, -int32_t(pdb->Size));
    } else {
        // A shared block: whether it is still live, and who releases it, is decided under "QMV4702M", which
        // every release of a shared block holds while it looks; the PDB cannot change meanwhile.
        SupPR_MutexLockFP(&r.SharedMutex);
        if (pdb == nullptr && address != nullptr) pdb = onSharedList(r, address);
        const uint32_t state = pdb != nullptr ? pdb->State : STOTA_PDB_SHARED_FREED;
        if (state != STOTA_PDB_SHARED && state != STOTA_PDB_SHARED_ORPHAN) {
            SupPR_MutexUnlockFP(&r.SharedMutex);
            StoTA_SizeEvent(4, 0, address);
            INFTR_RETURN_RC(unknownAddress(address));
        }
        if (std::memcmp(StoTA_EndTagOf(pdb), STOTA_END_TAG, STOTA_END_TAG_SIZE) != 0) {
            SupPR_MutexUnlockFP(&r.SharedMutex);
            StoTA_ReportOverwrite(pdb, OVERWRITE_MESSAGES, 401, "Current PDB");
            StoTA_SizeEvent(4, 0, address);
            INFTR_RETURN_RC(STOTA_EOVERWRITE);
        }
        unlinkShared(r, pdb);
        if (state == STOTA_PDB_SHARED) pdb->State = STOTA_PDB_SHARED_FREED;
        SupPR_MutexUnlockFP(&r.SharedMutex);
        if (StoRE_TaskSHFree(address) != QMV_OK) {
            StoTA_LogByContext(NO_PDB_MESSAGES, 403, 0);
            StoTA_Count(STOTA_STAT_REFUSED, 1);
            SupER_StoreAbend(SupER_StrToAb("A47D", 0));
            INFTR_RETURN_RC(QMV_ABEND);
        }
        if (state == STOTA_PDB_SHARED_ORPHAN) StoTA_FreePDB(pdb);
    }
    if (link != nullptr) {
        // Found on the task's own chain: the PDB goes. One of another task's chain stays there, now freed,
        // for that task's garbage collection.
        *link = pdb->Next.get();
        section->ChainCount -= 1;
        StoTA_FreePDB(pdb);
    }
    StoTA_Count(STOTA_STAT_FREES, 1);
    if (section->ShortOnStorage) {
        StoTA_LogByContext(AVAILABLE_MESSAGES, 404, 0);
        section->ShortOnStorage = 0;
    }
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t StoTA_CheckPrivate(const void *address) {
    StoTA_TCA *section = StoTA_MySection();
    RegionPtr<StoTA_PDB> *link = nullptr;
    const StoTA_PDB *pdb =
        section != nullptr && address != nullptr ? StoTA_OnChain(*section, address, &link) : nullptr;
    if (pdb == nullptr || pdb->State != STOTA_PDB_PRIVATE) return STOTA_EINVALIDADDR;
    if (std::memcmp(StoTA_EndTagOf(pdb), STOTA_END_TAG, STOTA_END_TAG_SIZE) != 0) {
        StoTA_ReportOverwrite(pdb, OVERWRITE_MESSAGES, 401, "Current PDB");
        StoTA_SizeEvent(4, 0, address);
        return STOTA_EOVERWRITE;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t StoTA_Reallocate(void **address, uint32_t newLength) {
    INFTR_ENTRY(KOVA_COMP_STOTA, "(%p, %u)", static_cast<void *>(address), newLength);
    StoTA_TCA *section = mySection(500, "No GETMAIN Pool Set Up");
    if (section == nullptr) INFTR_RETURN_RC(STOTA_EINVALIDADDR);
    if (newLength == 0) INFTR_RETURN_RC(STOTA_EINVALIDLEN);
    if (address == nullptr || *address == nullptr) INFTR_RETURN_RC(STOTA_EINVALIDADDR);
    RegionPtr<StoTA_PDB> *link = nullptr;
    StoTA_PDB *pdb = StoTA_OnChain(*section, *address, &link);
    // Only private blocks live in the GETMAIN pool; a shared one resized there would corrupt its heap.
    if (pdb == nullptr || pdb->State != STOTA_PDB_PRIVATE) INFTR_RETURN_RC(STOTA_EINVALIDADDR);
    if (uint64_t(newLength) + STOTA_END_TAG_SIZE + 23 > UINT32_MAX) INFTR_RETURN_RC(STOTA_ENOSTORAGE);
    const uint32_t size = newLength + STOTA_END_TAG_SIZE;
    void *moved = size > pdb->Size && StoRE_AllocationFails()
                      ? nullptr
                      : StoMA_Realloc(section->GetmainPoolHandle, *address, pdb->Size, &size);
    if (moved == nullptr) INFTR_RETURN_RC(STOTA_ENOSTORAGE);
    pdb->Block = moved;
    pdb->Size = size;
    std::memcpy(StoTA_EndTagOf(pdb), STOTA_END_TAG, STOTA_END_TAG_SIZE);
    *address = moved;
    INFTR_RETURN_RC(QMV_OK);
}
