// The terminal-client interface's client side and the binding cache, until they are built: no cached
// binding is had, and every operation reports that its client was not reached.
#include "ter/sh/src/tersh_rpc.h"

#include "platform/netcall/netcall.h"

namespace {
constexpr uint32_t NOT_REACHED = rpc_s_comm_failure;
}

tersh::Binding tersh::cachedBinding(const void *, uint32_t, const RegTE_IEntry *) {
    KOVA_NOT_BUILT("TerSH_GetRPCHandle");
    return {};
}

void tersh::releaseCached(Binding &b) {
    KOVA_NOT_BUILT("TerSH_GetRPCHandle: release step");
    b = {};
}

void tersh::sendMessage(const TerSH_TerminalDetails &, const char *) {
    KOVA_NOT_BUILT("TerSH_Message: attach, message stream and send-last");
}

#define TERSH_NOT_BUILT_CALL(name)                                                                           \
    do {                                                                                                     \
        KOVA_NOT_BUILT(name);                                                                                \
        *status = NOT_REACHED;                                                                               \
    } while (0)

uint32_t tersh::callControl(const Binding &, const Control &, uint32_t *status) {
    TERSH_NOT_BUILT_CALL("TerSHRpc_Control");
    return 0;
}
uint32_t tersh::callControl2(const Binding &, uint32_t, int16_t, int16_t, uint32_t *status) {
    TERSH_NOT_BUILT_CALL("TerSHRpc_Control2");
    return 0;
}
void tersh::callPing(const Binding &, int32_t, uint32_t *status) {
    TERSH_NOT_BUILT_CALL("TerSHRpc_Ping");
}
void tersh::callPing2(const Binding &, uint32_t, bool, uint32_t *status) {
    TERSH_NOT_BUILT_CALL("TerSHRpc_Ping2");
}
uint32_t tersh::callStartReqid(const Binding &, const char *, const char *, const char *, const char *,
                               uint32_t *status) {
    TERSH_NOT_BUILT_CALL("TerSHRpc_StartReqid");
    return 0;
}
uint32_t tersh::callStartReqid2(const Binding &, uint32_t, const char *, const char *, const char *,
                                const char *, uint32_t *status) {
    TERSH_NOT_BUILT_CALL("TerSHRpc_StartReqid2");
    return 0;
}
uint32_t tersh::callStopReqid(const Binding &, uint16_t, const char *, uint32_t *status) {
    TERSH_NOT_BUILT_CALL("TerSHRpc_StopReqid");
    return 0;
}
uint32_t tersh::callStopReqid2(const Binding &, uint32_t, uint16_t, const char *, uint32_t *status) {
    TERSH_NOT_BUILT_CALL("TerSHRpc_StopReqid2");
    return 0;
}
void tersh::callAutoInstall(const Binding &, const InstallReply &, int32_t, uint32_t *status) {
    TERSH_NOT_BUILT_CALL("TerSHRpc_AutoInstall");
}
void tersh::callAutoInstall2(const Binding &, uint32_t, const InstallReply2 &, uint32_t *status) {
    TERSH_NOT_BUILT_CALL("TerSHRpc_AutoInstall2");
}
