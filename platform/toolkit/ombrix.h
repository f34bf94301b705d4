// The transaction toolkit's base services as the region calls them: threads and thread data, process-local
// mutexes and conditions small enough for the slots region records keep for them, sleeps and cancellation,
// time, the message catalogue, locale, tracked allocation, status texts and trace set-up.
// Every call returns 0 for success unless its comment says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <time.h>

#define OMBRIX_EXPORT extern "C" __attribute__((visibility("default")))

typedef uint32_t drav_status_t;

// {seconds since 1 January 1970, microseconds}, or a relative interval in the same units.
typedef struct drav_time {
    int32_t tv_sec;
    int32_t tv_usec;
} drav_Time;
static_assert(sizeof(drav_Time) == 8, "toolkit time is two 32-bit words");

// Thread ids are kernel thread ids: unique across the machine's processes.
typedef uint32_t drav_Thread;

// Process-local mutex and condition. They may lie in region memory (in slots of 24 and 32 bytes) but are used
// by one process only. A zero-filled object is a valid unlocked mutex / empty condition.
typedef struct drav_mutex {
    uint32_t word[6];
} drav_Mutex;
typedef struct drav_cond {
    uint32_t word[8];
} drav_Cond;
static_assert(sizeof(drav_Mutex) == 24, "toolkit mutex fits its 24-byte slots");
static_assert(sizeof(drav_Cond) == 32, "toolkit condition fits its 32-byte slots");

// Status codes.
enum : drav_status_t {
    DRAV_OK = 0,
    DRAV_STATUS_CANCEL_REFUSED = 0x706BC011,
    DRAV_STATUS_NO_CHILD = 0x706BC01F,
    DRAV_STATUS_FILE_EXISTS = 0x706BC005,
    DRAV_STATUS_TRANSIENT = 0x706BC026,
    DRAV_STATUS_BUSY = 0x706BC030,
    DRAV_STATUS_INVALID = 0x706BC031,
    DRAV_STATUS_NO_MEMORY = 0x706BC032,
    DRAV_STATUS_TIMED_OUT = 0x706BC033,
    DRAV_STATUS_NO_THREAD = 0x706BC034, // no such thread in this process (it has ended)
};

// Threads. A new thread runs body(arg) with cancellation enabled and deferred; its id is in *thread (when
// given) before the call returns. Threads are detached from the start: nothing joins them. The priority is
// ignored; a stack size above 0 is used (at least the system's minimum), else the default. A cancel the body
// does not handle ends the thread quietly; any other unhandled exception aborts the process.
OMBRIX_EXPORT drav_status_t drav_ThreadCreate(void (*body)(void *), void *arg, int32_t priority,
                                              int32_t stack_size, drav_Thread *thread);
OMBRIX_EXPORT drav_Thread drav_ThreadSelf(void);
OMBRIX_EXPORT void drav_ThreadYield(void);
// Sleeps for a relative interval; a cancellation point (raises pthread_cancel_e when cancelled).
OMBRIX_EXPORT drav_status_t drav_ThreadSleep(const drav_Time *interval);
// 0 when the request was accepted (it waits for the thread's next cancellation point), DRAV_STATUS_NO_THREAD
// when no such thread runs in this process.
OMBRIX_EXPORT drav_status_t drav_ThreadCancel(drav_Thread thread);
// 0 for a running thread (all are detached already), DRAV_STATUS_NO_THREAD otherwise.
OMBRIX_EXPORT drav_status_t drav_ThreadDetach(drav_Thread thread);
// state 0 disables, 1 enables; the previous state goes to *previous when given; -1 on failure, else 0.
OMBRIX_EXPORT int32_t drav_SetCancel(int32_t state, int32_t *previous);
OMBRIX_EXPORT void drav_TestCancel(void);
OMBRIX_EXPORT [[noreturn]] void drav_Exit(int32_t code, ...);

// Thread data slots: a thread's value is 0 until it sets one. AllocDataSlot returns 0xFFFFFFFF when no slot
// is left.
OMBRIX_EXPORT uint32_t drav_ThreadAllocDataSlot(void);
OMBRIX_EXPORT void *drav_ThreadGetData(uint32_t slot);
OMBRIX_EXPORT drav_status_t drav_ThreadSetData(uint32_t slot, void *value, uint32_t flags);

// Mutexes (not recursive, owned: locking one the caller holds, or unlocking one it does not hold, returns
// DRAV_STATUS_INVALID; terminating a held one DRAV_STATUS_BUSY) and conditions; waits are cancellation points
// and hold the mutex again when the cancel exception leaves them. A wait may return without a signal: callers
// test their predicate again.
OMBRIX_EXPORT drav_status_t drav_MutexInit(drav_Mutex *m);
OMBRIX_EXPORT drav_status_t drav_MutexInitOnce(drav_Mutex *m); // safe when threads race to initialise
OMBRIX_EXPORT drav_status_t drav_MutexLock(drav_Mutex *m);
OMBRIX_EXPORT drav_status_t drav_MutexTryLock(drav_Mutex *m); // DRAV_STATUS_BUSY when held
OMBRIX_EXPORT drav_status_t drav_MutexUnlock(drav_Mutex *m);
OMBRIX_EXPORT drav_status_t drav_MutexTerminate(drav_Mutex *m);
OMBRIX_EXPORT drav_Mutex *drav_globalMutex(void);
OMBRIX_EXPORT drav_status_t drav_CondInit(drav_Cond *c);
OMBRIX_EXPORT drav_status_t drav_CondWait(drav_Cond *c, drav_Mutex *m);
// DRAV_STATUS_TIMED_OUT when the relative interval expired; the mutex is held again on return either way.
// An interval of drav_alarmMaxTime or more waits without limit.
OMBRIX_EXPORT drav_status_t drav_CondTimedWait(drav_Cond *c, drav_Mutex *m, const drav_Time *interval);
OMBRIX_EXPORT drav_status_t drav_CondSignal(drav_Cond *c);
OMBRIX_EXPORT drav_status_t drav_CondBroadcast(drav_Cond *c);
OMBRIX_EXPORT drav_status_t drav_CondTerminate(drav_Cond *c); // DRAV_STATUS_BUSY while threads wait
// The largest interval a wait accepts: "for ever".
OMBRIX_EXPORT const drav_Time drav_alarmMaxTime;

// Time. SubtractTime gives a - b with 0 <= microseconds < 1,000,000 (the seconds carry the sign).
OMBRIX_EXPORT drav_status_t drav_GetTime(drav_Time *time);
OMBRIX_EXPORT drav_status_t drav_SubtractTime(const drav_Time *a, const drav_Time *b, drav_Time *difference);
// The local calendar fields of a time (when calendar is given); returns its seconds since 1970.
OMBRIX_EXPORT int64_t drav_TimeToANSI(const drav_Time *time, struct tm *calendar);

// Tracked allocation.
OMBRIX_EXPORT void *drav_trace_Malloc(size_t size, const char *file, int line);
OMBRIX_EXPORT void drav_trace_Free(void *block);

// Message catalogue and locale.
OMBRIX_EXPORT int32_t drav_catopen(const char *name, int32_t flag);
OMBRIX_EXPORT const char *drav_catgets(int32_t handle, int32_t set, int32_t number, const char *dflt);
OMBRIX_EXPORT int32_t drav_catclose(int32_t handle);
OMBRIX_EXPORT const char *drav_setlocale(int32_t category, const char *name);

// Status texts, trace and administration set-up.
OMBRIX_EXPORT void ombrix_StatusToString(drav_status_t status, size_t size, char *buffer);
OMBRIX_EXPORT drav_status_t trace_AddTraceSpecification(const char *text);
OMBRIX_EXPORT drav_status_t admin_trace_SetServerName(const char *name);

// State dumps through the trace facility: while a callback is registered for a class, the layers' state
// dumps hand it their output, one portion at a time, on the thread that asked for the dump.
typedef struct trace_buffer trace_Buffer;
typedef uint32_t (*trace_callback_t)(uint32_t ignored, trace_Buffer *buffer);
OMBRIX_EXPORT drav_status_t trace_Register(uint32_t classMask, trace_callback_t callback, uint32_t flags);
OMBRIX_EXPORT drav_status_t trace_Unregister(uint32_t classMask, trace_callback_t callback, uint32_t flags);
// Formats a portion into area (size bytes): the text starts 4 bytes in; returns its length + 1.
OMBRIX_EXPORT uint32_t trace_FormatBuffer(const trace_Buffer *buffer, uint32_t size, char *area);
// One portion of trace output of the classes in classMask, handed to every callback registered for one of
// them (on this thread) and kept in the ring. The layers' state dumps use class TRACE_STATE_CLASS.
enum : uint32_t { TRACE_STATE_CLASS = 0x40 };
OMBRIX_EXPORT void trace_Printf(uint32_t classMask, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Writes the trace ring (the last portions the state dumps gave) to stream.
OMBRIX_EXPORT drav_status_t trace_DumpRingBuffer(FILE *stream, uint32_t flags);
// The base layer's, the transactions' and the transactional RPC set-up's state, as trace output of class
// 0x40.
OMBRIX_EXPORT drav_status_t drav_DumpState(void);
OMBRIX_EXPORT drav_status_t tran_DumpState(void);
OMBRIX_EXPORT drav_status_t trpc_DumpState(void);
OMBRIX_EXPORT drav_status_t admin_InitTraceDestination(void);
OMBRIX_EXPORT drav_status_t admin_RegisterAuthorizationCallback(int (*callback)(uint32_t, uint32_t));
// The callback registered last, or null.
typedef int (*ombrix_authorization_callback_t)(uint32_t, uint32_t);
OMBRIX_EXPORT ombrix_authorization_callback_t ombrix_AuthorizationCallback(void);

// Processes. A process handle is the child's process id; the toolkit keeps a pidfd for each child it
// started, and only those children are ever waited for or signalled through a handle. Children start with
// posix_spawn (no shell), the argument vector as given, this process's environment passed explicitly, and
// standard input from the null device unless the information says otherwise.
typedef struct drav_ProcessInfo {
    char *const *Args; // null-terminated; null gives {program, null}
    int32_t StdinNull; // 1: descriptor 0 is the null device
    int32_t CheckErrors;
} drav_ProcessInfo;
enum : int32_t { DRAV_OPEN_READ = 1 };
OMBRIX_EXPORT drav_status_t drav_ProcessInfoInit(drav_ProcessInfo *info);
OMBRIX_EXPORT drav_status_t drav_ProcessInfoCheckErrors(drav_ProcessInfo *info, int32_t check);
OMBRIX_EXPORT drav_status_t drav_ProcessInfoSetArgs(drav_ProcessInfo *info, char *const *args);
// Opens path for the child as descriptor fd; only fd 0 from "/dev/null" (or "NUL") with DRAV_OPEN_READ is
// offered: any other request is DRAV_STATUS_INVALID.
OMBRIX_EXPORT drav_status_t drav_ProcessInfoOpenFile(drav_ProcessInfo *info, int32_t fd, const char *path,
                                                     int32_t mode);
OMBRIX_EXPORT drav_status_t drav_ProcessInfoTerminate(drav_ProcessInfo *info);
// Starts program; *handle gets the child's handle. DRAV_STATUS_TRANSIENT when the system had no resources
// for the start just now (EAGAIN), DRAV_STATUS_INVALID for another failure.
OMBRIX_EXPORT drav_status_t drav_StartOSProcess(const char *program, const drav_ProcessInfo *info,
                                                uint32_t *handle);
OMBRIX_EXPORT drav_status_t drav_ProcessGetId(uint32_t handle, int32_t *pid);
// Waits for any child this toolkit started to end (without limit when interval is null, else for at most
// that long); *handle gets its handle and *exitCode its 8-bit exit code (128 + signal for a signal). The
// child is reaped and its handle ends. DRAV_STATUS_NO_CHILD when none is left, DRAV_STATUS_TIMED_OUT.
OMBRIX_EXPORT drav_status_t drav_WaitForAnyChild(const drav_Time *interval, uint32_t *handle,
                                                 int32_t *exitCode);
// Sends signal to a child this toolkit started and has not reaped (through its pidfd, so a reused pid is
// never hit); DRAV_STATUS_NO_CHILD for any other handle.
OMBRIX_EXPORT drav_status_t drav_ProcessKill(uint32_t handle, int32_t signal);

// Files. A file handle is a descriptor of this process. Open modes: DRAV_OPEN_READ (1) reads an existing
// file; any other mode is DRAV_STATUS_INVALID. Open, size and read answer DRAV_STATUS_TRANSIENT for an
// interrupted or momentarily refused call (the caller retries with back-off), and DRAV_STATUS_FILE_ERROR for
// any other failure; drav_FileGetError gives the system error of the thread's last failure.
enum : drav_status_t { DRAV_STATUS_FILE_ERROR = 0x706BC035 };
OMBRIX_EXPORT drav_status_t drav_Open(const char *path, int32_t mode, int32_t *handle);
OMBRIX_EXPORT drav_status_t drav_FileGetSize(int32_t handle, uint64_t *size);
// Reads at most length bytes at offset; *done receives the bytes read (0 at the end of the file).
OMBRIX_EXPORT drav_status_t drav_Read(int32_t handle, uint64_t offset, void *buffer, uint32_t length,
                                      uint32_t *done);
OMBRIX_EXPORT drav_status_t drav_Close(int32_t handle);
OMBRIX_EXPORT int32_t drav_FileGetError(void);
