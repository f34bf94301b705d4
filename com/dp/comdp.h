// Distributed transaction programs: the task's table of conversations, their states in the codes programs
// see, the mapping of conversation failures to indications, conditions and abends, and the commands
// ALLOCATE, CONNECT PROCESS, SEND, RECEIVE, CONVERSE, WAIT CONVID, the ISSUE commands, FREE and EXTRACT
// ATTRIBUTES and PROCESS with the back end's start and the unit of work's end.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "com/dl/comdl.h"
#include "com/dp/comdp_tca.h"

#include <cstdint>

// ---- return codes (component 29) ----
enum : uint32_t {
    COMDP_CONVID_NOT_FOUND = 0x0EA00000u,
    COMDP_SYSID_REFUSED = 0x0EA00002u,
    COMDP_INVALID_REQUEST = 0x0EA00003u,
    COMDP_NO_HANDLE = 0x0EA00004u,
    COMDP_PIP_NULL = 0x0EA00005u,
    COMDP_PIP_TOO_SHORT = 0x0EA00006u,
    COMDP_PIP_LENGTH_MISMATCH = 0x0EA00007u,
    COMDP_PIP_BAD_ITEM = 0x0EA00008u,
    COMDP_INDICATION_DELIVERED = 0x0EA00009u,
};

// ---- the states programs see ----
enum : uint32_t {
    COMDP_STATE_ALLOCATED = 81,
    COMDP_STATE_CONFIRM_FREE = 82,
    COMDP_STATE_CONFIRM_RECEIVE = 83,
    COMDP_STATE_CONFIRM_SEND = 84,
    COMDP_STATE_FREE = 85,
    COMDP_STATE_PENDING_FREE = 86,
    COMDP_STATE_PENDING_RECEIVE = 87,
    COMDP_STATE_RECEIVE = 88,
    COMDP_STATE_ROLLBACK = 89,
    COMDP_STATE_SEND = 90,
    COMDP_STATE_SYNC_FREE = 91,
    COMDP_STATE_SYNC_RECEIVE = 92,
    COMDP_STATE_SYNC_SEND = 93,
};

// One conversation of the task: task-private storage tagged "QMV29CNV". The handle's address is the convid.
struct ComDP_ConvElem_t {
    char Tag[8];
    ComDL_Handle_t Handle;
    char ConvIdText[16]; // "0x" and the convid's four bytes in memory order, upper-case hexadecimal
    RegionPtr<ComDP_ConvElem_t> Next;
    uint32_t NoWait;         // allocated without waiting for a free session
    uint32_t Active;         // the conversation exists at the conversation layer
    uint32_t Started;        // CONNECT PROCESS done, or the back end's principal conversation
    uint32_t Principal;      // the task's principal facility
    uint32_t PendingReceive; // SEND INVITE accepted and not yet sent
    uint32_t PendingFree;    // SEND LAST accepted and not yet sent
    uint32_t Freed;          // the partner ended it; only FREE is left
    uint32_t PendingError;   // a code from the partner the program has not been told yet
    uint32_t SavedState;     // a provider state standing for the provider's while non-zero
    RegionAddr ConnEntry;    // the task's use of the connection definition (RegDC_UseControl_t)
    RegionPtr<ComDL_Attributes_t> Attributes; // LocalAttributes, or the principal's record of the layer
    ComDL_Attributes_t LocalAttributes;
};
KOVA_LAYOUT_SIZE(ComDP_ConvElem_t, 224);
KOVA_LAYOUT_AT(ComDP_ConvElem_t, Handle, 8);
KOVA_LAYOUT_AT(ComDP_ConvElem_t, Next, 28);
KOVA_LAYOUT_AT(ComDP_ConvElem_t, SavedState, 64);
KOVA_LAYOUT_AT(ComDP_ConvElem_t, LocalAttributes, 76);

struct PincaOptions;
struct TCA_Task;

// ---- the table ----
// The calling task's DTP section.
KOVA_EXPORT ComDP_TaskArea &ComDP_MyArea(void);
// A new element first in the chain (A29B when no storage can be had).
KOVA_EXPORT ComDP_ConvElem_t *ComDP_AddConvid(ComDL_Handle_t Handle, const char *SysId, uint32_t NoWait);
KOVA_EXPORT ComDP_ConvElem_t *ComDP_GetConvid(ComDL_Handle_t Handle);
// Handle, or 0 when no element holds it or its storage could not be freed.
KOVA_EXPORT ComDL_Handle_t ComDP_DeleteConvid(ComDL_Handle_t Handle);
// The element the command names (CONVID given: ConvId's four bytes; else the principal facility in EIBTRMID):
// QMV_OK, COMDP_CONVID_NOT_FOUND or COMDP_INVALID_REQUEST (each with its message).
KOVA_EXPORT uint32_t ComDP_GetDetails(TCA_Task *Task, const char *CommandName, int32_t ConvIdGiven,
                                      int32_t ConvIdIsHandle, const void *ConvId, ComDP_ConvElem_t **Element);
// The dump table's row: 2697 marker, 2699 the task area, 2698 each element (its password bytes cleared).
KOVA_EXPORT uint32_t ComDP_Dump(int32_t TaskData);

// ---- states and errors ----
KOVA_EXPORT uint32_t ComDP_State(ComDP_ConvElem_t *Element, uint32_t *State);
// 1 when a conversation of the calling task cannot be queried or waits in a syncpoint or rollback state
// (a partner asked for a syncpoint), else 0; a conversation without a provider's, or one of sync level 2
// outside a certified transaction, is not asked.
KOVA_EXPORT int32_t ComDP_SyncpointPending(void);
KOVA_EXPORT uint32_t ComDP_CheckPendingError(const char *CommandName, ComDP_ConvElem_t *Element,
                                             const PincaOptions *Options);
KOVA_EXPORT uint32_t ComDP_ErrorHandling(uint32_t Code, uint32_t SubCode, const char *CommandName,
                                         ComDP_ConvElem_t *Element, int32_t Immediate);
KOVA_EXPORT void ComDP_LogStateError(ComDP_ConvElem_t *Element, const char *CommandName);

// ---- ALLOCATE and CONNECT PROCESS ----
KOVA_EXPORT uint32_t ComDP_ECAllocate(PincaOptions *Options);
// A conversation to SysId for the task: 0, COMDP_SYSID_REFUSED, COMDP_INVALID_REQUEST or COMDP_NO_HANDLE;
// the convid into the four bytes of ConvIdOut.
KOVA_EXPORT uint32_t ComDP_Allocate(const char *SysId, uint32_t NoWait, const char *ModeName,
                                    char *ConvIdOut);
KOVA_EXPORT uint32_t ComDP_ECConProc(PincaOptions *Options);
// The program's PIP list (Length bytes at List) as the conversation layer's items, in task storage: 0 or a
// COMDP_PIP_* code (nothing made).
KOVA_EXPORT uint32_t ComDP_BuildAppcPip(const uint8_t *List, int32_t Length, ComDL_PipItem_t **Array,
                                        uint32_t *Count);
KOVA_EXPORT void ComDP_DestroyAppcPip(uint32_t Count, ComDL_PipItem_t *Array);
// The attach's items as a program's PIP list, in task storage.
struct ComSU_InitParm;
KOVA_EXPORT void ComDP_BuildKovaPip(uint32_t Count, const ComSU_InitParm *Array, uint32_t *Length,
                                    uint8_t **List);

// ---- the verbs the terminal commands hand over on a conversation ----
KOVA_EXPORT uint32_t ComDP_Send(PincaOptions *options, const void *from, int32_t length);
KOVA_EXPORT const char *ComDP_GetSendCmdName(const PincaOptions *options);
KOVA_EXPORT uint32_t ComDP_Wait(PincaOptions *options);
// received is set to 0 first.
KOVA_EXPORT uint32_t ComDP_Receive(PincaOptions *options, int32_t maximum, void *into, int32_t *received);
KOVA_EXPORT uint32_t ComDP_Converse(PincaOptions *options, const void *from, int32_t length, void *into,
                                    int32_t maximum, int32_t *received);

// ---- the ISSUE commands, FREE and the EXTRACT commands (command handlers) ----
KOVA_EXPORT uint32_t ComDP_IssSig(PincaOptions *options);
KOVA_EXPORT uint32_t ComDP_IssConf(PincaOptions *options);
KOVA_EXPORT uint32_t ComDP_IssError(PincaOptions *options);
KOVA_EXPORT uint32_t ComDP_IssPrepare(PincaOptions *options);
KOVA_EXPORT uint32_t ComDP_IssAbend(PincaOptions *options);
KOVA_EXPORT uint32_t ComDP_Free(PincaOptions *options);
KOVA_EXPORT uint32_t ComDP_ExtAtt(PincaOptions *options);
KOVA_EXPORT uint32_t ComDP_ExtProc(PincaOptions *options);

// ---- the back end and the unit of work ----
// Registers the back-end principal conversation Handle of a DTP back end.
KOVA_EXPORT uint32_t ComDP_BackEndStart(uint32_t Handle);
// The task's DTP conversations at the end of a unit of work: a mid-task commit, the reset before a mid-task
// backout, the report after the executive rolled a commit back, and the final end (Flag 0 before the commit:
// conversations that can send deallocated normally; 1 after it or at a backout: every one still active
// deallocated abnormally and all freed).
KOVA_EXPORT void ComDP_Syncpoint(void);
KOVA_EXPORT void ComDP_Rollback(void);
KOVA_EXPORT void ComDP_AfterRollback(void);
KOVA_EXPORT void ComDP_Finish(int32_t Flag);

// EXTRACT TCPIP: the client's and the region's addresses, host names and the client's port for a task that
// a client connection started over TCP/IP. QMV_OK, QMV_CONDITION (INVREQ or LENGERR with EIBRESP2), or
// QMV_ABEND for an address or name option without its length.
KOVA_EXPORT uint32_t ComDP_ExtractTcpip(PincaOptions *Options);
