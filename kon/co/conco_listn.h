// Listeners: the listener manager's block and the table of process information blocks (PIBs) of the
// listener processes, in region storage and reached from ConCO_RCA.PIBTable. The listener manager makes
// the block; every PIB is made by the process that starts the listener.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct RegDC_UseControl_t;
struct RegLI_IEntry;

enum : uint32_t { CONCO_PIB_BUCKETS = 100 };

// One listener process ("QMV10PIB", component 10).
struct ConCO_PIB {
    uint32_t ProcessId; // the hash key: bucket = ProcessId % 100
    uint32_t Callback;  // function token the listener registered, 0 for none
    uint32_t ProcessHandle;
    char ProgramName[16];
    SupPR_Cond Ready;
    SupPR_Mutex Mutex; // ReadyFlag
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV1012M");
    uint32_t ReadyFlag;
    RegionPtr<RegDC_UseControl_t> UseHandle;
    RegionAddr Definition; // the listener definition's run-time entry
    uint32_t ListenerId;
    RegionPtr<ConCO_PIB> Next, Prev;
    RegionPtr<ConCO_PIB> NextSibling;
    uint32_t Excluded; // nonzero: ConCO_StopListeners leaves it alone
    RegionPtr<ConCO_PIB> FirstChild;
};
static_assert(alignof(ConCO_PIB) <= 4);

struct ConCO_PIBTable {
    SupPR_Mutex Mutex; // the chains and the count
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV1014M");
    SupPR_Cond Cond;
    uint32_t Count;
    RegionPtr<ConCO_PIB> Buckets[CONCO_PIB_BUCKETS];
};

// The listener manager's block: StopRequested and Stopped carry the stop handshake with region shutdown.
struct ConCO_LMBlock {
    SupPR_Mutex Mutex;
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV1013M");
    SupPR_Cond Cond;
    uint32_t Stopped;
    uint32_t StopRequested;
    RegionPtr<ConCO_PIBTable> Table;
};

// Key types of ConCO_FindPIB.
enum : int32_t { CONCO_PIB_BY_HANDLE = 0, CONCO_PIB_BY_PID = 1, CONCO_PIB_HANDLE_IN_BUCKET = 2 };

// Listener manager, once at its start: makes the block and the table. 0 or CONCO_RC_JOIN_FAILED.
KOVA_EXPORT uint32_t ConCO_InitListenerManager(void);
// Listener manager, after ConCO_InitListenerManager: starts the thread that reaps its listener processes.
// One that ends while the region starts or runs (not stopped) is logged, and its definition's ActionOnExit
// decides: end_region (also a restart of one of several processes of a definition) halts the region,
// ignore cleans up after it, restart cleans up and starts it again. 0 or CONCO_RC_JOIN_FAILED.
KOVA_EXPORT uint32_t ConCO_WatchListeners(void);
// Starts the listeners of start phase 3 (recovery) or 4 (normal); *started (when given) gets the count.
KOVA_EXPORT void ConCO_StartListeners(int32_t phase, uint32_t *started);
// Starts one listener process for a definition the caller has pinned (useHandle is kept in its block); the
// table mutex is taken here. SNA and IIOP are refused (U5701); any failure halts the region.
KOVA_EXPORT void ConCO_StartSpecificListener(RegLI_IEntry *definition, RegDC_UseControl_t *useHandle);
// Waits until every started listener (open listeners aside) has reported ready.
KOVA_EXPORT void ConCO_SyncWithListeners(void);
// Wakes the ready listeners and ends the open listeners that are not; *stopped gets the count. The result
// of the last event post, 0 when none.
KOVA_EXPORT uint32_t ConCO_StopListeners(int32_t ignored, uint32_t *stopped);
// A listener process, at its start: the block the listener manager made for it (matched by the listener id
// this process joined the region with), with a copy of its definition's run-time entry in *definition;
// null when no definition names it.
KOVA_EXPORT ConCO_PIB *ConCO_OwnListenerBlock(RegLI_IEntry *definition);
// A listener process: reports itself ready on pib, then waits until ConCO_StopListeners wakes it (the ready
// flag cleared) or the region's main process is gone.
KOVA_EXPORT void ConCO_ListenerReadyWait(ConCO_PIB *pib);
// The listener manager after ConCO_StopListeners: waits up to seconds, a second at a time, until no
// listener it stopped still has a task control area. The number still there.
KOVA_EXPORT uint32_t ConCO_AwaitListenersEnd(int32_t seconds);
// The listener manager's host: waits until shutdown asks it to stop, then answers once it has.
KOVA_EXPORT void ConCO_ListenerManagerWait(void);
KOVA_EXPORT void ConCO_ListenerManagerAnswer(void);
// Region shutdown: asks the listener manager to stop and waits for its answer while it still runs.
void ConCO_StopListenerManager(void);
// Table operations; locked 1: the caller holds the table mutex. bucket -1: computed from the process id.
KOVA_EXPORT void ConCO_AddPIBToTable(ConCO_PIB *pib, ConCO_PIB *parent, int32_t locked);
KOVA_EXPORT void ConCO_RemovePIBFromTable(ConCO_PIB *pib, int32_t bucket, int32_t locked);
KOVA_EXPORT ConCO_PIB *ConCO_FindPIB(uint32_t key, int32_t keyType, int32_t *bucket);
// The dump's records of the listener-manager block, its table and every PIB: 0 or the first failed write's
// result.
KOVA_EXPORT uint32_t ConCO_DumpLMBlocks(ConCO_LMBlock *block);

// The bind handle a listener hands to a process it starts, as the bind string carries it.
struct ConCO_BindHandle {
    char Signature[8]; // "QMV10BIH"
    int32_t MemKey;    // the region pool's shared-memory key
    int32_t ProcessType;
    uint32_t RCAAddress; // the region control area
    uint32_t TaskSharedBase;
    uint32_t ParentPid; // the listener that started the process
};
static_assert(sizeof(ConCO_BindHandle) == 28);

enum : uint32_t { CONCO_BIND_HEX_DIGITS = 56 };
// The running byte's start value, shared by the writer and the reader of bind strings.
inline constexpr uint8_t CONCO_BIND_SEED = 0xA5;

// Writes handle as a bind string for region into out (at least 57 + region length bytes).
KOVA_EXPORT void ConCO_EncodeBindString(const ConCO_BindHandle *handle, const char *region, char *out,
                                        uint32_t size);
// Reads the bind handle from text; *region (when given) points at the region name after the digits.
// 0, or CONCO_RC_BAD_BIND for a short text, a digit that is not hexadecimal or a wrong signature.
KOVA_EXPORT uint32_t ConCO_DecodeBindString(const char *text, ConCO_BindHandle *handle, const char **region);
// Puts this region's bind string for an open listener that this process starts into KOVA_OL_BINDSTRING.
// 0, or CONCO_RC_CREATE_FAILED when the environment cannot take it.
KOVA_EXPORT uint32_t ConCO_PutProcessBindHandle(void);
// Records callback in the calling process's information block: event 11 (shutdown) calls it with 1. 0, or
// CONCO_RC_NO_PIB when it has none.
KOVA_EXPORT uint32_t ConCO_RegisterCallBack(void (*callback)(int32_t));
