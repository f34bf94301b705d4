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

// A terminal's install state (its entry's AcqState).
enum : uint32_t {
    TERSH_STATE_DEFINED = 0,        // defined, not in use by a client
    TERSH_STATE_OUT_OF_SERVICE = 1, // out of service, or being uninstalled
    TERSH_STATE_INSTALLED = 2,
    TERSH_STATE_NOT_ANSWERING = 3, // its client stopped answering
    TERSH_STATE_PREINSTALLED = 4,  // a model's copy, not yet completed
    TERSH_STATE_HARD_INSTALL = 5,  // a hard install is under way
};

// The class callbacks of terminal definitions. An entry without a net name (a model) passes each untouched.
// ProcessInsert: 0 accepts the new entry; 0x1120000E when its user area or TIOA cannot be had.
KOVA_EXPORT uint32_t TerSH_ProcessInsert(const char *Key, void *IEntry);
// ValidDelete: 0 allows the delete; 0x1120000E while automatic starts are queued for an installed or free
// terminal. Not a store callback: the terminal front calls it on a copy of the entry before the store's
// delete, since interval control's queue is looked at and its lock comes before the store's bucket mutexes.
KOVA_EXPORT uint32_t TerSH_ValidDelete(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; its user area, saved area and TIOA are freed, and the client of an
// installed local terminal is told to end; result not used.
KOVA_EXPORT uint32_t TerSH_ProcessDelete(const char *Key, void *IEntry);
// ProcessDelta: 0; a change of OutService moves the install state between 2 and 1, one of CanStartATIs is
// told to the client and to interval control.
KOVA_EXPORT uint32_t TerSH_ProcessDelta(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *Wait,
                                        void *Status);

// ---- the caches of model ids and network names (region-wide, in the terminal shell's section) ----
#define TERSH_WMODEL_CACHED 0x05A00001u // the model id is cached
#define TERSH_ENOT_CACHED 0x05A00005u   // not cached under that terminal id, or a tree removal failed
#define TERSH_ETREE TERSH_ENOT_CACHED
#define TERSH_ENOT_CACHED_ID 0x05A00006u      // the id is not cached, or is cached under another net name
#define TERSH_WNETNAME_NOT_CACHED 0x05A00014u // no terminal or connection has the net name
#define TERSH_WID_CACHED 0x05A00015u          // the id is cached (a terminal, model or connection has it)
#define TERSH_WNETNAME_CACHED 0x05A00016u     // the net name is cached for another, or under another kind
// Caches the id Key (up to 4 characters) with NetName (up to 8; null or empty: none) of Kind: 'T' terminal,
// 'M' model, 'C' connection, 'S' connection that may share its net name with other 'S' ones. QMV_OK,
// TERSH_WID_CACHED, TERSH_WNETNAME_CACHED, or TERSH_ENO_STORAGE; nothing is kept after a failure.
KOVA_EXPORT uint32_t TerSH_CacheNetName(const char *Key, const char *NetName, char Kind);
// Takes Key out of the cache (its net name, when given, must be the cached one): QMV_OK, TERSH_ENOT_CACHED_ID
// or TERSH_ETREE. A node's net name leaves the net-name tree even when NetName is not given; the next 'S'
// sharer of a net name takes the place of its head.
KOVA_EXPORT uint32_t TerSH_UnCacheNetName(const char *Key, const char *NetName);
// The id cached under NetName into IdOut (5 bytes) when its kind matches Kind (' ' any, 'c' either
// connection kind, 'w' a terminal or model, else that kind): QMV_OK, TERSH_WNETNAME_NOT_CACHED,
// TERSH_WNETNAME_CACHED (another kind), or 0x05A00006 in the no-net-name-check mode (no cache is kept).
KOVA_EXPORT uint32_t TerSH_TermIdFromNetName(char *IdOut, const char *NetName, char Kind);
// Caches model Key under ModelId for DevType (and reserves Key in the net-name cache unless the mode says no
// net-name check): QMV_OK, TERSH_WMODEL_CACHED, TERSH_WID_CACHED, TERSH_WNETNAME_CACHED, TERSH_ENO_STORAGE.
KOVA_EXPORT uint32_t TerSH_CacheModelId(const char *Key, const char *ModelId, const char *DevType);
// Takes model Key out: QMV_OK or TERSH_ENOT_CACHED. Its id leaves the net-name cache whatever the result.
KOVA_EXPORT uint32_t TerSH_UnCacheModelId(const char *Key, const char *ModelId, const char *DevType);
// A reader of the model tables counts itself in and out; writers wait for the count to be 0.
KOVA_EXPORT void TerSH_EnterModelCache(void);
KOVA_EXPORT void TerSH_LeaveModelCache(void);
// Relinks the tree at *Root into one of least height in place; its height, the subtrees' in *Left/*Right.
struct ComSU_TreeNode_t;
KOVA_EXPORT int32_t TerSH_BalanceTree(RegionPtr<ComSU_TreeNode_t> *Root, int32_t *LeftHeight,
                                      int32_t *RightHeight, int32_t Which);
// The ids cached and the models cached now (for checks and tests).
KOVA_EXPORT uint32_t TerSH_NetNameCount(void);
KOVA_EXPORT uint32_t TerSH_ModelCount(void);
// The two caches printed to standard error (mode bits 0x10 and 0x20).
KOVA_EXPORT void TerSH_PrintModelIdCache(void);
KOVA_EXPORT void TerSH_PrintNetNameTree(void);
// The autoinstall mode word (the region's, set at region start): KOVAAUTOINSTALLMODE (a decimal number) when
// set, else the region definition's AutoinstallMode, plus bit 8 while KOVA_AUTO_NETNAME is set.
enum : uint32_t {
    TERSH_AIMODE_OLD_NETNAMES = 1,
    TERSH_AIMODE_PREINSTALL = 2,
    TERSH_AIMODE_NO_NETNAME_CHECK = 4, // net names are not cached nor checked
    TERSH_AIMODE_NETNAME_FROM_PROGRAM = 8,
    TERSH_AIMODE_PRINT_MODELS = 0x10,
    TERSH_AIMODE_PRINT_NETNAMES = 0x20,
    TERSH_AIMODE_REBALANCE = 0x80, // rebalance the net-name trees after every 20th change (always set)
};
KOVA_EXPORT uint32_t TerSH_AutoinstallMode(void);

// A client terminal's run-time resources at install (also at region start): the cleared words, a zeroed
// user area of TCTUALen bytes (task-shared storage) and the TIOA. QMV_OK, TERSH_ENO_STORAGE (QMV011014E) or
// the TIOA's code; nothing is kept after a failure.
KOVA_EXPORT uint32_t TerSH_ExternInit(const char *Key, void *IEntry);
// Takes the client terminal termId away: a predefined one (neither autoinstalled nor network-marked) goes
// back to install state 0 with its map cache and screen image freed, any other is deleted; its client, when
// installed, is told to end. Nothing changes while a task holds the terminal's TIOA. QMV_OK or
// TERSH_ENO_TERMINAL.
#define TERSH_ENO_TERMINAL 0x05A00003u
KOVA_EXPORT uint32_t TerSH_DeleteTerm(const char *termId);
// Uninstalls the terminal termId and removes it from the region, a predefined one too (SET TERMINAL
// SERVSTATUS(OUTSERVICE) from another task): QMV011012I names it once it is gone. A terminal whose TIOA a
// task holds stays, out of service. QMV_OK, TERSH_ENO_TERMINAL, QMV_ABEND (the uninstall's abend stored)
// or the definition store's code of the delete.
KOVA_EXPORT uint32_t TerSH_RemoveTerm(const char *termId);
// At a task's end on termId: an autoinstalled terminal that was uninstalled, or whose client no longer
// answers, is deleted (its client is gone: nothing else would take it away). Nothing happens while another
// task holds it.
KOVA_EXPORT void TerSH_DiscardGone(const char *termId);
// Tells the client of the terminal entry IEntry (a copy is taken) to end, on a thread of its own; the kill
// argument is 2 when the terminal is out of service, else 0.
KOVA_EXPORT void TerSH_KillShell(const void *IEntry);
// Tells the client of the installed terminal entry IEntry that its CanStartATIs changed: the control
// request's code.
KOVA_EXPORT uint32_t TerSH_ATIDelta(const void *IEntry);

// ---- the areas of a terminal entry in a dump: records 2266 (user area) and 2267 (locale text); 0, the
// dump writer's code, or 0x1A200008 for an area outside the region and task-shared pools ----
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
    // The request's transaction runs only when a user is signed on at the terminal, unless the region
    // definition's TerminalAllowAnonymous is yes (the client leaves it off its sign-on transactions).
    TERSH_DETAILS_SIGNON_FIRST = 4,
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
    uint32_t Flags; // TERSH_DETAILS_*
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
// Sends a task's last output, with the terminal's next transaction id as its end text and the task's abend
// code (text), to the client terminal of details (the identity part of terminal details).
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

// Sends *length bytes at *data (nothing when 0) to the client of details (the identity part of the
// principal facility's details) and waits for its answer: the client's code with *data (a new task-private
// block) and *length describing the received bytes; TERSH_ECOMMS, TERSH_ENO_STORAGE, or QMV_ABEND with AKCT
// stored when the client's wait for its user timed out.
KOVA_EXPORT uint32_t TerSH_Converse(void *details, void **data, uint16_t *length);
// Uninstalls the terminal termId: 0 or a return code.
KOVA_EXPORT uint32_t TerSH_UnInstall(const char *termId);
// Installs the client terminal of details, the identity part of a client's details (progName: the
// installing transaction's program; options: the details' Flags) and replies to the client. 0, or non-zero
// when it is not installed.
KOVA_EXPORT uint32_t TerSH_AutoInstall(void *details, const char *progName, uint32_t options);
// A seam for tests of converse callers: the process's converse and uninstall.
// Returns the seam it replaces.
struct TerSH_ConverseSeam {
    uint32_t (*Converse)(void *details, void **data, uint16_t *length);
    uint32_t (*UnInstall)(const char *termId);
};
KOVA_EXPORT TerSH_ConverseSeam TerSH_SetConverseSeam(TerSH_ConverseSeam seam);
// Region start-up, shutdown and clean-up (called by region control).
// Region start of the terminal shell's section (the main region process, once per region): its mutexes, the
// empty name caches, the autoinstall mode word and the net-name generation counter.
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

// The statistics producer of the terminal category (summary only): one record of the three install counters
// and the RPC listener's seven client items; interval output starts the counters again from 0 (those
// without reset protection). The result of the write.
#define TERSH_STATS_CATEGORY 0x2CC18000u
KOVA_EXPORT uint32_t TerSH_ProduceStats(uint32_t category, uint32_t format, const char *key, uint32_t type);
struct PincaOptions;
// INQUIRE AUTOINSTALL PROGRAM and SET AUTOINSTALL PROGRAM: the program of transaction CHAT.
KOVA_EXPORT uint32_t TerSH_InquireAutoInstall(PincaOptions *options);
KOVA_EXPORT uint32_t TerSH_SetAutoInstall(PincaOptions *options);

// A client terminal's own dump into the task's dump: fetched from the client of terminal entry IEntry and
// written as dump records (version 1 by TerSH_WriteDump, version 2 and later by TerEP_WriteDump). QMV_OK,
// TERSH_ECOMMS (no binding, or the call failed), the client's result, a failing dump write's result,
// INFDU_EDAMAGED when an exception ended it, or TERSH_EDUMP_REFUSED for a buffer whose sections or records
// do not fit what the client sent (the records before stay written).
#define TERSH_EDUMP_REFUSED 0x1A200003u
KOVA_EXPORT uint32_t TerSH_ExtractDump(void *IEntry);
KOVA_EXPORT uint32_t TerSH_WriteDump(void *buffer, uint16_t length, uint16_t kind);
KOVA_EXPORT uint32_t TerEP_WriteDump(void *buffer, uint16_t length, uint16_t kind);
