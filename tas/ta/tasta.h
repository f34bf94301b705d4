// Task control: the task control area of each region process (region storage, tag "QMV14TCA"), chained from
// the region control area. Components keep per-process state in TCAPerm and per-transaction state in
// TCA_Task; fields whose owners are not built yet stand as reserved bytes, and the offsets other code
// depends on are pinned.
#pragma once

#include "platform/toolkit/ombrix.h"
#include "sto/ma/stoma.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super_data.h"
#include "base/kovabase.h"
#include "base/regionptr.h"
#include "reg/dc/regdc.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct TCA;

// Error reporting's abend information.
struct SupER_AbendInfo {
    uint32_t LatestAbend;
    uint32_t FirstAbend; // 0 while none was stored
    char Program[9];
    char Reserved_17;
    char TranId[5];
    char Reserved_23;
    uint32_t Secondary; // 1 when a further abend followed the first
};
KOVA_LAYOUT_SIZE(SupER_AbendInfo, 28);

// Region control's part of every task control area.
struct ConCO_TCA {
    char ProcessName[10];
    uint16_t NumAttaches;
    RegionAddr WorkItem;
};

// Per-process part.
struct TCAPerm {
    StoRE_TCA StoRE;                    // region storage: the program-use list
    StoTA_TCA StoTA;                    // task storage
    uint8_t Reserved_44[64 - 44];
    ConCO_TCA Control;
    PoolHandle PrivatePool;             // the handle of this process's private (GETMAIN) pool
    uint8_t Reserved_456[872 - 456];
    uint32_t SupER_State;
    struct SupER_Data SupER_Data;       // error reporting's per-process data
    SupER_AbendInfo AbendInfo;
    uint8_t Reserved_1576[1756 - 1576];
    SupPR_EventChain EventQueue;        // pending events, oldest first; guarded by TCAMutex
    SupPR_EventElement EventElements[5]; // reserved elements of events 0 to 4 (Static 1)
    uint8_t Reserved_1924[3252 - 1924];
    uint16_t TaskLocaleCapacity;
    uint16_t Reserved_3254;
    RegionPtr<char> TaskLocale;
    uint8_t Reserved_3260[3268 - 3260];
    SupPR_Mutex StashMutex;             // "QMVSTASHM"
    uint32_t StashChain;                // low 32 bits of the first stash buffer (process heap)
    uint8_t Reserved_3332[4000 - 3332];
    RegDC_TCAPerm RegDC;                // definition store: use-list mutex, class callbacks
    uint8_t Reserved_4504[4576 - 4504];
    RegionAddr DebugConfig;             // debug configuration entry of the process's program, or 0
    uint8_t Reserved_4580[4608 - 4580];
    char ConsoleFileName[256];          // the console file this process has open
    uint8_t Reserved_4864[4880 - 4864];
};

// The exec interface block as programs see it (task-private storage, TCA_Task.EIBPtr): only the fields the
// region library writes so far; program control lays out the rest.
struct EIB {
    uint8_t Reserved_0[76];
    uint32_t EIBRESP;  // a command's condition (16 INVREQ, ...)
    uint32_t EIBRESP2; // its detail
    uint8_t Reserved_84[92 - 84];
};
KOVA_LAYOUT_SIZE(EIB, 92);
KOVA_LAYOUT_AT(EIB, EIBRESP, 76);
KOVA_LAYOUT_AT(EIB, EIBRESP2, 80);

// Per-transaction part.
struct TCA_Task {
    RegionAddr TCA_EIB;
    RegionPtr<EIB> EIBPtr; // the EIB as programs see it
    uint8_t Reserved_8[121 - 8];
    char TranId[5];
    char FacilityId[5]; // the task's terminal (or conversation) id; first byte 0 when it has none
    uint8_t Reserved_131[152 - 131];
    uint32_t TransientErrorLimit; // seconds
    uint8_t Reserved_156[164 - 156];
    RegionAddr TranDef;
    RegionAddr TranEntry;
    uint32_t Reserved_172;
    uint32_t PurgeRequested;
    int32_t TCA_ForcePurge; // 1 after a forced purge of the task; survives the end of the task
    uint8_t Reserved_184[304 - 184];
    RegionAddr CurrentProgram;
    uint8_t Reserved_308[1840 - 308];
    RegionAddr MonitorArea;
    uint8_t Reserved_1844[1884 - 1844];
    uint32_t DumpInProgress;
    uint32_t DumpLock; // 1 while this process writes its part of a dump: it only tries task control mutexes
    uint8_t Reserved_1892[5840 - 1892];
    RegDC_TCATask RegDC; // definition store: use list and browse cursors
    char UserTraceName[8]; // trace: the task's name in its user trace file's name; empty (zero) for none
};

struct TCA {
    char TCASignature[8]; // "QMV14TCA"
    SupPR_Mutex TCAMutex; // "QMV1405M"
    RegionPtr<TCA> ChainNext;
    int32_t TaskNumber;
    SupPR_Mutex InRegionMutex; // "QMV1406M"
    drav_Thread InRegionHolder;
    uint32_t DravHandle;
    int32_t ProcessId;
    drav_Thread MainThread;
    drav_Thread ERTThread;
    uint32_t ERTThreadId;
    uint32_t SRTThreadId;
    drav_Thread TaskThread;
    int32_t AppSrvId; // the process's id within the region
    int32_t ProcessType;
    RegionAddr BuiltinTrans;
    RegionAddr SignalTable;
    RegionAddr TermDetails;
    int32_t TCAReady;
    uint16_t SizeOfTCA;
    uint16_t Reserved_194;
    SupPR_Mutex EndMutex; // "QMV1407M"
    int32_t EndState;
    int32_t TerminationType;
    int32_t EndServerAfterTask;
    drav_Time CPUBase;
    uint32_t CPULimit;
    int32_t CPUCheckOn;
    uint32_t CPUReported;
    TCAPerm Perm;
    TCA_Task Task;
    // Task-thread synchronisation.
    drav_Mutex CrucialLockMutex;
    drav_Cond CrucialLockCond;
    int32_t CrucialHeld;  // crucial region mutexes the task holds or is taking
    int32_t PurgeWaiting; // set by a forced purge: crucial-lock accounting is off
    drav_Mutex TerminationMutex;
    drav_Cond TerminationCond;
    int32_t Terminating;
};
KOVA_LAYOUT_SIZE(TCA, 12056);
KOVA_LAYOUT_AT(TCA, ChainNext, 68);
KOVA_LAYOUT_AT(TCA, ProcessId, 144);
KOVA_LAYOUT_AT(TCA, ERTThread, 152);
KOVA_LAYOUT_AT(TCA, SRTThreadId, 160);
KOVA_LAYOUT_AT(TCA, AppSrvId, 168);
KOVA_LAYOUT_AT(TCA, ProcessType, 172);
KOVA_LAYOUT_AT(TCA, Perm, 288);
KOVA_LAYOUT_AT(TCA, Perm.StoTA, 288 + 8);
KOVA_LAYOUT_AT(TCA, Perm.PrivatePool, 368);
KOVA_LAYOUT_AT(TCA, Perm.SupER_State, 872);
KOVA_LAYOUT_AT(TCA, Perm.SupER_Data, 876);
KOVA_LAYOUT_AT(TCA, Perm.AbendInfo, 1548);
KOVA_LAYOUT_AT(TCA, Perm.EventQueue, 1756);
KOVA_LAYOUT_AT(TCA, Perm.EventElements, 1764);
KOVA_LAYOUT_AT(TCA, Perm.TaskLocaleCapacity, 3252);
KOVA_LAYOUT_AT(TCA, Perm.TaskLocale, 3256);
KOVA_LAYOUT_AT(TCA, Perm.StashMutex, 3268);
KOVA_LAYOUT_AT(TCA, Perm.StashChain, 3328);
KOVA_LAYOUT_AT(TCA, Perm.RegDC, 4000);
KOVA_LAYOUT_AT(TCA, Perm.DebugConfig, 288 + 4288);
KOVA_LAYOUT_AT(TCA, Perm.ConsoleFileName, 4608);
KOVA_LAYOUT_AT(TCA, Task, 4880);
KOVA_LAYOUT_AT(TCA, Task.EIBPtr, 4880 + 4);
KOVA_LAYOUT_AT(TCA, Task.TranId, 4880 + 121);
KOVA_LAYOUT_AT(TCA, Task.FacilityId, 4880 + 126);
KOVA_LAYOUT_AT(TCA, Task.TransientErrorLimit, 4880 + 152);
KOVA_LAYOUT_AT(TCA, Task.TranDef, 4880 + 164);
KOVA_LAYOUT_AT(TCA, Task.PurgeRequested, 4880 + 176);
KOVA_LAYOUT_AT(TCA, Task.TCA_ForcePurge, 4880 + 180);
KOVA_LAYOUT_AT(TCA, Task.CurrentProgram, 4880 + 304);
KOVA_LAYOUT_AT(TCA, Task.MonitorArea, 4880 + 1840);
KOVA_LAYOUT_AT(TCA, Task.DumpInProgress, 4880 + 1884);
KOVA_LAYOUT_AT(TCA, Task.DumpLock, 4880 + 1888);
KOVA_LAYOUT_AT(TCA, Task.RegDC, 4880 + 5840);
KOVA_LAYOUT_AT(TCA, Task.UserTraceName, 4880 + 7044);
KOVA_LAYOUT_AT(TCA, CrucialLockMutex, 11932);
KOVA_LAYOUT_AT(TCA, CrucialLockCond, 11956);
KOVA_LAYOUT_AT(TCA, CrucialHeld, 11988);
KOVA_LAYOUT_AT(TCA, PurgeWaiting, 11992);

enum : int32_t {
    SUPPR_PROCESSTYPE_MAIN = 0,
    SUPPR_PROCESSTYPE_APPSERV = 1,
};

// This process's task control area, or null before it exists.
KOVA_EXTERN_DATA TCA *TasTA_TheTCA;
// TasTA_TheTCA, or while that is null a static placeholder of the same layout stamped "QMV14TCA"; never null.
KOVA_EXPORT TCA *TasTA_MyTCA(void);
// Registers function to run at the end of the current task (the last registered first); QMV_OK.
KOVA_EXPORT uint32_t TasTA_CallOnExit(void (*function)(uint32_t));
// Raises the thread-error exception in the calling thread, so that the current task abends.
KOVA_EXPORT void TasTA_CauseThreadError(void) __attribute__((noreturn));
// Orderly end of this process.
KOVA_EXPORT void TasTA_CauseProcessShutdown(void);
// state 0: the calling task enters region code; any other value: it goes back to application code. Only on
// the task's own thread.
KOVA_EXPORT void TasTA_SetState(int32_t state);
