// The runaway check after every command of a task with a CPU limit: the process's user CPU time since the
// base against the limit. It reads one clock and takes no lock, and allocates nothing.
#include "tas/ta/tasta_cmd.h"

#include "kon/co/conco.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/os/supos_sysinfo.h"
#include "tas/ta/src/tasta_cpu.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

namespace {

enum : uint32_t {
    ACTION_WARNING = 0,
};

} // namespace

KOVA_EXPORT uint32_t TasTA_CPUCheck(void) {
    TCA *tca = TasTA_MyTCA();
    int32_t seconds = 0, microseconds = 0;
    SupOS_GetProcessUserTime(&seconds, &microseconds);
    const uint32_t used = TasTA_CPUUsedMs(tca->CPUBase.tv_sec, tca->CPUBase.tv_usec, seconds, microseconds);
    if (used <= tca->CPULimit) return QMV_OK;
    if (ConCO_RCAptr->Perm.RegionRecord->MaxTaskCPUAction == ACTION_WARNING) {
        tca->CPUReported += used;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014038W, 3, tca->Task.TranId, tca->TaskNumber,
                  tca->CPUReported);
        tca->CPUBase.tv_sec = seconds;
        tca->CPUBase.tv_usec = microseconds;
        return QMV_OK;
    }
    // The base stays: every later command abends again until the abend takes effect.
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV014039E, 4, tca->Task.TranId, tca->TaskNumber, used);
    SupER_StoreAbend(SupER_StrToAb("AICA", 0x800000));
    return QMV_ABEND;
}
