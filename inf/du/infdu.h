// Dumps: the region and transaction dumps that components write their records into. Each component's dump
// routine appends records to the dump the current task is writing.
#pragma once

#include "kon/co/conco_rca.h"
#include "base/kovabase.h"

#include <cstdint>

// Results of dump operations (component 52).
enum : uint32_t {
    INFDU_EWRITE = 0x1A200001u,     // the dump file cannot be written; a walk of dump routines stops here
    INFDU_EREOPEN = 0x1A200003u,    // the file could not be reopened or closed; the dump goes on
    INFDU_EDIRECTORY = 0x1A200004u, // directory state: not a directory, or no file could be made in it
    INFDU_EDAMAGED = 0x1A200008u,   // a dump routine caught a fault while copying storage
    INFDU_ETIMEDOUT = 0x200002u,    // directory state: transient errors outlasted the retry budget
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

// A task's dump descriptor: the file its dump writes and where it lies. While the task writes its part of
// another task's system dump, DumpD names that task's descriptor.
struct InfDU_DumpD {
    char Eyecatcher[8]; // "QMV52TCA"
    uint32_t FileOpen;  // 1 from a successful InfDU_OpenDump: the file may be reopened
    uint16_t FileSeq;   // continuation number of the dump's files, 1 to 99 and then 0
    uint16_t DumpNumber;
    int32_t Fd;
    uint32_t DirStatus; // 0 while the directory is usable, else why it is not (an INFDU_* state or errno)
    InfDU_DumpD *DumpD;
    char FileName[14]; // code, four digits, ".dmp"
    char DumpCode[5];
    char RegionDumpDir[256];
    char DirName[256]; // the dump subdirectory the file is made in
};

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
// after the back-off. 0, or INFDU_EWRITE (the file is closed and FileOpen 0).
KOVA_EXPORT uint32_t InfDU_WriteBufferToFile(InfDU_DumpD *d, const void *data, uint32_t length);
// Creates the next file of d's dump (FileSeq one higher): RegionDumpDir/DirName/FileName and FileSeq as two
// digits. 0, or INFDU_EWRITE.
KOVA_EXPORT uint32_t InfDU_OpenDump(InfDU_DumpD *d);
// Closes d's current file; FileOpen stays 1.
KOVA_EXPORT void InfDU_CloseDumpFile(InfDU_DumpD *d);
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

// The dump control area, RCA.DumpControl.
struct InfDU_DumpControl {
    uint8_t Reserved_0[132];
    uint32_t SystemDumpActive; // nonzero while a system dump is in progress
    uint16_t CollectingTasks;  // nonzero while a system dump collects the tasks' parts
    uint16_t Reserved_138;
};
KOVA_LAYOUT_SIZE(InfDU_DumpControl, 140);
KOVA_LAYOUT_AT(InfDU_DumpControl, SystemDumpActive, 132);
KOVA_LAYOUT_AT(InfDU_DumpControl, CollectingTasks, 136);
static_assert(sizeof(InfDU_DumpControl) == sizeof(RCA::DumpControl), "the dump control area fills its slot");

// The dump control area of the region control area rca (which must be attached).
inline InfDU_DumpControl *InfDU_Control(RCA *rca) {
    return reinterpret_cast<InfDU_DumpControl *>(rca->DumpControl);
}

// The dump-wait mark: a thread whose slot holds this value is not made to wait for a system dump (a thread
// holding the console mutex sets it, so that the dump does not wait on a lock the thread holds).
#define INFDU_DUMP_WAIT_MARK 4113u
// The toolkit thread-data slot of the dump-wait mark, allocated by the process's first call (any thread);
// 0xFFFFFFFF when the toolkit has no slot left. A thread's value is 0 until it sets one.
KOVA_EXPORT uint32_t InfDU_DumpWaitSlot(void);

// During a system dump that collects the tasks' parts: the calling task writes its transaction part and
// posts the next task.
KOVA_EXPORT void InfDU_NextTranDump(void);
// Waits while a system dump is being written.
KOVA_EXPORT void InfDU_WaitForSysDump(void);

// Writes a hex dump of length bytes at address to standard error (a diagnostic beside a report).
KOVA_EXPORT void InfDu_DumpMemory(const void *address, uint32_t length);

// Region start-up, shutdown and clean-up (called by region control).
// Region start of dumps: the dump directory ring and the main process's dump state.
KOVA_EXPORT void InfDU_Initialise(void);
// A dump taken without the region's locks (the operator's dirty dump): 0 or a failure.
KOVA_EXPORT uint32_t InfDU_CreateDirtyDump(int32_t kind, int32_t id);
// A system dump of the whole region: 0 or a failure.
KOVA_EXPORT uint32_t InfDU_Create(int32_t kind, int32_t flags);
// Region shutdown of dumps.
KOVA_EXPORT void InfDU_Shutdown(void);
// The end of the dump state of the region.
KOVA_EXPORT void InfDU_Terminate(void);
