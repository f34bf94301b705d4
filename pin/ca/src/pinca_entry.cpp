// The entry points of translated programs: enter region code, decode, dispatch, leave region code, and then
// return to the program or jump back to its run frame with the branch value.
#include "inf/tr/inftr_master.h"
#include "kon/co/conco.h"
#include "pin/ca/pinca.h"
#include "pin/ca/src/pinca_int.h"
#include "pin/ca/src/pinca_task.h"
#include "pin/db/pindb.h"
#include "platform/dce/dce.h"
#include "platform/toolkit/ombrix.h"
#include "platform/toolkit/ombrix_tran.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "sup/pr/suppr_exc.h"
#include "sup/pr/suppr_sharelock.h"
#include "sup/tm/suptm.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/lu/taslu_inline.h"
#include "tas/ta/tasta.h"

#include <csetjmp>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int16_t FN_RETURN = 72;
constexpr int16_t FN_XCTL = 108;

// Tells the debugger that a command of this task abended.
void sendAbendNotice() {
    const TCA *tca = TasTA_MyTCA();
    PinDB_AbendNotice notice = {};
    std::memcpy(notice.TranId, tca->Task.TranId, sizeof notice.TranId - 1);
    std::memcpy(notice.TermId, tca->Task.FacilityId, sizeof notice.TermId - 1);
    SupER_AbToStr(notice.AbendCode, tca->Perm.AbendInfo.LatestAbend);
    notice.ProcessId = int32_t(getpid());
    PinDB_IssueCommand(PINDB_CMD_ABEND, &notice);
}

// Decodes and runs the command. A failed check on the way (its assertion has stored the abend code and
// written the symptom record) raises the task-abend exception; it is caught here, in region code, so that
// it never unwinds through the program's frames: the program's level abends as on an unhandled abend, and
// the task ends through its termination while the server goes on. Raised under a program level that the
// command itself started, the level's run frame is no longer the program's: it goes on as raised.
// clang-format off
void dispatch(PinCA_ArgBlockExtended *block, PincaOptions *options, const TasPR_RunFrame *frame,
              bool certified) {
    volatile bool abended = false;
    TRY
        PinCA_Args2Opts(block, options, 0);
        PinCA_RouteFromEntry(options, certified);
    CATCH(suppr_e_process_error)
        if (pinca::currentRunFrame() != frame) RERAISE;
        abended = true;
    ENDTRY
    if (!abended) return;
    if (pinca::abendState() != TASPR_ABENDSTATE_CANCEL) pinca::setAbendState(TASPR_ABENDSTATE_ABEND);
    pinca::setAbendNoDump(0);
    options->BranchValue = 1;
}
// clang-format on

// Runs the command; the value to jump back with, or 0 to return to the program. widened: the short block that
// block widens, or null.
int runCommand(PinCA_ArgBlockExtended *block, const PinCA_ArgBlock *widened) {
    pinca::EntryState state;
    block->Language = 0;
    pinca::enterRegion(state, "kova_api_exec_c");
    TasPR_RunFrame *frame = pinca::currentRunFrame();
    if (frame != nullptr) {
        frame->CurrentArgs = block;
        frame->WidenedArgs = widened;
    }
    uint8_t *eib = pinca::taskEIB();
    block->EIBPtr = uint32_t(reinterpret_cast<uintptr_t>(eib));
    PincaOptions options;
    dispatch(block, &options, frame, state.certified);
    // A handled condition branches too, but only an abend is news for the debugger.
    const int32_t abend = pinca::abendState();
    if (options.BranchValue != 0 && (abend == TASPR_ABENDSTATE_ABEND || abend == TASPR_ABENDSTATE_CANCEL) &&
        ConCO_RCAptr->PinDB_DebugConfigured != 0)
        sendAbendNotice();
    pinca::leaveRegion(state);
    if (options.BranchValue != 0) return options.BranchValue;
    uint32_t resp = 0;
    if (eib != nullptr) std::memcpy(&resp, eib + KOVA_EIB_RESP, 4);
    if ((block->FnCode == FN_RETURN || block->FnCode == FN_XCTL) && resp == 0) return -1;
    return 0;
}

[[noreturn]] void noRunFrame() {
    SupER_ServiceLog("Problem with globalvars, Exiting process.");
    InfTR_ProcessTerminate();
    SupOS_SetNoAbort();
    SupOS_Exit(199);
}

} // namespace

namespace pinca {

void enterRegion(EntryState &state, const char *entry) {
    SupTM_SetCancelPair({SUPTM_CANCEL_DISABLE, 0}, &state.cancel);
    const uint32_t attach = enterRegionCode();
    state.mainThread = mainThread();
    if (attach != 0)
        SUPER_FAIL("(AttachResult == 0)", KOVA_COMP_PR, PINCA_MSN_ATTACH, "U0101", SUPER_HALT_REGION,
                   "ConCO_Attach failed in %s", entry);
    state.certified = ConCO_ProcIsAppServer == 1 && state.mainThread &&
                      (threadTid_IsCertified() != 0 || threadTid_Certify() == 0);
}

void leaveRegion(const EntryState &state) {
    leaveRegionCode(state.mainThread);
    SupTM_SetCancelPair(state.cancel, nullptr);
}

uint32_t enterRegionCode() {
    if (ConCO_ProcIsAppServer != 1) return ConCO_Attach();
    if (ConCO_PermAttached) {
        SupPR_ShareLockLockUPermAtt(&SupPR_MemUpcallParameter);
    } else {
        SupPR_ShareLockUnlock(&SupPR_MemoryShareLock);
        SupPR_ShareLockLockU(&SupPR_MemoryShareLock, 1, SupPR_MemAttachUpcall, &SupPR_MemUpcallParameter, 0);
    }
    TasTA_SetState(0);
    return SupPR_MemUpcallParameter.AttachResult;
}

void leaveRegionCode(bool mainThread) {
    if (ConCO_ProcIsAppServer == 1) {
        // XA resource managers called from application code must see the transaction.
        if (mainThread && !TasLU_XARegisteredInLine() && threadTid_IsCertified()) threadTid_Decertify();
        TasTA_SetState(1);
        if (!ConCO_PermAttached)
            SupPR_ShareLockLockU(&SupPR_MemoryShareLock, 0, SupPR_MemAttachUpcall, &SupPR_MemUpcallParameter,
                                 0);
    } else {
        ConCO_Detach();
    }
}

} // namespace pinca

namespace {

// The long jump leaves from this frame: nothing here has a destructor, and runCommand has returned.
void execBlock(PinCA_ArgBlockExtended *block, const PinCA_ArgBlock *widened) {
    const int branch = runCommand(block, widened);
    if (branch == 0) return;
    const void *eib = reinterpret_cast<const void *>(uintptr_t(block->EIBPtr));
    TasPR_RunFrame *frame = eib != nullptr ? KOVA_RUN_FRAME(eib) : nullptr;
    if (frame == nullptr) noRunFrame();
    std::longjmp(frame->JumpBuffer, branch);
}

} // namespace

KOVA_EXPORT void kova_api_exec_c_extended(PinCA_ArgBlockExtended *block) {
    execBlock(block, nullptr);
}

KOVA_EXPORT void kova_api_exec_c(PinCA_ArgBlock *block) {
    // A short block carries at most 32 arguments, and an option bit names one of its first 32 slots: only a
    // count above 32 reads the rest of the extended block, which is then zero so that it reads no stale
    // stack.
    PinCA_ArgBlockExtended extended;
    if (block->ArgCount > 32) [[unlikely]] {
        std::memset(extended.ArgTypes + 32, 0, sizeof extended.ArgTypes - sizeof block->ArgTypes);
        std::memset(extended.ArgValues + 32, 0, sizeof extended.ArgValues - sizeof block->ArgValues);
    }
    extended.FnCode = block->FnCode;
    extended.StatementNo = block->StatementNo;
    extended.CallerWord1 = block->CallerWord1;
    extended.CallerWord2 = block->CallerWord2;
    extended.OpMask = block->OpMask;
    extended.ArgCount = block->ArgCount;
    std::memcpy(extended.ArgTypes, block->ArgTypes, sizeof block->ArgTypes);
    extended.Language = block->Language;
    extended.EIBPtr = block->EIBPtr;
    std::memcpy(extended.ArgValues, block->ArgValues, sizeof block->ArgValues);
    // The caller area stays in the caller's block, where only a dump of the command reads it.
    execBlock(&extended, block);
}
