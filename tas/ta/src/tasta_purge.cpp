// Purges of a task in another process and the end of a server, as events to its event responder: event 3
// asks a task that waits in a DELAY to give up, event 2 abends the task, cancels its thread and ends the
// process, event 4 ends a process once its task no longer holds it. The handlers run on the target's
// event responder while the task runs on its own thread; EndState is read and written under EndMutex.
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"

#include "inf/du/infdu.h"
#include "inf/tr/inftr.h"
#include "inf/tr/inftr_master.h"
#include "kon/co/conco.h"
#include "kon/ti/conti.h"
#include "kon/ts/conts.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "sup/os/supos_sysinfo.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/ta/tasta_inregion.h"
#include "msg/msgids.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

void storeAbend(TCA *tca) {
    if (tca->Perm.AbendInfo.LatestAbend == 0) SupER_StoreAbend(SupER_StrToAb("A147", 0));
}

[[noreturn]] void exitWith(int32_t code) {
    InfTR_ProcessTerminate();
    SupOS_SetNoAbort();
    SupOS_Exit(code);
}

void sleepSeconds(int32_t seconds) {
    const drav_Time pause = {seconds, 0};
    drav_ThreadSleep(&pause);
}

// Runs what is left on the queue for a process that ends: only dumps are served.
void drainForEnd(TCA *tca, bool taskTerminating) {
    uint32_t event = 0, data2 = 0, data1 = 0;
    for (SupPR_ReceiveEvent(&event, &data2, &data1); event != SUPPR_EVENT_NONE;
         SupPR_ReceiveEvent(&event, &data2, &data1))
        if (event == SUPPR_EVENT_DUMP && taskTerminating) InfDU_NextTranDump();
    (void)tca;
}

// Whether thread (a kernel thread id) of this process still runs: a cancel the toolkit accepted for a
// thread that has already left (the process's first thread stays a zombie entry) must not keep the purge
// waiting.
bool threadRuns(drav_Thread thread) {
    char path[64], stat[256];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/stat", static_cast<unsigned>(thread));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0) return false;
    stat[n] = '\0';
    const char *end = std::strrchr(stat, ')');
    return end != nullptr && end[1] == ' ' && end[2] != 'Z' && end[2] != 'X';
}

// The pause between two cancel requests: up to seconds, over as soon as the thread has gone (a cancelled
// thread mostly ends within milliseconds, and every server's end at shutdown waits here).
void awaitThreadEnd(drav_Thread thread, int32_t seconds) {
    const drav_Time step = {0, 10000};
    for (int32_t n = 0; n < seconds * 100 && threadRuns(thread); ++n)
        drav_ThreadSleep(&step);
}

uint32_t regionState() {
    return ConCO_RCAptr->Perm.RegionState;
}

} // namespace

KOVA_EXPORT uint32_t TasTA_Purge(uint32_t taskNumber) {
    const TCA *tca = TasTA_FindTCA(taskNumber, TASTA_KEY_TASKNUMBER);
    if (tca == nullptr) return TASTA_NOTIFY_FAILED;
    return SupPR_PostEvent(tca->AppSrvId, uint32_t(tca->ProcessType), SUPPR_EVENT_SOFT_PURGE, 0) == 0
               ? 0u
               : uint32_t(TASTA_NOTIFY_FAILED);
}

KOVA_EXPORT uint32_t TasTA_PurgeASTask(int32_t appSrvId, int32_t mode, void *request) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%d, %d, %p)", appSrvId, mode, request);
    TCA *tca = TasTA_FindTCA(uint32_t(appSrvId), TASTA_KEY_APPSRVID);
    if (tca == nullptr || tca->TCAReady == 0) {
        if (request != nullptr) StoRE_RegionDeallocate(request, 0);
        INFTR_RETURN_RC(TASTA_NOTIFY_FAILED);
    }
    const uint32_t rc =
        mode == 1 ? SupPR_PostEventByTCA(tca, uint32_t(tca->ProcessType), SUPPR_EVENT_FORCE_PURGE,
                                         uint32_t(reinterpret_cast<uintptr_t>(request)))
                  : SupPR_PostEventByTCA(tca, uint32_t(tca->ProcessType), SUPPR_EVENT_SOFT_PURGE, 0);
    INFTR_RETURN_RC(rc);
}

void TasTA_SoftPurge(uint32_t, uint32_t processType) {
    TCA *tca = TasTA_MyTCA();
    if (int32_t(processType) != tca->ProcessType) return;
    SupER_StoreAbend(SupER_StrToAb("A147", 0));
    tca->Task.TCA_Purge = 1;
    ConTI_CancelDelay(); // a task waiting elsewhere is not disturbed
}

void TasTA_ForcePurge(uint32_t requestWord, uint32_t processType) {
    INFTR_ENTRY(KOVA_COMP_TA, "(0x%08" PRIX32 ", %" PRIu32 ")", requestWord, processType);
    TCA *tca = TasTA_MyTCA();
    uint32_t reason = TASTA_PURGE_NO_REQUEST, value = 0;
    if (auto *request = reinterpret_cast<TasTA_PurgeRequest *>(uintptr_t(requestWord))) {
        reason = request->Reason;
        value = request->Value;
        StoRE_RegionDeallocate(request, 0);
        // The scheduler's purge names its task: when that task ended before the event came (the server
        // waits for work, or has taken the next item and may not have begun it yet), the purge is not for
        // this server (at an immediate shutdown its next task is the shutdown transaction itself).
        const bool named = reason == TASTA_PURGE_KILLTASKS && value != 0;
        if (named && tca->TaskNumber != 0 && uint32_t(tca->TaskNumber) != value) INFTR_RETURN_VOID();
        if (int32_t(processType) == tca->ProcessType && !ConTS_EndingServer(named ? value : 0))
            INFTR_RETURN_VOID();
        if (reason != TASTA_PURGE_SELF) SupER_Log(SUPER_CONSOLE, kova::msg::QMV014046I, 1, reason, value);
    } else {
        if (int32_t(processType) == tca->ProcessType) ConTS_EndingServer(0);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014046I, 2, reason, 0u);
    }
    tca->TCAReady = 0;
    if (int32_t(processType) != tca->ProcessType) INFTR_RETURN_VOID();
    // The reaper tells a server ended by someone's purge from one that failed in its own start.
    if (reason != TASTA_PURGE_SELF) tca->PurgedByRequest = 1;
    const uint32_t state = regionState();
    if (state != CONCO_STATE_STARTING && state != CONCO_STATE_IMMEDIATE_SHUTDOWN &&
        state != CONCO_STATE_SECOND_SHUTDOWN && reason != TASTA_PURGE_SELF)
        storeAbend(tca);
    drav_MutexLock(&tca->CrucialLockMutex);
    tca->Task.TCA_ForcePurge = 1;
    drav_MutexUnlock(&tca->CrucialLockMutex);
    SupPR_MutexLockFP(&tca->EndMutex);
    if (tca->ProcessType == SUPPR_PROCESSTYPE_RECSERV) {
        tca->EndState = TASTA_ENDSTATE_PROCESS_ENDING;
        SupPR_MutexUnlockFP(&tca->EndMutex);
        TasLU_ForceAbend();
        INFTR_RETURN_VOID();
    }
    bool holdsEnd = true;
    if (SupPR_CrucialHeldCount(tca) > 0) {
        SupPR_MutexUnlockFP(&tca->EndMutex);
        holdsEnd = false;
        if (SupPR_CrucialPurgeWait(tca, 20000) == 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV014041E, 3);
            SupER_ServiceLog("Count: %ld. List of Crucial mutexes held\n",
                             static_cast<long>(tca->CrucialHeld));
            SupOS_GetProcessStack(3);
            exitWith(199);
        }
    }
    if (reason != TASTA_PURGE_SELF) SupER_Log(SUPER_CONSOLE, kova::msg::QMV014045I, 4);
    // The task may have ended before the event came: between tasks the thread waits for work where no cancel
    // lands, and with TCAReady 0 no wake-up reaches it either, so the cancels would only hold the server (and
    // a shutdown waiting for it) for their 150 seconds. With no task to end the server ends at once; a task
    // that starts meanwhile sees TCA_ForcePurge and does not run.
    if (!holdsEnd) SupPR_MutexLockFP(&tca->EndMutex);
    const bool betweenTasks = tca->EndState == 0 || tca->EndState == TASTA_ENDSTATE_IDLE;
    if (tca->EndState != TASTA_ENDSTATE_ENDING_ABNORMALLY) tca->EndState = TASTA_ENDSTATE_ENDED_ELSEWHERE;
    // The task's thread may be on its way to end the task and wait for EndMutex, where no cancel lands:
    // once EndState says the end is here, it must get the mutex to see that and park.
    SupPR_MutexUnlockFP(&tca->EndMutex);
    if (reason != TASTA_PURGE_SELF) SupOS_GetProcessStack(3);
    for (int accepted = 0;
         !betweenTasks && threadRuns(tca->MainThread) && drav_ThreadCancel(tca->MainThread) == 0;) {
        if (++accepted >= 30) {
            SupOS_GetProcessStack(3);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV014048E, 5);
            tca->PurgeWaiting = 1;
            exitWith(199);
        }
        awaitThreadEnd(tca->MainThread, 5);
    }
    tca->PurgeWaiting = 1;
    SupPR_NoncrucialMutexCleanUp();
    drainForEnd(tca, tca->Terminating == 1);
    TasTA_ProcessShutdown();
}

void TasTA_TerminateServer(uint32_t, uint32_t processType) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%" PRIu32 ")", processType);
    TCA *tca = TasTA_MyTCA();
    if (int32_t(processType) != tca->ProcessType) INFTR_RETURN_VOID();
    if (tca->Task.TaskRunning == 1 && tca->Task.TCA_ForcePurge == 0 &&
        regionState() != CONCO_STATE_IMMEDIATE_SHUTDOWN)
        INFTR_RETURN_VOID(); // the task is left to run
    SupPR_MutexLockFP(&tca->EndMutex);
    int32_t state = tca->EndState;
    if (state == 4 || state == 6) {
        SupPR_MutexUnlockFP(&tca->EndMutex);
        sleepSeconds(10);
        SupPR_MutexLockFP(&tca->EndMutex);
        if (tca->EndState == TASTA_ENDSTATE_ENDING_ABNORMALLY || tca->Task.TCA_ForcePurge == 0) {
            SupPR_MutexUnlockFP(&tca->EndMutex);
            INFTR_RETURN_VOID();
        }
        if (tca->EndState == 6) {
            tca->EndState = TASTA_ENDSTATE_PROCESS_ENDING;
            SupPR_MutexUnlockFP(&tca->EndMutex);
            SupPR_PostEventByTCA(tca, uint32_t(tca->ProcessType), SUPPR_EVENT_TERMINATE_SERVER, 0);
            INFTR_RETURN_VOID();
        }
        state = -1; // any other value: the cancel step
    }
    if (state == 2 || state == 3 || state == 5 || state == 7) {
        SupPR_MutexUnlockFP(&tca->EndMutex);
        INFTR_RETURN_VOID();
    }
    if (state == -1) {
        if (std::getenv("KOVA_FP_SPI") != nullptr) {
            SupER_ServiceLog("Will take the showProcInfo for the process FP ... !!!\n");
            SupOS_GetProcessStack(3);
        }
        tca->EndState = 6;
        tca->Task.TCA_ForcePurge = 1;
        SupER_StoreAbend(SupER_StrToAb("A147", 0));
        if (TasLU_TMXAGetXARegistered() == 0) drav_ThreadCancel(tca->MainThread);
        SupPR_MutexUnlockFP(&tca->EndMutex);
        SupPR_PostEventByTCA(tca, uint32_t(tca->ProcessType), SUPPR_EVENT_TERMINATE_SERVER, 0);
        INFTR_RETURN_VOID();
    }
    // The end step: the exception makes the event responder end the process.
    tca->EndState = TASTA_ENDSTATE_ENDED_ELSEWHERE;
    SupPR_MutexUnlockFP(&tca->EndMutex);
    storeAbend(tca);
    TasTA_EndRegionCode(tca);
    tca->TCAReady = 0;
    drainForEnd(tca, false);
    TasTA_CauseThreadError();
}
