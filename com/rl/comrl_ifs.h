// The listener's three small interfaces as both sides see them: comrl_kovacp (region state and locale),
// wexaSched (schedule a transaction program by name) and kovaRpcC (the converse flow of RPC clients).
#pragma once

#include "base/kovabase.h"
#include "platform/netcall/netcall.h"

#include <cstdint>
#include <vector>

enum comrl_kovacp_Request_t : int { COMRL_KOVACP_STATE = 0, COMRL_KOVACP_LOCALE = 1 };
struct comrl_kovacp_Reply_t {
    int32_t result; // 0 answered, -1 (0xFFFF on the wire) a request not recognised
    int32_t state;
    char locale[1024];
    uint32_t reserved; // 0
    char message[1024];
};
KOVA_LAYOUT_SIZE(comrl_kovacp_Reply_t, 2060);
using comrl_kovacp_Query_t = void (*)(rpc_binding_handle_t, comrl_kovacp_Request_t request,
                                      comrl_kovacp_Reply_t *reply, uint32_t *status);
struct comrl_kovacp_v1_0_epv_t {
    comrl_kovacp_Query_t comrl_kovacp_Query;
};

using wexaSched_InvokeTpn_t = uint32_t (*)(rpc_binding_handle_t, char *tpn, uint32_t length, uint8_t *data);
struct wexaSched_v1_0_epv_t {
    wexaSched_InvokeTpn_t wexaSched_InvokeTpn;
};

// Bytes of the conversation layer, never converted; a length of 0 may travel with a null pointer.
struct kovaRpcC_Buffer_t {
    uint32_t length;
    uint8_t *data;
};
#define KOVARPCC_BUFFER_MAX (1u << 20)
using kovaRpcC_Converse_t = uint32_t (*)(rpc_binding_handle_t, kovaRpcC_Buffer_t *request,
                                         kovaRpcC_Buffer_t *reply);
struct kovaRpcC_v1_0_epv_t {
    kovaRpcC_Converse_t kovaRpcC_Converse;
};

// One record per interface serves both sides; wexaSched's carries the listener's manager as its default.
KOVA_EXTERN_DATA const rpc_if_handle_t comrl_kovacp_v1_0_s_ifspec;
KOVA_EXTERN_DATA const rpc_if_handle_t comrl_kovacp_v1_0_c_ifspec;
KOVA_EXTERN_DATA const rpc_if_handle_t wexaSched_v1_0_s_ifspec;
KOVA_EXTERN_DATA const rpc_if_handle_t wexaSched_v1_0_c_ifspec;
KOVA_EXTERN_DATA const rpc_if_handle_t kovaRpcC_v1_0_s_ifspec;
KOVA_EXTERN_DATA const rpc_if_handle_t kovaRpcC_v1_0_c_ifspec;

// The converse call to a region's or a client's converse server (raising as the ComRL stubs do); an answer
// comes in storage of rpc_sm_client_free.
KOVA_EXPORT uint32_t kovaRpcC_Converse(rpc_binding_handle_t binding, kovaRpcC_Buffer_t *request,
                                       kovaRpcC_Buffer_t *reply);
// The client stubs of comrl_kovacp and wexaSched (raising as the ComRL stubs do).
KOVA_EXTERN_DATA const comrl_kovacp_v1_0_epv_t comrl_kovacp_v1_0_c_epv;
KOVA_EXTERN_DATA const wexaSched_v1_0_epv_t wexaSched_v1_0_c_epv;
// A binding (the caller's) to the listener of region over protseq, from this host's endpoint map: the first
// element whose server answers that it listens (elements left by a killed run are passed over): rpc_s_ok,
// else the runtime's status (the last failed probe's, or rpc_s_no_more_elements: no such listener).
KOVA_EXPORT uint32_t ComRL_BindListener(const char *region, const char *protseq,
                                        rpc_binding_handle_t *binding);
KOVA_EXPORT void ComRL_FreeBinding(rpc_binding_handle_t *binding);
// The binding of this process's own server over protseq (it uses the protseq already): the first of its
// bindings over protseq that fits a message's binding field (shorter than 128 bytes), NUL-terminated into
// out (128 bytes): rpc_s_ok, else the runtime's status (rpc_s_no_bindings: none fits).
KOVA_EXPORT uint32_t ComRL_ServerBinding(const char *protseq, char *out);
// One call of kovaRpcC's converse at binding with length bytes of message: the call's result, or -1 when it
// raised; its answer (of at most maxAnswer bytes, else none) into *answer.
KOVA_EXPORT int64_t ComRL_ConverseCall(rpc_binding_handle_t binding, const uint8_t *message, uint32_t length,
                                       uint32_t maxAnswer, std::vector<uint8_t> *answer);
// Runs call(arg): 0, or the status of the runtime exception it raised (for clients that cannot catch).
KOVA_EXPORT uint32_t ComRL_Guard(void (*call)(void *), void *arg);
