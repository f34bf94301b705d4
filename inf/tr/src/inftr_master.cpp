// Where the master trace area lives (the head of the task-shared pool, recorded in the region control area),
// its process-local copy, the dump counter's restart record and the trace component's dump routine.
#include "inf/tr/src/inftr_int.h"

#include "inf/du/infdu.h"
#include "kon/co/conco.h"
#include "sup/er/super.h"
#include "sup/os/supos_shmem.h"
#include "msg/msgids.h"

InfTR_MasterTraceArea InfTR_LocalMaster = {};

InfTR_MasterTraceArea *inftr::taskSharedHead() {
    // The storage manager keeps the pool's first bytes for the master area; pool 32 has no header word.
    if (ConCO_RCAptr == nullptr || SupOS_ShMemArray[SUPOS_POOL_TASK_SHARED].MapHandle < 0) return nullptr;
    return reinterpret_cast<InfTR_MasterTraceArea *>(uintptr_t(ConCO_TaskSharedPoolBase));
}

InfTR_MasterTraceArea *inftr::regionMaster() {
    if (ConCO_RCAptr == nullptr) return nullptr;
    return static_cast<InfTR_MasterTraceArea *>(ConCO_RCAptr->TraceMaster.get());
}

void InfTR_Save(void) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(void)");
    if (const InfTR_MasterTraceArea *master = InfTR_TracePtr) {
        uint32_t counter = master->DumpCounter;
        if (ConCO_RestWrite(KOVA_COMP_TR, &counter, sizeof counter) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV049038E, 601);
            SUPER_FAIL("ConCO_RestWrite(KOVA_COMP_TR, &counter, sizeof counter) == 0", KOVA_COMP_TR, 601,
                       "U4916", SUPER_HALT_REGION, "Restart file write failure");
        }
    }
    INFTR_EXIT_VOID();
}

uint32_t InfTR_Dump(int32_t mode) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%d)", mode);
    uint32_t rc = InfDU_Write(3176, nullptr, 0);
    if (rc == 0 && (mode == 0 || mode == 1) && InfTR_TracePtr != nullptr)
        rc = InfDU_Write(3177, InfTR_TracePtr, sizeof(InfTR_MasterTraceArea));
    INFTR_RETURN_RC(rc);
}
