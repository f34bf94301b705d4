// RPC listener: the calls of its host and of region control.
#pragma once

#include "base/kovabase.h"
#include "com/ip/comip_flows.h"
#include "platform/netcall/netcall.h"
#include "platform/toolkit/ombrix.h"

#include <cstdint>

struct TCA;
struct dce_exception;

// The RPC listener's whole main: registers its interfaces, joins the start-up barrier and listens until
// event 8 stops it. Returns when stopped.
KOVA_EXPORT void ComRL_StartListener(void);
// Region shutdown: posts event 8 to the RPC listener and waits up to 30 seconds for it to end.
KOVA_EXPORT void ComRL_TerminateListener(void);
// The region's accepting peer-to-peer executive, started and stopped by the RPC listener's process.
KOVA_EXPORT void ComRL_StartExecutive(void);
KOVA_EXPORT void ComRL_StopExecutive(void);
// A proven partner's attach started as the region's own (the executive's, and an application server's for
// the sessions it holds): 0, 2 no such program, else not now.
KOVA_EXPORT uint32_t ComRL_StartAttach(void *Context, const char *Tpn, const uint8_t *Data, uint32_t Length);
// The handshake deadline of the executive's partners, also an attach's on a session a server holds.
constexpr int COMRL_WEXA_HANDSHAKE_MS = 10000;
// Handler of event 8 in the RPC listener process.
KOVA_EXPORT void ComRL_StopListener(uint32_t pointerArgument, uint32_t integerArgument);

#define COMRL_BINDING_CACHE 200u
// A process's RPC state, in process memory: the thread that owns its conversations with RPC clients (0 until
// set up), their mutex, its own converse server's string binding and its cache of bindings to clients.
struct ComRL_BindingEntry_t {
    uint8_t Token[16]; // the client's token
    uint32_t Stamp;    // the client's activity stamp when the binding was made
    uint32_t LastUse;  // seconds since 1970
    rpc_binding_handle_t Binding;
};
struct ComRL_ProcessState_t {
    uint32_t ConvThread;
    ComIP_PipItem PipArea[COMIP_PIP_MAX]; // the received attach's PIP items, handed to the back end
    void *PipList;                        // task storage holding their bytes
    uint32_t OwnServer;                   // 1 once this process listens for its clients' calls
    drav_Mutex ConvMutex;
    char OwnBinding[128];
    uint16_t CacheCount;
    ComRL_BindingEntry_t Cache[COMRL_BINDING_CACHE];
};
#define COMRL_EPROCESS_STATE 0x15A0010Cu
KOVA_EXPORT ComRL_ProcessState_t *ComRL_ProcessState(void);
// Sets up this process's RPC state: QMV_OK, or COMRL_EPROCESS_STATE (nothing changed) when it is set up
// already or the caller is not the process's main thread.
KOVA_EXPORT uint32_t ComRL_ProcessInit(void);
// With this process's own task control area: withdraws its converse server, frees its bindings and clears
// its RPC state (nothing when never set up). With another's: the clean-up after that process's end.
KOVA_EXPORT uint32_t ComRL_ProcessCleanup(TCA *tca);
struct ComRL_CCB_t;
// The binding of this process's cache to client's converse server: the entry of its token made while it
// had its present activity stamp (with fresh, the second such entry), else a new entry (the 201st client's
// takes the place of the least recently used one); null when the client's binding makes none (reported).
KOVA_EXPORT rpc_binding_handle_t ComRL_GetRpcHandle(const ComRL_CCB_t *client, uint32_t fresh);
// Task storage of the listener's component, and its free (a failure logged by post-mortem, then returned).
KOVA_EXPORT uint32_t ComRL_GetTaskStorage(uint32_t size, void **address);
KOVA_EXPORT uint32_t ComRL_FreeTaskStorage(void *address);
// Accepts every caller (the runtime proves callers: rpc_binding_inq_auth_caller).
KOVA_EXPORT uint32_t ComRL_ValidateIndentity(rpc_binding_handle_t binding, uint32_t *word, const char *userId,
                                             const char *password);
// The network address binding names (runtime storage, rpc_string_free), or null.
KOVA_EXPORT void ComRL_GetNetworkAdd(rpc_binding_handle_t binding, unsigned_char_p_t *address);
// The listener's dump routine: the task part (kind 1: this process's RPC state) or the system part (any
// other kind: the listener section and the client blocks). 0 or the first failing write's code.
KOVA_EXPORT uint32_t ComRL_Dump(int32_t kind);
// A failed runtime call of function (status) as a symptom record and, with a message id, on the console.
KOVA_EXPORT void ComRL_DCESymptom(const char *function, uint32_t status, uint32_t messageId, uint32_t msn);
// An exception caught in function as a symptom record and on the console.
KOVA_EXPORT void ComRL_Exception(const char *function, const dce_exception *exception);
// Pings every idle RPC client and schedules the uninstall of those that do not answer (once a CFTS run).
KOVA_EXPORT void ComRL_PingAllClients(void);
// Region shutdown (CROW): a close notice to every client not closed or being uninstalled, each on a thread
// of its own, their conversations told that the service ends; returns once every notice is answered or
// timed out.
KOVA_EXPORT void ComRL_ShutDown(void);
// The listener's directory-service name, "/.:/kova/REGION/ts", into name (256 characters).
KOVA_EXPORT void ComRL_CDSNameOfRL(char name[256]);
// 1 with *binding (the caller's) when the endpoint map holds an element of ifSpec whose annotation's first
// word is name; 0 otherwise. Whether its server listens is not asked.
KOVA_EXPORT uint32_t ComRL_LookUpBinding(rpc_if_handle_t ifSpec, const char *name,
                                         rpc_binding_handle_t *binding);
// The RPC conversation verbs the conversation layer dispatches to (ConvId: the block's region address):
// 0 or a common sub-code.
KOVA_EXPORT uint32_t ComRL_ExtractState(uint32_t ConvId, uint32_t *State);
KOVA_EXPORT uint32_t ComRL_DestroyConvId(uint32_t ConvId);
struct ComDL_Attributes_t;
KOVA_EXPORT uint32_t ComRL_CreateConvId(uint32_t *ConvIdP);
// Token: the client connection's 16-byte RPC token.
KOVA_EXPORT uint32_t ComRL_Allocate(uint32_t ConvId, const uint8_t *Token, const char *Tpn, uint32_t ConvType,
                                    const ComDL_Attributes_t *Attrs, uint32_t NoWait, uint32_t Timeout,
                                    uint32_t PipCount, const void *PipArray);
// Length bytes of data as one record (Options 1: application data, else the other kind) to the message being
// built; the flush of a message with CD or EB (else 0x15A0010A, the data kept); the end of a conversation
// (Type: the conversation layer's deallocate types).
KOVA_EXPORT uint32_t ComRL_SendData(uint32_t ConvId, uint32_t Length, const void *Data, uint32_t Options,
                                    uint32_t *RequestToSendReceived);
KOVA_EXPORT uint32_t ComRL_Flush(uint32_t ConvId);
KOVA_EXPORT uint32_t ComRL_Deallocate(uint32_t ConvId, uint32_t Type);
KOVA_EXPORT uint32_t ComRL_ExtractConvId(const uint8_t *Data, uint32_t DataL, uint32_t *ConvIdP,
                                         uint32_t *PipCountP, void **PipDataPP);
KOVA_EXPORT uint32_t ComRL_GetAttributes(uint32_t ConvId, ComDL_Attributes_t **AttributesPP);
KOVA_EXPORT uint32_t ComRL_Free(void *Address);
KOVA_EXPORT uint32_t ComRL_Converse(uint32_t ConvId, uint32_t DataL, const void *DataP, uint32_t SendOptions,
                                    uint32_t RecvOptions, uint32_t MaxDataLength, void *Data,
                                    uint32_t *DataLengthP, uint32_t *RTSRecv, uint32_t *WDRecv,
                                    uint32_t *WCRecv);
KOVA_EXPORT uint32_t ComRL_PrepareToReceive(uint32_t ConvId, uint32_t Options);
KOVA_EXPORT uint32_t ComRL_Receive(uint32_t ConvId, uint32_t MaxDataLength, uint32_t Options, void *Data,
                                   uint32_t *DataLengthP, uint32_t *RTSRecv, uint32_t *WDRecv,
                                   uint32_t *WCRecv);
// The install (Option 0: the client is told with the install notice, whose one data byte is Flag's low
// byte, and the connection SysId takes a use of its block) or uninstall (else: the connection's use goes,
// the client's other conversations end) of the client of a conversation the install transaction holds.
KOVA_EXPORT uint32_t ComRL_Assign(uint32_t ConvId, const char *SysId, uint32_t Option, uint32_t Flag);
// Whether the RPC client of identity Identity (16 bytes) still answers: non-zero when it does.
KOVA_EXPORT int32_t ComRL_PingClientWithId(const uint8_t *Identity);
