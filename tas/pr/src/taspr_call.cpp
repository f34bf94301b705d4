// The call into application code: the loaded entry with the EIB and the COMMAREA, under exception protection
// with asynchronous cancellation on. Program checks become abends (ASRA; ASRB for a bad system call or file
// size), a check while the task is still in region code (before the program's first command) is a runtime
// exception of region code (A158), and a purge cancels the thread there. Region memory is taken again for
// region code before anything in it is touched after the program.
#include "base/procwords.h"
#include "inf/ev/infev.h"
#include "inf/ev/infev_task.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "pin/db/pindb.h"
#include "pin/ca/src/pinca_task.h"
#include "platform/dce/dce.h"
#include "platform/toolkit/ombrix_tran.h"
#include "sup/er/super.h"
#include "sup/os/supos_debug.h"
#include "sup/os/supos_signal.h"
#include "sup/pr/suppr_exc.h"
#include "sup/tm/suptm.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/lu/taslu_inline.h"
#include "tas/pr/src/taspr_int.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace {

enum : int32_t { kNoAbend = 0, kASRA = 1, kASRB = 2 };

bool purged(const TCA *tca) {
    return tca->Task.TCA_ForcePurge != 0;
}

// Attaches a debugger to this program run when debugger attach asks for one. Asked only while the region
// allows debugging, a configuration started a debugger, the tool does not drive its debugger itself and the
// process is not attached already; a failed attach frees what the decision took, and the program runs.
void attachDebugger(TCA *tca, const TasPR_ProgramLevel *level) {
    const RCA *rca = ConCO_RCAptr;
    if (rca->PinDB_ExternalDebugger != 0 || purged(tca) || rca->PinDB_DebugAllowed == 0 ||
        rca->PinDB_DebugConfigured == 0)
        return;
    const auto *record = static_cast<const PinDB_TaskDebugRecord *>(tca->Perm.DebugConfig.get());
    if (record != nullptr && record->State == 2) return;
    char program[sizeof level->CurrentProg.ProgName + 1] = {};
    std::memcpy(program, level->CurrentProg.ProgName, sizeof level->CurrentProg.ProgName);
    if (PinDB_AttachRequired(program, nullptr) != 1) return;
    bool attached;
    if (std::getenv("KOVA_NATIVE_DEBUGGER") != nullptr)
        attached = PinDB_IssueCommand(PINDB_CMD_ATTACH, nullptr) == 0;
    else
        attached = SupOS_IsDebuggerAttached() != 0 || SupOS_AttachDebug() != 0;
    if (!attached) PinDB_AttachFailed(program);
}

void certifyAgain() {
    if (ConCO_ProcIsAppServer == 1 && !threadTid_IsCertified()) threadTid_Certify();
}

} // namespace

KOVA_EXPORT uint32_t TasPR_CallApplication(void) {
    dce_install_application_check_handlers();
    TCA *tca = TasTA_MyTCAInLine();
    TCA_TasPR &t = tca->Task.TasPR;
    volatile uint32_t result = 0;
    volatile int16_t label = 0;
    volatile bool again = false;
    attachDebugger(tca, t.CurrentLevel.get());
    do {
        again = false;
        volatile int32_t abend = kNoAbend;
        EXCEPTION *volatile caught = nullptr;
        TasPR_ProgramLevel *level = t.CurrentLevel.get();
        uint8_t *eib = taspr::eib();
        auto *entry = reinterpret_cast<kova_program_entry *>(level->EntryPoint.get());
        char tran[5] = {};
        if (eib != nullptr) std::memcpy(tran, eib + 8, 4);
        void *commArea = level->CurrentProg.CommArea.get();
        const uint32_t commLen = uint32_t(level->CurrentProg.CommAreaLen);
        if (!purged(tca)) {
            // Region-code time stops while the program runs and goes on when it returns.
            if (TCA_Task *monitored = InfEV_TaskIfMonitored())
                InfEV_RegionClocks(monitored, INFEV_REGION_STOP);
            if (ConCO_ProcIsAppServer == 1 && !TasLU_XARegisteredInLine() && threadTid_IsCertified())
                threadTid_Decertify();
            // Cancellation is on only inside the scope: a cancel already pending when it goes on, or one
            // that comes while the handler runs, would find no handler around the program's run.
            TRY SupPR_SetAsyncCancel(1);
            entry(tran, commArea, eib, commLen, label);
            CATCH_ALL
            dce_async_cancel(0);
            EXCEPTION *e = THIS_CATCH;
            if (exc_matches(e, &suppr_e_process_error) || exc_matches(e, &suppr_e_region_error)) {
                SupPR_SetAsyncCancel(0);
                certifyAgain();
                RERAISE;
            }
            // A purged task's thread ends at once: nothing above the task's run may catch the cancel.
            if (purged(tca) && exc_matches(e, &pthread_cancel_e)) pthread_exit(nullptr);
            caught = e;
            abend = exc_matches(e, &exc_SIGSYS_e) || exc_matches(e, &exc_exfilsiz_e) ? kASRB : kASRA;
            ENDTRY
            SupPR_SetAsyncCancel(0);
            certifyAgain();
            // Whether the check came before the program's first command: asked only after a check, since
            // holding the region memory attached to read the state costs a mutex pair.
            bool inRegion = false;
            if (abend != kNoAbend && ConCO_PreventDetach()) {
                inRegion = tca->Task.CodeState == 0;
                AllowDetach();
            }
            if (pinca::enterRegionCode() != 0) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV015014E, 0);
                SUPER_FAIL("pinca::enterRegionCode() == 0", KOVA_COMP_PR, TASPR_MSN_ATTACH, "U1514",
                           SUPER_HALT_REGION, "ConCO_Attach failed in TasPR_CallApplication ");
            }
            if (TCA_Task *monitored = InfEV_TaskIfMonitored())
                InfEV_RegionClocks(monitored, INFEV_REGION_RESTART);
            if (!purged(tca) && abend != kNoAbend) {
                const char *name = SupPR_ExceptionToString(caught);
                if (inRegion) {
                    t.AbendState = TASPR_ABENDSTATE_ABEND;
                    SupER_Log(SUPER_CSMT, kova::msg::QMV015027E, 0, name);
                    SUPER_FAIL("the program ran without a runtime exception", KOVA_COMP_PR,
                               TASPR_MSN_EXCEPTION, "A158", SUPER_HALT_TASK,
                               "Runtime exception (%s) in TasPR_CallApplication", name);
                }
                result = TASPR_PROGRAM_CHECK;
            }
        }
        if (!purged(tca) && abend != kNoAbend) {
            if (level->CurrentProg.LoadKind == 9)
                if (TasPR_LanguageMethods *m = TasPR_LangTable(TASPR_METHOD_ACUCOB)) m->Event(0, 0);
            char name[10] = {};
            std::memcpy(name, level->CurrentProg.ProgName, 9);
            SupER_Log(SUPER_CSMT, kova::msg::QMV015028W, 0, SupPR_ExceptionToString(caught), name);
            taspr::storeAbend(abend == kASRB ? "ASRB" : "ASRA");
            if (std::getenv("KOVA_DONT_TERMINATE_AS_ON_ASRA") == nullptr) tca->EndServerAfterTask = 1;
            if (t.AbendState != TASPR_ABENDSTATE_CANCEL) {
                t.AbendState = TASPR_ABENDSTATE_ABEND;
                t.AbendNoDump = 0;
                TasCO_Action handler = {};
                if (TasCO_Lookup(TASCO_LOOKUP_ABEND, 0, &handler) == QMV_OK) {
                    if (handler.Kind != 1 && handler.Branch > 1) {
                        t.AbendNoDump = 1;
                        label = handler.Branch;
                        TasCO_IHandleAbend(TASCO_HANDLEABEND_CANCEL, &handler);
                        again = true;
                    } else if (handler.Kind == 1) {
                        t.AbendNoDump = 1;
                    }
                }
            }
        }
        if (purged(tca)) t.AbendState = TASPR_ABENDSTATE_ABEND;
    } while (again);
    return result;
}
