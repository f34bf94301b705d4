// Debugger attach: the per-process debugger address that program control attaches an application server's
// debugger to, the task debug record that says which debugged resource the process's task matched, and the
// debug state of the run-time entries of debugged resources.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"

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

// Resource kinds and their request mask bits.
enum : uint32_t {
    PINDB_KIND_TERMINAL = 0,
    PINDB_KIND_SYSTEM = 1,
    PINDB_KIND_TRANSACTION = 2,
    PINDB_KIND_PROGRAM = 3,
    PINDB_KIND_USER = 4,
};
inline uint16_t PinDB_KindBit(uint32_t kind) {
    return uint16_t(2u << kind);
}

// Sets the debug state of the run-time entry of resource name of kind (kinds as in the task debug record).
KOVA_EXPORT void PinDB_SetStateInIEntry(uint32_t kind, const char *name, uint32_t state);
// Sets the debugger's pid in the entry's debug block and makes the block free (state 1).
KOVA_EXPORT void PinDB_SetPidInIEntry(uint32_t kind, const char *name, uint32_t pid);
// A zeroed debug block of region storage, or null (logged).
KOVA_EXPORT void *PinDB_IEntryAllocate(void);
// The run-time entry name of kind is being deleted (its class's ProcessDelete): its debug block (the field,
// 0 afterwards) is freed, and a terminal or connection leaves every configuration key while debugging is
// allowed.
KOVA_EXPORT void PinDB_DeleteEntry(uint32_t kind, const char *name, RegionAddr *block);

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
    PINDB_CMD_DETACH = 1,
    PINDB_CMD_STOP = 2,
    PINDB_CMD_ABEND = 4, // data: a PinDB_AbendNotice
    PINDB_RC_FAILED = 0x34200001u,
};
// One numbered exchange with the debugger of the current task: 0, or PINDB_RC_FAILED.
KOVA_EXPORT uint32_t PinDB_IssueCommand(uint32_t command, void *data);
// The state moves of a successful exchange, without one (for callers that drive a debugger otherwise).
KOVA_EXPORT void PinDB_DummyIssueCommand(uint32_t command);
// Ends the task's debugging once its program returned: the matched entry's debugger is free again. A native
// debugger stops here to let the server go.
KOVA_EXPORT void PinDB_KOVADebuggerDetach(void);
// Where an abended task waits for its debugger: a place for the debugger to stop it.
KOVA_EXPORT void PinDB_StopHere(void);

// A configure request (kind -1 of kova_api_debug_config): switch resources on or off, or report the
// debuggers a tool started. Texts NUL-terminated; the outcome comes back in the record.
enum : uint32_t { PINDB_MESSAGES = 20, PINDB_MESSAGE_SIZE = 159 };
struct PinDB_ConfigRequest {
    uint32_t Type;       // 0 switch request, 1 pid update
    uint32_t Switch;     // 0 on, 1 off
    uint32_t Status;     // 2 once a message was added
    uint16_t Mask;       // kinds named (PinDB_KindBit)
    uint16_t Configured; // kinds switched on; bit 1: the display came from the profile file
    uint16_t Started;    // kinds whose debugger the tool started / that were stopped
    uint8_t Reserved_18[18];
    uint16_t MessageCount;
    char Messages[PINDB_MESSAGES][PINDB_MESSAGE_SIZE];
    uint8_t Reserved_3218[3536 - 3218];
    char UserId[12];
    char TermId[8];
    uint32_t TermPid;
    char SysId[8];
    uint32_t SysPid;
    char TranId[8];
    uint32_t TranPid;
    char Program[12];
    uint32_t ProgramPid;
    char Display[44];
    char ProfilePath[260];
    uint32_t ExternalDebugger;
};
KOVA_LAYOUT_SIZE(PinDB_ConfigRequest, 3908);
KOVA_LAYOUT_AT(PinDB_ConfigRequest, Started, 16);
KOVA_LAYOUT_AT(PinDB_ConfigRequest, MessageCount, 36);
KOVA_LAYOUT_AT(PinDB_ConfigRequest, Messages, 38);
KOVA_LAYOUT_AT(PinDB_ConfigRequest, UserId, 3536);
KOVA_LAYOUT_AT(PinDB_ConfigRequest, SysPid, 3568);
KOVA_LAYOUT_AT(PinDB_ConfigRequest, ProgramPid, 3596);
KOVA_LAYOUT_AT(PinDB_ConfigRequest, Display, 3600);
KOVA_LAYOUT_AT(PinDB_ConfigRequest, ProfilePath, 3644);
KOVA_LAYOUT_AT(PinDB_ConfigRequest, ExternalDebugger, 3904);

// A configuration key request (kind 1): keys bound to a user, a display and lists of resources.
enum : uint32_t {
    PINDB_CADB_CHECK = 0,
    PINDB_CADB_CONFIGURE = 1,
    PINDB_CADB_UNCONFIGURE = 2,
    PINDB_CADB_VALIDATE = 3
};
struct PinDB_CADBRequest {
    uint8_t Reserved_0[10];
    uint16_t Mask; // kinds configured or removed
    uint8_t Reserved_12[3520 - 12];
    char UserId[9];
    char Key[19];
    uint32_t NoUserCheck;
    uint32_t KeyDeleted;
    uint32_t Op;
    uint32_t Result; // 0 done, 2 failed
    uint8_t Reserved_3564[9];
    char TranId[5];
    char Program[9];
    char TermId[5];
    char SysId[5];
    char Display[42];
    uint8_t Reserved_3639;
};
KOVA_LAYOUT_SIZE(PinDB_CADBRequest, 3640);
KOVA_LAYOUT_AT(PinDB_CADBRequest, Mask, 10);
KOVA_LAYOUT_AT(PinDB_CADBRequest, NoUserCheck, 3548);
KOVA_LAYOUT_AT(PinDB_CADBRequest, Op, 3556);
KOVA_LAYOUT_AT(PinDB_CADBRequest, TranId, 3573);
KOVA_LAYOUT_AT(PinDB_CADBRequest, SysId, 3592);
KOVA_LAYOUT_AT(PinDB_CADBRequest, Display, 3597);

// A user's own debug settings (in a 92-byte block hung on the user's run-time entry).
struct PinDB_UserSettings {
    char TranId[5];
    char Program[9];
    char TermId[5];
    char Display[45];
    uint32_t Disabled;
    uint8_t Reserved_68[12];
};
KOVA_LAYOUT_SIZE(PinDB_UserSettings, 80);
KOVA_LAYOUT_AT(PinDB_UserSettings, Disabled, 64);
// A user settings request (kind 5). The user id is a native pointer: the record is the caller's own.
enum : uint32_t { PINDB_USER_GET = 0, PINDB_USER_SET = 1, PINDB_USER_DELETE = 2 };
struct PinDB_UserRequest {
    uint32_t Op;
    uint32_t Status; // 0 done, 1 no settings (get), 2 failed
    const char *UserId;
    PinDB_UserSettings Settings;
};
static_assert(sizeof(PinDB_UserRequest) == 96, "the user request is 96 bytes");

// Configuration operations; their outcomes go back in the request.
KOVA_EXPORT void PinDB_Configure(PinDB_ConfigRequest *request);
KOVA_EXPORT void PinDB_SetDebugInIEntry(uint32_t kind, const char *userId, PinDB_UserRequest *request);
KOVA_EXPORT void PinDB_CheckKey(PinDB_CADBRequest *request);
KOVA_EXPORT void PinDB_ConfigureCADB(PinDB_CADBRequest *request);
KOVA_EXPORT uint32_t PinDB_UnconfigureCADB(PinDB_CADBRequest *request);
KOVA_EXPORT void PinDB_ValidateUserId(PinDB_CADBRequest *request);
// Removes a deleted terminal (kind 0) or connection (kind 1) from every configuration key: 1 when one
// listed it.
KOVA_EXPORT uint32_t PinDB_UnconfigureResource(const char *name, uint32_t kind);

// The attach decision at a program start: 1 when a debugger is to be attached to this run. display, when
// not null (41 bytes), gets the display of the last examined entry with a debug block.
KOVA_EXPORT uint32_t PinDB_AttachRequired(const char *program, char *display);
// Frees again the entries of the task's levels that a failed attach left in use.
KOVA_EXPORT void PinDB_AttachFailed(const char *program);
// The display of the configuration key of user that lists one of the resources (empty = none), or null.
KOVA_EXPORT const char *PinDB_IsDebugConfigured(const char *terminal, const char *system, const char *program,
                                                const char *transaction, const char *user);

// The configuration key store (region storage, under the key mutex).
struct PinDB_Resource {
    char EyeCatcher[8];             // "QMV104TE", "QMV104SY", "QMV104TR", "QMV104PR"
    char Name[8];                   // 12 bytes for a program: the record is 4 bytes longer
    RegionPtr<PinDB_Resource> Next; // at 20 for a program
};
KOVA_LAYOUT_SIZE(PinDB_Resource, 20);
struct PinDB_ProgramResource {
    char EyeCatcher[8];
    char Name[12];
    RegionPtr<PinDB_Resource> Next;
};
KOVA_LAYOUT_SIZE(PinDB_ProgramResource, 24);
struct PinDB_HashEntry {
    char EyeCatcher[8]; // "QMV104HA"
    char Key[18];
    char Display[42];
    RegionPtr<PinDB_Resource> Terminals;
    RegionPtr<PinDB_Resource> Systems;
    RegionPtr<PinDB_Resource> Programs;
    RegionPtr<PinDB_Resource> Transactions;
    RegionPtr<PinDB_HashEntry> Next;
};
KOVA_LAYOUT_SIZE(PinDB_HashEntry, 88);
KOVA_LAYOUT_AT(PinDB_HashEntry, Terminals, 68);
KOVA_LAYOUT_AT(PinDB_HashEntry, Next, 84);

KOVA_EXPORT PinDB_Resource *PinDB_AllocateResource(const char *name, uint32_t kind);
KOVA_EXPORT PinDB_HashEntry *PinDB_AllocateHashEntry(const char *key, const char *display,
                                                     const char *terminal, const char *system,
                                                     const char *program, const char *transaction,
                                                     uint16_t *mask);
KOVA_EXPORT int32_t PinDB_AddResource(PinDB_HashEntry *entry, const char *name, uint32_t kind);
KOVA_EXPORT int32_t PinDB_UpdateHash(const char *key, const char *display, const char *terminal,
                                     const char *system, const char *program, const char *transaction,
                                     uint16_t *mask);
KOVA_EXPORT PinDB_HashEntry *PinDB_FindCADBKey(const char *key);
KOVA_EXPORT PinDB_Resource *PinDB_FindResource(PinDB_HashEntry *entry, const char *name, uint32_t kind);
KOVA_EXPORT int32_t PinDB_DeleteResource(PinDB_HashEntry *entry, const char *name, uint32_t kind);
KOVA_EXPORT int32_t PinDB_DeleteAllResources(PinDB_HashEntry *entry);
KOVA_EXPORT int32_t PinDB_DeleteCADBKey(const char *key);
KOVA_EXPORT uint32_t PinDB_IsDebuggerAllowed(void);
KOVA_EXPORT uint32_t PinDB_IsCADBConfigured(void);
enum : uint32_t { PINDB_RC_DAMAGED = 0x5200001u };
KOVA_EXPORT uint32_t PinDB_ResourceIntrospect(PinDB_HashEntry *entry, uint32_t kind);
// The region introspection's check of the key chain (type 0): 0, or PINDB_RC_DAMAGED (logged).
KOVA_EXPORT uint32_t PinDB_CADBIntrospect(uint32_t type);

// Region start of debugger attach: the region flags from the region definition, the key mutex, an empty
// key chain.
KOVA_EXPORT void PinDB_Startup(void);

// The debug block a debugged resource's run-time entry carries (region storage, 60 bytes, zeroed when
// made): RegPR_IEntry.DebugRecord, RegTR_IEntry.DebugAttach, RegTE_IEntry.DebugBlock,
// RegCO_IEntry.DebugBlock.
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
// The dump routine: part 0 the region flags and key mutex (45, 47, 95, 46), part 1 the task debug record
// (48, 50, 49). 0, 0x1a200008 when a section was skipped, or the closing write's code.
KOVA_EXPORT uint32_t PinDB_Dump(int32_t part);
