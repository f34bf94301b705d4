// Helpers every source of units of work uses: abend codes, thread roles, the missing-structure road and the
// guarded run of upcalls on toolkit threads.
#include "tas/lu/src/taslu_int.h"

#include "kon/co/conco.h"
#include "sto/re/store.h"
#include "sup/os/supos_signal.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace taslu {

void storeAbend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, kAbendFlag));
}

// The flag is set under AbortMutex, and the hold ends before the abend is stored, so storeAbend
// runs here without that mutex.
void markA167(void) {
    {
        DravLock hold(&perm().AbortMutex);
        task().A167Pending = 1;
    }
    storeAbend("A167");
}

// Works because Linux gives a process's first thread the process id as its thread id.
bool onFirstThread(void) {
    return drav_ThreadSelf() == drav_Thread(getpid());
}

// ERTThread is compared only when it is not 0, since 0 stands for no such thread.
bool onTaskOrResponder(void) {
    const drav_Thread self = drav_ThreadSelf();
    const TCA *t = tca();
    return self == t->TaskThread || (t->ERTThread != 0 && self == t->ERTThread) || onFirstThread();
}

// Lets an abort under way on another thread finish, then ends the task: by the assertion on the
// first thread, by storing A167 and purging the server on the others.
void missingStructure(const char *diagnosticFormat) {
    TasLU_TCATask &tk = task();
    {
        DravLock hold(&perm().AbortMutex);
        // A spurious wake-up waits again: the structure's abort has its own upcalls to finish first.
        if (tk.AbortAnnounced == 1 && tk.AbortThread != drav_ThreadSelf()) {
            // The wait gives up AbortMutex while it sleeps and has it again when the phase is
            // tested. The aborting thread itself must not wait here, as it would wait for its own
            // progress.
            while ((tk.AbortPhase == TASLU_ABORT_ANNOUNCED || tk.AbortPhase == TASLU_ABORT_RUNNING) &&
                   tk.AbortThread != drav_ThreadSelf()) {
                tk.AbortWaiter = 1;
                drav_CondWait(&perm().AbortCond, &perm().AbortMutex);
                tk.AbortWaiter = 0;
            }
        }
    }
    if (onFirstThread()) {
        SupER_AssertFail("(Transaction != NULL)", __func__, __LINE__, __FILE__, KOVA_COMP_LU, 0x99, "A167",
                         kAbendFlag, SUPER_HALT_TASK, 99, SUPER_CONSOLE, KOVA_SERVICE_LEVEL, diagnosticFormat,
                         TasLU_TidToString(&tk.CurrentTid));
        return;
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV016099E, 0x99);
    storeAbend("A167");
    void *reason = nullptr;
    // When the allocation fails, reason stays null and the purge is requested all the same.
    if (StoRE_RegionAllocate(12, nullptr, KOVA_COMP_LU, &reason) == QMV_OK) {
        const uint32_t words[3] = {1, 9, 0};
        std::memcpy(reason, words, sizeof words);
    }
    TasTA_PurgeASTask(tca()->AppSrvId, 1, reason);
}

// On the task, responder or first thread the body runs bare and its exceptions go on to the
// caller; on other threads they are stopped here.
void runGuardedElsewhere(const char *name, void (*body)(void *), void *arg) {
    if (onTaskOrResponder()) {
        body(arg);
        return;
    }
    SupOS_InstallSignalConverter();
    // The inner block turns an exception of body into U1651; the outer one takes whatever that
    // handling raises in its turn.
    TRY{TRY{body(arg);
}
CATCH_ALL {
    if (tca()->Task.TCA_ForcePurge == 1 && exc_matches(THIS_CATCH, &pthread_cancel_e)) pthread_exit(nullptr);
    SupER_AssertFail("no exception leaves the toolkit callback", name, __LINE__, __FILE__, KOVA_COMP_LU, 0xCD,
                     "U1651", kAbendFlag, SUPER_HALT_REGION, 99, SUPER_CONSOLE, KOVA_SERVICE_LEVEL,
                     "Exception (%s) during %s", SupPR_ExceptionToString(THIS_CATCH), name);
}
ENDTRY
} // namespace taslu
// Under a forced purge a cancel ends just this thread; anything else that gets past the inner
// handler shuts the region down.
CATCH_ALL {
    if (tca()->Task.TCA_ForcePurge == 1 && exc_matches(THIS_CATCH, &pthread_cancel_e)) pthread_exit(nullptr);
    ConCO_CauseRegionShutdown();
}
ENDTRY
}

} // namespace taslu
