// Child processes, the end of the calling process and its exit handlers, and the shutdown requests sent to
// the main region process. A child is started with posix_spawn and its argument vector as given (no shell);
// its handle is a pidfd, which is all SupOS_Wait will wait on, so no other child is ever reaped by mistake.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

enum : uint32_t {
    SUPOS_PROCESS_FAILED = 0x1D20000Eu, // every failure of these services

    // Standard-stream choice, one 4-bit field per stream; any other field value leaves the stream unset.
    SUPOS_EXEC_STDIN_NULL = 0x1u,
    SUPOS_EXEC_STDIN_PIPE = 0x2u,
    SUPOS_EXEC_STDIN_FILE = 0x4u,
    SUPOS_EXEC_STDIN_INHERIT = 0x8u,
    SUPOS_EXEC_STDOUT_NULL = 0x10u,
    SUPOS_EXEC_STDOUT_PIPE = 0x20u,
    SUPOS_EXEC_STDOUT_FILE = 0x40u,
    SUPOS_EXEC_STDOUT_INHERIT = 0x80u,
    SUPOS_EXEC_STDERR_NULL = 0x100u,
    SUPOS_EXEC_STDERR_PIPE = 0x200u,
    SUPOS_EXEC_STDERR_FILE = 0x400u,
    SUPOS_EXEC_STDERR_INHERIT = 0x800u,
    SUPOS_EXEC_NO_HANDLE = 0x2000u,    // the caller wants no process handle (0 comes back)
    SUPOS_EXEC_USE_DEFAULTS = 0x4000u, // creation flags from SupOS_Exec_Defaults instead of "detached"

    SUPOS_CREATE_DETACHED = 0x8u,    // creation flag: own session, no controlling terminal
    SUPOS_CREATE_NEW_GROUP = 0x210u, // creation flags added when not detached: own process group

    SUPOS_SHUTDOWN_NORMAL_MESSAGE = 0x401u,
    SUPOS_SHUTDOWN_IMMEDIATE_MESSAGE = 0x40Fu,
};

// Request of SupOS_Exec. Lives in process memory only, so the file names are native pointers.
struct SupOS_ExecOptions {
    uint32_t Flags;
    const char *InFile;  // read with SUPOS_EXEC_STDIN_FILE
    const char *OutFile; // created or truncated (mode 0660) with SUPOS_EXEC_STDOUT_FILE
    const char *ErrFile; // as OutFile; empty: the child's standard error is its standard output
    int32_t InFd;        // out: the parent's writing end of the input pipe
    int32_t OutFd;       // out: the parent's reading end of the output pipe
    int32_t ErrFd;       // out: the parent's reading end of the error pipe
};

struct SupOS_ExecResult {
    int32_t ProcessId;
    int32_t ProcessHandle; // a pidfd (close-on-exec), or 0 with SUPOS_EXEC_NO_HANDLE
};

// Exit handler of SupOS_SetHandler: called with 0.
typedef void (*SupOS_ExitFunction)(int32_t);

// Bit 0 set makes "detached" the default creation flag of later SupOS_Exec calls with
// SUPOS_EXEC_USE_DEFAULTS; bit 0 clear removes it. Other bits are ignored. Not locked: call at start-up.
KOVA_EXPORT void SupOS_Exec_Defaults(uint32_t flags);
// Starts program (a final ".exe" drops; a name without "/" is searched in PATH) with argv[1..] as its
// arguments and the program text as argv[0]; argv is null-terminated and may be null. A stream left unset
// gets the null device, never a closed descriptor the child's first open would take. Pipe ends the parent
// keeps are close-on-exec and stored in request; the result gets the pid and the pidfd. Returns 0, or
// SUPOS_PROCESS_FAILED after one console message; on failure nothing stays open.
KOVA_EXPORT uint32_t SupOS_Exec(const char *program, char *const argv[], SupOS_ExecOptions *request,
                                SupOS_ExecResult *result);
// Waits without limit for the child behind handle (from SupOS_Exec), stores its 8-bit exit code (128 +
// signal number when a signal ended it), closes the handle and returns processId. When the wait fails it
// stores -1, leaves the handle open and returns -1.
KOVA_EXPORT int32_t SupOS_Wait(int32_t *exitCode, int32_t processId, int32_t handle);
// Starts "kovaart" with all three streams on the null device; never waited for, outcome not reported.
KOVA_EXPORT void SupOS_StartArt(void);
// 0 while process processId runs, -1 when it has ended (a zombie counts as ended) or cannot be seen.
KOVA_EXPORT int32_t SupOS_CheckProcess(int32_t processId);
// 1 while process processId may exist (one system call; a zombie still counts), 0 when it surely has gone.
// Ids of 0 and below name process groups for kill(), never a process: 0.
KOVA_EXPORT int32_t SupOS_ProcessMayExist(int32_t processId);

// Records code and ends the process through the toolkit's exit, so the exit handlers run. Exit codes are
// 8 bits on this platform: the parent sees code modulo 256.
KOVA_EXPORT [[noreturn]] void SupOS_Exit(int32_t code);
// The code recorded by SupOS_Exit, -1 while none.
KOVA_EXPORT int32_t SupOS_ProcessExit(void);
// Marks the coming end of the process as orderly: the normal exit handler runs instead of the error one.
KOVA_EXPORT void SupOS_SetNoAbort(void);
// Type 0 sets the normal exit handler, type 1 the error exit handler; returns 0, or SUPOS_PROCESS_FAILED
// for any other type (nothing changes).
KOVA_EXPORT uint32_t SupOS_SetHandler(int32_t type, SupOS_ExitFunction function);
// Runs the exit handler that fits the end of the process (normal after SupOS_SetNoAbort, else error), at
// most once per process; the library's destructor calls it when the process exits (not at _exit or a
// fatal signal).
KOVA_EXPORT void SupOS_ExitHandler(void);

// Ask the main region process (found by its process id) for a normal or an immediate shutdown, through a
// thread message to its signal responder. 0 when posted, -1 otherwise (no such area, no mailbox).
KOVA_EXPORT int32_t SupOS_NormalShutdown(int32_t processId);
KOVA_EXPORT int32_t SupOS_ForceShutdown(int32_t processId);

// 1 when procfs says process (or thread) id has ended though it is still listed (a zombie not yet reaped),
// else 0 (also when it cannot be read).
KOVA_EXPORT int32_t SupOS_ProcessEnded(int32_t id);

// Application-server halt after the COBOL run time was unloaded: records abend A583 with text (null: the
// built-in diagnostic) and abends the task (raises the process error). Does not return.
KOVA_EXPORT [[noreturn]] void SupOS_ServerExit(const char *text);
