// The toolkit's own state in a dump (row 56): the layers describe themselves through the trace facility, and
// the writer registered meanwhile turns each portion of text into a record of the dumping task's file.
#include "inf/du/infdu.h"

#include "inf/du/src/infdu_int.h"

#include "platform/dce/dce.h"
#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"
#include "sup/os/supos_signal.h"

#include <cstdio>

namespace {

enum : uint32_t { STATE_CLASS = 0x40, MSG_TOOLKIT_FAILED = 0x0D015069u };

uint32_t writer(uint32_t, trace_Buffer *buffer) {
    char area[255];
    const uint32_t n = trace_FormatBuffer(buffer, sizeof area, area);
    if (n <= 1) return 0;
    return InfDU_Write(INFDU_REC_TOOLKIT_LINE, area + 4, n - 1);
}

// The file-control switch's state dump (slot 48) writes its text to standard error, not through the trace
// facility, so a dump would put it on the console and not into the file: it is not called until it does.
void dumpJorv() {}

// The peer-to-peer executive's state dump comes with its platform layer.
void dumpWexa() {}

} // namespace

KOVA_EXPORT uint32_t InfDU_OmbrixDump(int32_t) {
    if (const uint32_t rc = InfDU_Write(INFDU_REC_TOOLKIT_START, nullptr, 0)) return rc;
    volatile bool registered = false;
    // clang-format off
    TRY
        registered = trace_Register(STATE_CLASS, writer, 0) == 0;
        drav_DumpState();
        dumpJorv();
        dumpWexa();
        trpc_DumpState();
        tran_DumpState();
        // The log layer has no state of its own to dump.
    CATCH(pthread_cancel_e)
        if (registered) trace_Unregister(STATE_CLASS, writer, 0);
        RERAISE;
    CATCH_ALL
        SupER_Log(SUPER_CONSOLE, MSG_TOOLKIT_FAILED, 5250, SupPR_ExceptionToString(THIS_CATCH));
    ENDTRY
    // clang-format on
    if (registered) trace_Unregister(STATE_CLASS, writer, 0);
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
