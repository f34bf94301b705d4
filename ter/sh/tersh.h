// Terminal shell: the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with TERSH_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

struct RegDC_WaitControl_t;

// The owner's failure while it is not built.
#define TERSH_ENOT_BUILT 0x152001FFu

// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t TerSH_ProcessInsert(const char *Key, void *IEntry);
// ValidDelete: 0 allows the delete (bucket mutex held).
KOVA_EXPORT uint32_t TerSH_ValidDelete(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t TerSH_ProcessDelete(const char *Key, void *IEntry);
// ProcessDelta: 0 accepts a committed change.
KOVA_EXPORT uint32_t TerSH_ProcessDelta(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *Wait,
                                        void *Status);

// ---- the caches of model ids and network names (not built: nothing is registered, every call answers 0) --
#define TERSH_WNETNAME_CACHED 0x05A00016u // the network name is registered by another terminal or connection
// Registers terminal Key's network name (Kind 'T' terminal, 'C' connection) and id: 0, TERSH_WNETNAME_CACHED,
// or another code when the id is registered or there is no storage.
KOVA_EXPORT uint32_t TerSH_CacheNetName(const char *Key, const char *NetName, char Kind);
KOVA_EXPORT uint32_t TerSH_UnCacheNetName(const char *Key, const char *NetName);
// Registers model Key under ModelId for its device type: 0, or non-zero when the id or the model id is
// registered or there is no storage.
KOVA_EXPORT uint32_t TerSH_CacheModelId(const char *Key, const char *ModelId, const char *DevType);
KOVA_EXPORT uint32_t TerSH_UnCacheModelId(const char *Key, const char *ModelId, const char *DevType);
// The autoinstall mode word: KOVAAUTOINSTALLMODE (a decimal number) when set, else the region definition's
// AutoinstallMode. Bit TERSH_AIMODE_NO_NETNAME_CHECK: network names are not cached nor checked.
enum : uint32_t { TERSH_AIMODE_NO_NETNAME_CHECK = 4 };
KOVA_EXPORT uint32_t TerSH_AutoinstallMode(void);

// ---- the areas of a terminal entry in a dump (not built: none is written, 0) ----
KOVA_EXPORT uint32_t TerSH_DumpTCTUA(const char *Key, void *IEntry);
KOVA_EXPORT uint32_t TerSH_DumpLocale(const char *Key, void *IEntry);

struct TCA_Task;

// The strings of terminal details, by index: the locale name, the hint of program extensions, five more.
enum : uint32_t {
    TERSH_DETAILS_LOCALE = 0,
    TERSH_DETAILS_EXTENSION_HINT = 1,
    TERSH_DETAILS_STRINGS = 7,
};
// Flags of terminal details.
enum : uint32_t {
    TERSH_DETAILS_ANY_SCREEN = 1, // the terminal takes any screen size
    TERSH_DETAILS_NO_SOSI = 2,    // no shift-out and shift-in in SEND TEXT output
};

// The terminal details of a client terminal and a request, in their region form: this 408-byte fixed part,
// then the strings, in one block of region storage that goes with the work item to the server; task control
// copies the fixed part into its task, whose string pointers still point into the block. Bytes 4 to 343 are
// the identity part that an installed terminal keeps. Text fields are NUL-terminated.
struct TerSH_TerminalDetails {
    uint32_t Length; // the whole block, fixed part and strings
    char TranId[5];
    char TermId[5];      // empty: the transaction has no terminal
    char NetName[9];     // selects a predefined terminal at install
    char DeviceType[15]; // selects the autoinstall model
    char NameSuffix[15];
    char NamePrefix[15]; // the client's name in the autoinstall messages
    char StringBinding[255];
    uint8_t Reserved_323;
    uint32_t ClientWord;
    uint32_t IsPrinter;
    uint32_t InstanceStamp; // seconds since 1970 of the install; 0 until installed
    uint32_t RegionLevel;
    uint32_t Protocol;         // the client interface's protocol word
    uint32_t ReceivedProtocol; // as the client sent it; non-zero: started from a client terminal
    char ReqId[8];             // the START request carried out; first byte 0 when none
    char SysId[5];             // the connection that becomes the task's principal facility
    char ATIStart[5];          // not empty: an automatically initiated start
    char RequestTranId[5];     // the name transaction routing is given
    uint8_t Reserved_371;
    RegionPtr<const char> Strings[TERSH_DETAILS_STRINGS]; // into the string area; null when absent
    uint32_t SpareWord;
    uint32_t Flags; // TERSH_DETAILS_ANY_SCREEN, TERSH_DETAILS_NO_SOSI
};
KOVA_LAYOUT_SIZE(TerSH_TerminalDetails, 408);
KOVA_LAYOUT_AT(TerSH_TerminalDetails, StringBinding, 68);
KOVA_LAYOUT_AT(TerSH_TerminalDetails, ClientWord, 324);
KOVA_LAYOUT_AT(TerSH_TerminalDetails, ReceivedProtocol, 344);
KOVA_LAYOUT_AT(TerSH_TerminalDetails, ReqId, 348);
KOVA_LAYOUT_AT(TerSH_TerminalDetails, SysId, 356);
KOVA_LAYOUT_AT(TerSH_TerminalDetails, RequestTranId, 366);
KOVA_LAYOUT_AT(TerSH_TerminalDetails, Strings, 372);
KOVA_LAYOUT_AT(TerSH_TerminalDetails, Flags, 404);

// Results of the two makers of a details block (nothing is allocated after a failure).
#define TERSH_ENO_STORAGE 0x05A00006u  // the region pool has no room (logged to CSMT)
#define TERSH_EBAD_DETAILS 0x05A00012u // a client's details are shorter than they say or not terminated

// Builds the region block of details from source, a filled fixed part whose string pointers point at the
// caller's strings (32-bit addresses: region memory) or are null: QMV_OK with *out, or TERSH_ENO_STORAGE.
KOVA_EXPORT uint32_t TerSH_CreateDetails(const TerSH_TerminalDetails *source, void **out);
// Builds the region block of details from the length bytes a terminal client sent (their wire form):
// QMV_OK with *out, TERSH_ENO_STORAGE, or TERSH_EBAD_DETAILS.
KOVA_EXPORT uint32_t TerSH_UnpackDetails(const void *wire, uint32_t length, void **out);
// Sends a task's last output, with its end message, to the client terminal of details.
KOVA_EXPORT void TerSH_SendLast(void *details, const void *data, uint32_t length, const char *nextTranId,
                                const char *abendCode);
// Makes task the context of the terminal shell's next send (the clean-up of a dead process's task).
KOVA_EXPORT void TerSH_SetCleanUpTask(TCA_Task *task);

// Region shutdown of the terminal shell (immediate 1 in an immediate shutdown).
KOVA_EXPORT void TerSH_Shutdown(int32_t immediate);
// A process's start: creates its RPC binding cache in the cache section of its task control area. 0.
KOVA_EXPORT uint32_t TerSH_InitCache(void *cache);
// Frees the RPC binding cache of an ended process (cache: the section in its task control area).
KOVA_EXPORT void TerSH_FreeCache(void *cache);

// Sends *length bytes at *data (nothing when 0) to the client of the terminal entry details and waits for
// its answer: 0 with *data and *length describing the received bytes (length 0: the client sent an empty
// message), or non-zero when the conversation failed.
KOVA_EXPORT uint32_t TerSH_Converse(void *details, void **data, uint16_t *length);
// Uninstalls the terminal termId: 0 or a return code.
KOVA_EXPORT uint32_t TerSH_UnInstall(const char *termId);
// Installs the client terminal of details, the identity part of a client's details (progName: the
// installing transaction's program; options: the details' Flags) and replies to the client. 0, or non-zero
// when it is not installed.
KOVA_EXPORT uint32_t TerSH_AutoInstall(void *details, const char *progName, uint32_t options);
// Our own seam until the terminal clients exist: the process's converse and uninstall (tests set them).
// Returns the seam it replaces.
struct TerSH_ConverseSeam {
    uint32_t (*Converse)(void *details, void **data, uint16_t *length);
    uint32_t (*UnInstall)(const char *termId);
};
KOVA_EXPORT TerSH_ConverseSeam TerSH_SetConverseSeam(TerSH_ConverseSeam seam);
// Region start-up, shutdown and clean-up (called by region control).
// Region start of the terminal shell's binding caches.
KOVA_EXPORT void TerSH_InitCacheMutexes(void);
// Region start of the terminal shell.
KOVA_EXPORT void TerSH_Init(void);
// Region restart: the terminal kept in the temporary-storage queue queueName comes back; once every such
// queue is handed over, the recovery of terminals ends.
KOVA_EXPORT void TerSH_Recover(const char *queueName);
KOVA_EXPORT void TerSH_FinishRecovery(void);

// Starts tranId for userId as an automatic request of reqId: on terminal termId, or without one when termId
// is empty (scheduled for system destSys, empty: here). 0 when scheduled or passed on; 0x5A00011 when the
// terminal cannot take an automatic start now; another nonzero value on failure.
KOVA_EXPORT uint32_t TerSH_StartReqid(const char *userId, const char *termId, const char *tranId,
                                      const char *reqId, const char *destSys, const char *text1,
                                      const char *text2);
