// Program control: program levels with their run frames, the program-control section of the region control
// area and the task's program-control words, the program cache of each server, and the operations that find,
// load, run, link to, transfer to and end programs.
// The level block and the cache entry live in region memory but hold native words (entry point, COMMAREA,
// language data) that only the process that made them may follow; other processes read the eye-catcher,
// the links and the counts only.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "pin/ca/kova_api.h"
#include "sto/re/store.h"
#include "sto/re/store_rca.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/pr/kova_ue.h"
#include "tas/pr/taspr_tca.h"

#include <cstdint>
#include <cstring>

struct PincaOptions;
struct RegDC_UseControl_t;
struct TCA;
struct TCA_Task;

// The owner's failure while it is not built.
#define TASPR_ENOT_BUILT 0x07A001FFu

// Program-control return codes beside the handler results.
enum : uint32_t {
    TASPR_CANCELLED = 0x07800002u,     // the program ended by ABEND CANCEL
    TASPR_PROGRAM_CHECK = 0x07800004u, // the program ended by a program check
    TASPR_NO_STORAGE = 0x07A00001u,    // no storage, or a user exit failed
    TASPR_NOT_AUTHORISED = 0x07A00002u,
    TASPR_NOT_AVAILABLE = 0x07A00003u,
    TASPR_INVALID_REQUEST = 0x07A00004u,
    TASPR_NO_DEFINITION = 0x07A00005u,
    TASPR_INVALID_NAME = 0x07A00006u,
    TASPR_RELOAD = 0x800002u, // a language method's "load the library again"
};

// Program definition values program control reads.
enum : uint32_t {
    TASPR_PROGTYPE_PROGRAM = 0x9A,
    TASPR_PROGTYPE_MAP = 0x9B,
    TASPR_ENABLED = 0x17,
    TASPR_DISABLED = 0x18,
};

// Check values of TasPR_CheckProg.
enum : int32_t {
    TASPR_CHECK_AUTH = 0,
    TASPR_CHECK_DATABASE = 1,
    TASPR_CHECK_AUTH_AND_DATABASE = 2,
    TASPR_CHECK_DATABASE_DO_STATS = 3,
    TASPR_CHECK_AUTH_DATABASE_DO_STATS = 4,
    TASPR_CHECK_EXISTS = 5,
};

// Language methods; each has a language support library.
enum : int32_t {
    TASPR_METHOD_C = 0,
    TASPR_METHOD_COBOL = 1,
    TASPR_METHOD_XELMCOB = 2,
    TASPR_METHOD_XELMPLI = 3,
    TASPR_METHOD_CPP = 4,
    TASPR_METHOD_JAVA = 5,
    TASPR_METHOD_CBMFNT = 6,
    TASPR_METHOD_ORB = 7,
    TASPR_METHOD_ACUCOB = 8,
    TASPR_METHODS = 9,
};

// A native word of 64 bits in a record that keeps 4-byte alignment; only the owning process follows it.
template <typename T> struct TasPR_Native {
    uint32_t Word[2];
    T *get() const {
        uintptr_t v;
        std::memcpy(&v, Word, sizeof v);
        return reinterpret_cast<T *>(v);
    }
    void set(T *p) {
        const uintptr_t v = reinterpret_cast<uintptr_t>(p);
        std::memcpy(Word, &v, sizeof v);
    }
};
static_assert(sizeof(TasPR_Native<void>) == 8 && alignof(TasPR_Native<void>) == 4, "a native word");

// A program description: built by LINK, filled by TasPR_CheckProg, copied into a level. The COMMAREA word is
// native (the program's storage may lie anywhere), so the record is 312 bytes where a 32-bit one was 308.
struct TasPR_ProgInfo {
    RegionPtr<RegDC_UseControl_t> UsePtr; // the task-level use of the definition
    TasPR_Native<void> CommArea;
    int32_t CommAreaLen;
    int32_t DataLength;
    char MirrorTranId[8];
    uint32_t SyncOnReturn;
    char ProgName[10]; // empty: nothing to run
    uint16_t CacheIndex;
    uint16_t CacheVersion;
    uint16_t Reserved_46;
    uint32_t Resident;
    uint32_t LoadKind; // 10 before a load; 9 asks for the event call after an abend
    char PathName[256];
};
KOVA_LAYOUT_SIZE(TasPR_ProgInfo, 312);
KOVA_LAYOUT_AT(TasPR_ProgInfo, CommArea, 4);
KOVA_LAYOUT_AT(TasPR_ProgInfo, ProgName, 32);
KOVA_LAYOUT_AT(TasPR_ProgInfo, CacheIndex, 42);
KOVA_LAYOUT_AT(TasPR_ProgInfo, PathName, 56);

// A program level: one cell of the pool "QMV15QPC". 684 bytes where a 32-bit one was 656: the entry point,
// the COMMAREA words and the four language-data words are native.
struct TasPR_ProgramLevel {
    char EyeCatcher[8]; // "QMV15PCI" while in use
    RegionPtr<TasPR_ProgramLevel> Previous;
    TasPR_Native<void> EntryPoint;
    TasPR_ProgInfo CurrentProg;
    TasPR_ProgInfo NextProg; // the program that takes over the level; all zero when none
    uint32_t CommAreaCopied; // CurrentProg.CommArea (or NextProg's, between an XCTL and the switch) is owned
    TasPR_Native<void> LangData[4]; // {start, bytes} twice: the loaded program's storage
    RegionPtr<TasPR_RunFrame> RunFrame;
};
KOVA_LAYOUT_SIZE(TasPR_ProgramLevel, 684);
KOVA_LAYOUT_AT(TasPR_ProgramLevel, EntryPoint, 12);
KOVA_LAYOUT_AT(TasPR_ProgramLevel, CurrentProg, 20);
KOVA_LAYOUT_AT(TasPR_ProgramLevel, NextProg, 332);
KOVA_LAYOUT_AT(TasPR_ProgramLevel, CommAreaCopied, 644);
KOVA_LAYOUT_AT(TasPR_ProgramLevel, LangData, 648);
KOVA_LAYOUT_AT(TasPR_ProgramLevel, RunFrame, 680);
static_assert(TASPR_LEVEL_PROGNAME ==
              offsetof(TasPR_ProgramLevel, CurrentProg) + offsetof(TasPR_ProgInfo, ProgName));
// A cell of the level pool: the level, then the use control in which a LINK that the level's program
// issues keeps its use of the linked program's definition, on no list (a clean-up finds it through the
// level chain). Behind the level, so that the cache's copies of a level never carry it.
struct TasPR_LevelCell {
    TasPR_ProgramLevel Level;
    uint8_t LinkUse[100]; // a RegDC_UseControl_t
};
KOVA_LAYOUT_SIZE(TasPR_LevelCell, 784);
// The run frame holds a whole jmp_buf (and sigjmp_buf) in place.
KOVA_LAYOUT_SIZE(TasPR_RunFrame, 296);

// The user-exit slot table (a region block: 11 slots do not fit the section).
struct TasPR_GLUESlot {
    char ProgramName[12];
    uint32_t Status; // 1 installed and enabled
    char Path[256];
};
KOVA_LAYOUT_SIZE(TasPR_GLUESlot, 272);
enum : uint32_t { TASPR_GLUE_SLOTS = 11 };

// Program control's section of the region control area (RCA.TasPR_RCA, 428 bytes).
struct TasPR_RCA {
    SupPR_Mutex SectionMutex; // the statistics item (the load count moves by atomic steps)
    SUPPR_MUTEX_SIGNATURE(SectionMutex, "QMV1503M");
    StoRE_StatsItem LoadStats;
    SupPR_Mutex CacheIndexMutex; // NextCacheIndex
    SUPPR_MUTEX_SIGNATURE(CacheIndexMutex, "QMV1504M");
    uint32_t CobolCacheOn;
    uint16_t ProgramCacheSize;
    uint16_t NextCacheIndex;
    RegionPtr<StoRE_QCPool> LevelPool; // "QMV15QPC"
    RegionPtr<TasPR_GLUESlot> GLUESlots;
    SupPR_Mutex GLUEMutex; // the slot table
    SUPPR_MUTEX_SIGNATURE(GLUEMutex, "QMV1501M");
    uint8_t Reserved_212[424 - 212];
    RegionAddr TemplateDef; // the default program definition autoinstall copies; null until first used
};
KOVA_LAYOUT_SIZE(TasPR_RCA, 428);

// ---- the program cache of a server (region pool) ----
struct TasPR_CacheEntry {
    RegionPtr<TasPR_CacheEntry> EntryNext;
    uint16_t EntrySlot;
    uint16_t EntryVersion;
    int32_t EntryMethod;
    uint16_t EntryUseCount;
    uint16_t Reserved_14;
    uint32_t EntryDeletePending;
    RegionPtr<TasPR_ProgramLevel> EntryLevel; // C-like entries: the level copy behind the entry
};
KOVA_LAYOUT_SIZE(TasPR_CacheEntry, 24);
// A C-like entry: the entry, a copy of the level after its load and a copy of its run frame (1004 bytes where
// a 32-bit one was 832).
struct TasPR_CCacheBlock {
    TasPR_CacheEntry Entry;
    TasPR_ProgramLevel Level;
    uint8_t Frame[sizeof(TasPR_RunFrame)];
};
KOVA_LAYOUT_SIZE(TasPR_CCacheBlock, 1004);

struct TasPR_LibPath {
    RegionPtr<char> Set; // points at Path once recorded
    char Path[256];
};
struct TasPR_ASCache {
    char Tag[8];            // "QMV15CAC"
    SupPR_Mutex CacheMutex; // the pending flags and the emptying of the COBOL list
    SUPPR_MUTEX_SIGNATURE(CacheMutex, "QMV1502M");
    TasPR_LibPath MethodLibPath[TASPR_METHODS];
    uint32_t CobolFlushPending;
    uint32_t ReducePending;
    RegionPtr<TasPR_CacheEntry> CobolList;
    RegionPtr<TasPR_CacheEntry> CListHead; // least recently used end
    RegionPtr<TasPR_CacheEntry> CListTail;
    uint16_t CCount;
    uint16_t SlotCount;
    RegionPtr<TasPR_CacheEntry> Slots[1]; // SlotCount entries
};

// ---- the language support library interface ----
typedef uint32_t (*TasPR_LoadFn)(TasPR_ProgramLevel *level, const char *path);
typedef uint32_t (*TasPR_UnloadFn)(TasPR_ProgramLevel *level, int32_t programCheck);
typedef uint32_t (*TasPR_EventFn)(uint32_t word1, uint32_t word2);
typedef uint32_t (*TasPR_FlushFn)(void);
struct TasPR_LanguageMethods {
    TasPR_LoadFn Load;
    TasPR_UnloadFn Unload;
    TasPR_EventFn Event;
    TasPR_FlushFn Flush;
};
typedef int32_t (*TasPR_InitLangFn)(TasPR_LanguageMethods **table);

// ---- dumps and statistics ----
// Program control's row of the dump-function table: scope 0 the system dump (the section), scope 1 the
// transaction dump of the calling task (its words, its levels, the process's cache); any other scope writes
// nothing. 0, the first failing write's code, or INFDU_EDAMAGED when the walk and the search by eye-catcher
// that replaced it were both interrupted.
KOVA_EXPORT uint32_t TasPR_Dump(int32_t scope);
// One level block with its COMMAREAs, its program's storage and its run frame's variables. 0 or the first
// failing write's code.
KOVA_EXPORT uint32_t TasPR_PCIDump(TasPR_ProgramLevel *level);
// Every level block of the region found by its eye-catcher. 0 or the first failing write's code.
KOVA_EXPORT uint32_t TasPR_DumpBySig(void);
// One program cache with its COBOL list and its C list. 0 or the first failing write's code.
KOVA_EXPORT uint32_t TasPR_CacheDump(TasPR_ASCache *cache);
// Program control's part of a terminal definition in a dump (the terminal class's dump callback): the
// COMMAREA kept for its next transaction, when it lies in region storage or (scope 1) in this process's
// task storage; elsewhere TASPR_DUMP_UNREADABLE for scope 1 and nothing for scope 0. Other scopes write
// nothing. 0, TASPR_DUMP_UNREADABLE or the failing write's code.
#define TASPR_DUMP_UNREADABLE 0x1A200008u
KOVA_EXPORT uint32_t TasPR_RegPrivateDump(const char *Key, void *Entry, int32_t Scope);
// The program-load count as a summary statistics record (Type 1 resets it unless the item is kept). 0, or
// TASPR_STATS_NOT_WRITTEN; a wrong format, category or type abends the task (A57A).
#define TASPR_STATS_NOT_WRITTEN 0x19A00001u
KOVA_EXPORT uint32_t TasPR_ProduceStats(uint32_t Category, uint32_t Format, uint32_t word, uint32_t Type);

// ---- start-up and levels ----
// Main region process, once at region start, with region memory attached: checks the sizes of the task and
// region control areas (A57A, U5701), sets up the section's mutexes, the cache size and COBOL switch from the
// region definition, the cache indexes (TasPR_InitDatabase) and the quickcell pool of level blocks. A
// missing region definition or pool halts the region (U5701, U1518).
KOVA_EXPORT void TasPR_Startup(void);
// The section of the region control area, or null before region memory is mapped.
TasPR_RCA *TasPR_Section(void);
// The calling task's words (never null: the fallback area's while no task control area exists).
TCA_TasPR *TasPR_Task(void);
// Opens a new level on the calling task for ProgInfo (copied, its path up to its end, so the bytes after
// the path's end may be unset): a level block from the section's pool and a
// run frame in task storage, linked as the current level (one change of the task's level chain, see
// TasPR_ProcessWords); the first level registers TasPR_CleanUp for the task's end. QMV_OK, or
// TASPR_NO_STORAGE (logged) with nothing left behind.
KOVA_EXPORT uint32_t TasPR_IncLevel(const TasPR_ProgInfo *ProgInfo);
// Gives back the level block that tca's process keeps for its next level (TasPR_ProcessWords::KeptLevel):
// at the process's end, or in the clean-up after it died. Nothing when it keeps none.
KOVA_EXPORT void TasPR_GiveBackKeptLevel(TCA *tca);
// Closes the current level: frees its COMMAREA copy and run frame (a failed free abends the task, A152),
// makes the previous level current (INPUTMSG data nobody received goes with the level, under TCAMutex) and
// keeps the block for the next level (the first level's for the process's next task, TasPR_GiveBackKeptLevel)
// or gives it back. Nothing without a current level.
KOVA_EXPORT void TasPR_DecLevel(void);
// Program control's part of the task's end: when no level is left and the task abended, logs the abend
// to CSMT (with the terminal when there is one).
KOVA_EXPORT void TasPR_Terminate(void);
// The self-check (Type 0): every task control area's level chain against its eye-catchers and count, each
// under its TCAMutex and in one state of the chain (a chain that does not settle within a second is left
// for the next check). QMV_OK, or a failure code after its console message; a broken chain halts the region
// (U1501), another type abends the task.
KOVA_EXPORT uint32_t TasPR_Introspect(int32_t Type);
// The program name of the current level of task control area tca (up to 8 characters and a zero; "" when
// it has none, or when its chain does not settle within a second), read as another process reads it:
// without holding up the task's LINKs.
KOVA_EXPORT void TasPR_CurrentProgramOf(const TCA *tca, char Name[9]);

// ---- checks, loading and running ----
// Checks program Name for the run Check asks (TASPR_CHECK_*): the authority check alone (SysId: the
// system it is checked for), or its definition too, autoinstalled when missing, enabled and (without
// SysId) local; the database checks leave a use of the definition in *Info and count the load. QMV_OK,
// TASPR_NOT_AVAILABLE or TASPR_NOT_AUTHORISED (logged); a null Info, an unknown Check or no use control
// abends the task. TASPR_CHECK_EXISTS answers QMV_OK with *Exists 0 for a program without a definition.
// A remote definition's system goes to SysId, its transaction to TranId.
KOVA_EXPORT uint32_t TasPR_CheckProg(const char *Name, int32_t Check, TasPR_ProgInfo *Info, char *SysId,
                                     char *TranId, int32_t *Exists);
// TasPR_CheckProg for a name that may not be a program yet: TASPR_INVALID_NAME for a name of no 1 to 8
// characters or with a path character, TASPR_NO_DEFINITION where no program definition stands behind it,
// else TasPR_CheckProg's result.
KOVA_EXPORT uint32_t TasPR_CheckProgMore(const char *Name, int32_t Check, TasPR_ProgInfo *Info, char *SysId,
                                         char *TranId, int32_t *Exists);
// Asks the program autoinstall exit (exit 13) for a definition of Name and installs it: QMV_OK when
// installed, else 27 (a bad name, no active exit, a refused or failed install, logged). Kind goes to the
// exit's block.
KOVA_EXPORT uint32_t TasPR_ProgramAutoInstall(const char *Name, int32_t Kind);
// Loads the shared object at Path into this process and finds EntryName in it (Kind TASPR_METHOD_CPP loads
// it for C++). 0 with *Handle and *Entry set, else the operating-system layer's code; process-local.
KOVA_EXPORT uint32_t TasPR_Load(const char *Path, const char *EntryName, void **Handle, void **Entry,
                                int32_t Kind);
// Unloads a handle of TasPR_Load; a failed unload logs and abends the task (A155).
KOVA_EXPORT void TasPR_Unload(void *Handle, int32_t Kind);
// Records the loaded module's storage (of Handle) in the current level. QMV_OK, or QMV_ABEND with abend
// APCT stored (logged) without a handle, module data or current level.
KOVA_EXPORT uint32_t TasPR_LdQuery(void *Handle);
// Path: sends the process's standard input, output and error to the existing file Path (opened, never
// created), keeping copies; null: puts the copies back. QMV_OK, or QMV_ABEND with abend A159 (logged).
KOVA_EXPORT uint32_t TasPR_DupStdIO(const char *Path);
// Loads the language library of Method from the install tree's bin directory once per process and keeps
// its method table. QMV_OK, QMV_ABEND (no such method or library), or the library's own failure code.
KOVA_EXPORT uint32_t TasPR_LoadMethod(int32_t Method);
// Runs the program of Level (the current level): from the process's cache when it holds a current copy,
// else loaded through its language library and cached when the cache admits it; then calls it
// (TasPR_CallApplication) and ends its use of the cache entry. The program's result, QMV_CONDITION
// (no language for the path: PGMIDERR, abend APCT), QMV_ABEND (A15A: the library failed), or a load
// failure's code. Takes the cache's CacheMutex only to change its pending flags.
KOVA_EXPORT uint32_t TasPR_RunProgram(TasPR_ProgramLevel *Level);
// Calls the current level's entry point on the task's thread with cancellation on, turning a program check
// into abend ASRA or ASRB; the process and region errors pass on. The run's result (QMV_OK, QMV_ABEND).
KOVA_EXPORT uint32_t TasPR_CallApplication(void);
// The loaded library of method m in this process (null until loaded); process-local.
TasPR_LanguageMethods *TasPR_LangTable(int32_t method);

// ---- the program cache ----
// The process's program cache (region storage, "QMV15CAC"), made on the process's first program run when
// the server's start did not hand one over; null when caching is off or the cache could not be had.
TasPR_ASCache *TasPR_Cache(void);
// A new cache: Old null makes one for the region's cache indexes (null when both caches are off); else a
// copy of Old grown to hold slot Index, with a fresh CacheMutex (the caller frees Old). Null when region
// storage is short.
KOVA_EXPORT TasPR_ASCache *TasPR_InitASCache(TasPR_ASCache *Old, uint32_t Index);
// The server's start hands over the cache it made with TasPR_InitASCache(0, 0) (null: no cache), so that
// the process's runs use that one.
void TasPR_AdoptASCache(TasPR_ASCache *cache);
// Loads the programs of the installed user exits into the calling process and marks, per exit, that its
// program is loaded.
KOVA_EXPORT void TasPR_GLUECopy(void);
// The process's end: unloads every cached C program, frees the cache and the user exits' slots.
KOVA_EXPORT void TasPR_FreeASCache(void);
// Puts the program of Level (loaded through Method's library at LibraryPath) into the cache at its cache
// index, with one use: a COBOL-like entry on the COBOL list, a C entry (a copy of the level and its run
// frame) at the recent end of the C list; the cache grows for a new index. QMV_OK with *Entry set, or with
// *Entry null when there is no cache, the index is the last one or the cache cannot grow;
// TASPR_NO_STORAGE (logged) when the entry cannot be had. The caller is the process's only user of it.
KOVA_EXPORT uint32_t TasPR_CacheProgram(TasPR_ProgramLevel *Level, int32_t Method, const char *LibraryPath,
                                        TasPR_CacheEntry **Entry);
// Moves a cached C program to the recent end of the C list (nothing when it is not on it).
KOVA_EXPORT void TasPR_MoveCCacheEntry(TasPR_CacheEntry *Entry);
// Drops every COBOL entry and clears the COBOL flush request, under the cache's CacheMutex.
KOVA_EXPORT void TasPR_EmptyCobolCache(void);
// Unloads the program of Level through Method's library; a library that asks to be reloaded is unloaded
// too (and the COBOL list emptied). Level's entry point and language words are cleared.
KOVA_EXPORT void TasPR_UnloadProgram(TasPR_ProgramLevel *Level, int32_t Method, int32_t ProgramCheck);
// Takes a C entry off the list and its slot and frees it (the caller unloaded its program).
KOVA_EXPORT void TasPR_DeleteCCacheEntry(TasPR_CacheEntry *Entry);
// Deletes the cached C program of cache index Index: at once when nobody uses it, else marked to be deleted
// when its last use ends (ReducePending set under CacheMutex).
KOVA_EXPORT void TasPR_DeleteCProgram(uint16_t Index);
// Mode 0: deletes the least recently used C program nobody uses; 1 when one went. Mode 1: deletes every
// marked entry nobody uses; 1 while a marked one is still in use. 0 without a cache.
KOVA_EXPORT int32_t TasPR_ReduceCCache(int32_t Mode);
// The task-end function of the first level. Any flag: the uses that LINKs keep in the levels' cells are
// ended. Flag 0 also ends the uses of every level's programs and of a remote program, clears the task's
// words and frees the levels; an inconsistent chain is logged (0x03C09026) and left.
KOVA_EXPORT void TasPR_CleanUp(uint32_t Flag);
// Ends the uses that LINKs of Task's programs still keep in their levels' cells (a task that died inside
// a LINK), for its own clean-up and for the application manager's of a dead server.
KOVA_EXPORT void TasPR_EndLinkUses(TCA_Task *Task);

// ---- commands and their internal forms ----
KOVA_EXPORT uint32_t TasPR_Run(PincaOptions *Args);
KOVA_EXPORT uint32_t TasPR_IRun(const char *Prog, void *CommArea, int16_t Length, int16_t DataLength,
                                const char *TranId, const char *SysId, int32_t Exists, int32_t SyncOnReturn,
                                void *InputMsg, int16_t InputMsgLen);
KOVA_EXPORT uint32_t TasPR_Xctl(PincaOptions *Args);
KOVA_EXPORT uint32_t TasPR_Return(PincaOptions *Args);
KOVA_EXPORT uint32_t TasPR_IReturn(const char *TranId, uint8_t Immediate, void *CommArea, int16_t CommAreaLen,
                                   void *InputMsg, int16_t InputMsgLen);
KOVA_EXPORT uint32_t TasPR_CommArea(void *CommArea, int16_t Length, TasPR_Native<void> *Target);
KOVA_EXPORT uint32_t TasPR_InputMsg(void *InputMsg, int16_t InputMsgLen, void *TermEntry, int32_t Mode);
KOVA_EXPORT uint32_t TasPR_Abend(PincaOptions *Args);
KOVA_EXPORT uint32_t TasPR_IAbend(const char *AbCode, int32_t Cancel, int32_t NoDump);
KOVA_EXPORT void TasPR_SetNoAbendState(void);
KOVA_EXPORT uint32_t TasPR_DPLink(const char *SysId, TasPR_ProgInfo *ProgInfo, const char *UserId);

// ---- definition callbacks and user exits ----
// ProcessInsert of class PD: gives a new program definition its cache index. 0.
KOVA_EXPORT uint32_t TasPR_RDOAddProgram(const char *Key, void *IEntry);
// ProcessDelete of class PD (through the storage manager's callback): drops the program from the caches.
KOVA_EXPORT void TasPR_RDODeleteProgram(const char *Key, void *IEntry);
enum : uint32_t { TASPR_EVENT_RDO = 9 }; // the event of a definition change
// Posts definition change kind (0 delete) of the entry to every other application server (event 9).
KOVA_EXPORT void TasPR_RDOPostEvent(int32_t Kind, const char *Key, void *IEntry);
// Handler of event 9: (change block, event argument). The last receiver frees the block.
KOVA_EXPORT void TasPR_RDOReceiveEvent(uint32_t Block, uint32_t Argument);

// The definition change block of a deleted program (region pool, one per change).
struct TasPR_RDOChange {
    uint32_t RDOType; // 0 delete
    uint16_t RDOCacheIndex;
    uint16_t Reserved_6;
    SupPR_Mutex RDOMutex;
    SUPPR_MUTEX_SIGNATURE(RDOMutex, "QMV1505M");
    uint16_t RDOPending; // receivers that have not handled it yet; under RDOMutex
    uint16_t Reserved_70;
};
KOVA_LAYOUT_SIZE(TasPR_RDOChange, 72);

// ---- user exits ----
// A row of the exit map: exit number, slot, exit name and the length of its block as traced.
struct TasPR_EIMapRow {
    uint16_t ExitNumber;
    uint16_t Reserved_2;
    uint32_t Slot;
    char ExitName[12];
    uint32_t BlockLength;
};
extern "C" KOVA_EXPORT const TasPR_EIMapRow TasPR_GLUE_EIMap[TASPR_GLUE_SLOTS];
enum : uint32_t {
    TASPR_EXIT_SLOT_AUTOINSTALL = 9, // exit 13
    TASPR_EXIT_SLOT_DPL = 5,         // exit 50
};
// Region start of program control's definitions: cache indexes, user exits; the next cache index.
KOVA_EXPORT uint16_t TasPR_InitDatabase(void);
// Clears every slot (the slot table is made on first use).
KOVA_EXPORT void TasPR_GLUEInit(void);
// Installs the program definition Entry in its exit's slot, or refuses it with a message.
KOVA_EXPORT void TasPR_GLUEInstall(void *Entry);
// Empties the slot that holds the program of Entry.
KOVA_EXPORT void TasPR_GLUEUnInstall(void *Entry);
// Loads the enabled exits into this process; a library that cannot be loaded disables its slot everywhere.
KOVA_EXPORT void TasPR_GLUECopy(void);
// Forgets this process's exits (the libraries stay loaded).
KOVA_EXPORT void TasPR_GLUETerminate(void);
// The slot's program, or 8 blanks when it is not usable here; 1 when usable here, else 0; sets the
// region-wide status (INQUIRE and SET SYSTEM).
KOVA_EXPORT const char *TasPR_GLUEName(uint32_t Slot);
KOVA_EXPORT int32_t TasPR_GLUEStatus(uint32_t Slot);
KOVA_EXPORT void TasPR_GLUESetStatus(uint32_t Slot, uint32_t Status);
// 1 when program ProgName is defined and was handed to TasPR_GLUEInstall, else 0.
KOVA_EXPORT int32_t TasPR_SetProgAutoExit(const char *ProgName);
// 1 when the exit of Slot is usable in this process (loaded here, enabled in the region) and the task has
// its exit area, else 0.
KOVA_EXPORT int32_t TasPR_GLUEExitReady(uint32_t Slot);
// Calls the exit of Slot with the task's header and Block, on the task's thread with region memory
// attached. Returns the exit's code: 3 when the exit is not usable here or the task has no exit area;
// codes 7 and 8 have disabled the exit for the region. An exception in the exit abends the task (A15Z),
// unless it is the cancel of a forced purge, which ends the thread.
KOVA_EXPORT uint32_t TasPR_GLUECall(uint32_t Slot, void *Block);
// Termination call of the dynamic distributed-program-link exit for the block of a LINK that ended with
// Result.
KOVA_EXPORT void DynamicDPLTerminationGLUE(KovaUE_DynamicDPL *Parms, uint32_t Result);
// ---- leak debugging (process-local) ----
#define TASPR_LEAK_MAX_TRANS 32
struct TasPR_LeakDebug {
    uint32_t LeakEnabled;    // the options were valid and the log could be opened
    uint32_t LeakTaskActive; // the current program run is logged
    uint16_t LeakLangMask;   // bit m: programs of language method m are logged
    uint16_t LeakDepth;      // nesting depth: records are indented by twice it
    uint32_t LeakTimestamp;
    uint32_t LeakDebugLevel; // above 1: every command is logged
    uint32_t LeakMemType;    // STOMA_LEAK_*
    int32_t LeakFdMin, LeakFdMax;
    uint16_t LeakAllowCore;
    char LeakLogName[1024];
    uint32_t LeakTranCount;
    char LeakTranList[TASPR_LEAK_MAX_TRANS][4]; // transaction ids whose runs are logged; none: all
    int32_t LeakBefore;                         // the figure before the current run
};
// Reads KOVA_LEAKDEBUG once for this process (settings reported on standard error except in servers).
KOVA_EXPORT void TasPR_DebugInitialiseAS(void);
// The value of keyword in a KOVA_LEAKDEBUG text into value (256 bytes): 0 when found, else 1.
KOVA_EXPORT int32_t TasPR_GetTokenArgs(const char *Text, const char *Keyword, char *Value);
// One record into the open leak-debug log (after the time stamp when asked).
KOVA_EXPORT void TasPR_LeakDebugLog(const char *Format, ...) __attribute__((format(printf, 1, 2)));
const TasPR_LeakDebug *TasPR_LeakSettings(void);
// The records of a program run of method: before it (with the load bracket when both load figures are
// given), after it, and of an unload.
void TasPR_LeakRunStart(int32_t Method, const char *TranId, const char *Path, int32_t LoadBefore,
                        int32_t LoadAfter);
void TasPR_LeakRunEnd(int32_t Method);
void TasPR_LeakUnload(int32_t Method, int32_t Before, int32_t After);
// The figure leak debugging measures (StoMA_GetLeakInfo of LeakMemType).
int32_t TasPR_LeakFigure(void);
// 1 when the unload of a program of method is logged: the current run is logged and the method selected.
int32_t TasPR_LeakUnloadLogged(int32_t Method);
// A command's leak records, kept by the dispatcher from its step before the handler to the one after.
struct TasPR_LeakCommand {
    uint32_t Logged; // the after step runs
    uint32_t Shown;  // the command's record was begun (LINK, SIGNOFF_PRIV, or every command above level 1)
    uint32_t Marked; // LINK or SIGNOFF_PRIV: the depth rose
    int32_t Before;  // the figure before the handler
};
// Before a command's handler: begins its record while the current run is logged and the command's language
// code is selected; StatementNo is shown when it is not -1. Leaves Command->Logged 0 when nothing is to
// follow.
void TasPR_LeakCommandBefore(TasPR_LeakCommand *Command, uint32_t Language, uint32_t Function,
                             const char *Name, int32_t StatementNo);
// After the handler: ends the record begun before.
void TasPR_LeakCommandAfter(TasPR_LeakCommand *Command, const char *Name);

// ---- program levels of a task ----
enum : uint32_t {
    TASPR_RC_IABEND_CANCEL = 0x7800002u, // the level ended with IABEND CANCEL
    TASPR_RC_NO_STORAGE = 0x7A00001u,
    TASPR_RC_NOT_AUTHORISED = 0x7A00002u,
    TASPR_RC_INVALID_PROGRAM = 0x7A00003u, // the program failed its definition or authority check
};
