// File request table entries: made with a handle duplicated from the file's master block, found by their
// unit of work and use, released to "leave until syncpoint". The chain is newest first and is changed only
// by a holder of the file's entry; FRTEs are freed only when their unit of work ends (damfi_tlu.cpp). They
// come from a region-wide pool through the thread's cache of its cells (a call takes and frees several, which
// then take no pool mutex), so a dead server's FRTEs go back with the clean-up that unchains them and its
// cached cells with its threads' caches.
#include "dam/fi/src/damfi_int.h"

#include "sto/re/store.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

bool idle(const FRTE *f) {
    const uint32_t state = DamFS_HandleState(f->Handle.get());
    return state == DAMFS_STATE_FREE || state == DAMFS_STATE_NOTUSED;
}

bool matches(const FRTE *f, const TCA_Task *t, uint32_t use, int16_t reqId) {
    return damfi::owned(f, t) && f->FRTEUse == use && (use != DAMFI_FRTEUSE_BROWSE || f->ReqId == reqId);
}

constexpr uint32_t kPoolCells = 64;  // the first segment's and each further one's
constexpr uint32_t kKeptCells = 256; // cells of wholly free segments kept for the next busy spell

// A zero-filled FRTE of size bytes with its tag, or null when no storage is left.
FRTE *takeFRTE(uint32_t size) {
    StoRE_QCPool *pool = damfi::rca().FRTEPool;
    void *block = nullptr;
    const bool pooled = pool != nullptr && size <= DAMFI_FRTE_FIXED + DAMFI_FRTE_POOLED_KEY;
    if (pooled) {
        if (StoRE_QCGetCellCached(pool, nullptr, nullptr, &block) != QMV_OK) block = nullptr;
    } else if (StoRE_RegionAllocate(size, "QMV21FRT", KOVA_COMP_FI, &block) != QMV_OK) {
        block = nullptr;
    }
    if (block == nullptr) return nullptr;
    FRTE *f = static_cast<FRTE *>(block);
    std::memset(block, 0, size);
    std::memcpy(f->Tag, "QMV21FRT", 8);
    f->Pooled = pooled ? 1 : 0;
    return f;
}

} // namespace

void damfi::makeFRTEPool() {
    StoRE_QCPool *pool = nullptr;
    if (StoRE_QCInit(kPoolCells, DAMFI_FRTE_FIXED + DAMFI_FRTE_POOLED_KEY, kPoolCells, "QMV21FRP", &pool) !=
        QMV_OK)
        SUPER_HALT_REGION_U5701("StoRE_QCInit() == QMV_OK", KOVA_COMP_FI, 2105,
                                "No storage for the FRTE pool");
    rca().FRTEPool = pool;
}

void damfi::freeFRTE(FRTE *f) {
    if (f->Pooled == 0) {
        StoRE_RegionDeallocate(f, 0);
        return;
    }
    // A free cell shows no tag: a dump's walk over the pool writes only the FRTEs in use.
    std::memset(f->Tag, 0, sizeof f->Tag);
    StoRE_QCFreeCellCached(rca().FRTEPool, nullptr, nullptr, f, kKeptCells);
}

uint32_t damfi::forEachPooledFRTE(uint32_t (*visit)(const FRTE *f)) {
    StoRE_QCPool *pool = rca().FRTEPool;
    if (pool == nullptr) return 0;
    return StoRE_QCForEachCell(
        pool,
        [](void *cell, void *argument) -> uint32_t {
            const FRTE *f = static_cast<const FRTE *>(cell);
            if (std::memcmp(f->Tag, "QMV21FRT", 8) != 0) return 0;
            return (*static_cast<uint32_t (**)(const FRTE *)>(argument))(f);
        },
        &visit);
}

KOVA_EXPORT uint32_t DamFI_CreateFRTE(RegFI_IEntry *IEntry, uint32_t FRTEUse, int16_t ReqId,
                                      DamFS_Handle *Handle, FRTE **Out) {
    TCA_Task *t = damfi::task();
    const bool keyed = IEntry->FileOrganisation == DAMFI_ORG_KSDS;
    const uint32_t size = DAMFI_FRTE_FIXED + (keyed ? damfi::info(IEntry).KeyLen : 0u);
    FRTE *f = takeFRTE(size);
    if (f == nullptr) {
        SupER_Log(SUPER_CONSOLE, DAMFI_MSG_NO_FRTE, 2102);
        return damfi::abend("A21M");
    }
    f->Tid[0] = t->TCA_TasLU.CurrentTid.ProcessId;
    f->Tid[1] = t->TCA_TasLU.CurrentTid.TranTid;
    f->FRTEUse = FRTEUse;
    f->ReqId = FRTEUse == DAMFI_FRTEUSE_BROWSE ? ReqId : int16_t(0);
    if (Handle == nullptr) {
        DamFS_Handle *made = nullptr;
        const uint32_t rc = damfi::sw()->DupHandle(IEntry->MasterHandle.get(), IEntry, &made);
        if (rc != 0) {
            damfi::freeFRTE(f);
            return rc == QMV_ABEND ? rc : DamFI_FSErrorToResp(rc, t);
        }
        f->Handle = made;
    } else {
        f->Handle = Handle;
    }
    if (keyed) f->Position = RegionWordChecked(f->Key);
    f->Next = static_cast<FRTE *>(IEntry->FRTEBrowse.get());
    IEntry->FRTEBrowse = f;
    ++IEntry->FRTECount;
    // The command named the entry in its task file record: from now until the release the FRTE keeps it.
    for (DamFI_TaskFile *tf = damfi::section(t).TCAList; tf != nullptr; tf = tf->Next)
        if (tf->InUse.get() == IEntry) tf->Kept = 1;
    *Out = f;
    return QMV_OK;
}

KOVA_EXPORT FRTE *DamFI_FindFRTE(RegFI_IEntry *IEntry, uint32_t FRTEUse, int16_t ReqId) {
    const TCA_Task *t = damfi::task();
    for (FRTE *f = static_cast<FRTE *>(IEntry->FRTEBrowse.get()); f != nullptr; f = f->Next) {
        // A released FRTE whose handle still holds a lock, an insert run or a position is not handed out.
        if (matches(f, t, FRTEUse, ReqId) && (FRTEUse != DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT || idle(f)))
            return f;
    }
    return nullptr;
}

KOVA_EXPORT void DamFI_ReleaseFRTE(FRTE *Entry) {
    if (Entry->FRTEUse == DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT)
        SUPER_ABEND_TASK("FRTE->FRTEUse != DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT", KOVA_COMP_FI, 2103,
                         "Cannot release a LEAVE_TIL_SYNCPOINT FRTE");
    Entry->FRTEUse = DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT;
}

KOVA_EXPORT void DamFI_RemoveFRTE(RegFI_IEntry *IEntry, uint32_t FRTEUse, int16_t ReqId) {
    const TCA_Task *t = damfi::task();
    for (FRTE *f = static_cast<FRTE *>(IEntry->FRTEBrowse.get()); f != nullptr; f = f->Next) {
        if (matches(f, t, FRTEUse, ReqId)) {
            f->FRTEUse = DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT;
            return;
        }
    }
    SUPER_HALT_REGION_U5701("Found", KOVA_COMP_FI, 2104, "FRTE could not be found");
}

KOVA_EXPORT int32_t DamFI_TaskHasFRTE(const RegFI_IEntry *IEntry) {
    const int32_t own = damfi::ownTaskHasFRTE(IEntry);
    if (own >= 0) return own;
    const TCA_Task *t = damfi::task();
    for (const FRTE *f = static_cast<const FRTE *>(IEntry->FRTEBrowse.get()); f != nullptr; f = f->Next)
        if (damfi::owned(f, t)) return 1;
    return 0;
}
