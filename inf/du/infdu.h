// Dumps: the region and transaction dumps that components write their records into. Each component's dump
// routine appends records to the dump the current task is writing.
#pragma once

#include "kon/co/conco_rca.h"
#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>
#include <cstring>

// Results of dump operations (component 52).
enum : uint32_t {
    INFDU_EWRITE = 0x1A200001u,      // the dump file cannot be written; a walk of dump routines stops here
    INFDU_EREOPEN = 0x1A200003u,     // the file could not be reopened or closed; the dump goes on
    INFDU_EDIRECTORY = 0x1A200004u,  // directory state: not a directory, or no file could be made in it
    INFDU_EPERMISSION = 0x1A200005u, // directory state: not rwx for its owner, not ours, or others may write
    INFDU_EQUOTA = 0x1A200007u,      // directory state: disk quota exceeded
    INFDU_EDAMAGED = 0x1A200008u,    // a dump routine caught a fault while copying storage
    INFDU_ETIMEDOUT = 0x200002u,     // directory state: transient errors outlasted the retry budget
};

// The record ids of the dump subsystem's own records.
enum : uint16_t {
    INFDU_REC_FILE_START = 3248, // first record of every dump file, no data
    INFDU_REC_FILE_NAME = 3249,
    INFDU_REC_DATE = 3250, // dd/mm/yy
    INFDU_REC_TIME = 3251, // hh:mm:ss
    INFDU_REC_VERSION = 3252,
    INFDU_REC_MARKER = 3253,      // record id 0 without data
    INFDU_REC_CALLER_DATA = 3254, // record id 0 with data
    INFDU_REC_KIND = 3255,        // uint32 dump kind
    INFDU_REC_USER_DATA = 3256,
    INFDU_REC_TASK_START = 3257, // uint32 server id, char[5] transaction, char[9] user, 2 not defined
    INFDU_REC_TASK_END = 3258,
    INFDU_REC_TOOLKIT_LINE = 3259,
    INFDU_REC_TOOLKIT_START = 3260,
    INFDU_REC_PROCESS_START = 3261, // uint32 process type
    INFDU_REC_ENV_START = 3262,
    INFDU_REC_ENV_STRING = 3263,
    INFDU_REC_ENV_CUT = 3264,
    INFDU_REC_ENV_END = 3265,
};

// A directory node of a dump's ring, at a 4-byte boundary inside its descriptor's DirNodes.
struct InfDU_DirNode {
    RegionPtr<InfDU_DirNode> Next; // null at the end of the list; the search wraps to DirRing
    uint32_t Status; // 0 while usable, else why it is no longer used (an INFDU_* state or errno)
    char DirName[1]; // NUL-terminated, as long as it is
};

// A task's dump descriptor ("QMV52TCA", region storage, one per process: a process runs one task at a time):
// the file its dump writes and where it lies. While the task writes its part of another task's system dump,
// DumpD names that task's descriptor. Its links are region words, so another process can follow them.
struct InfDU_DumpD {
    char Eyecatcher[8]; // "QMV52TCA"
    uint32_t FileOpen;  // 1 from a successful InfDU_OpenDump until InfDU_CloseDump: the file may be reopened
    uint32_t DirOverflow;   // 1 when the directory ring ran out of node space
    uint32_t InDumpRoutine; // 1 while a dump routine copies storage that may be damaged
    uint32_t NoAbendDump;   // set by the diagnostic facility when it abends the task
    uint16_t FileSeq;       // continuation number of the dump's files, 1 to 99 and then 0
    uint16_t DumpNumber;
    uint32_t UserDataLength; // length of the DUMP TRANSACTION FROM area (0: none)
    uint32_t Reserved_32[3]; // the first two are cleared at the start of every dump
    int32_t Fd;              // descriptor of this process only
    RegionPtr<InfDU_DumpD> DumpD;
    RegionPtr<InfDU_DirNode> CurrDir;
    RegionPtr<InfDU_DirNode> DirRing;
    uint32_t UserDataAddress; // low 32 bits of the FROM area's address (the native one stays in the process)
    char FileName[14];        // code, four digits, ".dmp"
    char DumpCode[5];
    char RegionDumpDir[256];
    char CoreDumpName[256];
    uint8_t DirNodes[255];
    uint8_t Reserved_850[2];
};
KOVA_LAYOUT_SIZE(InfDU_DumpD, 852);
KOVA_LAYOUT_AT(InfDU_DumpD, FileSeq, 24);
KOVA_LAYOUT_AT(InfDU_DumpD, Fd, 44);
KOVA_LAYOUT_AT(InfDU_DumpD, UserDataAddress, 60);
KOVA_LAYOUT_AT(InfDU_DumpD, FileName, 64);
KOVA_LAYOUT_AT(InfDU_DumpD, RegionDumpDir, 83);
KOVA_LAYOUT_AT(InfDU_DumpD, CoreDumpName, 339);
KOVA_LAYOUT_AT(InfDU_DumpD, DirNodes, 595);

// The calling task's descriptor. Never null.
KOVA_EXPORT InfDU_DumpD *InfDU_TaskDumpD(void);

// Appends one record {id << 4 (16 bits), length (16 bits), the data's address (32 bits), the data padded to a
// multiple of 4} to the file of the calling task's dump (through its descriptor's DumpD). Id 0 becomes 3253
// without data and 3254 with; a length above 65535 is cut to 65535. Returns 0, or INFDU_EWRITE once the
// file cannot be written (the later records of the dump then fail at once).
KOVA_EXPORT uint32_t InfDU_Write(uint16_t recordId, const void *data, uint32_t length);
// InfDU_Write of length bytes at data under the address of block: a record of a block that is copied (cut or
// padded) before it is written still names the block.
KOVA_EXPORT uint32_t InfDU_WriteFrom(uint16_t recordId, const void *block, const void *data, uint32_t length);
// Writes length bytes to d's file whole: a short write goes on with the rest, a transient error is retried
// after the back-off; another error moves the dump to a new file (EFBIG: in the same directory, else in the
// ring's next usable one) and writes the bytes again there. 0, or INFDU_EWRITE (no file is open any more).
KOVA_EXPORT uint32_t InfDU_WriteBufferToFile(InfDU_DumpD *d, const void *data, uint32_t length);
// The bytes as they are, without a record header, to the current task's dump file; 0 without writing for a
// null address or a length of 0.
KOVA_EXPORT uint32_t InfDU_WriteTrace(const void *data, uint32_t length);
// Creates the next file of d's dump (FileSeq one higher) in the ring's current directory:
// RegionDumpDir/CurrDir->DirName/FileName and FileSeq as two digits; a directory that fails hands over to the
// ring's next usable one. 0, or INFDU_EWRITE.
KOVA_EXPORT uint32_t InfDU_OpenDump(InfDU_DumpD *d);
// Reopens d's current file for appending (another process writing its part of the dump): 0 (also when d has
// no file), or INFDU_EREOPEN.
KOVA_EXPORT uint32_t InfDU_OpenDumpFile(InfDU_DumpD *d);
// Closes d's current file; FileOpen stays 1 (the file can be reopened).
KOVA_EXPORT void InfDU_CloseDumpFile(InfDU_DumpD *d);
// Builds the calling task's directory ring: the subdirectories of RegionDumpDir in ascending name order.
KOVA_EXPORT void InfDU_GetDir(void);
// Writes the header records of d's dump (3248, 3249, 3255, 3250, 3251, the module lines): 0 or the first
// failure.
KOVA_EXPORT uint32_t InfDU_WriteHeader(InfDU_DumpD *d, uint32_t kind, uint32_t classMask);
// Ends the calling task's dump: closes the file when closeFile is 1 and reports the directories' states.
// QMV_ABEND (abend code AKCS stored) when a directory timed out, else 0.
KOVA_EXPORT uint32_t InfDU_CloseDump(uint32_t closeFile, int32_t wrapped);
// FileName of the calling task's descriptor from the dump kind (0 DUMPCODE, 1 the abend code, 2 ASRA, 3 ASRB,
// 4 SNAP, 5 SHUT, 6 SYSA, 7 DIRT) and number; FileSeq 0. The four-character code goes into code (5 bytes).
KOVA_EXPORT void InfDU_NameDump(uint32_t kind, uint16_t number, char *code);
// Appends exactly digits decimal digits of value (modulo 10^digits, zero-filled) and a NUL; the new end.
KOVA_EXPORT char *InfDU_AppendDigits(char *text, int32_t value, uint32_t digits);

// The dump-function table: one row per component dump routine, walked in order by every dump. A routine
// takes 1 for the calling task's part only and 0 for the region-wide part. Flag 1: the routine dumps
// region-wide definitions and needs the system-dump lock even in a transaction dump; flag 2: in a
// transaction dump it is called with 0 (it dumps its whole class).
typedef uint32_t (*InfDU_DumpRoutine)(int32_t part);
struct InfDU_DumpFunc {
    InfDU_DumpRoutine Routine; // null: no routine (its owner's is not built yet), never called
    uint32_t ClassMask;
    uint32_t Flags;
    const char *const *Version; // the module's version line, null while the module keeps none
};
enum : uint32_t {
    INFDU_DUMP_FUNCS = 66,
    INFDU_CLASS_SYSTEM = 0x1000, // the region-wide parts
    INFDU_FLAG_LOCK = 1,
    INFDU_FLAG_WHOLE = 2,
};
KOVA_EXTERN_DATA const InfDU_DumpFunc InfDU_DumpFuncTable[INFDU_DUMP_FUNCS];
// Calls, in table order, the routine of every row whose class mask shares a bit with classMask: with 1
// when classMask lacks INFDU_CLASS_SYSTEM and the row lacks INFDU_FLAG_WHOLE, else 0. A fault or exception
// in a routine is logged and the walk goes on; a routine's INFDU_EWRITE stops it. The records go to the
// calling task's dump (D is the descriptor being written; ignored is not used). Returns 0 or INFDU_EWRITE.
KOVA_EXPORT uint32_t InfDU_DumpTaskFuncs(InfDU_DumpD *D, int32_t classMask, uint32_t ignored);

// A statistics item of the dump control area: {item id, label message id, keep flag, value}.
struct InfDU_StatItem {
    uint32_t Id;
    uint32_t Label;
    uint32_t Keep;
    uint32_t Value;
};
KOVA_LAYOUT_SIZE(InfDU_StatItem, 16);

// The dump control area, RCA.DumpControl (its head; the rest is the region block Body points at).
struct InfDU_DumpControl {
    char Eyecatcher[8];   // "QMV52RCA"
    uint32_t Initialised; // 1 from the end of InfDU_Initialise until InfDU_Terminate
    SupPR_Mutex Mutex;    // crucial: every field here and in the body, the directories' state during a dump
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV5201M");
    SupPR_Mutex Mutex2; // crucial, taken by no dump operation
    SUPPR_MUTEX_SIGNATURE(Mutex2, "QMV5202M");
    uint32_t SystemDumpActive; // SysDumpInProgress: nonzero while a system dump is in progress
    uint16_t CollectingTasks;  // SysDumpCount: system dumps being taken or queued
    uint16_t DumpNumber;       // the last dump's number, 1 to 9999 (0 before the first of a cold start)
};
KOVA_LAYOUT_SIZE(InfDU_DumpControl, 140);
KOVA_LAYOUT_AT(InfDU_DumpControl, Initialised, 8);
KOVA_LAYOUT_AT(InfDU_DumpControl, Mutex, 12);
KOVA_LAYOUT_AT(InfDU_DumpControl, Mutex2, 72);
KOVA_LAYOUT_AT(InfDU_DumpControl, SystemDumpActive, 132);
KOVA_LAYOUT_AT(InfDU_DumpControl, CollectingTasks, 136);
KOVA_LAYOUT_AT(InfDU_DumpControl, DumpNumber, 138);
static_assert(sizeof(InfDU_DumpControl) == sizeof(RCA::DumpControl), "the dump control area fills its slot");

// The dump control area of the region control area rca (which must be attached).
inline InfDU_DumpControl *InfDU_Control(RCA *rca) {
    return reinterpret_cast<InfDU_DumpControl *>(rca->DumpControl);
}

// Dump options (InfDU_DumpBody.DumpOptions).
enum : uint16_t {
    INFDU_OPT_PCDUMP = 1,  // dump on ASRA
    INFDU_OPT_ABDUMP = 2,  // dump on ASRB
    INFDU_OPT_SYSDUMP = 4, // system dumps enabled
};

// The rest of the dump control area: a region block tagged "QMV52DCB" that InfDU_Initialise allocates, its
// address in the monitoring anchor's second word (RCA.InfEV_RCA + 4).
struct InfDU_DumpBody {
    char Tag[8]; // "QMV52DCB"
    uint16_t DumpOptions;
    uint16_t TranDumpsEnded;            // 1 once the walk of the other tasks has ended
    RegionPtr<InfDU_DumpD> DumpingArea; // the descriptor of the task that takes the current system dump
    RegionPtr<TCA> DumpingTCA;
    RegionPtr<TCA> PostedTCA; // the task last posted to write its part; null when no walk runs
    uint32_t PartDone;        // set by the posted task once its part is written
    InfDU_StatItem WriteErrorItem;
    InfDU_StatItem DumpsTakenItem;
    uint32_t Reserved_60[9];
};
KOVA_LAYOUT_SIZE(InfDU_DumpBody, 96);
// The body of rca's dump control area, or null before InfDU_Initialise.
inline InfDU_DumpBody *InfDU_Body(RCA *rca) {
    RegionPtr<InfDU_DumpBody> body;
    std::memcpy(&body, rca->InfEV_RCA + 4, sizeof body);
    return body;
}
// The dump-wait mark: a thread whose slot holds this value is not made to wait for a system dump (a thread
// holding the console mutex sets it, so that the dump does not wait on a lock the thread holds).
#define INFDU_DUMP_WAIT_MARK 4113u
// The toolkit thread-data slot of the dump-wait mark, allocated by the process's first call (any thread);
// 0xFFFFFFFF when the toolkit has no slot left. A thread's value is 0 until it sets one.
KOVA_EXPORT uint32_t InfDU_DumpWaitSlot(void);

// Takes a dump for the calling task: kind 0 DUMP (classMask from the command), 1 an abend (the mask is
// chosen here), 4 SNAP, 5 SHUT, 6 SYSA. 0, or QMV_ABEND when a dump directory timed out (AKCS stored).
KOVA_EXPORT uint32_t InfDU_Create(int32_t kind, int32_t classMask);
// The dump taken while the region halts (kind 7, no user exit, bounded lock attempts): 0, or QMV_CONDITION
// when dumps are not available or the process has no active task control area.
KOVA_EXPORT uint32_t InfDU_CreateDirtyDump(int32_t kind, int32_t classMask);
// 1 when a row whose mask shares a bit with classMask needs the system-dump lock.
KOVA_EXPORT uint32_t InfDU_CheckForLock(uint32_t classMask);
// The handler of inter-process event 1: the posted task writes its part of the running system dump.
KOVA_EXPORT void InfDU_DumpEventHandler(uint32_t pointerArgument, uint32_t integerArgument);
// A posted task's part is done (or cannot be written): the dumping task goes on with the next task.
KOVA_EXPORT void InfDU_NextTranDump(void);
// Stops the calling thread while a system dump runs (not the event responder, not a thread taking a dump).
KOVA_EXPORT void InfDU_TaskWait(void);
// Waits while a system dump is being written; callable with region memory detached.
KOVA_EXPORT void InfDU_WaitForSysDump(void);

// Writes a hex listing of length bytes at address to standard error (a diagnostic beside a report).
KOVA_EXPORT void InfDu_DumpMemory(const void *address, uint32_t length);

// Region start-up of dumps (main process): the control area, the dump number, the directories' check.
KOVA_EXPORT void InfDU_Initialise(void);
// Region shutdown: the SHUT dump, then the dump number saved.
KOVA_EXPORT void InfDU_Shutdown(void);
// The end of the dump state of the region: no dump starts any more.
KOVA_EXPORT void InfDU_Terminate(void);

// The toolkit state section of a dump (row 56): record 3260, then the toolkit layers' text as records 3259.
KOVA_EXPORT uint32_t InfDU_OmbrixDump(int32_t part);
// The trace receiver of the section: one record 3259 per portion of text, in the current task's dump.
typedef struct trace_buffer trace_Buffer;
KOVA_EXPORT uint32_t InfDU_ToolkitDumpWriter(uint32_t ignored, trace_Buffer *buffer);
// The section's layers, called in this order.
KOVA_EXPORT void InfDU_DumpOmbrixDrav(void);
KOVA_EXPORT void InfDU_DumpOmbrixJorv(void);
KOVA_EXPORT void InfDU_DumpOmbrixWexa(void);
KOVA_EXPORT void InfDU_DumpOmbrixTrpc(void);
KOVA_EXPORT void InfDU_DumpOmbrixTran(void);
KOVA_EXPORT void InfDU_DumpOmbrixLog(void);
// Writes the toolkit trace ring to a file "OmbrixRingbuffer.<seconds>" of the current directory.
KOVA_EXPORT void InfDU_DumpOmbrixRingbuffer(void);

struct PincaOptions;
// The dump commands: SET/INQUIRE DUMPOPTIONS, SET/INQUIRE DUMP, PERFORM SNAP, DUMP and DUMP TRANSACTION.
KOVA_EXPORT uint32_t InfDU_SetDumpOptions(PincaOptions *options);
KOVA_EXPORT uint32_t InfDU_InqDumpOptions(PincaOptions *options);
KOVA_EXPORT uint32_t InfDU_SetDump(PincaOptions *options);
KOVA_EXPORT uint32_t InfDU_InqDump(PincaOptions *options);
KOVA_EXPORT uint32_t InfDU_PerformSnap(PincaOptions *options);
KOVA_EXPORT uint32_t InfDU_ECDump(PincaOptions *options);
// The summary producer of statistics category 1 (dumps): failed writes and dumps started.
KOVA_EXPORT uint32_t InfDU_ProduceStats(uint32_t titleMessageId, uint32_t format, const char *key,
                                        uint32_t outputType);
