// The responders' shared steps: attaching region memory around a pass and reporting a failure.
#include "tas/ta/src/tasta_responder.h"

#include "kon/co/conco.h"
#include "sup/er/super.h"
#include "sup/os/supos_signal.h"
#include "sup/pr/suppr_exc.h"
#include "sup/pr/suppr_sharelock.h"
#include "msg/msgids.h"

#include <unistd.h>

namespace {

// The symptom is stored and then flushed here, but the console message is left to the callers
// because its inserts differ: a process id in one, the exception's name in the other.
void recordFailure(const char *function, int32_t line, const char *abend, uint32_t messageId, uint32_t msn,
                   const char *diagnostic) {
    const SupER_AbendCode code = SupER_StrToAb(abend, 0);
    SupER_StoreAbend(code);
    SupER_PostMortem(function, messageId, msn, code);
    SupER_StoreSymptom(function, KOVA_SERVICE_LEVEL, line, messageId, msn, SUPER_SOURCE_ASSERT, 0, code,
                       diagnostic);
    SupER_FlushSymptom();
}

void haltUnattached() {
    recordFailure("TasTA_ProcessErtSignal", __LINE__, "U1403", kova::msg::QMV014024E, 102,
                  "Unable to attach region memory");
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV014024E, 102, static_cast<int>(getpid()));
    SupER_Halt(SUPER_HALT_REGION);
}

} // namespace

TasTA_Hold TasTA_AttachForPass(void) {
    if (ConCO_ProcIsAppServer == 1) {
        const bool permanent = ConCO_PermAttached == 1;
        // A nonzero result means the lock was obtained, not that the memory is attached; the
        // attach's own outcome is in AttachResult, so both are tested.
        const int32_t taken = permanent
                                  ? SupPR_ShareLockLockUPermAtt(&SupPR_MemUpcallParameter)
                                  : SupPR_ShareLockLockU(&SupPR_MemoryShareLock, SUPPR_SHARELOCK_ATTACH,
                                                         SupPR_MemAttachUpcall, &SupPR_MemUpcallParameter, 5);
        if (taken) {
            if (SupPR_MemUpcallParameter.AttachResult != 0) haltUnattached();
            return permanent ? TasTA_Hold::Nothing : TasTA_Hold::ShareLock;
        }
        // Not within the time-out: attach directly.
    } else if (ConCO_RegionMemoryAttached()) {
        // Region memory was attached before this pass, so the pass must not detach it at its end.
        return TasTA_Hold::Nothing;
    }
    // Reached by an application server that did not get the lock and by any other process that is
    // not attached yet.
    if (ConCO_Attach() != 0) {
        haltUnattached();
        // Should the halt return, Nothing keeps TasTA_DetachAfterPass from undoing an attach that
        // never succeeded.
        return TasTA_Hold::Nothing;
    }
    return TasTA_Hold::Attach;
}

void TasTA_DetachAfterPass(TasTA_Hold hold) {
    if (hold == TasTA_Hold::ShareLock) SupPR_ShareLockUnlock(&SupPR_MemoryShareLock);
    if (hold == TasTA_Hold::Attach) ConCO_Detach();
}

void TasTA_ExitIfCancelledByPurge(const TCA *tca, EXCEPTION *e) {
    // Both conditions are needed: a cancel without TCA_ForcePurge set, or a null exception, goes
    // back to the caller.
    if (tca->Task.TCA_ForcePurge == 1 && e != nullptr && exc_matches(e, &pthread_cancel_e))
        pthread_exit(nullptr);
}

void TasTA_ResponderLoopFailed(const TCA *tca, EXCEPTION *e, const char *function, int32_t line, uint32_t msn,
                               const char *diagnostic) {
    // This test comes first; otherwise a purge's cancel would be recorded as A142 and halt the
    // task.
    TasTA_ExitIfCancelledByPurge(tca, e);
    if (exc_matches(e, &suppr_e_process_error)) exc_raise(e);
    TasTA_ReportException(function, line, "A142", e, msn, diagnostic);
    SupER_Halt(SUPER_HALT_TASK);
    // If the halt returns, this raise still keeps control from going back into the caller's loop.
    exc_raise(&suppr_e_process_error);
}

void TasTA_ReportException(const char *function, int32_t line, const char *abend, const EXCEPTION *e,
                           uint32_t msn, const char *diagnostic) {
    recordFailure(function, line, abend, kova::msg::QMV014002E, msn, diagnostic);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV014002E, msn, SupPR_ExceptionToString(e));
}
