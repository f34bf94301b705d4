// The ts RPC interface: the listener registers it without operations (every call is answered with a fault);
// its part is the endpoint-map entry by which a region's listener is found. Clients can call operation 0.
#pragma once

#include "base/kovabase.h"
#include "platform/netcall/netcall.h"

#include <cstdint>

struct ts_Pair_t {
    int32_t first;
    int32_t second;
};
// {length; size; data[size]}: size travels and the first length bytes; a reply's length fits the size the
// caller gave.
struct ts_Buffer_t {
    uint32_t length;
    uint32_t size;
    char data[1];
};

using ts_ScheduleTransaction_t = uint32_t (*)(rpc_binding_handle_t, char *, char *, char *, int32_t, ts_Pair_t,
                                              ts_Buffer_t *in, uint32_t *taskNo, ts_Buffer_t *reply,
                                              ts_Buffer_t *reply2);

KOVA_EXTERN_DATA const rpc_if_handle_t ts_v1_0_c_ifspec;
KOVA_EXTERN_DATA const rpc_if_handle_t ts_v1_0_s_ifspec;

// Operation 0. Failures (a listener's fault among them) are raised; out parameters then stay as they were.
KOVA_EXPORT uint32_t tsRPC_ScheduleTransaction(rpc_binding_handle_t binding, char *a, char *b, char *c, int32_t d,
                                               ts_Pair_t pair, ts_Buffer_t *in, uint32_t *taskNo,
                                               ts_Buffer_t *reply, ts_Buffer_t *reply2);
