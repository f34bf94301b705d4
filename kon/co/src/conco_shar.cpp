// Region memory attachment: counted attaches per process (NumAttaches of the process's ConCO_TCA) under the
// process-local ConCO_AttachMutex. The pool is mapped again only by the first attach and unmapped by the
// last detach, and never in a process that keeps region memory attached for good.
#include "kon/co/conco.h"

#include "inf/tr/inftr.h"
#include "inf/tr/inftr_master.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

KOVA_EXPORT uint32_t ConCO_Attach(void) {
    if (ConCO_MemKey == -1) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV010090E, 1);
        return CONCO_RC_NOT_REGION;
    }
    drav_MutexLock(&ConCO_AttachMutex);
    if (ConCO_PermAttached != 1 && ConCO_MemAttached != 1) {
        if (StoMA_Attach(ConCO_MemKey, reinterpret_cast<void *>(uintptr_t(ConCO_RegionPoolBase) + 4),
                         nullptr) != 0) {
            drav_MutexUnlock(&ConCO_AttachMutex);
            InfTR_ProcessTerminate();
            SupOS_SetNoAbort();
            SupOS_Exit(static_cast<int32_t>(CONCO_RC_NOT_REGION));
        }
        ConCO_MemAttached = 1;
    }
    ++TasTA_MyTCA()->Perm.Control.NumAttaches;
    drav_MutexUnlock(&ConCO_AttachMutex);
    return 0;
}

KOVA_EXPORT void ConCO_Detach(void) {
    // A process that is not a region process attached nothing (ConCO_Attach refused it): nothing to undo.
    if (ConCO_MemKey == -1) return;
    TCA *tca = TasTA_MyTCA();
    if (tca->Perm.Control.NumAttaches == 0)
        SUPER_HALT_REGION_U5701("(ConCO_TCA->NumAttaches > 0)", KOVA_COMP_CO, 2,
                                "Negative number of region memory attaches");
    drav_MutexLock(&ConCO_AttachMutex);
    if (--tca->Perm.Control.NumAttaches == 0 && ConCO_PermAttached != 1) {
        // The handle lives in region memory: read it while the pool is still there.
        PoolHandle *handle =
            ConCO_RCAptr != nullptr ? ConCO_RCAptr->StoRE.RegionPool.PoolHandle.get() : nullptr;
        ConCO_MemAttached = 0;
        const uint32_t rc = handle != nullptr ? StoMA_Detach(handle) : 0;
        if (rc != 0) {
            drav_MutexUnlock(&ConCO_AttachMutex);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010023E, 3, static_cast<int>(rc));
            ConCO_SystemAbend();
            return;
        }
    }
    drav_MutexUnlock(&ConCO_AttachMutex);
}

int32_t ConCO_PreventDetach(void) {
    drav_MutexLock(&ConCO_AttachMutex);
    if (ConCO_RegionMemoryAttached()) return 1;
    drav_MutexUnlock(&ConCO_AttachMutex);
    return 0;
}

void AllowDetach(void) {
    drav_MutexUnlock(&ConCO_AttachMutex);
}
