// Debugger attach: the per-process debugger address that program control attaches an application server's
// debugger to, the task debug record that says which debugged resource the process's task matched, and the
// debug state of the run-time entries of debugged resources.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Which resource of a program run matched a debug configuration; one per process in region storage,
// anchored in the task control area (TCAPerm.DebugConfig).
struct PinDB_TaskDebugRecord {
    uint32_t State;       // 0 none, 1 ready to attach (and again once detached), 2 attached
    uint32_t Pid;         // the debugger's process id
    uint32_t Kind;        // 0 terminal, 1 connection, 2 transaction, any other value program
    uint32_t RefusedTask; // the task for which the debugging user was refused
    char Name[20];        // key of the matched entry, NUL-terminated
};
KOVA_LAYOUT_SIZE(PinDB_TaskDebugRecord, 36);
KOVA_LAYOUT_AT(PinDB_TaskDebugRecord, Kind, 8);
KOVA_LAYOUT_AT(PinDB_TaskDebugRecord, Name, 16);

// Where the debugger listens: IPv4 address in network order (all ones after a host that cannot be found)
// and port. One pair per process.
KOVA_EXTERN_DATA uint32_t PinDB_DebuggerHost;
KOVA_EXTERN_DATA int32_t PinDB_DebuggerPort;

// Sets the debugger address from "host:port" (a dotted IPv4 address or a host name, then the port as atoi
// reads it). Without a ':' nothing changes ("Host or Port not given" on the service log); a host that cannot
// be found is logged ("Wrong host given") and leaves the all-ones address.
KOVA_EXPORT void PinDB_SeperateIPandPort(const char *display);

// Sets the debug state of the run-time entry of resource name of kind (kinds as in the task debug record).
KOVA_EXPORT void PinDB_SetStateInIEntry(uint32_t kind, const char *name, uint32_t state);

// The notice of an abended command that the command interface sends the debugger (command 4) while a debug
// configuration exists in the region.
struct PinDB_AbendNotice {
    char TranId[5];
    char TermId[5];
    char AbendCode[6]; // the task's current abend code as text
    int32_t ProcessId;
};
KOVA_LAYOUT_SIZE(PinDB_AbendNotice, 20);
KOVA_LAYOUT_AT(PinDB_AbendNotice, ProcessId, 16);
enum : uint32_t {
    PINDB_CMD_ATTACH = 0, // ask the native debugger to attach at program start
    PINDB_CMD_ABEND = 4,  // data: a PinDB_AbendNotice
    PINDB_RC_FAILED = 0x34200001u,
};
// One numbered exchange with the debugger of the current task: 0, or PINDB_RC_FAILED.
KOVA_EXPORT uint32_t PinDB_IssueCommand(uint32_t command, void *data);
// A debug configuration request as it reaches kova_api_debug_config. Only these words are read outside
// debugger attach; its own fields follow them.
struct PinDB_ConfigRequest {
    uint32_t Kind;       // 1: a debug target
    uint32_t KindWord;   // 0 with kind 1: the target is named by the request
    uint32_t NameWord;   // the name a debug mark for a transaction is set on (command 5)
    uint16_t Count;      // targets the request names
    uint16_t Display;    // 1: the debugger's display is configured
    uint32_t SubCommand; // a CADB request: 0 check key, 1 configure, 2 unconfigure, 3 validate user id
    uint32_t Result;     // set by the operation; 2 for a CADB sub-command outside 0 to 3
};
KOVA_LAYOUT_SIZE(PinDB_ConfigRequest, 24);
// Debug configuration operations; their results go back in the request.
KOVA_EXPORT void PinDB_Configure(PinDB_ConfigRequest *request);
KOVA_EXPORT void PinDB_SetDebugInIEntry(uint32_t kind, uint32_t nameWord, PinDB_ConfigRequest *request);
KOVA_EXPORT void PinDB_CheckKey(PinDB_ConfigRequest *request);
KOVA_EXPORT void PinDB_ConfigureCADB(PinDB_ConfigRequest *request);
KOVA_EXPORT void PinDB_UnconfigureCADB(PinDB_ConfigRequest *request);
KOVA_EXPORT void PinDB_ValidateUserId(PinDB_ConfigRequest *request);
// The region's display flag of the debugger section: 1 when a configuration asked for the display.
KOVA_EXPORT void PinDB_SetDisplayFlag(uint32_t flag);
KOVA_EXPORT uint32_t PinDB_DisplayFlag(void);

// Region start-up, shutdown and clean-up (called by region control).
// Region start of debugger attach.
KOVA_EXPORT void PinDB_Startup(void);

// The debug block a debugged resource's run-time entry carries (region storage, 60 bytes, zeroed when
// made): the program's and transaction's entries name it (RegPR_IEntry.DebugRecord,
// RegTR_IEntry.DebugAttach).
struct PinDB_DebugBlock {
    uint32_t State;   // 0 off, 1 a started debugger is free, 2 in use
    uint32_t Pid;     // the started debugger's process id
    char Display[41]; // where the debugger displays, NUL-terminated
    char UserId[11];  // the debugged program's user, NUL-terminated
};
KOVA_LAYOUT_SIZE(PinDB_DebugBlock, 60);
KOVA_LAYOUT_AT(PinDB_DebugBlock, UserId, 49);

// The debug block of a definition's run-time entry in a dump (records 42, 44 with the block, 43), called by
// the dump callbacks of classes 0, 2, 5 and 6; nothing without a block. 0 or the first failing write's
// code. Any other class abends the task (A57A).
KOVA_EXPORT uint32_t PinDB_RegPrivateDump(const char *Key, void *IEntry, int32_t Class);
