// Each process's RPC state: the thread that owns its conversations with RPC clients, their mutex, its own
// converse server's binding and its cache of bindings to clients; set up by the process's main thread and
// torn down at the process's end.
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_ifs.h"
#include "com/rl/src/comrl_convint.h"

#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"
#include "base/procwords.h"
#include "sto/ta/stota.h"

#include <cstring>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Zeroed storage means not set up: a ConvThread of 0 is the mark that ComRL_ProcessInit and
// ComRL_ProcessCleanup test.
ComRL_ProcessState_t state;

} // namespace

KOVA_EXPORT ComRL_ProcessState_t *ComRL_ProcessState(void) {
    return &state;
}

// Runs once, on the main thread; a second call or a call from another thread gets
// COMRL_EPROCESS_STATE and changes nothing.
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
    // A TCA other than the running task's own stands for a dead server. Its cleanup is done
    // elsewhere, and this process's own state must stay as it is.
    if (tca != TasTA_TheTCA) return comrl::cleanUpDeadServer(tca);
    // Never set up, or already torn down: the memset at the end zeroes ConvThread, so a repeated
    // call ends here.
    if (state.ConvThread == 0) return QMV_OK;
    unsigned32 st = 0;
    rpc_server_unregister_if(kovaRpcC_v1_0_s_ifspec, nullptr, &st);
    comrl::stopOwnServer();
    // PipArea is part of the state, not an allocation. ComRL_Free knows its address and frees the
    // PIP list behind it, which must happen before the memset below loses the PipList pointer.
    ComRL_Free(state.PipArea);
    for (uint32_t i = 0; i < state.CacheCount; ++i)
        if (state.Cache[i].Binding != nullptr) rpc_binding_free(&state.Cache[i].Binding, &st);
    drav_MutexTerminate(&state.ConvMutex);
    std::memset(static_cast<void *>(&state), 0, sizeof state);
    return QMV_OK;
}

KOVA_EXPORT rpc_binding_handle_t ComRL_GetRpcHandle(const ComRL_CCB_t *client, uint32_t fresh) {
    ComRL_BindingEntry_t *oldest = nullptr;
    const uint32_t now = ComRL_Now();
    for (uint32_t i = 0; i < state.CacheCount; ++i) {
        ComRL_BindingEntry_t &e = state.Cache[i];
        // Token and stamp must both match, so the same token with a new ActivityStamp does not get
        // the older binding.
        if (std::memcmp(e.Token, client->Token, sizeof e.Token) == 0 && e.Stamp == client->ActivityStamp) {
            if (fresh != 0) {
                fresh = 0;
            } else {
                e.LastUse = now;
                return e.Binding;
            }
        }
        // The signed difference keeps the order right when the clock word wraps: 0xFFFFFFF0 less
        // 0x10 is -32, so the use before the wrap counts as older.
        if (oldest == nullptr || int32_t(e.LastUse - oldest->LastUse) < 0) oldest = &e;
    }
    ComRL_BindingEntry_t *e = oldest;
    unsigned32 st = 0;
    // Unused slots are filled first. Once the cache is full, the entry used longest ago gives up
    // its binding and its slot is taken over.
    if (state.CacheCount < COMRL_BINDING_CACHE) {
        e = &state.Cache[state.CacheCount++];
    } else if (e->Binding != nullptr) {
        rpc_binding_free(&e->Binding, &st);
    }
    std::memcpy(e->Token, client->Token, sizeof e->Token);
    e->Stamp = client->ActivityStamp;
    e->LastUse = now;
    e->Binding = nullptr;
    rpc_binding_from_string_binding(
        reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(client->ClientBinding)), &e->Binding, &st);
    if (st != rpc_s_ok) {
        ComRL_DCESymptom("rpc_binding_from_string_binding", st, 0, 20);
        // The slot must hold null after a failure, because eviction and process cleanup free
        // whatever non-null binding they find. The caller gets the null too and has to test for
        // it.
        e->Binding = nullptr;
    }
    return e->Binding;
}

KOVA_EXPORT uint32_t ComRL_GetTaskStorage(uint32_t size, void **address) {
    return StoTA_TaskPrivateAllocate(nullptr, size, 0, 0, address, 0, COMRL_COMPONENT);
}

KOVA_EXPORT uint32_t ComRL_FreeTaskStorage(void *address) {
    const uint32_t rc = StoTA_Deallocate(address);
    // A failed free is recorded, and its code still goes back to the caller.
    if (rc != QMV_OK) SupER_PostMortem("ComRL_FreeTaskStorage", 0, 71, SupER_StrToAb("U5701", 0));
    return rc;
}

KOVA_EXPORT uint32_t ComRL_ValidateIndentity(rpc_binding_handle_t, uint32_t *, const char *, const char *) {
    // Nothing calls it: callers are known by the runtime (rpc_binding_inq_auth_caller).
    return QMV_OK;
}

// On success the address is a string allocated by the RPC runtime, which the caller releases with
// rpc_string_free. On failure it is null.
KOVA_EXPORT void ComRL_GetNetworkAdd(rpc_binding_handle_t binding, unsigned_char_p_t *address) {
    *address = nullptr;
    unsigned_char_p_t text = nullptr;
    unsigned32 st = 0;
    rpc_binding_to_string_binding(binding, &text, &st);
    if (st != rpc_s_ok) return;
    rpc_string_binding_parse(text, nullptr, nullptr, address, nullptr, nullptr, &st);
    if (st != rpc_s_ok) *address = nullptr;
    // This frees the full binding text; the address was allocated separately by the parse and
    // stays valid.
    rpc_string_free(&text, &st);
}
