// Trace control: settings change in the master trace area in place, and what each process must do about its
// own files and ring (close or reset trace files, dump the ring) reaches it as event 5, handled by
// InfTR_ControlAux on its event responder. From outside, the trace-control pipe takes "dump" and "set"
// requests; ring dumps are numbered region-wide. Also the toolkit's trace set-up that process trace start
// calls.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Trace-control actions: the low 16 bits of event 5's data (a value in the high 16).
enum : uint32_t {
    INFTR_ACTION_DUMP = 2,       // dump this process's ring to the dump file numbered by the value
    INFTR_ACTION_END = 4,        // end of the process's trace: user files ended, then as 5
    INFTR_ACTION_CLOSE_AUX = 5,  // close the process's auxiliary files (ended for good after 4)
    INFTR_ACTION_RESET_AUX = 6,  // auxiliary files that are full start afresh, those in error reopen
    INFTR_ACTION_RESET_USER = 7, // the same for the public and the task user file
    INFTR_EVENT_ALL = 16,        // InfTR_TraceEventWithData target: every process of the region
};

// Event 5 handler, slot 5 of the event handler table: action = data & 0xFFFF, value = data >> 16. sender is
// the poster's word (the receiving area's process type) and is not used. Runs on the event responder; takes
// the aux-list mutex before each file state's, the user-file mutex before the user file states'.
void InfTR_ControlAux(uint32_t data, uint32_t sender = 0);
// Posts trace-control action with value (event 5) to every task control area of the region when target is
// above 15, else to those whose process type is target. Walks the chain under its mutex; a post that fails
// is left to event posting.
KOVA_EXPORT void InfTR_TraceEventWithData(uint32_t action, uint32_t value, uint32_t target);
// The region's next ring dump number (each call takes one, under "QMV4901M"); 0 without a master area.
KOVA_EXPORT uint32_t InfTR_GetNextDumpIndex(void);
// Writes this process's ring (its 36-byte header, then all ring bytes as they lie) to ring dump file number
// index in the system trace directory, or, with a name, in the subdirectory "<name up to its first
// dot>_TRACE" there, made when missing. A ring that never took a record is not dumped (service log). Holds
// the ring mutex while it writes; the caller holds none of the process trace area's mutexes.
KOVA_EXPORT void InfTR_DumpRingBuffer(uint32_t index, const char *name);

// ---- the trace-control pipe ----
// Results of parsing a request.
enum : uint32_t {
    INFTR_TC_NO_MEMORY = 0x18A00001u,
    INFTR_TC_UNKNOWN_ACTION = 0x18A00002u,
    INFTR_TC_UNKNOWN_OPTION = 0x18A00003u,
    INFTR_TC_MISSING_VALUE = 0x18A00004u,
    INFTR_TC_READ_FAILED = 0x18A00005u,
};

// Action ids of the request language.
enum : uint32_t {
    INFTR_TC_HELP = 1, // no words
    INFTR_TC_DUMP = 2, // "dump"
    INFTR_TC_SET = 3,  // "set"
};

// One option of an action. In a parsed request a given option's Name points at the request's token and its
// Value at the value text (all ones for an option without a value); an option not given has a null Value.
struct InfTR_TC_Option {
    const char *Name;   // "-p", ...; null ends an option table
    int32_t TakesValue; // 1: the next token is its value
    const char *Value;
};

// One action: its id (0 ends the list), its name (the request's leading words, joined by single blanks) and
// its option table.
struct InfTR_TC_Action {
    uint32_t Id;
    const char *Name;
    const InfTR_TC_Option *Options;
};

KOVA_EXTERN_DATA const InfTR_TC_Action InfTR_TC_ActionList[];

// A Value that stands for "given, takes no value".
#define INFTR_TC_NO_VALUE (reinterpret_cast<const char *>(~uintptr_t(0)))

// The trace-control pipe's listener, for a thread of its own in a host process: serves one request after
// another for the life of the process and returns only when the pipe cannot be made or opened (reported).
KOVA_EXPORT void InfTR_KovaPipeListener(void *argument);
// Parses request text against list. On success *out is one block from drav_trace_Malloc (the caller frees it
// with drav_trace_Free): a copy of the action row whose option table records what the request gave. Returns
// 0, or INFTR_TC_NO_MEMORY, INFTR_TC_UNKNOWN_ACTION, INFTR_TC_UNKNOWN_OPTION, INFTR_TC_MISSING_VALUE with
// *out null.
uint32_t InfTR_GetAction(const char *text, const InfTR_TC_Action *list, InfTR_TC_Action **out);
// The option row of action (a list row or a parsed request) named name, or null.
const InfTR_TC_Option *InfTR_GetOption(const InfTR_TC_Action *action, const char *name);

// ---- the toolkit's trace ----
// Names the process to the toolkit's trace and applies the toolkit trace settings of the environment.
void InfTR_InitOmbrixTrace(const char *processName);
