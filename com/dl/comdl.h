// Conversations, protocol-neutral: the common return codes and conversation states, the handle control
// block and attribute record, the region section with the handle pool, the per-process handle area, and the
// mappers that turn a provider's own result into the common codes.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "platform/toolkit/ombrix.h"
#include "platform/toolkit/ombrix_tran.h"
#include "tas/lu/taslu_cmd.h"

#include <cstdint>

// ---- primary codes ----
enum : uint32_t {
    COMDL_PROGRAM_ERROR = 0x15A00001u,
    COMDL_ALLOCATE_FAILURE = 0x15A00002u,
    COMDL_CONV_UNUSABLE = 0x15A00003u,
    COMDL_PARAMETER_ERROR = 0x15A00004u,
    COMDL_STATE_ERROR = 0x15A00005u,
    COMDL_LOCAL_FAILURE = 0x15A00006u,
    COMDL_CONV_FAILURE = 0x15A00007u,
    COMDL_DEALLOCATED = 0x15A00008u,
    COMDL_BACKED_OUT = 0x15A00009u,
    COMDL_NOT_SUPPORTED = 0x15A0000Au,
};
// ---- sub-codes of the conversation layer ----
enum : uint32_t {
    COMDL_NO_SESSION = 0x15A00101u,
    COMDL_ALLOCATE_FAILED = 0x15A00102u,
    COMDL_INVALID_CONVID = 0x15A00103u,
    COMDL_INVALID_MODE = 0x15A00104u,
    COMDL_INVALID_PARAMETER = 0x15A00105u,
    COMDL_PURGED = 0x15A00106u,
    COMDL_DEALLOCATED_NORMAL = 0x15A00107u,
    COMDL_STATE_CHECK = 0x15A00108u,
    COMDL_UNUSABLE = 0x15A00109u,
    COMDL_VERB_NOT_SUPPORTED = 0x15A0010Au,
    COMDL_PROVIDER_FAILED = 0x15A0010Bu,
    COMDL_NOT_INITIALISED = 0x15A0010Cu,
    COMDL_SYNCLEVEL_NOT_SUPPORTED = 0x15A0010Du,
    COMDL_WARNING = 0x15A0010Eu,
    COMDL_UNSUCCESSFUL = 0x15A0010Fu,
    COMDL_SYNCLEVEL_REJECTED = 0x15A00110u,
    COMDL_TRAN_STATE_CHECK = 0x15A00111u,
    COMDL_PROTOCOL_ERROR = 0x15A00112u,
};
// ---- SNA sense codes used as sub-codes (host order) ----
enum : uint32_t {
    COMDL_SENSE_PROGRAM_ERROR = 0x08890000u,
    COMDL_SENSE_DEALLOC_ABEND_PROG = 0x08640000u,
    COMDL_SENSE_DEALLOC_ABEND_SVC = 0x08640001u,
    COMDL_SENSE_DEALLOC_ABEND_TIMER = 0x08640002u,
    COMDL_SENSE_BACKED_OUT = 0x08240000u,
    COMDL_SENSE_TPN_NOT_RECOGNISED = 0x10086021u,
    COMDL_SENSE_TP_NOT_AVAIL_RETRY = 0x084B6031u,
    COMDL_SENSE_TP_NOT_AVAIL_NO_RETRY = 0x084C0000u,
    COMDL_SENSE_SECURITY_NOT_VALID = 0x080F6051u,
    COMDL_SENSE_PIP_NOT_ALLOWED = 0x10086031u,
    COMDL_SENSE_PIP_NOT_CORRECT = 0x10086032u,
    COMDL_SENSE_CONV_TYPE_MISMATCH = 0x10086034u,
    COMDL_SENSE_SYNCLEVEL_NOT_SUPPORTED = 0x10086041u,
    COMDL_CONNECTION_FAILED = 0xA0000100u, // this system's: the conversation or its connection failed
};
// ---- conversation states (one bit each) ----
enum : uint32_t {
    COMDL_STATE_RESET = 0x1u,
    COMDL_STATE_SEND = 0x2u,
    COMDL_STATE_RECEIVE = 0x4u,
    COMDL_STATE_FREE = 0x800u,
    COMDL_STATE_TRAN = 0x1000u, // a state error here is a COMDL_TRAN_STATE_CHECK
};
// ---- providers (the handle's Protocol) and sync levels ----
enum : uint32_t {
    COMDL_PROTOCOL_TCPIP = 1,
    COMDL_PROTOCOL_WEXA = 2,
    COMDL_PROTOCOL_SNA = 3,
    COMDL_PROTOCOL_RPC = 4,
    COMDL_SYNCLEVEL_NONE = 1,
    COMDL_SYNCLEVEL_CONFIRM = 2,
    COMDL_SYNCLEVEL_SYNCPOINT = 3,
    COMDL_SECURITYLEVEL_NONE = 1,
    COMDL_SECURITYLEVEL_SAME = 2,
    COMDL_SECURITYLEVEL_PROGRAM = 3,
};

// The handle control block: a cell of the region's handle pool, or the back-end principal block of a
// process's handle area. ConvId is the provider's conversation (a region address of its block, or the
// executive's id); 0 holds none.
struct ComDL_HCB_t {
    RegionPtr<ComDL_HCB_t> Next; // the process's chain, newest first
    uint32_t Protocol;           // COMDL_PROTOCOL_*
    uint32_t ConvId;
    uint32_t SyncLevel;
    char RemoteSysId[5];
    char TransId[65];
    uint8_t Reserved_86[6];
};
KOVA_LAYOUT_SIZE(ComDL_HCB_t, 92);
KOVA_LAYOUT_AT(ComDL_HCB_t, RemoteSysId, 16);
KOVA_LAYOUT_AT(ComDL_HCB_t, TransId, 21);
// The handle: the 32-bit region address of its control block (it fits the EIB's conversation token).
typedef uint32_t ComDL_Handle_t;

// A conversation's attributes, as an allocate gives them and every provider returns them.
struct ComDL_Attributes_t {
    char PartnerName[37];
    char TransId[65];
    char ModeName[11];
    char UserId[11];
    char Password[11];
    uint32_t SyncLevel;
    uint32_t SecurityLevel;
    uint32_t Encrypt;
};
KOVA_LAYOUT_SIZE(ComDL_Attributes_t, 148);
KOVA_LAYOUT_AT(ComDL_Attributes_t, Password, 124);
KOVA_LAYOUT_AT(ComDL_Attributes_t, SyncLevel, 136);

// The conversation layer's section of the region control area (RCA.ComDL_RCA).
struct ComDL_RCA_t {
    char Eyecatcher[8]; // "QMV43RCA"
    uint32_t Initialised;
    RegionAddr HandlePool; // StoRE_QCPool of ComDL_HCB_t
    char DefaultSNAMode[11];
    uint8_t Reserved_27;
};
KOVA_LAYOUT_SIZE(ComDL_RCA_t, 28);

// What the back-end start learnt of the partner of an incoming conversation.
struct ComDL_Requestor_t {
    uint32_t Kind;          // the connection types the partner's definition may have
    char LocalLUName[37];   // through which the request arrived
    char PartnerLUName[37]; // RemoteLUName of the definition built from it
    char PartnerNetworkName[37];
    char SNAConnectName[37];
    char GatewayName[5];
    char ListenerName[13];
    char AddressText[258];
    uint32_t IPv4;
    uint16_t Port;
    uint8_t UUID[16];
    uint8_t Reserved_450[2];
};
KOVA_LAYOUT_SIZE(ComDL_Requestor_t, 452);
KOVA_LAYOUT_AT(ComDL_Requestor_t, GatewayName, 152);
KOVA_LAYOUT_AT(ComDL_Requestor_t, AddressText, 170);
KOVA_LAYOUT_AT(ComDL_Requestor_t, IPv4, 428);
KOVA_LAYOUT_AT(ComDL_Requestor_t, UUID, 434);

// A process's handle area (application servers only): a region block named from the task control area.
struct ComDL_THA {
    char Eyecatcher[8]; // "QMV43THA"
    uint32_t Initialised;
    drav_Mutex Mutex;               // process-private, over Handles
    RegionPtr<ComDL_HCB_t> Handles; // cells this process took from the pool
    ComDL_HCB_t BackEndPrincipal;
    ComDL_Attributes_t BackEndAttributes;
    ComDL_Requestor_t Requestor;
};
KOVA_LAYOUT_SIZE(ComDL_THA, 732);
KOVA_LAYOUT_AT(ComDL_THA, Handles, 36);
KOVA_LAYOUT_AT(ComDL_THA, BackEndPrincipal, 40);
KOVA_LAYOUT_AT(ComDL_THA, BackEndAttributes, 132);
KOVA_LAYOUT_AT(ComDL_THA, Requestor, 280);

// The layer's words in the per-process part of the task control area (TCAPerm.ComDL_THA).
struct ComDL_TCAPerm {
    RegionPtr<ComDL_THA> Area; // null outside application servers and before ComDL_TaskInit
    RegionAddr IPChain;        // the process's TCP/IP conversation blocks, newest first
    RegionAddr RPCChain;       // the process's RPC conversation blocks, newest first
    uint8_t Reserved_12[112];
};
KOVA_LAYOUT_SIZE(ComDL_TCAPerm, 124);

// A thread certified to its toolkit transaction leaves it around a provider's call that may wait, unless an
// XA resource manager in the process needs it there; certified again after the call.
struct ComDL_Decertified {
    ComDL_Decertified() : was(threadTid_IsCertified() != 0 && TasLU_TMXAGetXARegistered() == 0) {
        if (was) threadTid_Decertify();
    }
    ~ComDL_Decertified() {
        if (was) threadTid_Certify();
    }
    ComDL_Decertified(const ComDL_Decertified &) = delete;
    ComDL_Decertified &operator=(const ComDL_Decertified &) = delete;
    bool was;
};

// ---- region and process start and end ----
// Region start: the section, the handle pool of 10 x MaxServer cells growing by MaxServer, local SNA's region
// state when an SNA listener is defined, the default SNA mode, the RPC conversations' region state. Halts
// the region on failure.
KOVA_EXPORT void ComDL_RegionInit(void);
// Region end of the conversation layer.
KOVA_EXPORT void ComDL_RegionCleanUp(void);
// An application server's start of the layer (its handle area, the converters, the providers' process
// state) under the fully qualified LU name fqluName.
KOVA_EXPORT void ComDL_TaskInit(const char *fqluName);
// A process's end: its cells back to the pool, the providers' process state ended.
KOVA_EXPORT void ComDL_TaskCleanUp(void);
// The calling process's handle area, or null.
KOVA_EXPORT ComDL_THA *ComDL_MyArea(void);
// The layer's words in the task control area tca (a dead server's, for its clean-up).
struct TCA;
KOVA_EXPORT ComDL_TCAPerm *ComDL_Words(TCA *tca);
// After the application server of tca died: its handle cells back to the pool and its handle area freed.
KOVA_EXPORT void ComDL_CleanUpProcess(TCA *tca);

// ---- handles ----
// A zeroed handle on the process's chain: QMV_OK; QMV_ABEND with A43A stored (and *Handle 0) when the pool
// cannot give one.
KOVA_EXPORT uint32_t ComDL_CreateHandle(ComDL_Handle_t *Handle);
// Ends the handle's conversation (unless its unit of work aborted it) and gives the cell back; a handle
// without a conversation stays chained until DestroyAllHandles or the process's end.
KOVA_EXPORT void ComDL_DestroyHandle(ComDL_Handle_t Handle);
// Closes and ends every conversation of the process's handles, gives every cell back, then the principal
// conversation of a back-end task.
KOVA_EXPORT void ComDL_DestroyAllHandles(void);
// The block of a handle (null for 0).
inline ComDL_HCB_t *ComDL_HCB(ComDL_Handle_t Handle) {
    return reinterpret_cast<ComDL_HCB_t *>(static_cast<uintptr_t>(Handle));
}
// Ends the conversation of Handle as Type says (1 abnormal, 7 local, ...): QMV_OK (also without a
// conversation) or the primary code, the provider's status in *SubCode. The handle keeps its conversation.
KOVA_EXPORT uint32_t ComDL_Deallocate(ComDL_Handle_t Handle, uint32_t Type, uint32_t *SubCode);

// A PIP variable of an allocate, the one form every caller gives and every provider reads: the data's length
// and its bytes (Reserved zero). An attach carries at most COMDL_PIP_MAX of them in COMDL_PIP_BYTES_MAX
// bytes, each taking 4 bytes more than its data, the list's head 4.
struct ComDL_PipItem_t {
    uint16_t Length;
    uint16_t Reserved[3];
    const uint8_t *Data;
};
KOVA_LAYOUT_SIZE(ComDL_PipItem_t, 16);
KOVA_LAYOUT_AT(ComDL_PipItem_t, Data, 8);
enum : uint32_t { COMDL_PIP_MAX = 16, COMDL_PIP_BYTES_MAX = 32763 };

struct RegCO_IEntry;
struct RegDC_UseControl_t;
// A conversation for the running task to the partner of CDEntry (in service), on the provider its connection
// type names, the attach with PipCount PIP variables (PipArray); Attributes as the caller left it (a mode
// name filled from a default is removed again). The primary code, the sub-code in *SubCode: a PIP list no
// provider can send (too many or too long, data missing, Reserved not zero) is COMDL_PARAMETER_ERROR with
// COMDL_INVALID_PARAMETER and a message, before any provider sees it.
KOVA_EXPORT uint32_t ComDL_Allocate(RegCO_IEntry *CDEntry, ComDL_Handle_t Handle,
                                    ComDL_Attributes_t *Attributes, uint32_t NoWait, uint32_t PipCount,
                                    const ComDL_PipItem_t *PipArray, uint32_t *SubCode);
// The back-end principal conversation of a task a partner's attach started, bound from the data part of its
// start data: the handle, the attach's PIP variables (the provider's storage), the task's use of the
// partner's connection definition and its sysid (5 bytes). The task's unit of work is begun whatever the
// result.
KOVA_EXPORT uint32_t ComDL_ExtractHandle(const uint8_t *Data, uint32_t DataL, ComDL_Handle_t *Handle,
                                         uint32_t *PipCountP, void **PipDataPP, RegDC_UseControl_t **Use,
                                         char *SysId, uint32_t *SubCode);
// One send of Length bytes on the conversation of Handle with the provider's send Option (1 application
// data, 2 data with function management headers), and the confirmation a partner asked for: QMV_OK, or
// the primary code with the provider's in *SubCode (COMDL_NOT_SUPPORTED for a provider without
// confirmations).
KOVA_EXPORT uint32_t ComDL_SendData(ComDL_Handle_t Handle, const void *Data, uint32_t Length, uint32_t Option,
                                    uint32_t *SubCode);
KOVA_EXPORT uint32_t ComDL_Confirmed(ComDL_Handle_t Handle, uint32_t *SubCode);
// The principal's attribute record (the principal's handle only: another abends the task, A57A).
KOVA_EXPORT ComDL_Attributes_t *ComDL_GetAttributes(ComDL_Handle_t Handle);
// Whether the conversation of Handle went with an aborted unit of work: nonzero then.
KOVA_EXPORT int32_t ComDL_HandleWasAborted(ComDL_Handle_t Handle);

// ---- the common codes ----
// The primary code of an in-region provider's non-zero result *SubCode (rewritten for some); an unknown one
// abends the task (A43B).
KOVA_EXPORT uint32_t ComDL_IntProtToDL(ComDL_Handle_t Handle, uint32_t *SubCode);
// The primary code of the executive's status *Code, which becomes the sub-code; unknown statuses abend the
// task (A43B, A43D for the impossible two).
KOVA_EXPORT uint32_t ComDL_IntWexatoDL(ComDL_Handle_t Handle, uint32_t *Code);
// The sub-code of a state error on Handle: COMDL_TRAN_STATE_CHECK (with a message) in state 0x1000, else
// COMDL_STATE_CHECK.
KOVA_EXPORT uint32_t ComDL_SetStateError(ComDL_Handle_t Handle);
// The common state query: the primary code, *SubCode, and on success *State (one COMDL_STATE_* bit).
KOVA_EXPORT uint32_t ComDL_ExtractState(ComDL_Handle_t Handle, uint32_t *State, uint32_t *SubCode);
// Verbs by the providers that offer them.
enum ComDL_Verb : uint32_t {
    COMDL_VERB_SEND,
    COMDL_VERB_RECEIVE,
    COMDL_VERB_CONVERSE,
    COMDL_VERB_FLUSH,
    COMDL_VERB_PREPARE_TO_RECEIVE,
    COMDL_VERB_EXTRACT_STATE,
    COMDL_VERB_DEALLOCATE,
    COMDL_VERB_FREE,
    COMDL_VERB_CONFIRM,
    COMDL_VERB_CONFIRMED,
    COMDL_VERB_SEND_ERROR,
    COMDL_VERB_REQUEST_TO_SEND,
    COMDL_VERB_PREPARE_FOR_SYNCPOINT,
};
// QMV_OK when the handle's provider offers Verb; else COMDL_NOT_SUPPORTED with *SubCode
// COMDL_VERB_NOT_SUPPORTED (no provider is called).
KOVA_EXPORT uint32_t ComDL_VerbOffered(ComDL_Handle_t Handle, ComDL_Verb Verb, uint32_t *SubCode);

// ---- dumps and the check ----
// Kind 1: the process's handle area and its cells; any other: the region section. The dump writer's code.
KOVA_EXPORT uint32_t ComDL_Dump(int32_t Kind);
KOVA_EXPORT uint32_t ComDL_DumpTask(const ComDL_THA *Area);
#define COMDL_ECHECK 0x05200001u
// 0, or COMDL_ECHECK with QMV043005E when the region section's eye-catcher is damaged.
KOVA_EXPORT uint32_t ComDL_Introspect(uint32_t Level);
