// Pools and their handles: creating and ending a pool, placing its handle in a slot, checking handles and
// addresses. Creating the region pool creates the region control area, so the region pool comes first and
// the task-shared pool's handle finds its slot in that area.
#include "sto/ma/stoma.h"
#include "sto/ma/stoma_window.h"
#include "base/regionptr.h"

#include "inf/tr/inftr.h"
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sto/ma/src/stoma_error.h"
#include "sto/ma/src/stoma_heap.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>

namespace {

// Whether a process of this type ends the private pools of other processes (whose task control areas it
// frees after they ended): the application manager, the log daemon (it starts and reaps the recovery
// servers of a restart), the recovery manager and the listener manager.
bool endsOthersPools(int32_t type) {
    return type == SUPPR_PROCESSTYPE_APPMAN || type == SUPPR_PROCESSTYPE_LOGDMN ||
           type == SUPPR_PROCESSTYPE_RECMAN || type == SUPPR_PROCESSTYPE_LM;
}

bool isShared(uint32_t kind) {
    return kind == STOMA_TYPE_TASK_SHARED || kind == STOMA_TYPE_KOVA_RUNTIME;
}

// Trace event 1 of StoMA_Init.
struct InitEvent {
    uint16_t Kind;
    uint16_t Pad1;
    uint32_t Size;
    uint32_t Unset;
    uint16_t NoSlot;
    uint16_t Pad2;
    uint32_t Handle;
};
static_assert(sizeof(InitEvent) == 20);

// Trace event 4 of StoMA_Term.
struct TermEvent {
    uint32_t Handle;
    uint16_t Kind;
    uint16_t Failed;
};
static_assert(sizeof(TermEvent) == 8);

// The process's private pool storage lies in its window (stoma_window.h). MAP_FIXED_NOREPLACE never takes a
// range that is mapped already; on a clash the next 16 MiB step is tried.
constexpr uintptr_t PRIVATE_WINDOW_STEP = 0x01000000u;

// The storage of the private pool this process ended last: kept while anything of the ending process may
// still read it, given back when the process makes its next private pool (a process has one at a time), so
// that a process that starts region after region does not use up the window.
void *retiredBase = nullptr;
uint32_t retiredSize = 0;

void *privateStorage(uint32_t size) {
    if (retiredBase != nullptr) munmap(retiredBase, retiredSize);
    retiredBase = nullptr;
    for (uintptr_t at = STOMA_PRIVATE_WINDOW_LOW; at + size <= STOMA_PRIVATE_WINDOW_HIGH;
         at += PRIVATE_WINDOW_STEP) {
        void *p = mmap(reinterpret_cast<void *>(at), size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == reinterpret_cast<void *>(at)) return p;
        if (p != MAP_FAILED)
            munmap(p, size); // a kernel without the flag took it as a hint only
        else if (errno != EEXIST)
            return nullptr;
    }
    errno = ENOMEM;
    return nullptr;
}

// Sets up the region control area at base: zeroed, its size recorded, the mutex package and the section.
void createControlArea(void *base) {
    RCA *rca = static_cast<RCA *>(base);
    ConCO_RCAptr = rca;
    std::memset(static_cast<void *>(rca), 0, sizeof(RCA));
    rca->Perm.SizeofRCA = sizeof(RCA);
    SupPR_MutexPackageInit();
    SupPR_MutexInitOnce(&rca->StoMA.Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, StoMA_RCA::MutexSignature);
    std::memcpy(rca->StoMA.Signature, "QMV60MBP", 8);
}

// Takes the first free slot of the section under its mutex; null when none is free.
PoolHandle *takeSharedSlot() {
    if (ConCO_RCAptr == nullptr) return nullptr; // no region pool yet: no section
    StoMA_RCA &section = ConCO_RCAptr->StoMA;
    PoolHandle *slot = nullptr;
    SupPR_MutexLockFP(&section.Mutex);
    for (PoolHandle &s : section.Slots) {
        if (s.InUse == 0) {
            s.InUse = 1;
            slot = &s;
            break;
        }
    }
    SupPR_MutexUnlockFP(&section.Mutex);
    return slot;
}

} // namespace

PoolHandle *StoMA_Init(uint32_t kind, uint32_t count, uint32_t size, uint32_t base, RegRE_IEntry *def) {
    INFTR_ENTRY(KOVA_COMP_STOMA, "(%u, %u, %u, 0x%08x, %p)", kind, count, size, base,
                static_cast<void *>(def));
    if (kind == STOMA_TYPE_TASK_PRIVATE && std::strcmp(ConCO_ProcessName, "kova") == 0)
        size = STOMA_MAIN_PRIVATE_SIZE;

    PoolHandle tmpl;
    std::memset(static_cast<void *>(&tmpl), 0, sizeof tmpl);
    tmpl.InUse = 1;
    tmpl.Kind = kind;
    tmpl.Base = reinterpret_cast<void *>(uintptr_t(base));
    tmpl.ShMemId = -1;
    uint64_t poolSize = ((uint64_t(size) + 15) & ~uint64_t(15)) + 16;
    uint32_t head = 0;
    int32_t poolNumber = -1;
    switch (kind) {
    case STOMA_TYPE_TASK_PRIVATE:
        break;
    case STOMA_TYPE_KOVA_RUNTIME:
        head = STOMA_RUNTIME_HEAD;
        poolSize += STOMA_RUNTIME_HEAD + 64;
        poolNumber = SUPOS_POOL_REGION;
        break;
    case STOMA_TYPE_TASK_SHARED:
        head = STOMA_TASKSHARED_HEAD;
        poolSize += STOMA_TASKSHARED_HEAD;
        poolNumber = SUPOS_POOL_TASK_SHARED;
        break;
    default:
        INFTR_EXIT_VOID();
        return STOMA_NULLPOOL;
    }

    if (kind == STOMA_TYPE_TASK_PRIVATE) {
        void *storage = poolSize <= UINT32_MAX ? privateStorage(uint32_t(poolSize)) : nullptr;
        if (storage == nullptr) {
            const int error = poolSize <= UINT32_MAX ? errno : EOVERFLOW;
            STOMA_ERROR(SUPER_CONSOLE, 0x0F00300Du, 12, 1, 0, uint32_t(error), "Failure from sbrk() call");
            INFTR_EXIT_VOID();
            return STOMA_NULLPOOL;
        }
        tmpl.Base = storage;
    } else {
        const bool region = kind == STOMA_TYPE_KOVA_RUNTIME;
        int32_t error = EOVERFLOW;
        uint32_t rc = SUPOS_SHMEM_ECREATE;
        void *userArea = nullptr;
        if (poolSize <= UINT32_MAX)
            rc = SupOS_SharedMemCreate(uint32_t(poolSize), tmpl.Base, &userArea, poolNumber, &tmpl.ShMemId,
                                       &error);
        if (rc == SUPOS_SHMEM_EMAP) {
            STOMA_ERROR(SUPER_CONSOLE, region ? kova::msg::QMV060008E : kova::msg::QMV060009E, 14, 1, 0,
                        uint32_t(error),
                        "Mapping of shared memory segment failed; Might have specified invalid address in "
                        "region stanza");
            INFTR_EXIT_VOID();
            return STOMA_POOL_UNMAPPED;
        }
        if (rc != 0) {
            STOMA_ERROR(SUPER_CONSOLE, region ? kova::msg::QMV060001E : kova::msg::QMV060002E, 13, 1, 0,
                        uint32_t(error), "Cannot create shared memory segment");
            INFTR_EXIT_VOID();
            return STOMA_NULLPOOL;
        }
        tmpl.Base = userArea;
    }
    tmpl.Size = uint32_t(poolSize);

    PoolHandle *handle = &tmpl;
    const int32_t gotSlot = StoMA_GetRealHandle(&handle);
    if (gotSlot) {
        SupPR_MutexLockFP(&handle->Mutex);
        StoMA_HeapInit(handle->Size, handle->Base, head, kind, &handle->Heap);
        SupPR_MutexUnlockFP(&handle->Mutex);
    } else if (isShared(kind)) {
        if (tmpl.Base) StoMA_Detach(&tmpl);
        StoMA_DestroyShMemId(tmpl.ShMemId);
        if (kind == STOMA_TYPE_KOVA_RUNTIME) ConCO_RCAptr = nullptr; // it lay in the pool just removed
    } else {
        munmap(tmpl.Base, tmpl.Size);
    }

    InitEvent event = {uint16_t(kind), 0, size, 0, uint16_t(gotSlot ? 0 : 1), 0, RegionWord(handle)};
    INFTR_EVENT(KOVA_COMP_STOMA, 1, sizeof event, &event);
    INFTR_EXIT_VOID();
    return gotSlot ? handle : STOMA_NULLPOOL;
}

int32_t StoMA_GetRealHandle(PoolHandle **handle) {
    INFTR_ENTRY(KOVA_COMP_STOMA, "(%p)", static_cast<void *>(handle));
    PoolHandle *tmpl = handle ? *handle : nullptr;
    if (tmpl == nullptr) INFTR_RETURN_RC(0);
    PoolHandle *slot = nullptr;
    if (tmpl->Kind == STOMA_TYPE_TASK_PRIVATE) {
        // A private pool belongs to the process's task control area, which must exist by now.
        if (TasTA_TheTCA != nullptr) slot = &TasTA_TheTCA->Perm.PrivatePool;
    } else {
        if (tmpl->Kind == STOMA_TYPE_KOVA_RUNTIME) createControlArea(tmpl->Base);
        slot = takeSharedSlot();
        if (slot == nullptr)
            STOMA_ERROR(SUPER_CONSOLE, 0x0F006019u, 10, 1, 12, 0, "No Storage Pool Handles available");
    }
    if (slot == nullptr) {
        *handle = STOMA_NULLPOOL;
        INFTR_RETURN_RC(0);
    }
    std::memcpy(static_cast<void *>(slot), tmpl, sizeof(PoolHandle));
    SupPR_MutexInit(&slot->Mutex, SUPPR_MUTEXTYPE_CRUCIAL, PoolHandle::MutexSignature);
    *handle = slot;
    INFTR_RETURN_RC(1);
}

void StoMA_Term(PoolHandle *handle) {
    INFTR_ENTRY(KOVA_COMP_STOMA, "(%p)", static_cast<void *>(handle));
    if (!StoMA_HandleValid(handle)) {
        SUPER_ABEND_TASK("StoMA_Handle_Valid(Pointer)", KOVA_COMP_STOMA, 50, "Handle Pointer: %X",
                         RegionWord(handle));
        INFTR_RETURN_VOID();
    }
    const PoolHandle copy = *handle;
    if (isShared(copy.Kind)) {
        StoMA_RCA &section = ConCO_RCAptr->StoMA;
        SupPR_MutexLockFP(&section.Mutex);
        handle->InUse = 0;
        SupPR_MutexUnlockFP(&section.Mutex);
        if (copy.Kind == STOMA_TYPE_KOVA_RUNTIME) SupPR_MutexTerminate(&section.Mutex);
    }
    SupPR_MutexTerminate(&handle->Mutex);

    uint16_t failed = 0;
    if (isShared(copy.Kind)) {
        PoolHandle unmapped = copy;
        if (StoMA_Detach(&unmapped) != 0 || !StoMA_DestroyShMemId(copy.ShMemId))
            failed = 1;
        else if (copy.Kind == STOMA_TYPE_KOVA_RUNTIME)
            ConCO_RCAptr = nullptr; // the area went with the pool
    }
    // A private pool's storage stays until the process ends or makes its next private pool. Another
    // process's pool (ended here after that process) lies in that process's memory: the same addresses
    // here are this process's own.
    if (copy.Kind == STOMA_TYPE_TASK_PRIVATE && TasTA_TheTCA != nullptr &&
        handle == &TasTA_TheTCA->Perm.PrivatePool) {
        if (retiredBase != nullptr) munmap(retiredBase, retiredSize);
        retiredBase = copy.Base.get();
        retiredSize = copy.Size;
    }
    TermEvent event = {RegionWord(handle), uint16_t(copy.Kind), failed};
    INFTR_EVENT(KOVA_COMP_STOMA, 4, sizeof event, &event);
    INFTR_RETURN_VOID();
}

int32_t StoMA_HandleValid(PoolHandle *handle) {
    INFTR_ENTRY_FINE(KOVA_COMP_STOMA, "(%p)", static_cast<void *>(handle));
    if (handle == nullptr) INFTR_RETURN_RC(0);
    if (ConCO_RCAptr != nullptr) {
        for (PoolHandle &slot : ConCO_RCAptr->StoMA.Slots)
            if (&slot == handle) INFTR_RETURN_RC(slot.InUse != 0 ? 1 : 0);
    }
    if (endsOthersPools(TasTA_MyTCA()->ProcessType)) INFTR_RETURN_RC(1);
    TCA *tca = TasTA_TheTCA;
    INFTR_RETURN_RC(tca != nullptr && handle == &tca->Perm.PrivatePool && tca->Perm.PrivatePool.InUse != 0);
}

KOVA_EXPORT int32_t StoMA_ChkAddr(const void *address, uint32_t length, PoolHandle *handle) {
    INFTR_ENTRY_FINE(KOVA_COMP_STOMA, "(%p, %u, %p)", address, length, static_cast<void *>(handle));
    if (handle == nullptr) INFTR_RETURN_RC(0);
    INFTR_RETURN_RC(StoMA_InPool(address, length, handle->Base.word(), handle->Size) ? 1 : 0);
}
