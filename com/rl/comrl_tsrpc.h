// The ts RPC interface: the listener registers it without operations (every call is answered with a fault);
// its part is the endpoint-map entry by which a region's listener is found. Clients can call operation 0;
// the stubs of operations 1-37 (src/comrl_tsstubs.h) are built but reached by nobody.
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

struct ts_Triple_t {
    ts_Pair_t pair;
    uint32_t value;
};
struct ts_ULongPair_t {
    uint32_t first;
    uint32_t second;
};
struct ts_RecordA_t {
    char name[64];
    uint32_t value;
};
struct ts_RecordB_t {
    char name[64];
    char other[64];
    uint32_t value;
    int32_t a, b;
};
struct ts_RecordC_t {
    char name[64];
    uint32_t a, b, c;
    ts_Pair_t pair;
    int32_t d;
};
struct ts_RecordD_t {
    char name[64];
    char second[64];
    char third[64];
    ts_Pair_t p1, p2;
    int32_t a, b;
};
struct ts_RecordE_t {
    char name[64];
    int32_t value;
};
struct ts_RecordF_t {
    char name[64];
    int32_t value;
};
struct ts_RecordG_t {
    uint32_t a, b;
    char names[5][64];
    ts_Pair_t p1, p2;
    int32_t c, d;
};
KOVA_LAYOUT_SIZE(ts_RecordB_t, 140);
KOVA_LAYOUT_SIZE(ts_RecordC_t, 88);
KOVA_LAYOUT_SIZE(ts_RecordD_t, 216);
KOVA_LAYOUT_SIZE(ts_RecordG_t, 352);
// The lists that list operations return: count entries, allocated by the runtime for the caller (freed with
// rpc_sm_client_free); a list the server does not give is a null pointer.
#define TS_LIST(name, record)                                                                                \
    struct name {                                                                                            \
        int32_t count;                                                                                       \
        record entries[1];                                                                                   \
    }
TS_LIST(ts_ListA_t, ts_RecordA_t);
TS_LIST(ts_ListB_t, ts_RecordB_t);
TS_LIST(ts_ListC_t, ts_RecordC_t);
TS_LIST(ts_ListD_t, ts_RecordD_t);
TS_LIST(ts_ListE_t, ts_RecordE_t);
TS_LIST(ts_ListF_t, ts_RecordF_t);
TS_LIST(ts_ListG_t, ts_RecordG_t);
#undef TS_LIST

using ts_ScheduleTransaction_t = uint32_t (*)(rpc_binding_handle_t, char *, char *, char *, int32_t,
                                              ts_Pair_t, ts_Buffer_t *in, uint32_t *taskNo,
                                              ts_Buffer_t *reply, ts_Buffer_t *reply2);

KOVA_EXTERN_DATA const rpc_if_handle_t ts_v1_0_c_ifspec;
KOVA_EXTERN_DATA const rpc_if_handle_t ts_v1_0_s_ifspec;

// Operation 0. Failures (a listener's fault among them) are raised; out parameters then stay as they were.
KOVA_EXPORT uint32_t tsRPC_ScheduleTransaction(rpc_binding_handle_t binding, char *a, char *b, char *c,
                                               int32_t d, ts_Pair_t pair, ts_Buffer_t *in, uint32_t *taskNo,
                                               ts_Buffer_t *reply, ts_Buffer_t *reply2);
