// The RPC listener until its interfaces and listen loop are built: the process joins the start-up barrier
// and waits for event 8; region shutdown posts that event and waits for the process to end.
#include "com/rl/comrl.h"

#include "kon/co/conco.h"
#include "sup/pr/suppr_event.h"
#include "tas/ta/tasta_event.h"

#include <unistd.h>

namespace {

enum : uint32_t { RPC_LISTENER_ID = 6, EVENT_STOP = 8 };

drav_Mutex stopMutex;
drav_Cond stopCond;
int32_t stopped = 0;

} // namespace

KOVA_EXPORT void ComRL_StopListener(uint32_t, uint32_t) {
    drav_MutexLock(&stopMutex);
    stopped = 1;
    drav_CondBroadcast(&stopCond);
    drav_MutexUnlock(&stopMutex);
}

KOVA_EXPORT void ComRL_StartListener(void) {
    KOVA_NOT_BUILT("ComRL_StartListener: interfaces, protocol sequences and listen");
    drav_MutexInitOnce(&stopMutex);
    drav_CondInit(&stopCond);
    TasTA_SetEventHandler(EVENT_STOP, ComRL_StopListener);
    ConCO_Synchronize();
    drav_MutexLock(&stopMutex);
    while (stopped == 0)
        drav_CondWait(&stopCond, &stopMutex);
    drav_MutexUnlock(&stopMutex);
}

KOVA_EXPORT void ComRL_TerminateListener(void) {
    if (TasTA_FindLiveProcess(RPC_LISTENER_ID) == nullptr) return;
    SupPR_PostEvent(RPC_LISTENER_ID, SUPPR_PROCESSTYPE_RPCL, EVENT_STOP, 0);
    // Up to 30 seconds for its task control area to leave the chain, or its process to end.
    for (int i = 0; i < 300 && TasTA_FindLiveProcess(RPC_LISTENER_ID) != nullptr; ++i)
        usleep(100000);
}

KOVA_EXPORT void ComRL_ProcessCleanup(TCA *) {
    KOVA_NOT_BUILT("ComRL_ProcessCleanup");
}
