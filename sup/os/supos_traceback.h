// Exceptions and tracebacks: the filters through which region code meets program checks and raised DCE
// exceptions, the traceback file they write, and the first-failure stash of the call stack that error
// reporting reads to say where a failure happened. The stash lives in process memory (one per process, and
// the stash buffers other threads chain in their task control area), so its frames hold native pointers.
#pragma once

#include "platform/dce/dce.h"
#include "base/kovabase.h"

#include <csignal>
#include <cstdint>

// One frame of a stash: its function's name, its service level, the frame's code offset (from the start of
// its function, or of its module when the function is not known: a 64-bit program counter does not fit the
// 32-bit word) and the name field Name points to (31 characters and a NUL).
struct SupOS_StashFrame {
    const char *Name;
    const char *Level;
    uint32_t Offset;
    char NameField[32];
};

// A stash: a 12-byte header (chain link, capacity, frame count) and one pointer per frame, first frame
// (outermost) first; the failure frame, the innermost, is the last. The link is native and takes the room
// of the header's reserved word; a dump writes it as its low 32 bits and a zero word. The frame pointers
// start where their alignment puts them, after the header.
struct SupOS_CallStackStash {
    SupOS_CallStackStash *Link;
    uint16_t Capacity;
    uint16_t Count;
    SupOS_StashFrame *Frames[64];
};
KOVA_LAYOUT_AT(SupOS_CallStackStash, Capacity, 8);
KOVA_LAYOUT_AT(SupOS_CallStackStash, Count, 10);

#define SUPOS_STASH_FRAMES 64

// What a filter is given: a program check (its signal, si_code, the address it touched and the thread's
// registers as a ucontext_t, null when they were not kept) or a raised DCE exception object with the count
// of its parameters (1 for an object raised by exc_raise).
struct SupOS_ExceptionPointers {
    int32_t Signal; // 0 for a raised exception
    int32_t Code;
    void *Address;
    const void *Context;
    const EXCEPTION *Object;
    uint32_t Parameters;
};

// The exception the handler of the current TRY scope runs for, as filter input. Use it inside CATCH or
// CATCH_ALL: SupOS_ExceptionPointers ep = SUPOS_THIS_EXCEPTION;
inline SupOS_ExceptionPointers SupOS_CaughtException(const dce_exc_scope *scope) {
    SupOS_ExceptionPointers ep = {};
    const bool programCheck = scope->fault != nullptr && scope->current == scope->fault &&
                              scope->fault_signal != 0 && scope->fault_signal != dce_cancel_signal();
    if (programCheck) {
        ep.Signal = scope->fault_signal;
        ep.Code = scope->fault_code;
        ep.Address = scope->fault_address;
        ep.Context = scope->fault_context;
    } else {
        ep.Object = scope->current;
        ep.Parameters = scope->current != nullptr ? 1 : 0;
    }
    return ep;
}
#define SUPOS_THIS_EXCEPTION (SupOS_CaughtException(&dce__scope))

// The code of an exception as the system numbers it: the Windows code of a program check (from signal and
// si_code, 0xC0000005 access violation ...), 0xE0646365 for a raised DCE exception.
#define SUPOS_EXCEPTION_DCE 0xE0646365u
KOVA_EXPORT uint32_t SupOS_ExceptionCode(const SupOS_ExceptionPointers *ep);
// The name of an exception code: one of the 20 standard ones, or "UNKNOWN 0x%x" (into buffer, 32 bytes).
KOVA_EXPORT const char *SupOS_ExceptionName(uint32_t code, char *buffer);

// Once in every process's start-up: loads the stack walker, the symbol lookup and the module list (so that a
// traceback written from a signal handler loads nothing).
KOVA_EXPORT void SupOS_LoadSymbolEngine(void);
// Filter for guarded blocks: writes a traceback for a program check, and for a DCE exception with exactly
// one parameter whose object is none of suppr_e_process_error, suppr_e_region_error and pthread_cancel_e.
// Returns 1 (run the handler) in every case.
KOVA_EXPORT int32_t SupOS_ExceptionHandler(const SupOS_ExceptionPointers *ep);
// The process's unhandled-exception filter: writes a traceback and returns 0 (the process then ends as it
// would without the filter).
KOVA_EXPORT int32_t SupOS_UnhandledExceptionFilter(const SupOS_ExceptionPointers *ep);
typedef int32_t (*SupOS_ExceptionFilter)(const SupOS_ExceptionPointers *ep);
// Makes filter the one a program check outside any TRY scope is given (from its signal handler, before the
// process ends); null: none. Returns the filter it replaces.
KOVA_EXPORT SupOS_ExceptionFilter SupOS_SetUnhandledExceptionFilter(SupOS_ExceptionFilter filter);
// Writes "<directory>/<process><pid>.traceback" (directory: the region's core-dump directory, or the current
// one without region memory): header, exception, registers with memory around them, stack. The file is
// rewritten from its start. Never fails the caller; a file that cannot be made goes to standard error.
KOVA_EXPORT void SupOS_WriteTraceback(const SupOS_ExceptionPointers *ep);

// The calling thread's stack as the process's stash, walked unless the last walk is still unused; never null.
KOVA_EXPORT SupOS_CallStackStash *SupOS_StashDumpCreate(void);
// Marks the stash used: the next SupOS_StashDumpCreate walks again.
KOVA_EXPORT void SupOS_StashDumpUsed(void);
