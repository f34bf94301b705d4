// The toolkit's own state in a dump (row 56): the layers (the toolkit's base, the file backend's data-store
// client behind the loaded switch, the peer-to-peer executive, transactional RPC, transactions) describe
// themselves through the trace facility, and the writer registered meanwhile turns each portion of text into
// a record of the dumping task's file.
#include "inf/du/infdu.h"

#include "inf/du/src/infdu_int.h"

#include "platform/dce/dce.h"
#include "platform/toolkit/ombrix.h"
#include "platform/wexa/wexa.h"
#include "sup/er/super.h"
#include "sup/os/supos_signal.h"
#include "tas/lu/taslu_switch.h"
#include "msg/msgids.h"

#include <cstdio>

KOVA_EXPORT uint32_t InfDU_ToolkitDumpWriter(uint32_t, trace_Buffer *buffer) {
    char area[255];
    const uint32_t n = trace_FormatBuffer(buffer, sizeof area, area);
    if (n <= 1) return 0;
    return InfDU_Write(INFDU_REC_TOOLKIT_LINE, area + 4, n - 1);
}

KOVA_EXPORT void InfDU_DumpOmbrixDrav(void) {
    drav_DumpState();
}
// The data-store client of the file backend, through the loaded switch library (none loaded: nothing).
KOVA_EXPORT void InfDU_DumpOmbrixJorv(void) {
    if (const TasLU_SwitchTable *table = FSSwitchTable; table != nullptr && table->DumpState != nullptr)
        table->DumpState();
}
KOVA_EXPORT void InfDU_DumpOmbrixWexa(void) {
    wexa_DumpState();
}
KOVA_EXPORT void InfDU_DumpOmbrixTrpc(void) {
    trpc_DumpState();
}
KOVA_EXPORT void InfDU_DumpOmbrixTran(void) {
    tran_DumpState();
}
// The log layer has no state of its own to dump.
KOVA_EXPORT void InfDU_DumpOmbrixLog(void) {}

KOVA_EXPORT uint32_t InfDU_OmbrixDump(int32_t) {
    if (const uint32_t rc = InfDU_Write(INFDU_REC_TOOLKIT_START, nullptr, 0)) return rc;
    volatile bool registered = false;
    // clang-format off
    TRY
        registered = trace_Register(TRACE_STATE_CLASS, InfDU_ToolkitDumpWriter, 0) == 0;
        InfDU_DumpOmbrixDrav();
        InfDU_DumpOmbrixJorv();
        InfDU_DumpOmbrixWexa();
        InfDU_DumpOmbrixTrpc();
        InfDU_DumpOmbrixTran();
        InfDU_DumpOmbrixLog();
    CATCH(pthread_cancel_e)
        if (registered) trace_Unregister(TRACE_STATE_CLASS, InfDU_ToolkitDumpWriter, 0);
        RERAISE;
    CATCH_ALL
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV052026E, 5250, SupPR_ExceptionToString(THIS_CATCH));
    ENDTRY
    // clang-format on
    if (registered) trace_Unregister(TRACE_STATE_CLASS, InfDU_ToolkitDumpWriter, 0);
    return 0;
}

KOVA_EXPORT void InfDU_DumpOmbrixRingbuffer(void) {
    drav_Time now = {};
    drav_GetTime(&now);
    char name[64];
    std::snprintf(name, sizeof name, "%s.%lu", "OmbrixRingbuffer", static_cast<unsigned long>(now.tv_sec));
    if (FILE *f = std::fopen(name, "wx")) {
        trace_DumpRingBuffer(f, 0);
        std::fclose(f);
    }
}
