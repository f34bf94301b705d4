// The SNA listener's configuration: which listener definition this process serves.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct ConCO_PIB;
struct RegLI_IEntry;

#define COMSN_ECONFIG 0x200002u

struct ComSN_Config_t {
    const char *LocalLUName; // the region definition's
    ConCO_PIB *Pib;          // this listener's process block
    char ListenerName[13];   // its definition's key
};

// Finds this process's own listener definition: QMV_OK, or COMSN_ECONFIG after QMV063001E to CSMT when
// none names this process or it is not an SNA listener.
KOVA_EXPORT uint32_t ComSN_Configure(ComSN_Config_t *Config);
// The hook for SNA server settings of a listener definition: 0, nothing to set.
KOVA_EXPORT uint32_t SupOS_SNAGetServerCfg(const RegLI_IEntry *Definition);

#include "com/sn/comsn_attach.h"
#include "platform/toolkit/ombrix.h"

// ---- what the listener's threads share ----
// An attach waiting to be scheduled, or refused (Reason, TranName) and waiting to be rejected.
struct ComSN_SchedElem_t {
    ComSN_SchedElem_t *Next;
    ComSN_AttachData_t Attach;
    char PartnerName[17];
    uint32_t DataLength;
    uint32_t Reason;
    char TranName[64];
    // DataLength bytes of data follow
};
struct ComSN_Queue_t {
    drav_Mutex Mutex;
    drav_Cond Cond;
    ComSN_SchedElem_t *Head;
    ComSN_SchedElem_t *Tail;
};
KOVA_EXPORT uint32_t ComSN_InitQueue(ComSN_Queue_t *Queue);
KOVA_EXPORT uint32_t ComSN_AddToQueue(ComSN_Queue_t *Queue, ComSN_SchedElem_t *Element);
// Waits until an element is there and takes it.
KOVA_EXPORT uint32_t ComSN_GetFromQueue(ComSN_Queue_t *Queue, ComSN_SchedElem_t **Element);
// Null for 65,536 bytes of data or more, or when there is no storage (QMV063013E).
KOVA_EXPORT ComSN_SchedElem_t *ComSN_QueueElementCreate(const ComSN_AttachData_t *Attach,
                                                        const char *PartnerName, uint32_t DataLength,
                                                        const void *Data);
KOVA_EXPORT uint32_t ComSN_QueueElementDestroy(ComSN_SchedElem_t *Element);
// The listener's two queues.
KOVA_EXPORT ComSN_Queue_t *ComSN_ScheduleQueue(void);
KOVA_EXPORT ComSN_Queue_t *ComSN_RejectQueue(void);
// The listen thread's result to the main thread, which waits for it.
KOVA_EXPORT void ComSN_WakeUp(uint32_t Code);
KOVA_EXPORT uint32_t ComSN_Sleep(void);
// The body run inside the listener's thread guard: an exception halts the region (U6301, QMV063008E); the
// body's return ends the listener process with ExitCode.
KOVA_EXPORT void ComSN_GuardThread(const char *Routine, uint32_t ExitCode, void (*Body)(void *),
                                   void *Argument);
// The configuration of the process (for the guard's message).
KOVA_EXPORT const ComSN_Config_t *ComSN_ProcessConfig(void);

// A throttle of a repeated message about one code: 1 when it is to be logged now (a new code at once, then
// after First, 2 x First ... further calls, the interval at most Cap); a nonzero code pauses PauseSeconds.
struct SupOS_SNAMsgLog_t {
    drav_Mutex Mutex;
    uint32_t PauseSeconds;
    uint32_t First;
    uint32_t Count;
    uint32_t Interval;
    uint32_t LastCode;
    uint32_t Cap;
};
KOVA_EXPORT void SupOS_SNAMsgLogInitSingle(SupOS_SNAMsgLog_t *Throttle);
KOVA_EXPORT void SupOS_SNAMsgLogInitMulti(SupOS_SNAMsgLog_t *Throttle);
KOVA_EXPORT int32_t SupOS_SNAMsgLog(SupOS_SNAMsgLog_t *Throttle, uint32_t Code);

// ---- the listener's threads ----
// The deallocation type that tells the partner why its attach was refused.
KOVA_EXPORT uint32_t ComSN_DeallocType(uint32_t Reason);
// The transaction id of an attach block's TP name (EBCDIC) into TranId (65 characters): QMV_OK or
// COMDL_PROVIDER_FAILED when it cannot be converted.
KOVA_EXPORT uint32_t SupOS_SNAValidateFMH5(const ComSN_AttachData_t *Attach, char *TranId);
// Received-allocate mode: a RECEIVE_ALLOCATE outstanding per registered TPN (or the wildcard), each
// completed one scheduled; returns when the register loop ends.
KOVA_EXPORT void SupOS_SNAUseRecAllocate(const ComSN_Config_t *Config);
