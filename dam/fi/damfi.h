// File control: the records it keeps (FRTEs on the file definition's entry in region storage, the task file
// records and their SET buffers in task storage), the file commands' handlers, the open and close of a file
// in the region through the file-control switch, the file side of units of work and task end, and the
// class callbacks of file definitions that the definition store runs.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "dam/fi/damfi_rca.h"
#include "pin/ca/kova_api.h"
#include "reg/dc/regdc_rca.h"
#include "reg/fi/regfi.h"
#include "tas/lu/taslu_switch.h"

#include <cstdint>

struct RegDC_WaitControl_t;
struct PincaOptions;
struct TCA_Task;
struct Tid;

// ---- records ----
// What an FRTE is for.
enum : uint32_t {
    DAMFI_FRTEUSE_BROWSE = 0,
    DAMFI_FRTEUSE_MASSINSERT = 1,
    DAMFI_FRTEUSE_UPDATE = 2,
    DAMFI_FRTEUSE_LEAVE_UNTIL_SYNCPOINT = 3, // idle until its unit of work ends; never changes again
};
// File organisations of FileOrganisation.
enum : uint32_t { DAMFI_ORG_ESDS = 5, DAMFI_ORG_KSDS = 6, DAMFI_ORG_RRDS = 7 };

// File request table entry ("QMV21FRT", region storage): one per unit of work, file and use, chained on
// the file entry's FRTEBrowse; changed only by a holder of that entry. A key-sequenced file's block has
// the file's key length of Key behind the fixed fields, and Position holds Key's address. An FRTE whose key
// fits DAMFI_FRTE_POOLED_KEY bytes is a cell of the region's FRTE pool, any other a region block of its own.
struct FRTE {
    char Tag[8];
    int16_t ReqId;
    uint16_t Pooled; // 1: a cell of the FRTE pool
    uint32_t Tid[2]; // the owning unit of work, compared word by word
    uint32_t FRTEUse;
    uint32_t Generic;
    uint32_t Gteq;
    uint32_t BrowseOrg;
    uint32_t Position;
    int16_t KeyLength;
    int16_t UpdateLength;
    RegionPtr<DamFS_Handle> Handle;
    RegionPtr<FRTE> Next;
    uint8_t Key[1]; // KSDS only; the block is 52 + the key length
};
#define DAMFI_FRTE_FIXED 52u
#define DAMFI_FRTE_POOLED_KEY 256u
KOVA_LAYOUT_AT(FRTE, Tid, 12);
KOVA_LAYOUT_AT(FRTE, Position, 36);
KOVA_LAYOUT_AT(FRTE, Handle, 44);
KOVA_LAYOUT_AT(FRTE, Key, DAMFI_FRTE_FIXED);

// A SET buffer node (task storage): the READ node and the head of the REQID-ordered browse list live in the
// task file record; further browse nodes are blocks "QMV21SBF". Buffers only grow.
struct DamFI_SetBuffer {
    char Eye[8]; // "QMV21SBF" in the two embedded nodes
    RegionAddr Buffer;
    int16_t ReqId;
    uint16_t Size;
    RegionPtr<DamFI_SetBuffer> Next;
};
KOVA_LAYOUT_SIZE(DamFI_SetBuffer, 20);

// Task file record ("QMV21TCA"): one per task and (file name, system, remote name), made at the first
// command naming them, freed at task end. Records are taken DAMFI_TASKFILE_BLOCK at a time: one block
// (DamFI_TaskFileBlock) holds that many, each tagged once it is in use, Slot its place in the block.
#define DAMFI_TASKFILE_BLOCK 4u
struct DamFI_TaskFile {
    char Tag[8];
    char FileName[9];
    char SysId[5];
    char RemoteName[9];
    uint8_t Slot;                        // 0: the block's first record, whose release frees the block
    RegionPtr<const char> BaseNamePtr;   // the local entry's BaseName, null for a remote file
    RegionPtr<const char> FileServerPtr; // the local entry's FileServer, null for a remote file
    RegionPtr<FRTE> UpdateHeld; // the update FRTE of a READ UPDATE, until its REWRITE, DELETE or UNLOCK
    uint8_t MassInsertHeld;
    // 1 once the current unit of work holds an FRTE of InUse: the entry stays installed until the release at
    // the unit of work's end, which then holds it without looking it up.
    uint8_t Kept;
    uint8_t Reserved_46[2];
    // The local entry that a command of the current unit of work named, null when none did. While the task
    // holds an FRTE of it, the entry stays installed and open: a close waits for the FRTE, a delete is
    // refused.
    RegionPtr<RegFI_IEntry> InUse;
    DamFI_SetBuffer BrowseSetBuffer;
    DamFI_SetBuffer ReadSetBuffer;
    RegionAddr UseControl; // a remote file's definition use while a shipped update, insert or browse lasts
    RegionPtr<DamFI_TaskFile> Next;
};
KOVA_LAYOUT_SIZE(DamFI_TaskFile, 100);
KOVA_LAYOUT_AT(DamFI_TaskFile, BaseNamePtr, 32);
KOVA_LAYOUT_AT(DamFI_TaskFile, InUse, 48);
KOVA_LAYOUT_AT(DamFI_TaskFile, BrowseSetBuffer, 52);
KOVA_LAYOUT_AT(DamFI_TaskFile, ReadSetBuffer, 72);
KOVA_LAYOUT_AT(DamFI_TaskFile, UseControl, 92);

// A block of task file records: a region block taken and freed through the thread's cache of region blocks,
// so that the server's next task takes the same block without a lock. AppSrvId names the server whose task
// holds it, for the dump's walk by tags and the clean-up after a dead server.
struct DamFI_TaskFileBlock {
    DamFI_TaskFile Records[DAMFI_TASKFILE_BLOCK];
    int32_t AppSrvId;
    uint32_t Reserved;
};
KOVA_LAYOUT_SIZE(DamFI_TaskFileBlock, 408);

// ---- return codes (component 21) ----
#define DAMFI_EOPEN_DATASTORE 0x0AA00004u // the backend could not reach or use the data store
#define DAMFI_EOPEN_OTHER 0x0AA00005u     // any other backend failure of an open or close
#define DAMFI_ECLOSE_WAIT 0x0AA00007u     // a close waiting for the file's users was not woken normally
#define DAMFI_ENOT_INSTALLED 0x0AA00003u  // DamFI_GetFileInfo: no file of that name
// DamFI_Open: the store could not keep a use of the entry and took the hold again itself failing: the
// caller must not release the entry.
#define DAMFI_ENOT_HELD 0x0AA00008u

// Messages of file control.
#define DAMFI_MSG_CLOSE_FAILED 0x05401009u  // QMV021002E: file, code
#define DAMFI_MSG_OPEN_FAILED 0x05402011u   // QMV021004E: file, code
#define DAMFI_MSG_WAIT_TIMEOUT 0x05403015u  // QMV021005E: file
#define DAMFI_MSG_NO_TCA 0x05404019u        // QMV021006E
#define DAMFI_MSG_NO_FRTE 0x05406029u       // QMV021010E
#define DAMFI_MSG_NO_STORAGE 0x0540702Du    // QMV021011E
#define DAMFI_MSG_NO_USE 0x05408031u        // QMV021012E: file
#define DAMFI_MSG_NO_ENTRY 0x05409035u      // QMV021013E: file
#define DAMFI_MSG_NOT_INSTALLED 0x0540A03Au // QMV021014W: file
#define DAMFI_MSG_CAIN_BEGIN 0x054120D0u    // QMV021052I
#define DAMFI_MSG_CAIN_END 0x054130D4u      // QMV021053I
#define DAMFI_MSG_FREE_FAILED 0x054140DAu   // QMV021054W
#define DAMFI_MSG_INCONSISTENT 0x0540B07Du  // QMV021031E
#define DAMFI_MSG_BAD_FRTE 0x0540C081u      // QMV021032E: address, expected tag, found
#define DAMFI_MSG_CLOSED_IN_USE 0x0540D085u // QMV021033E: FRTECount, entry address
#define DAMFI_MSG_BAD_COUNT 0x0540E089u     // QMV021034E: FRTECount, counted, entry address
#define DAMFI_MSG_BAD_TASKFILE 0x0540F08Du  // QMV021035E: address, expected tag, found

// EIBRESP values of file commands.

// Option bits of file commands in PincaOptions::OpMask (bit n is 1 << n).
enum : uint32_t {
    DAMFI_OPT_SET = 1,
    DAMFI_OPT_LENGTH = 2,
    DAMFI_OPT_FROM = 4,
    DAMFI_OPT_REQID = 5,
    DAMFI_OPT_INTO = 8,
    DAMFI_OPT_EQUAL = 11,
    DAMFI_OPT_GENERIC = 12,
    DAMFI_OPT_GTEQ = 13,
    DAMFI_OPT_KEYLENGTH = 14,
    DAMFI_OPT_MASSINSERT = 15,
    DAMFI_OPT_NUMREC = 16,
    DAMFI_OPT_RBA = 17,
    DAMFI_OPT_RIDFLD = 18,
    DAMFI_OPT_RRN = 19,
    DAMFI_OPT_UPDATE = 20,
    DAMFI_OPT_SYSID = 27,
};

// Which file commands read a record, read the next one of a browse, and carry a record identification
// (RIDFLD, by key, RBA or RRN).
inline bool DamFI_ReadsRecord(uint32_t function) {
    return function == KOVA_FN_READ || function == KOVA_FN_READNEXT || function == KOVA_FN_READPREV;
}
inline bool DamFI_ReadsNext(uint32_t function) {
    return function == KOVA_FN_READNEXT || function == KOVA_FN_READPREV;
}
inline bool DamFI_CarriesRid(uint32_t function) {
    return function == KOVA_FN_DELETE || DamFI_ReadsRecord(function) || function == KOVA_FN_STARTBR ||
           function == KOVA_FN_RESETBR || function == KOVA_FN_WRITE;
}

// ---- FRTEs (caller holds the file entry) ----
// A new FRTE of use (ReqId for a browse) on the head of the entry's chain, with Handle or, when null, a
// handle duplicated from the master: QMV_OK, QMV_CONDITION (EIBRESP set) or QMV_ABEND; nothing is chained
// on failure.
KOVA_EXPORT uint32_t DamFI_CreateFRTE(RegFI_IEntry *IEntry, uint32_t FRTEUse, int16_t ReqId,
                                      DamFS_Handle *Handle, FRTE **Out);
// The current unit of work's newest FRTE of that use (and REQID); of use 3 only one whose handle is idle.
KOVA_EXPORT FRTE *DamFI_FindFRTE(RegFI_IEntry *IEntry, uint32_t FRTEUse, int16_t ReqId);
// Turns the FRTE into use 3 (one already of use 3 abends the task, A57A).
KOVA_EXPORT void DamFI_ReleaseFRTE(FRTE *Entry);
// Turns the unit of work's FRTE of that use into use 3; none halts the region (U5701).
KOVA_EXPORT void DamFI_RemoveFRTE(RegFI_IEntry *IEntry, uint32_t FRTEUse, int16_t ReqId);

// ---- request checks and response mapping ----
// The LENGTH option against the file: QMV_OK (EIBRESP may note LENGERR for a fixed-format file) or
// QMV_CONDITION.
KOVA_EXPORT uint32_t DamFI_LengthValidate(PincaOptions *Opts, RegFI_IEntry *IEntry, TCA_Task *Task);
// The KEYLENGTH option against the file: QMV_OK or QMV_CONDITION.
KOVA_EXPORT uint32_t DamFI_KeyLenValidate(PincaOptions *Opts, RegFI_IEntry *IEntry, TCA_Task *Task);
// 1 when Buffer's first Length bytes all equal Value (a Length of 0 or less: 1), else 0.
KOVA_EXPORT int32_t DamFI_CheckRid(const void *Buffer, uint8_t Value, int16_t Length);
// A switch code other than 0 and QMV_ABEND as the command's response: QMV_CONDITION with EIBRESP, or
// QMV_ABEND (AKCS) for a deadlock the data store resolved.
KOVA_EXPORT uint32_t DamFI_FSErrorToResp(uint32_t Code, TCA_Task *Task);

// ---- SET buffers (task's own thread) ----
// READ, READNEXT, READPREV: the receiving buffer (INTO, or the SET buffer whose address goes into the
// program's pointer): 0, QMV_ABEND, or the result of DamFI_FindSetBuffer.
KOVA_EXPORT uint32_t DamFI_GetSetMem(PincaOptions *Opts, RegFI_IEntry *IEntry, DamFI_TaskFile *TaskFile,
                                     void **Buffer);
// The command's node in TaskFile and a buffer of at least Size bytes: 0 or QMV_ABEND (A21M).
KOVA_EXPORT uint32_t DamFI_FindSetBuffer(PincaOptions *Opts, DamFI_TaskFile *TaskFile, uint16_t Size,
                                         void **Buffer);
// A shipped reply record into the task's SET buffer of that file and system; the program's pointer
// variable gets its address: 0 or the result of DamFI_FindSetBuffer (QMV_ABEND for a negative Length).
KOVA_EXPORT uint32_t DamFI_SetSave(PincaOptions *Opts, const char *SysId, const void *Data, int16_t Length,
                                   void **PointerVariable);
// ENDBR: frees the browse SET buffer of ReqId (and its node, unless it is the head).
void DamFI_FreeBrowseSetBuffer(DamFI_TaskFile *TaskFile, int16_t ReqId);

// ---- validation ----
// The common start of every file command: QMV_OK with a local entry held (*IEntry), or the shipped
// request's result (*IsRemote 1), or QMV_CONDITION/QMV_ABEND with nothing held. *Task is always set.
KOVA_EXPORT uint32_t DamFI_BrowseValidateFS(const char *FileName, RegFI_IEntry **IEntry, PincaOptions *Opts,
                                            DamFI_TaskFile **TaskFile, int32_t *IsRemote, TCA_Task **Task);
// DamFI_BrowseValidateFS, then the enable and open state of a local file, opening a closed one.
KOVA_EXPORT uint32_t DamFI_ValidateOpenFS(const char *FileName, RegFI_IEntry **IEntry, PincaOptions *Opts,
                                          DamFI_TaskFile **TaskFile, int32_t *IsRemote, TCA_Task **Task);

// ---- commands ----
// The record commands' handlers: QMV_OK, QMV_CONDITION (EIBRESP set) or QMV_ABEND; a remote file's the
// shipped request's result. READ (62), WRITE (105), REWRITE (73), DELETE (11), UNLOCK (101).
KOVA_EXPORT uint32_t DamFI_Read(PincaOptions *Opts);
KOVA_EXPORT uint32_t DamFI_Write(PincaOptions *Opts);
KOVA_EXPORT uint32_t DamFI_Rewrite(PincaOptions *Opts);
KOVA_EXPORT uint32_t DamFI_Delete(PincaOptions *Opts);
KOVA_EXPORT uint32_t DamFI_Unlock(PincaOptions *Opts);
// The browse commands: STARTBR (97), READNEXT (63), READPREV (64), RESETBR (70), ENDBR (17).
KOVA_EXPORT uint32_t DamFI_StartBr(PincaOptions *Opts);
KOVA_EXPORT uint32_t DamFI_ReadNext(PincaOptions *Opts);
KOVA_EXPORT uint32_t DamFI_ReadPrev(PincaOptions *Opts);
KOVA_EXPORT uint32_t DamFI_ResetBr(PincaOptions *Opts);
KOVA_EXPORT uint32_t DamFI_EndBr(PincaOptions *Opts);
// DELETE's two roads: by RIDFLD, and of the record held by READ UPDATE.
KOVA_EXPORT uint32_t DamFI_RIDDelete(PincaOptions *Opts);
KOVA_EXPORT uint32_t DamFI_UpdateDelete(PincaOptions *Opts);

// ---- units of work and task end ----
// The commit and abort functions of file control's registration: release the unit of work's FRTEs, record
// locks and handles, remote uses and an interrupted open. Data is the task's TCA_DamFI (region address).
KOVA_EXPORT void DamFI_Commit(Tid *Tid, uint32_t Data);
KOVA_EXPORT void DamFI_Abort(Tid *Tid, uint32_t Data);
// The task's file records and FRTEs go at its end (normal 0: an exception ends it).
KOVA_EXPORT void DamFI_TaskExit(int32_t normal);
// The first file use of the task: its task-end function registered; once per task.
KOVA_EXPORT void DamFI_TaskInit(void);

// ---- region start, shutdown, CAIN ----
KOVA_EXPORT void DamFI_Initialise(void);
// The start-up transaction CAIN: opens every local file defined open.
KOVA_EXPORT void DamFI_CAIN(void);
// The shutdown transaction CROW: closes the backend's master blocks of open files.
KOVA_EXPORT void DamFI_Shutdown(void);
// The file backend's dump-table routine: Kind 1 nothing, else the switch's Dump (loaded first if need be).
KOVA_EXPORT uint32_t DamFS_DummyDump(int32_t Kind);
// A copy of the open file's description: 0 or DAMFI_ENOT_INSTALLED (FileInfo untouched).
KOVA_EXPORT uint32_t DamFI_GetFileInfo(const char *FileName, DamFS_FileInfo *FileInfo);

// A close that waited for the file's users until its deadline.
#define DAMFI_ECLOSE_TIMEDOUT 0x0AA00020u
// A close the backend refused because a server still uses the file: the file stays open.
#define DAMFI_ECLOSE_INUSE 0x0AA00021u
// The store-component error with which ValidDelete refuses the delete of a file in use.
#define DAMFI_EDELETE_REFUSED 0x1120000Eu

// Messages of the class callbacks (insert: the file's key).
#define DAMFI_MSG_DELETE_OPEN 0x05405025u     // a local file is deleted only when closed and disabled
#define DAMFI_MSG_READ_FOR_UPDATE 0x054100CAu // an updatable file is made readable
#define DAMFI_MSG_READ_FOR_BROWSE 0x054110CEu // a browsable file is made readable

// ProcessInsert: makes the file mutex "QMV2102M" and the open condition, applies the read rule and gives a
// local file of a structured-file region the region's default file server. Always 0.
KOVA_EXPORT uint32_t DamFI_RegInsert(const char *Key, void *IEntry);
// PostInsert (the entry is chained and its lock held by the caller): opens a file installed "open"; the
// entry stays whatever the open gives.
KOVA_EXPORT void DamFI_RegPostInsert(void *IEntry);
// ValidDelete (bucket mutex held): DAMFI_EDELETE_REFUSED for a local file that is not both closed and
// disabled; else ends the mutex and condition (and the conversion template) and returns 0.
KOVA_EXPORT uint32_t DamFI_RegDelete(const char *Key, void *IEntry);
// ProcessDelta, with the caller holding the entry: opens, closes, disables or refuses by the change of the
// open and enable states, else applies the read rule. Status (a FileDeltaStatus, or null) receives the
// outcome; a non-zero result rejects the commit.
KOVA_EXPORT uint32_t DamFI_RegUpdate(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *Wait,
                                     void *Status);

// Opens the file in the region unless it is open already, the caller holding the entry (held again on
// return): 0, QMV_ABEND after an abend of the task (the backend's own, such as no storage, included: the file
// stays closed, 19, in the enable state it had), DAMFI_EOPEN_DATASTORE or DAMFI_EOPEN_OTHER after a
// refused open (the file is then closed, 19, and closed by request, 33), or DAMFI_ENOT_HELD when the hold
// could not be kept (abend A21R stored; the caller must not release the entry).
KOVA_EXPORT uint32_t DamFI_Open(RegFI_IEntry *IEntry, const char *Key);
// Closes or disables the file (OpenStatus 22 asks for a close, EnableStatus 25 for a disable only). Without
// FRTEs it finishes at once; with some, NoWait 1 leaves it to the last FRTE's end and NoWait 0 waits
// through Wait (the caller holds Wait->Mutex) for the users until the task's dead-lock time-out
// (DAMFI_ECLOSE_TIMEDOUT). The request count is re-checked under the file mutex at least every second, so a
// wake-up that comes before the wait is not lost. 0, QMV_ABEND or a file-control error.
KOVA_EXPORT uint32_t DamFI_Close(RegFI_IEntry *IEntry, const char *Key, uint32_t NoWait,
                                 RegDC_WaitControl_t *Wait);
// 1 when one of the file's FRTEs belongs to the calling task's unit of work, else 0.
KOVA_EXPORT int32_t DamFI_TaskHasFRTE(const RegFI_IEntry *IEntry);

// Carries out a requested close (OpenStatus 22) or disable (EnableStatus 25) of a file without FRTEs, the
// caller holding the entry: 0, DAMFI_EOPEN_DATASTORE, DAMFI_EOPEN_OTHER, DAMFI_ECLOSE_INUSE (the file open
// again, its master block kept), QMV_ABEND (the file closed: the backend took it down), or DAMFI_ENOT_HELD
// (the hold is gone: the caller must not release it).
KOVA_EXPORT uint32_t DamFI_LocalClose(RegFI_IEntry *IEntry, const char *Key);
// After a unit of work released its FRTEs: DamFI_LocalClose when none is left, waking a closer that waits;
// 0 while FRTEs remain.
KOVA_EXPORT uint32_t DamFI_CloseAndWakeUp(RegFI_IEntry *IEntry);
// 1 when a task file record from TaskFile on holds a READ UPDATE on the same base name and file server.
KOVA_EXPORT int32_t DamFI_UpdateOnFile(const RegFI_IEntry *IEntry, const DamFI_TaskFile *TaskFile);
// The application manager's clean-up of dead server appSrvId, before the switch's own: its FRTEs leave
// every file's chain (no switch calls: the backend's clean-up owns the handles), an open it had begun is
// given up and its waiters woken, a close waiting for its last FRTE is finished, and the blocks of task file
// records its task held go back to their pool.
KOVA_EXPORT void DamFI_CleanUpServer(uint32_t appSrvId);

// File control's part of a file definition in dumps and in the region's self-check: the run-time file
// entries chained to the definition. RegPrivateDump writes them: 0 or the dump writer's code.
// RegPrivateIntrospect checks them (tags, FRTECount against the chain and against a closed, disabled file):
// 0, or CONCO_RC_INTROSPECT_BROKEN after logging what it found.
KOVA_EXPORT uint32_t DamFI_RegPrivateDump(const char *Key, void *IEntry);
// File control's row of the dump-function table: with TaskData 1 (a transaction dump) the begin record, then
// the task's file records each followed by its chained browse SET buffer nodes; nothing otherwise. 0, the
// first failing write's code, or 0x1A200008 for a damaged chain.
KOVA_EXPORT uint32_t DamFI_Dump(int32_t TaskData);
// The file statistics category (the title message id of its records).
#define DAMFI_STATCAT_FILE 0x2CC0F000u
// The file category's summary producer: the seven region-wide request counts as one record, each count
// reset after reading when Reset is non-zero (unless its item is kept). InfST_Write's result; another format
// or category abends the task (A57A).
KOVA_EXPORT uint32_t DamFI_ProduceStats(uint32_t Category, uint32_t Format, const char *Key, uint32_t Reset);
KOVA_EXPORT uint32_t DamFI_RegPrivateIntrospect(const char *Key, void *IEntry, int32_t Level);
// At level 0 the current task's file records by their tags: QMV_OK, or CONCO_RC_INTROSPECT_BROKEN after
// console messages; QMV_OK at any other level.
KOVA_EXPORT uint32_t DamFI_Introspect(int32_t Level);
