// Each process's RPC state: the thread that owns its conversations with RPC clients, their mutex, its own
// converse server's binding and its cache of bindings to clients; set up by the process's main thread and
// torn down at the process's end.
#include "com/rl/comrl.h"
#include "com/rl/comrl_ifs.h"

#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"
#include "base/procwords.h"

#include <cstring>
#include <sys/types.h>
#include <unistd.h>

namespace {

ComRL_ProcessState_t state;

} // namespace

KOVA_EXPORT ComRL_ProcessState_t *ComRL_ProcessState(void) {
    return &state;
}

KOVA_EXPORT uint32_t ComRL_ProcessInit(void) {
    // The main thread's kernel id is the process id.
    if (state.ConvThread != 0 || drav_ThreadSelf() != drav_Thread(getpid())) return COMRL_EPROCESS_STATE;
    state.ConvThread = drav_ThreadSelf();
    drav_MutexInit(&state.ConvMutex);
    state.CacheCount = 0;
    std::memset(state.Cache, 0, sizeof state.Cache);
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComRL_ProcessCleanup(TCA *tca) {
    if (tca != TasTA_TheTCA) {
        // The clean-up after another process's end comes with the conversations.
        KOVA_NOT_BUILT("ComRL_ProcessCleanup");
        return QMV_OK;
    }
    if (state.ConvThread == 0) return QMV_OK;
    unsigned32 st = 0;
    rpc_server_unregister_if(kovaRpcC_v1_0_s_ifspec, nullptr, &st);
    for (uint32_t i = 0; i < state.CacheCount; ++i)
        if (state.Cache[i].Binding != nullptr) rpc_binding_free(&state.Cache[i].Binding, &st);
    drav_MutexTerminate(&state.ConvMutex);
    std::memset(static_cast<void *>(&state), 0, sizeof state);
    return QMV_OK;
}
