// PERFORM SHUTDOWN: a program's request that the region shut down, normally or at once. The main region
// process takes it as it takes the operator's signals 1 and 15, so that a request while the region starts
// is held until the start ends, and one while it shuts down already changes nothing.
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "kon/co/src/conco_int.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_cmd.h"

#include <cstdio>

namespace {

enum : uint32_t {
    PS_RESP2_SHUTTING_DOWN = 1,
    PS_MSN = 170,
};

bool shuttingDown(uint32_t state) {
    return state == CONCO_STATE_IMMEDIATE_SHUTDOWN || state == CONCO_STATE_NORMAL_SHUTDOWN ||
           state == CONCO_STATE_SECOND_SHUTDOWN;
}

} // namespace

KOVA_EXPORT uint32_t ConCO_RegionShutdown(PincaOptions *opts) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    SUPER_ASSERT(opts->Function == KOVA_FN_PERFORM_SHUTDOWN, KOVA_COMP_CO, PS_MSN, "A57A", SUPER_HALT_TASK,
                 "Function called for wrong EC command");
    const bool immediate = (opts->OpMask & (1u << KOVA_BIT_PERFORM_SHUTDOWN_IMMEDIATE)) != 0;
    if (shuttingDown(ConCO_RCAptr->Perm.RegionState)) {
        // The condition is reported in the EIB only: the command itself completes.
        TasTA_RaiseCondition(KOVA_RESP_INVREQ, PS_RESP2_SHUTTING_DOWN);
        INFTR_RETURN_RC(QMV_OK);
    }
    const int32_t mainPid = int32_t(ConCO_Control()->MainPid);
    const int32_t rc = immediate ? SupOS_ForceShutdown(mainPid) : SupOS_NormalShutdown(mainPid);
    if (rc != 0) {
        char lockPath[CONCO_PATH_SIZE];
        std::snprintf(lockPath, sizeof lockPath, "%s/region_lock", SupPR_GetNames(SUPPR_NAME_REGION_DIR));
        ConCO_TerminateCleanly(lockPath);
    }
    // The main process starts the shutdown meanwhile; the task then ends as the shutdown lets it.
    const drav_Time pause = {5, 0};
    drav_ThreadSleep(&pause);
    TasTA_RaiseCondition(0, 0);
    INFTR_RETURN_RC(QMV_OK);
}
