// The task control area of each region process (region storage, tag "QMV14TCA"), chained from the region
// control area, and the exec interface block. Layout only: components keep per-process state in TCAPerm and
// per-transaction state in TCA_Task, each in its owner's section; fields whose owners are not built yet stand
// as reserved bytes, and the offsets other code depends on are pinned.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "com/fs/comfs_tca.h"
#include "com/lu/comlu_tca.h"
#include "com/su/comsu_bet.h"
#include "com/su/comsu_tca.h"
#include "dam/fi/damfi_rca.h"
#include "kon/co/conco_tca.h"
#include "platform/toolkit/ombrix.h"
#include "reg/dc/regdc_rca.h"
#include "reg/se/regse_tca.h"
#include "sto/ma/stoma_rca.h"
#include "sto/re/store_rca.h"
#include "sto/ta/stota.h"
#include "sup/er/super_data.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/lu/taslu_tca.h"
#include "tas/pr/taspr_tca.h"

#include <cstdint>

// A handler record of the per-process part: its third word is the handler's function token (0: none).
struct TasTA_HandlerRecord {
    uint32_t Word0;
    uint32_t Word1;
    uint32_t Function; // function token (base/functoken.h), resolved in this process
};
KOVA_LAYOUT_SIZE(TasTA_HandlerRecord, 12);

// The words the file backends keep for the task a server runs: the ASFBlocks of which the task holds an
// allocated handle (linked through each block's NextTaskASFPtr), the batch state, and the dump's retry flag.
// A server runs one task at a time; the backends clear the words at task start.
struct TasTA_DamFSWords {
    RegionAddr TaskASFList;
    int32_t BatchOpen;
    RegionAddr BatchChain;
    int32_t DumpRetry;
};
KOVA_LAYOUT_SIZE(TasTA_DamFSWords, 16);

// Per-process part: the components' sections in their order. A section whose owner is not built yet is a
// named reserve of its final size, replaced in place by its owner.
struct TCAPerm {
    StoRE_TCA StoRE;          // region storage: the program-use list
    StoTA_TCA StoTA;          // task storage
    StoTA_KeptList StoTAKept; // task storage: the blocks kept for the next task
    uint8_t Reserved_52[64 - 52];
    ConCO_TCA Control;
    PoolHandle PrivatePool; // the handle of this process's private (GETMAIN) pool
    uint8_t DamJO_TCA[260]; // recovery log: the process's own log, its chains and preserved record
    uint8_t Reserved_716[872 - 716];
    uint32_t SupER_State;
    struct SupER_Data SupER_Data; // error reporting's per-process data
    SupER_AbendInfo AbendInfo;
    ComSU_TCAPerm ComSU;                 // intersystem support: the converters' state, shipping's templates
    SupPR_EventChain EventQueue;         // pending events, oldest first; guarded by TCAMutex
    SupPR_EventElement EventElements[5]; // reserved elements of events 0 to 4 (Static 1)
    TasTA_HandlerRecord Event10Handler;  // the process's own handler of event 10
    TasTA_HandlerRecord IdleCallback;    // called with (0, 2) when a pass finds the queue empty
    uint8_t TasPR_TCAPerm[3252 - 1948];  // program control: cache handle, user-exit words
    uint16_t TaskLocaleCapacity;
    uint16_t Reserved_3254;
    RegionPtr<char> TaskLocale;
    uint8_t TerSH_BindingCache[8]; // terminal shell's RPC binding cache
    SupPR_Mutex StashMutex;
    SUPPR_MUTEX_SIGNATURE(StashMutex, "QMVSTASHM");
    uint32_t StashChain;             // low 32 bits of the first stash buffer (process heap)
    TasLU_TCAPerm TCA_PermTasLU;     // units of work
    uint32_t LogRegistered;          // 1 while the server's log is registered with the log daemon
    uint8_t ComDL_THA[124];          // conversations (com/dl/comdl.h: ComDL_TCAPerm names the handle area)
    RegDC_TCAPerm RegDC;             // definition store: use-list mutex, class callbacks (15 x 8 tokens)
    uint8_t InfST_Producers[336];    // statistics: the 14-row producer table
    uint8_t InfEV_TCAPerm[100];      // monitoring
    RegionAddr DebugConfig;          // debug configuration entry of the process's program, or 0
    RegSE_ESMControlBlock RegSE_ESM; // security: the external manager's block
    RegionAddr OrbSharedBlock;       // object broker: a task-shared block of the ORB support, or 0
    uint8_t Reserved_4604[4608 - 4604];
    char ConsoleFileName[256]; // the console file this process has open
    TasTA_DamFSWords DamFS;    // the file backends' words of the task the process runs
};

// The exec interface block as programs see it (task-private storage, TCA_Task.EIBPtr, 8 bytes into the
// block tagged "QMV14EIB"). Its layout is an interface of translated programs: every offset is fixed.
struct EIB {
    uint8_t EIBTIME[4];  // packed 0HHMMSS+
    uint8_t EIBDATE[4];  // packed 0CYYDDD+
    char EIBTRNID[4];    // blank-padded
    uint8_t EIBTASKN[4]; // packed, seven digits
    char EIBTRMID[4];    // four zero bytes without a facility
    uint8_t Reserved_20[2];
    uint16_t EIBCPOSN;
    uint16_t EIBCALEN;
    uint8_t EIBAID;
    uint8_t EIBFN[2];
    uint8_t EIBRCODE[6];
    char EIBDS[8];
    char EIBREQID[8];
    char EIBRSRCE[8];
    uint8_t EIBSYNC, EIBFREE, EIBRECV, Reserved_62, EIBATT, EIBEOC, EIBFMH, EIBCOMPL, EIBSIG, EIBCONF, EIBERR;
    uint8_t EIBERRCD[4]; // most significant byte first
    uint8_t EIBSYNRB, EIBNODAT;
    uint32_t EIBRESP;  // a command's condition (16 INVREQ, ...)
    uint32_t EIBRESP2; // its detail
    uint8_t EIBRLDBK;
    uint8_t Reserved_85[3];
    uint32_t RunFrame; // program control's run frame of the current level; not a field for programs
};
KOVA_LAYOUT_SIZE(EIB, 92);
KOVA_LAYOUT_AT(EIB, EIBRESP, 76);
KOVA_LAYOUT_AT(EIB, EIBRESP2, 80);
KOVA_LAYOUT_AT(EIB, EIBTASKN, 12);
KOVA_LAYOUT_AT(EIB, EIBCALEN, 24);
KOVA_LAYOUT_AT(EIB, EIBFN, 27);
KOVA_LAYOUT_AT(EIB, EIBRSRCE, 51);
KOVA_LAYOUT_AT(EIB, EIBERRCD, 70);
KOVA_LAYOUT_AT(EIB, EIBRLDBK, 84);

// Per-transaction part: task control's fields (with a few words of other owners between them), then the
// components' per-task sections. TasTA_Run fills it; termination step 16 zeroes it but TCA_ForcePurge.
struct TCA_Task {
    RegionAddr TCA_EIB;    // the task's EIB block
    RegionPtr<EIB> EIBPtr; // the EIB as programs see it: TCA_EIB + 8
    RegionAddr TWA;
    uint16_t CallCount;
    uint16_t AIDReceived;  // 1 once RECEIVE got an attention identifier; the dispatcher clears it
    uint32_t CallList[20]; // task-end functions as function tokens, the last registered last
    char ReqId[8];
    char UserId[9];
    uint8_t TerMP_Words[8]; // screen mapping
    char TranId[5];
    char FacilityId[5]; // the task's terminal (or conversation) id; first byte 0 when it has none
    uint8_t Reserved_131;
    RegionAddr TermDetailsArg;
    RegionAddr InputBlock;
    RegionAddr InputData;
    uint32_t InputLength;
    int32_t TaskRunning;
    uint32_t TransientErrorLimit; // seconds
    int32_t DeadLockTimeout;
    int32_t StartKind;
    RegionAddr TranDef;
    RegionAddr TranEntry;
    int32_t Priority;
    uint32_t PurgeRequested; // nonzero while the task is purged: 1 asked, 2 found outside crucial sections
    int32_t TCA_ForcePurge;  // 1 after a forced purge of the task; survives the end of the task
    int32_t TCA_Purge;
    RegionAddr TranUse;
    RegionAddr PrinFacility;
    int32_t ATIFlag;
    int32_t ReturnTransId;
    int32_t CodeState;
    int32_t FinalSyncpoint;
    char OpId[4];
    RegionAddr DTRArea;
    RegionAddr ListBlocks[2];
    int32_t ShutdownBackout;
    uint8_t TCA_DamTD[36];         // transient data
    uint8_t TSQMgtData[36];        // temporary storage
    TCA_TasPR TasPR;               // program control: the level chain, abend state, the user-exit area
    RegionAddr CurrentActionTable; // condition handling
    RegionAddr ConTI_StartElement; // interval control's start element
    TasLU_TCATask TCA_TasLU;       // units of work
    RegionAddr MonitorArea;
    uint8_t InfST_Destination[40]; // statistics destination
    uint32_t DumpInProgress;
    uint32_t DumpLock; // 1 while this process writes its part of a dump: it only tries task control mutexes
    ComSU_BET TCA_ComSUBET;     // back-end attach; its Flags word holds the task's DPL flags
    uint8_t ComOL_Request[728]; // open-listener request
    // The JOURNAL command's record buffer (task-private storage, kept for the task's later records) and its
    // size: together the buffer's descriptor, which a dump writes as one record.
    RegionAddr JournalBuffer;
    uint32_t JournalBufferSize;
    uint32_t ConTI_TaskLocks[6];   // interval control: the locks the task holds and the one it waits for
    DamFI_TCASection TCA_DamFI;    // file control
    uint32_t ConTI_StartType;      // program-interface start type
    uint8_t StoTA_TaskLists[44];   // task storage's lists
    RegDC_TCATask RegDC;           // definition store: use-list head, 15 browse cursors of 80
    uint8_t RegDC_UseControl[100]; // definition store: the task's own use control
    char UserTraceName[8];   // trace: the task's name in its user trace file's name; empty (zero) for none
    RegSE_TCACache TCACache; // security: the task's user, debugging users, link and transaction key
    ComFS_TCATask TCA_ComFS; // function shipping: partner data, mirror sessions, the mirror's COMMAREA copy
    FEPIBrowseCursors TasFE_Cursors; // front-end programming interface: the INQUIRE browses
    uint8_t ComCB_Task[60];          // object request support: an IIOP task's conversation
};
KOVA_LAYOUT_SIZE(TCA_Task, 7508);

struct TCA {
    char TCASignature[8]; // "QMV14TCA"
    SupPR_Mutex TCAMutex;
    SUPPR_MUTEX_SIGNATURE(TCAMutex, "QMV1405M");
    RegionPtr<TCA> ChainNext;
    int32_t TaskNumber;
    uint32_t InRegionOwner; // the task's claim on its region code: 0, or the thread that holds it
                            // (tasta_inregion.h)
    int32_t AreaTask;       // INQUIRE TASK and SET TASK read the area of task n only while this is n: set
                            // once n's start has filled it, -n from its end's first step on (under TCAMutex)
    uint8_t Reserved_84[140 - 84];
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
    uint16_t PurgedByRequest; // 1 once a force purge the server did not ask for itself ends it
    SupPR_Mutex EndMutex;
    SUPPR_MUTEX_SIGNATURE(EndMutex, "QMV1407M");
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
    int32_t CrucialHeld;  // the count of crucial mutexes held as SupPR_CrucialHeldCount found it last
                          // (the live count is kept per thread)
    int32_t PurgeWaiting; // set by a forced purge: crucial-lock accounting is off
    drav_Mutex TerminationMutex;
    drav_Cond TerminationCond;
    int32_t Terminating;
};
KOVA_LAYOUT_SIZE(TCA, 12512);
static_assert(alignof(TCA) <= 4, "region records keep the 4-byte alignment of their layouts");
KOVA_LAYOUT_AT(TCA, TCAMutex, 8);
KOVA_LAYOUT_AT(TCA, TaskNumber, 72);
KOVA_LAYOUT_AT(TCA, InRegionOwner, 76);
KOVA_LAYOUT_AT(TCA, AreaTask, 80);
KOVA_LAYOUT_AT(TCA, DravHandle, 140);
KOVA_LAYOUT_AT(TCA, ERTThreadId, 156);
KOVA_LAYOUT_AT(TCA, SignalTable, 180);
KOVA_LAYOUT_AT(TCA, TCAReady, 188);
KOVA_LAYOUT_AT(TCA, SizeOfTCA, 192);
KOVA_LAYOUT_AT(TCA, EndMutex, 196);
KOVA_LAYOUT_AT(TCA, CPUReported, 284);
KOVA_LAYOUT_AT(TCA, Perm.Control, 352);
KOVA_LAYOUT_AT(TCA, Perm.Event10Handler, 1924);
KOVA_LAYOUT_AT(TCA, Perm.DamJO_TCA, 456);
KOVA_LAYOUT_AT(TCA, Perm.IdleCallback, 1936);
KOVA_LAYOUT_AT(TCA, Perm.TasPR_TCAPerm, 1948);
KOVA_LAYOUT_AT(TCA, Perm.TerSH_BindingCache, 3260);
KOVA_LAYOUT_AT(TCA, Perm.TCA_PermTasLU, 3332);
KOVA_LAYOUT_AT(TCA, Perm.RegDC, 3636);
KOVA_LAYOUT_AT(TCA, Perm.OrbSharedBlock, 4600);
KOVA_LAYOUT_AT(TCA, Task.AIDReceived, 4880 + 14);
KOVA_LAYOUT_AT(TCA, Task.CallList, 4880 + 16);
KOVA_LAYOUT_AT(TCA, Task.UserId, 4880 + 104);
KOVA_LAYOUT_AT(TCA, Task.ShutdownBackout, 4880 + 228);
KOVA_LAYOUT_AT(TCA, Task.TCA_TasLU, 4880 + 344);
KOVA_LAYOUT_AT(TCA, Task.TCA_ComSUBET, 4880 + 1916);
KOVA_LAYOUT_AT(TCA, Task.RegDC, 4880 + 5740);
static_assert(offsetof(TCA_Task, JournalBufferSize) == offsetof(TCA_Task, JournalBuffer) + 4,
              "the JOURNAL buffer's descriptor is its pointer, then its size");
KOVA_LAYOUT_AT(TCA, TerminationMutex, 12452);
KOVA_LAYOUT_AT(TCA, TerminationCond, 12476);
KOVA_LAYOUT_AT(TCA, Terminating, 12508);
KOVA_LAYOUT_AT(TCA, ChainNext, 68);
KOVA_LAYOUT_AT(TCA, ProcessId, 144);
KOVA_LAYOUT_AT(TCA, ERTThread, 152);
KOVA_LAYOUT_AT(TCA, SRTThreadId, 160);
KOVA_LAYOUT_AT(TCA, AppSrvId, 168);
KOVA_LAYOUT_AT(TCA, ProcessType, 172);
KOVA_LAYOUT_AT(TCA, Perm, 288);
KOVA_LAYOUT_AT(TCA, Perm.StoTA, 288 + 8);
KOVA_LAYOUT_AT(TCA, Perm.StoTAKept, 288 + 44);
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
KOVA_LAYOUT_AT(TCA, Perm.DebugConfig, 288 + 4288);
KOVA_LAYOUT_AT(TCA, Perm.ConsoleFileName, 4608);
KOVA_LAYOUT_AT(TCA, Perm.DamFS, 4864);
KOVA_LAYOUT_AT(TCA, Task, 4880);
KOVA_LAYOUT_AT(TCA, Task.EIBPtr, 4880 + 4);
KOVA_LAYOUT_AT(TCA, Task.TranId, 4880 + 121);
KOVA_LAYOUT_AT(TCA, Task.FacilityId, 4880 + 126);
KOVA_LAYOUT_AT(TCA, Task.TransientErrorLimit, 4880 + 152);
KOVA_LAYOUT_AT(TCA, Task.TranDef, 4880 + 164);
KOVA_LAYOUT_AT(TCA, Task.PurgeRequested, 4880 + 176);
KOVA_LAYOUT_AT(TCA, Task.TCA_ForcePurge, 4880 + 180);
KOVA_LAYOUT_AT(TCA, Task.TasPR, 4880 + 304);
KOVA_LAYOUT_AT(TCA, Task.MonitorArea, 4880 + 1864);
KOVA_LAYOUT_AT(TCA, Task.DumpInProgress, 4880 + 1908);
KOVA_LAYOUT_AT(TCA, Task.DumpLock, 4880 + 1912);
KOVA_LAYOUT_AT(TCA, Task.UserTraceName, 4880 + 7044);
KOVA_LAYOUT_AT(TCA, Task.TCACache, 4880 + 7052);
KOVA_LAYOUT_AT(TCA, Perm.RegSE_ESM, 4580);
KOVA_LAYOUT_AT(TCA, CrucialLockMutex, 12388);
KOVA_LAYOUT_AT(TCA, CrucialLockCond, 12412);
KOVA_LAYOUT_AT(TCA, CrucialHeld, 12444);
KOVA_LAYOUT_AT(TCA, PurgeWaiting, 12448);
