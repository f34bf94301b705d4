// Abend recording in the process's task control area, and the halt that ends a task, the process or the
// region.
#include "kon/co/conco.h"
#include "sup/er/super.h"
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
            // The program's name stands 44 bytes into its block.
            if (const char *program = static_cast<const char *>(tca->Task.CurrentProgram.get()))
                std::memcpy(info.Program, program + 44, 8);
        }
        info.Secondary = 0;
    } else {
        info.Secondary = 1;
    }
    info.LatestAbend = code;
    return QMV_OK;
}

KOVA_EXPORT void SupER_Halt(int32_t mode) {
    switch (mode) {
    case SUPER_HALT_REGION:
        ConCO_SystemAbend();
        return;
    case SUPER_HALT_TASK:
        TasTA_CauseThreadError();
    case SUPER_HALT_PROCESS:
        TasTA_CauseProcessShutdown();
        return;
    default:
        // Exit codes are 8 bits: 999 arrives as 231.
        std::exit(999);
    }
}
