// The event responder: one thread per region process that waits on its mailbox and, for each message, runs
// one pass over the process's event queue, calling the handler of each event number with (Data2, Data1).
// It leaves its loop only through an exception; then its area takes no more events and the process ends
// (or the region halts, for the processes the region cannot do without).
#include "inf/du/infdu.h"
#include "tas/ta/tasta_event.h"

#include "tas/ta/src/tasta_responder.h"

#include "com/ol/comol.h"
#include "com/rl/comrl.h"
#include "inf/tr/inftr.h"
#include "inf/tr/inftr_control.h"
#include "inf/tr/inftr_master.h"
#include "kon/co/conco.h"
#include "platform/dce/dce.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "sup/os/supos_signal.h"
#include "sup/os/supos_threadmsg.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_exc.h"
#include "sup/pr/suppr_sharelock.h"
#include "tas/lu/taslu_switch.h"
#include "tas/pr/taspr.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

namespace {

// Hands the region block an event names, and the poster's process type, to the event handler (slot 13) of
// the file backend this process loaded: only this process can close and free what the block holds.
void handToFileBackend(uint32_t event, uint32_t pointerArgument, uint32_t integerArgument) {
    const TasLU_SwitchTable *sw = FSSwitchTable;
    if (sw == nullptr) {
        SupER_ServiceLog("Event %" PRIu32 " arrived but this process has loaded no file backend: ignored\n",
                         event);
        return;
    }
    sw->EventHandler(reinterpret_cast<void *>(uintptr_t(pointerArgument)), int32_t(integerArgument));
}

// Event 7: the structured-file backend hands this server a descriptor of its own to close (another process
// closing the file or shutting the region down).
void TasTA_DamFSEventHandler(uint32_t pointerArgument, uint32_t integerArgument) {
    handToFileBackend(7, pointerArgument, integerArgument);
}

// Event 13: a file closed in another server hands this server the descriptors of its ASFBlock there.
void TasTA_DamDBEventHandler(uint32_t pointerArgument, uint32_t integerArgument) {
    handToFileBackend(13, pointerArgument, integerArgument);
}

// The table of handlers by event number; a process may replace one at start-up (TasTA_SetEventHandler).
// Event 10 is the process's own handler, when it installs one.
std::atomic<TasTA_EventHandler> handlers[SUPPR_EVENT_COUNT] = {
    TasTA_DummyHandler,      // 0
    InfDU_DumpEventHandler,  // 1
    TasTA_ForcePurge,        // 2
    TasTA_SoftPurge,         // 3
    TasTA_TerminateServer,   // 4
    InfTR_ControlAux,        // 5
    SupPR_CondHandler,       // 6
    TasTA_DamFSEventHandler, // 7
    ComRL_StopListener,      // 8
    TasPR_RDOReceiveEvent,   // 9
    nullptr,                 // 10
    ComOL_StopListener,      // 11
    SupER_ConsoleEvent,      // 12
    TasTA_DamDBEventHandler, // 13
};

// The start-up handshake with TasTA_StartEventResponder (process memory): started becomes 1 once the
// responder can receive, -1 when it cannot.
drav_Mutex startMutex;
drav_Cond startCond;
int32_t started = 0;

std::atomic<int32_t> responderRunning{0};

void announce(int32_t state) {
    drav_MutexLock(&startMutex);
    started = state;
    drav_CondSignal(&startCond);
    drav_MutexUnlock(&startMutex);
}

// The responder's presence: the running flag and the mailbox last as long as its thread, however it ends.
struct Presence {
    Presence() { responderRunning.store(1); }
    ~Presence() { end(); }
    void end() {
        responderRunning.store(0);
        SupOS_ThreadMsgDestroy();
    }
};

void dispatch(uint32_t event, uint32_t data2, uint32_t data1) {
    if (event >= SUPPR_EVENT_COUNT) {
        SupER_ServiceLog("Event %" PRIu32 " has no handler: ignored\n", event);
        return;
    }
    TasTA_EventHandler handler = handlers[event].load(std::memory_order_acquire);
    if (handler != nullptr)
        handler(data2, data1);
    else
        SupER_ServiceLog("Event %" PRIu32 " arrived but this process has no handler for it: ignored\n",
                         event);
}

// The main region process, the application manager, the listener manager and the open listener: a region
// cannot go on without them.
bool haltsRegion(int32_t processType) {
    return processType == 0 || processType == 2 || processType == 10 || processType == 11;
}

// The message loop. Any exception but the process error is reported (A142) and turned into the process
// error, which leaves for the caller's handler.
// clang-format off
void serve(TCA *tca) {
    TRY
        for (;;) {
            SupOS_ThreadMessage message;
            // Every message, whatever it is, gives one pass; a broken mailbox must not make the loop spin.
            if (SupOS_ThreadMsgGet(&message, nullptr) != 0) {
                const drav_Time pause = {1, 0};
                drav_ThreadSleep(&pause);
            }
            TasTA_ProcessErtSignal(TASTA_EVENT_SIGNAL);
        }
    CATCH_ALL
        TasTA_ResponderLoopFailed(tca, THIS_CATCH, __func__, __LINE__, 101, "Exception in Event Responder Thread");
    ENDTRY
}
// clang-format on

} // namespace

uint32_t TasTA_SetEventHandler(uint32_t event, TasTA_EventHandler handler) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%" PRIu32 ", %p)", event, reinterpret_cast<void *>(handler));
    if (event == SUPPR_EVENT_NONE || event >= SUPPR_EVENT_COUNT) INFTR_RETURN_RC(SUPPR_EVENT_EINVAL);
    // The process's own handler lives in its task control area, as a function token.
    if (event == TASTA_EVENT_OWN)
        TasTA_MyTCA()->Perm.Event10Handler.Function = KovaFT_TokenOf(handler);
    else
        handlers[event].store(handler, std::memory_order_release);
    INFTR_RETURN_RC(0);
}

void TasTA_DummyHandler(uint32_t pointerArgument, uint32_t integerArgument) {
    INFTR_ENTRY(KOVA_COMP_TA, "(0x%08" PRIX32 ", %" PRIu32 ")", pointerArgument, integerArgument);
    INFTR_EXIT_VOID();
}

void TasTA_SigCaughtEvent(int32_t signal) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%d)", signal);
    const TCAPerm &perm = TasTA_MyTCA()->Perm;
    const uint32_t own = perm.Event10Handler.Function;
    const uint32_t idle = perm.IdleCallback.Function;
    uint32_t event = 0, data2 = 0, data1 = 0;
    SupPR_ReceiveEvent(&event, &data2, &data1);
    if (event == SUPPR_EVENT_NONE && idle != 0)
        if (auto *callback = KovaFT_As<void(uint32_t, uint32_t)>(idle)) callback(0, 2);
    for (; event != SUPPR_EVENT_NONE; SupPR_ReceiveEvent(&event, &data2, &data1)) {
        if (event != TASTA_EVENT_OWN) {
            dispatch(event, data2, data1);
        } else if (auto *handler = KovaFT_As<void(uint32_t, uint32_t)>(own)) {
            handler(data2, data1);
        } else {
            SupER_ServiceLog("Event 10 arrived but this process has no handler for it: ignored\n");
        }
    }
    INFTR_EXIT_VOID();
}

void TasTA_ProcessErtSignal(int32_t signal) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%d)", signal);
    const TasTA_Hold hold = TasTA_AttachForPass();
    if (signal == TASTA_EVENT_SIGNAL) TasTA_SigCaughtEvent(signal);
    TasTA_DetachAfterPass(hold);
    INFTR_EXIT_VOID();
}

// clang-format off
void TasTA_ERT(void *signalTable) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%p)", signalTable);
    SupOS_InstallSignalConverter(); // signals meant for this thread become exceptions in it
    TCA *tca = TasTA_MyTCA();
    int32_t error = 0;
    // The mailbox exists before the id is published, so a poster that reads the id finds a queue.
    const uint32_t rc = SupOS_ThreadMsgCreate(&error);
    if (rc != 0) {
        SupER_ServiceLog("Event responder cannot open its mailbox: 0x%08" PRIX32 " (error %d)\n", rc,
                         static_cast<int>(error));
        announce(-1);
        INFTR_RETURN_VOID();
    }
    __atomic_store_n(&tca->ERTThreadId, drav_ThreadSelf(), __ATOMIC_RELEASE);
    Presence presence;
    announce(1);
    TRY
        serve(tca);
    CATCH_ALL
        TasTA_ExitIfCancelledByPurge(tca, THIS_CATCH);
        tca->TCAReady = 0;
        presence.end();
        if (haltsRegion(tca->ProcessType)) {
            TasTA_ReportException(__func__, __LINE__, "U1401", THIS_CATCH, 103, "Exception detected in ERT");
            SupER_Halt(SUPER_HALT_REGION);
        } else {
            TasTA_ProcessShutdown();
        }
    ENDTRY
    // The responder is gone: so is the process.
    InfTR_ProcessTerminate();
    SupOS_SetNoAbort();
    SupOS_Exit(0);
}
// clang-format on

uint32_t TasTA_StartEventResponder(void *signalTable) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%p)", signalTable);
    TCA *tca = TasTA_TheTCA;
    if (tca == nullptr) INFTR_RETURN_RC(TASTA_ERT_START_FAILED);
    if (responderRunning.load() != 0) INFTR_RETURN_RC(0); // one responder per process
    drav_MutexInitOnce(&startMutex);
    drav_MutexLock(&startMutex);
    started = 0;
    drav_MutexUnlock(&startMutex);
    drav_Thread thread = 0;
    if (drav_ThreadCreate(TasTA_ERT, signalTable, 0, 0, &thread) != DRAV_OK)
        INFTR_RETURN_RC(TASTA_ERT_START_FAILED);
    tca->ERTThread = thread;
    drav_MutexLock(&startMutex);
    while (started == 0)
        drav_CondWait(&startCond, &startMutex);
    const int32_t state = started;
    drav_MutexUnlock(&startMutex);
    if (state != 1) INFTR_RETURN_RC(TASTA_ERT_START_FAILED);
    INFTR_RETURN_RC(0);
}

int32_t TasTA_EventResponderRunning(void) {
    const TCA *tca = TasTA_TheTCA;
    return responderRunning.load() != 0 && tca != nullptr && tca->TCAReady == 1;
}
