// The ComRL RPC interface as both sides see it: wire types, interface handles and the client stubs. One
// interface table per version (src/comrl_rpcif.cpp) serves the listener's registration and the clients, so
// the two agree by construction; ComRL 1.0 callers are served by the 1.1 registration (same UUID and major
// version; operations 0-2 are the same in both).
#pragma once

#include "base/kovabase.h"
#include "platform/netcall/netcall.h"

#include <cstdint>

// {length; data[length]}: only length bytes travel.
struct ComRL_Buffer_t {
    uint32_t length;
    char data[1];
};
#define COMRL_BUFFER32K 32767
#define COMRL_BUFFER1K 1024
struct ComRL_Buffer32K_t {
    uint32_t length; // at most COMRL_BUFFER32K
    char data[COMRL_BUFFER32K];
};
struct ComRL_Buffer1K_t {
    uint32_t length; // at most COMRL_BUFFER1K
    char data[COMRL_BUFFER1K];
};
KOVA_LAYOUT_SIZE(ComRL_Buffer32K_t, 32772);
KOVA_LAYOUT_SIZE(ComRL_Buffer1K_t, 1028);

// Results of the listener's managers: 16 bits on the wire.
enum ComRL_Result_t : int {
    COMRL_OK = 0,
    COMRL_NO_USER = 1, // the terminal's user has no definition
    COMRL_NO_STORAGE = 2,
    COMRL_NO_TRANSACTION = 3,
    COMRL_NOT_ACCEPTED = 4, // transaction disabled, or the region takes no work now
    COMRL_NOT_WAITED = 5,   // scheduled; the caller was not made to wait
    COMRL_FAILED = 6,       // among others: the terminal is not defined
    COMRL_NO_REQUEST_STORAGE = 7,
};

using ComRL_ScheduleTransaction_t = ComRL_Result_t (*)(rpc_binding_handle_t, char *tranId, char *principal,
                                                       char *terminal, int32_t wait, int32_t unused,
                                                       ComRL_Buffer_t *data, ComRL_Buffer_t *details,
                                                       uint32_t *taskNo);
using ComRL_KillTasks_t = ComRL_Result_t (*)(rpc_binding_handle_t, uint32_t taskNo);
using ComRL_GetPrincipalId_t = ComRL_Result_t (*)(rpc_binding_handle_t, char principal[64]);
using ComRL_RunTransaction_t = ComRL_Result_t (*)(rpc_binding_handle_t, char *tranId, char *principal,
                                                  char *terminal, int32_t waitTimeout, ComRL_Buffer_t *data,
                                                  ComRL_Buffer_t *details, uint32_t *taskNo,
                                                  uint8_t *notWaited, char nextTranId[5], char *returnOption,
                                                  char abendCode[5], ComRL_Buffer32K_t *reply,
                                                  ComRL_Buffer1K_t *reply2);

// An entry vector: the operations in order (a manager vector on the listener's side, the stubs on a
// client's).
struct ComRL_v1_0_epv_t {
    ComRL_ScheduleTransaction_t ComRL_ScheduleTransaction;
    ComRL_KillTasks_t ComRL_KillTasks;
    ComRL_GetPrincipalId_t ComRL_GetPrincipalId;
};
struct ComRL_v1_1_epv_t {
    ComRL_ScheduleTransaction_t ComRL_ScheduleTransaction;
    ComRL_KillTasks_t ComRL_KillTasks;
    ComRL_GetPrincipalId_t ComRL_GetPrincipalId;
    ComRL_RunTransaction_t ComRL_RunTransaction;
};

// Interface handles: the listener registers ComRL_v1_1_s_ifspec; clients call through the c handles.
KOVA_EXTERN_DATA const rpc_if_handle_t ComRL_v1_0_c_ifspec;
KOVA_EXTERN_DATA const rpc_if_handle_t ComRL_v1_1_s_ifspec;
extern const rpc_if_handle_t ComRL_v1_1_c_ifspec;

// The client stubs. Each is one call; every failure (no listener, a fault, a reply that breaks a bound) is
// raised as the runtime's exception, with the result and every out parameter left as the caller had them.
// The caller's cancel type is the same afterwards.
KOVA_EXTERN_DATA const ComRL_v1_1_epv_t ComRL_v1_1_c_epv;
extern const ComRL_v1_0_epv_t ComRL_v1_0_c_epv;
