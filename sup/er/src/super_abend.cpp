// Abend recording in the process's task control area, and the halt that ends a task, the process or the
// region. The first abend of a task stays with its program and transaction; later ones only count as
// secondary.
#include "inf/du/infdu.h"
#include "inf/ev/infev.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "sup/er/super.h"
#include "sup/er/src/super_int.h"
#include "sup/os/supos_process.h"
#include "tas/ta/tasta.h"

#include <cstdlib>
#include <cstring>

KOVA_EXPORT uint32_t SupER_StoreAbend(SupER_AbendCode code) {
    TCA *tca = TasTA_MyTCA();
    SupER_AbendInfo &info = tca->Perm.AbendInfo;
    if (info.FirstAbend == 0) {
        info.FirstAbend = code;
        std::memset(info.TranId, 0, sizeof info.TranId);
        std::memset(info.Program, 0, sizeof info.Program);
        if (TasTA_TheTCA != nullptr) {
            std::memcpy(info.TranId, tca->Task.TranId, 4);
            // The current level names its program.
            if (const char *program = reinterpret_cast<const char *>(tca->Task.TasPR.CurrentLevel.get()))
                std::memcpy(info.Program, program + TASPR_LEVEL_PROGNAME, 8);
        }
        info.Secondary = 0;
    } else {
        info.Secondary = 1;
    }
    info.LatestAbend = code;
    // The monitoring area's third word says whether the task's monitoring is active.
    if (TasTA_TheTCA != nullptr) {
        const uint32_t *monitor = static_cast<const uint32_t *>(tca->Task.MonitorArea.get());
        if (monitor != nullptr && monitor[2] != 0) InfEV_LoadAbendCode(&tca->Task);
    }
    return QMV_OK;
}

KOVA_EXPORT void SupER_Halt(int32_t mode) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%d)", mode);
    // A task's end writes the lines it kept; a halt of the process cannot wait for the mutexes they wait for.
    if (mode != SUPER_HALT_TASK) super::KeptLinesToConsole();
    switch (mode) {
    case SUPER_HALT_REGION:
        ConCO_SystemAbend();
        INFTR_RETURN_VOID();
    case SUPER_HALT_TASK:
        // A system dump collecting the tasks' parts waits for this task's part: write it before the task
        // goes.
        if (ConCO_RCAptr != nullptr && ConCO_RegionMemoryAttached() &&
            InfDU_Control(ConCO_RCAptr)->CollectingTasks != 0)
            InfDU_NextTranDump();
        TasTA_CauseThreadError();
    case SUPER_HALT_PROCESS:
        TasTA_CauseProcessShutdown();
        INFTR_RETURN_VOID();
    default:
        INFTR_EXIT_RC(999);
        InfTR_ProcessTerminate();
        SupOS_SetNoAbort();
        // Exit codes are 8 bits: 999 arrives as 231.
        SupOS_Exit(999);
    }
}
