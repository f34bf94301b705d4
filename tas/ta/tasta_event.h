// Task control's side of events between region processes: finding another process's task control area on
// the region's chain (RCA TaskMutex), queuing an event element on it and waking its event responder (a
// thread message to the responder's mailbox), and the event responder itself, which drains its process's
// queue and runs the handler of each event number.
#pragma once

#include "base/kovabase.h"
#include "base/procwords.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta_tca.h"

#include <cstdint>

struct TasTA_SignalRow;

// Key types of TasTA_FindTCA.
enum : int32_t {
    TASTA_KEY_DRAVHANDLE = 0,      // DravHandle
    TASTA_KEY_PEXOHANDLE = 1,      // ProcessId
    TASTA_KEY_TASKNUMBER = 2,      // TaskNumber (key 0 finds nothing)
    TASTA_KEY_APPSRVID = 3,        // AppSrvId
    TASTA_KEY_APPSRVID_LOCKED = 4, // AppSrvId; the area comes back with its TCAMutex held
    TASTA_KEY_TASK_LOCKED = 5, // TaskNumber (key 0 finds nothing); the area comes back with its TCAMutex held
};

enum : uint32_t {
    TASTA_NOTIFY_FAILED = 0x07200004u, // the target does not take events now, or its responder was not woken
    TASTA_ERT_START_FAILED = 0x7200003u, // the event responder could not be started
    TASTA_WAKEUP_MESSAGE = 666,          // the thread message that wakes an event responder
    TASTA_EVENT_SIGNAL = 31,             // the event responder's signal: one pass over the queue
    TASTA_EVENT_OWN = 10,                // the event the process's own handler record takes
    TASTA_SIGNAL_MESSAGE_BASE = 1024,    // thread message 1024 + n carries signal n to the signal responder
};

// Walks the region's chain of task control areas under TaskMutex and returns the first whose key field
// equals key, or null (also without a region control area or for an unknown key type). TaskMutex is not
// kept; the locked key types return the area with its TCAMutex held, which the caller releases. The caller
// must hold no TCAMutex (TaskMutex comes first).
KOVA_EXPORT TCA *TasTA_FindTCA(uint32_t key, int32_t keyType);
// The area of server appSrvId for a waker that hands it something only while it takes events: an area this
// thread found before, looked at again without TaskMutex while it is still that server's and ready (its
// signature, id and TCAReady 1; the clean-up clears TCAReady as the area leaves the chain, before it is
// freed), else TasTA_FindTCA's, which is remembered when it is ready. A caller that needs TCAReady reads it
// again. An area found before may be an earlier process's of that id, ended and not yet cleaned up, while
// the chain holds a newer one: a caller whose area refused (its process gone, say) asks again with
// chainOnly, for TasTA_FindTCA's alone, which takes the place of the one found before.
TCA *TasTA_FindReadyServer(uint32_t appSrvId, bool chainOnly);
// The chained area of region process appSrvId while that process still runs; null once it has ended,
// even while its area is still chained (a process killed outright leaves it there until its clean-up).
TCA *TasTA_FindLiveProcess(uint32_t appSrvId);
// The self-check of the chain: every area must carry its signature; a damaged one is logged (message
// 0x0380601D) and the result is 0x5200001, else QMV_OK. The options word is not used.
KOVA_EXPORT uint32_t TasTA_Introspect(uint32_t options);
// Chain iterator: *cursor null gives the first area, else the one after *cursor; null at the end. TaskMutex
// is held from the first call until null comes back: a caller that stops early unlocks it itself.
KOVA_EXPORT TCA *TasTA_NextTCA(TCA **cursor);
// Appends element to target's event queue under target's TCAMutex and wakes target's event responder,
// trying again once a second (10 tries) while the responder has no mailbox yet and its process lives.
// Returns 0, or TASTA_NOTIFY_FAILED: either the target does not take events (TCAReady 0: nothing queued) or
// the responder could not be woken (the element stays queued for its next pass). The caller must not hold
// target's TCAMutex.
KOVA_EXPORT uint32_t TasTA_NotifyEvent(TCA *target, SupPR_EventElement *element);
// TasTA_NotifyEvent that also says whether element went onto the queue (*queued 1) or was refused (0), so
// that a caller can take back an element that nobody else will ever see.
uint32_t TasTA_NotifyEventQueued(TCA *target, SupPR_EventElement *element, int32_t *queued);

// Locks mutex, a region mutex of task control areas. While this process writes a dump (its dump-lock flag)
// the lock is only tried, six times 0.25 s apart; then the caller goes on without it after the service
// line "Dump without lock (file line)". Returns 1 when the caller holds mutex and must unlock it.
int32_t TasTA_LockUnlessDumping(SupPR_Mutex *mutex, const char *file, int32_t line);

// An event handler: (Data2, Data1) of the element, that is (pointer argument, integer argument).
typedef void (*TasTA_EventHandler)(uint32_t pointerArgument, uint32_t integerArgument);
// Installs the handler of event (1 to 13 but 10) in this process's table, for owners whose handler is not in
// the table from the start; null takes it out again. Returns 0, or SUPPR_EVENT_EINVAL for another event.
uint32_t TasTA_SetEventHandler(uint32_t event, TasTA_EventHandler handler);
// Handler of event 0 (never dispatched): traces its arguments.
void TasTA_DummyHandler(uint32_t pointerArgument, uint32_t integerArgument);

// Starts this process's event responder (TasTA_ERT with the signal table) once TasTA_TheTCA exists and waits
// until it has its mailbox and has published ERTThreadId; records its thread in ERTThread. The caller then
// marks the area ready (TCAReady 1). Returns 0 or TASTA_ERT_START_FAILED.
uint32_t TasTA_StartEventResponder(void *signalTable);
// 1 while this process's event responder runs and its task control area takes events, else 0: a waiter
// whose wake-up may be in flight stops waiting for it when this turns 0.
int32_t TasTA_EventResponderRunning(void);
// The event responder's thread body: waits for thread messages and runs one pass over the queue for each.
// Leaves only by an exception: the area then takes no more events and the process ends (or the region
// halts, for the main region process and the managers).
void TasTA_ERT(void *signalTable);
// One pass with region memory attached: for signal 31 the queue is drained.
void TasTA_ProcessErtSignal(int32_t signal);
// Drains this process's event queue, running each event's handler with (Data2, Data1).
void TasTA_SigCaughtEvent(int32_t signal);
// Starts this process's signal responder (TasTA_SRT with rows, the process's signal table from its second row
// on) and waits until it has its mailbox and has published SRTThreadId. Returns 0 or TASTA_THREAD_FAILED.
uint32_t TasTA_StartSignalResponder(const TasTA_SignalRow *rows);
// The signal responder's thread body: for each thread message 1024 + n it calls, with region memory
// attached, the handler of the first row for signal n. The operator signals (SIGHUP, SIGTERM, SIGUSR1,
// SIGUSR2) reach it as the signals 1, 15, 32 and 25, read from a signalfd by a helper thread. Leaves only by
// an exception, after which the process ends (or the region halts).
void TasTA_SRT(void *rows);

// Cleans this process up after its event responder failed (the process types the region can do without);
// the responder then ends the process.
void TasTA_ProcessShutdown(void);
