// Local SNA's records: the SNA section of the region control area with its TPN queue, the per-process SNA
// area, and the conversation block the conversation layer names by its region address.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "com/dl/comdl.h"
#include "com/su/comsu_appc.h"
#include "com/su/comsu_xp.h"
#include "platform/toolkit/ombrix.h"
#include "sup/os/supos_icnv.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct RegTR_IEntry;
struct StoRE_QCPool;

// A TPN registration "QMV58REG" (region storage, owner component 58): a transaction id of up to 7
// characters, empty for the wildcard.
struct SupOS_SNARegTPN_t {
    uint8_t Cleared[8]; // zero from creation until it is freed
    RegionPtr<SupOS_SNARegTPN_t> Next;
    char Name[8];
};
KOVA_LAYOUT_SIZE(SupOS_SNARegTPN_t, 20);

enum : uint32_t { SUPOS_TPNQ_UNINITIALISED = 0, SUPOS_TPNQ_ACTIVE = 1, SUPOS_TPNQ_DISABLED = 2 };

// The registrations on their way to the SNA listener's register threads.
struct SupOS_SNATPNQueue_t {
    uint32_t State; // SUPOS_TPNQ_*
    SupPR_Mutex Mutex;
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV5801M");
    RegionPtr<SupOS_SNARegTPN_t> Head;
    RegionPtr<SupOS_SNARegTPN_t> Tail;
};
KOVA_LAYOUT_SIZE(SupOS_SNATPNQueue_t, 72);

// RCA.ComSN_RCA: set up once by the main region process when the region defines an SNA listener.
struct SupOS_SNARegion_t {
    char Tag[8];          // "QMV58RCA"
    uint32_t Initialised; // 1 gates every SNA operation
    RegionPtr<StoRE_QCPool> ConvPool;
    SupOS_SNATPNQueue_t TPNQueue;
    char LocalLUAlias[9];
    uint8_t Reserved_97[7];
};
KOVA_LAYOUT_SIZE(SupOS_SNARegion_t, 104);
KOVA_LAYOUT_AT(SupOS_SNARegion_t, TPNQueue, 16);
KOVA_LAYOUT_AT(SupOS_SNARegion_t, LocalLUAlias, 88);

// How APPC calls of one conversation are made: directly, or through the SNA listener's workers.
struct SupOS_SNALib_t {
    char Tag[8];   // "QMV58LIB" for a conversation the listener holds, else zeros
    uint32_t Mode; // 0 direct, 1 through the listener
    ComSU_XPHandle_t XPHandle;
};
KOVA_LAYOUT_SIZE(SupOS_SNALib_t, 24);

// One APPC conversation: a cell of the region's pool "QMV58CNV", on its process's list, newest first.
struct SupOS_SNAConv_t {
    RegionAddr Link; // the pool's free chain
    uint32_t Reserved_4;
    drav_Thread Owner; // only its creator's verbs are served
    RegionPtr<SupOS_SNAConv_t> Next;
    uint8_t TPId[8]; // zeros: no transaction program
    uint32_t ConvId; // the APPC library's
    uint32_t Active;
    uint32_t RTSPending;
    uint32_t SyncLevel; // 1 none, 2 confirm
    ComSU_SM_t StateMachine;
    ComSU_LL_t Records;
    SupOS_SNALib_t Binding;
};
KOVA_LAYOUT_SIZE(SupOS_SNAConv_t, 92);
KOVA_LAYOUT_AT(SupOS_SNAConv_t, TPId, 16);
KOVA_LAYOUT_AT(SupOS_SNAConv_t, StateMachine, 40);
KOVA_LAYOUT_AT(SupOS_SNAConv_t, Binding, 68);

// The SNA listener's pool of worker threads that serve the APPC calls of the conversations it holds.
struct ComSN_WTPool_t {
    char Tag[8];    // "QMV63WTP"
    uint32_t State; // 1 active, 2 closing, 0 inactive
    uint32_t Size;  // the idle limit
    drav_Mutex IdleMutex;
    uint32_t Idle; // workers waiting for work
    drav_Mutex ThreadMutex;
    uint32_t Threads; // live workers
};
KOVA_LAYOUT_SIZE(ComSN_WTPool_t, 72);

// The per-process SNA area (process memory: its mutex and converters are this process's).
struct SupOS_SNAProcess_t {
    uint8_t Reserved_0[8];
    ComDL_Attributes_t Attributes; // of the conversation that attached the task
    uint8_t PIPList[232];          // the attaching conversation's PIP items
    RegionPtr<SupOS_SNAConv_t> ConvList;
    drav_Mutex Mutex; // over ConvList
    SupOS_Icnv ToEBCDIC;
    SupOS_Icnv ToASCII;
    ComSN_WTPool_t WorkerPool; // the SNA listener's
};
KOVA_LAYOUT_SIZE(SupOS_SNAProcess_t, 504);
KOVA_LAYOUT_AT(SupOS_SNAProcess_t, Attributes, 8);
KOVA_LAYOUT_AT(SupOS_SNAProcess_t, ConvList, 388);
KOVA_LAYOUT_AT(SupOS_SNAProcess_t, WorkerPool, 432);

KOVA_EXPORT SupOS_SNARegion_t *SupOS_SNARegion(void);
KOVA_EXPORT SupOS_SNAProcess_t *SupOS_SNAProcessArea(void);
// The conversation block at region address ConvId, or null when ConvId names none of the pool's cells.
KOVA_EXPORT SupOS_SNAConv_t *SupOS_SNAConv(uint32_t ConvId);
// Starts the front end's transaction program (TP_STARTED under the region's LU alias, named
// "KOVA.<region>.<transaction>"): 0 with TPId set, or the library's answer mapped.
KOVA_EXPORT uint32_t SupOS_SNAStartTP(SupOS_SNAConv_t *Conv);
// Ends a conversation's transaction program: TP_ENDED when it has one; its id is cleared in any case.
KOVA_EXPORT void SupOS_SNAEndTP(SupOS_SNAConv_t *Conv);
// The dump routine: a transaction dump (kind 1) writes this process's area and conversations, any other
// kind the region section. 0 or the first failing write's code.
KOVA_EXPORT uint32_t SupOS_SNADump(int32_t kind);
KOVA_EXPORT uint32_t SupOS_SNADumpTask(const SupOS_SNAProcess_t *Area);

// ---- the TPN queue ----
// Whether a transaction is offered to SNA partners: a back-end transaction, the mirror program, or one that
// may be started by a link.
KOVA_EXPORT int32_t SupOS_SNATPNEligible(const RegTR_IEntry *Entry);
// A registration named Name (cut to 7 characters; empty for the wildcard): QMV_OK, or the storage code and
// *Registration null.
KOVA_EXPORT uint32_t SupOS_SNARegTPNCreate(const char *Name, SupOS_SNARegTPN_t **Registration);
KOVA_EXPORT uint32_t SupOS_SNARegTPNDestroy(SupOS_SNARegTPN_t *Registration);
// Init makes the queue active. Add appends while it is active, else destroys the registration (logged when
// the queue is disabled). Get takes the oldest (null when none or not active). Disable drops every waiting
// registration with a message and refuses later ones; Term drops them silently and ends the queue (state 0).
KOVA_EXPORT uint32_t SupOS_SNATPNQueueInit(SupOS_SNATPNQueue_t *Queue);
KOVA_EXPORT uint32_t SupOS_SNATPNQueueAdd(SupOS_SNATPNQueue_t *Queue, SupOS_SNARegTPN_t *Registration);
KOVA_EXPORT uint32_t SupOS_SNATPNQueueGet(SupOS_SNATPNQueue_t *Queue, SupOS_SNARegTPN_t **Registration);
KOVA_EXPORT uint32_t SupOS_SNATPNQueueCount(SupOS_SNATPNQueue_t *Queue);
KOVA_EXPORT uint32_t SupOS_SNATPNQueueDisable(SupOS_SNATPNQueue_t *Queue);
KOVA_EXPORT uint32_t SupOS_SNATPNQueueTerm(SupOS_SNATPNQueue_t *Queue);
enum : uint32_t {
    COMSN_REGISTER_WILDCARD = 0,
    COMSN_REGISTER_ELIGIBLE = 1, // every eligible transaction definition
    COMSN_REGISTER_ONE = 2,      // the given one, when eligible
    COMSN_REGISTER_NONE = 3,
};
// Registrations for the region's TPN queue; nothing while the queue is not initialised (no listener
// receives allocations). The last creation's or addition's code, 0 when none was tried.
KOVA_EXPORT uint32_t SupOS_SNARegisterTPN(const RegTR_IEntry *Entry, uint32_t Action);
// The transaction class's hooks: a definition installed is registered when eligible; a deleted one keeps
// its outstanding registration.
KOVA_EXPORT uint32_t ComSN_AddTPN(const RegTR_IEntry *Entry);
KOVA_EXPORT uint32_t ComSN_DeleteTPN(const RegTR_IEntry *Entry);
// For the SNA listener's host when the listener has ended: the TPN queue ended.
KOVA_EXPORT void SupOS_SNAListenerCleanup(void);
