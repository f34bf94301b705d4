// The region control area at the head of the region pool, and region control's control section and process
// records. Layout only: each component owns a section of the area; fields of sections whose owners are not
// built yet stand as reserved bytes, and every offset other code depends on is pinned.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "com/lu/comlu_rca.h"
#include "com/su/comsu_rca.h"
#include "dam/fi/damfi_rca.h"
#include "platform/toolkit/ombrix.h"
#include "reg/dc/regdc_rca.h"
#include "sto/ma/stoma_rca.h"
#include "sto/re/store_rca.h"
#include "sto/ta/stota.h"
#include "sup/er/super_rca.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"
#include "ter/sh/tersh_rca.h"

#include <cstdint>

struct ConCO_RCA; // the control section, a block of region storage
struct RegRE_IEntry;

enum : uint32_t {
    CONCO_STATE_STARTING = 0,
    CONCO_STATE_RUNNING = 1,
    CONCO_STATE_IMMEDIATE_SHUTDOWN = 3,
    CONCO_STATE_NORMAL_SHUTDOWN = 4,
    CONCO_STATE_SECOND_SHUTDOWN = 5,
};

// Region control's permanent part.
struct RCA_Perm {
    char Signature[8]; // "QMV10RCA"
    SupPR_Mutex RegionStateMutex;
    SUPPR_MUTEX_SIGNATURE(RegionStateMutex, "QMV1002M");
    uint16_t SizeofRCA;
    uint16_t Reserved_70;
    uint32_t RegionState;
    uint32_t StartupComplete;
    RegionPtr<RegRE_IEntry> RegionRecord;
    RegionAddr CWA;
    uint16_t RegionLocaleCapacity; // error reporting's saved region message locale
    uint16_t Reserved_90;
    RegionPtr<char> RegionLocale;
    char RegionCtypeLocale[32];
    char RegionInstanceName[24]; // region name and "%y%m%d%H%M%S"
    RegionPtr<ConCO_RCA> ControlSection;
};

// The region control area, in its sections' order. A section whose owner is not built yet is a named reserve
// of its final size; its owner replaces the reserve in place, so no offset behind it moves.
struct RCA {
    RCA_Perm Perm;
    uint8_t ConTI_RCA[1920];  // interval control (kon/ti/src/conti_area.h): element queue, locks, waits
    uint8_t TSRCA[1396];      // scheduler (kon/ts/conts_rca.h): queues, work items, servers
    uint8_t ComRL_RCA[368];   // RPC listener
    uint8_t DamJO_RCA[944];   // recovery log and journals
    uint8_t DamTD_RCA[420];   // transient data
    RegionAddr DamTS_RCA;     // temporary storage's region block
    uint8_t InfCS_RCA[100];   // statistics control
    uint8_t DumpControl[140]; // dump control area (dumps)
    SupPR_Mutex TraceMutex;   // the trace dump counter
    SUPPR_MUTEX_SIGNATURE(TraceMutex, "QMV4901M");
    RegionAddr TraceMaster;                         // the master trace area
    uint8_t InfEV_RCA[488];                         // monitoring
    struct RegDC_RCARunControl RegDC_RCARunControl; // definition store: one class database per class
    SupPR_Mutex RegDC_Mutex;                        // definition store's mutex
    uint8_t RCA_RegSE[748];                         // security block
    StoMA_RCA StoMA;                                // storage pools: the pool-handle slots
    StoRE_RCA StoRE;                                // region storage
    StoTA_RCA StoTA;                                // task storage
    SupER_RCA Error;
    SupPR_Mutex MutexChainHeads[SUPPR_MUTEX_CHAINS];
    SUPPR_MUTEX_SIGNATURE(MutexChainHeads, "QMVCTLM0"); // head i ends in the digit i
    // Task control's region part, interleaved with program control's and single words of other owners.
    RegionAddr TasCO_RCA;    // condition tables
    RegionAddr TasLU_Anchor; // units of work: TasLU_Control
    uint32_t Reserved_9360;  // operating-system layer
    SupPR_Mutex TaskMutex;   // the chain of task control areas
    SUPPR_MUTEX_SIGNATURE(TaskMutex, "QMV1404M");
    uint8_t TasPR_RCA_9424[8]; // program control
    RegionAddr TCAChain;
    uint16_t RunningTasks; // transactions started in a server and not yet at termination step 16
    uint16_t Reserved_9438;
    uint8_t TaskStats[8 * 16];  // task statistics items
    uint8_t TasPR_RCA[428];     // program control's region data; its autoinstall anchor ends it
    RegionAddr TasED_RCA;       // execution diagnostic facility
    uint8_t ComLQ_RCA[500];     // local queuing
    ComSU_RCASection ComSU_RCA; // intersystem support
    uint8_t Reserved_ComSU[1000 - 664];
    TerSH_RCASection TerSH_RCA; // terminal shell
    uint8_t Reserved_TerSH[1000 - 352];
    SupPR_Mutex ComLQ_TemplateMutex; // data-conversion templates
    DamFI_RCASection DamFI_RCA;      // file control
    uint8_t DamFS_RCA[72];           // structured-file backend (dam/fs/damfs.h: DamFS_RCASection)
    uint8_t Reserved_DamFI[1000 - 176 - 72];
    uint8_t ComCL_RCA[400]; // client installs
    uint8_t ComDL_RCA[300]; // conversation handles (com/dl/comdl.h: ComDL_RCA_t)
    uint8_t ComSN_RCA[128]; // SNA
    // Debugger attach's region flags, adjacent (one dump record): the region's AllowDebugging taken at
    // start; 1 once a configuration started a debugger; 1 while the tool drives the debugger itself.
    uint32_t PinDB_DebugAllowed;
    uint32_t PinDB_DebugConfigured;
    uint32_t PinDB_ExternalDebugger;
    RegionAddr ComOL_Anchor;               // open listener
    RegionAddr ComIP_Anchor;               // TCP/IP listener
    RegionAddr IcnvControl;                // code-set conversion control block
    uint8_t SupOS_Icnv_RCA[16288 - 14412]; // code-set conversion section
    uint32_t MutexSerial;                  // region-wide serial counter of system mutexes
    ComLU_RCASection TasFE_RCA; // front-end programming interface; begins with its "installed" word
    uint8_t DamJO_Handover[24]; // recovery log: the daemon's hand-over words (dam/jo/damjo_rca.h)
    uint8_t DamDB_RCA[64];      // relational file backend (dam/db/damdb.h: DamDB_Anchor)
    uint8_t PinCB_RCA[12];      // object broker
    uint8_t ComCB_RCA[80];      // object request section
    SupPR_Mutex PinDB_KeyMutex; // debugger attach: guards the key chain, its entries and records
    SUPPR_MUTEX_SIGNATURE(PinDB_KeyMutex, "QMV1041M");
    RegionAddr PinDB_KeyChain; // debugger attach: first configuration key entry, or 0
};
KOVA_LAYOUT_SIZE(RCA, 21620);
KOVA_LAYOUT_AT(RCA, Perm.RegionRecord, 80);
KOVA_LAYOUT_AT(RCA, Perm.RegionLocaleCapacity, 88);
KOVA_LAYOUT_AT(RCA, Perm.RegionLocale, 92);
KOVA_LAYOUT_AT(RCA, Perm.RegionCtypeLocale, 96);
KOVA_LAYOUT_AT(RCA, Perm.ControlSection, 152);
KOVA_LAYOUT_AT(RCA, ConTI_RCA, 156);
KOVA_LAYOUT_AT(RCA, TSRCA, 2076);
KOVA_LAYOUT_AT(RCA, ComRL_RCA, 3472);
KOVA_LAYOUT_AT(RCA, DamJO_RCA, 3840);
KOVA_LAYOUT_AT(RCA, DamTD_RCA, 4784);
KOVA_LAYOUT_AT(RCA, DamTS_RCA, 5204);
KOVA_LAYOUT_AT(RCA, InfCS_RCA, 5208);
KOVA_LAYOUT_AT(RCA, DumpControl, 5308);
KOVA_LAYOUT_AT(RCA, TraceMutex, 5448);
KOVA_LAYOUT_AT(RCA, TraceMaster, 5508);
KOVA_LAYOUT_AT(RCA, InfEV_RCA, 5512);
KOVA_LAYOUT_AT(RCA, RegDC_RCARunControl, 6000);
KOVA_LAYOUT_AT(RCA, RegDC_Mutex, 6132);
KOVA_LAYOUT_AT(RCA, RCA_RegSE, 6192);
KOVA_LAYOUT_AT(RCA, StoMA, 6940);
KOVA_LAYOUT_AT(RCA, StoRE, 7276);
KOVA_LAYOUT_AT(RCA, StoTA, 8184);
KOVA_LAYOUT_AT(RCA, Error.ErrorMutex, 8416);
KOVA_LAYOUT_AT(RCA, Error.ConsoleMutex, 8476);
KOVA_LAYOUT_AT(RCA, Error.ConsoleFileName, 8540);
KOVA_LAYOUT_AT(RCA, Error.SymptomFileName, 8795);
KOVA_LAYOUT_AT(RCA, MutexChainHeads, 9052);
KOVA_LAYOUT_AT(RCA, TasCO_RCA, 9352);
KOVA_LAYOUT_AT(RCA, TasLU_Anchor, 9356);
KOVA_LAYOUT_AT(RCA, TaskMutex, 9364);
KOVA_LAYOUT_AT(RCA, TaskMutex.OwnerThread, 9372);
KOVA_LAYOUT_AT(RCA, TCAChain, 9432);
KOVA_LAYOUT_AT(RCA, RunningTasks, 9436);
KOVA_LAYOUT_AT(RCA, TaskStats, 9440);
KOVA_LAYOUT_AT(RCA, TasPR_RCA, 9568);
KOVA_LAYOUT_AT(RCA, TasED_RCA, 9996);
KOVA_LAYOUT_AT(RCA, ComLQ_RCA, 10000);
KOVA_LAYOUT_AT(RCA, ComSU_RCA, 10500);
KOVA_LAYOUT_AT(RCA, TerSH_RCA, 11500);
KOVA_LAYOUT_AT(RCA, ComLQ_TemplateMutex, 12500);
KOVA_LAYOUT_AT(RCA, DamFI_RCA, 12560);
KOVA_LAYOUT_AT(RCA, DamFS_RCA, 12736);
KOVA_LAYOUT_AT(RCA, ComCL_RCA, 13560);
KOVA_LAYOUT_AT(RCA, ComDL_RCA, 13960);
KOVA_LAYOUT_AT(RCA, ComSN_RCA, 14260);
KOVA_LAYOUT_AT(RCA, PinDB_DebugAllowed, 14388);
KOVA_LAYOUT_AT(RCA, PinDB_DebugConfigured, 14392);
KOVA_LAYOUT_AT(RCA, PinDB_ExternalDebugger, 14396);
KOVA_LAYOUT_AT(RCA, ComOL_Anchor, 14400);
KOVA_LAYOUT_AT(RCA, ComIP_Anchor, 14404);
KOVA_LAYOUT_AT(RCA, IcnvControl, 14408);
KOVA_LAYOUT_AT(RCA, MutexSerial, 16288);
KOVA_LAYOUT_AT(RCA, TasFE_RCA, 16292);
KOVA_LAYOUT_AT(RCA, DamJO_Handover, 21376);
KOVA_LAYOUT_AT(RCA, DamDB_RCA, 21400);
KOVA_LAYOUT_AT(RCA, PinCB_RCA, 21464);
KOVA_LAYOUT_AT(RCA, ComCB_RCA, 21476);
KOVA_LAYOUT_AT(RCA, PinDB_KeyMutex, 21556);
KOVA_LAYOUT_AT(RCA, PinDB_KeyChain, 21616);
static_assert(alignof(RCA) <= 4, "region records keep the 4-byte alignment of their layouts");

// The control section: region storage tagged "QMV10RCA" (component 10), made once per region start by
// ConCO_InitMem and anchored in RCA_Perm.ControlSection; never freed while the region lives.
struct ConCO_ProcessRecord;
struct ConCO_RCA {
    // The fields sum to 684 bytes; the block's storage tag "QMV10RCA" takes the first 8 of its 692.
    char Signature[8];
    SupPR_Mutex StateMutex; // the move to running against a halt, StartTime
    SUPPR_MUTEX_SIGNATURE(StateMutex, "QMV1001M");
    uint32_t MainPid;
    SupPR_Mutex SyncMutex; // the start-up barrier
    SUPPR_MUTEX_SIGNATURE(SyncMutex, "QMV1003M");
    SupPR_Cond SyncCond;
    uint16_t SyncCount;
    uint16_t RegionHalt; // 1 once another process has asked the main one to end the region (a halt)
    SupPR_Mutex ServerMutex;
    SUPPR_MUTEX_SIGNATURE(ServerMutex, "QMV1005M");
    uint32_t ServerCount;
    drav_Time StartTime;
    SupPR_Mutex ProcessRecordMutex; // the two words that follow
    SUPPR_MUTEX_SIGNATURE(ProcessRecordMutex, "QMV1004M");
    uint32_t ProcessRecordCount;
    RegionPtr<ConCO_ProcessRecord> ProcessRecordList; // newest first
    SupPR_Mutex AbendMutex;
    SUPPR_MUTEX_SIGNATURE(AbendMutex, "QMV1008M");
    uint32_t AbendDumpTaken;
    SupPR_Mutex ShutdownRequestMutex;
    SUPPR_MUTEX_SIGNATURE(ShutdownRequestMutex, "QMV1007M");
    SupPR_Cond ShutdownRequestCond;
    uint32_t StartTranResult;
    uint32_t PendingState;
    uint32_t ShuttingDown;
    uint32_t LogDaemonUp;
    uint32_t AMReaperActive;
    RegionAddr PIBTable; // the listener-manager block
    SupPR_Mutex RecoveryMutex;
    SUPPR_MUTEX_SIGNATURE(RecoveryMutex, "QMV1016M");
    SupPR_Cond RecoveryCond;
    uint32_t RecoveryReady;
};
KOVA_LAYOUT_SIZE(ConCO_RCA, 692);
KOVA_LAYOUT_AT(ConCO_RCA, StateMutex, 8);
KOVA_LAYOUT_AT(ConCO_RCA, MainPid, 68);
KOVA_LAYOUT_AT(ConCO_RCA, SyncCond, 132);
KOVA_LAYOUT_AT(ConCO_RCA, SyncCount, 200);
KOVA_LAYOUT_AT(ConCO_RCA, ServerCount, 264);
KOVA_LAYOUT_AT(ConCO_RCA, StartTime, 268);
KOVA_LAYOUT_AT(ConCO_RCA, ProcessRecordCount, 336);
KOVA_LAYOUT_AT(ConCO_RCA, ProcessRecordList, 340);
KOVA_LAYOUT_AT(ConCO_RCA, ShutdownRequestCond, 468);
KOVA_LAYOUT_AT(ConCO_RCA, PendingState, 540);
KOVA_LAYOUT_AT(ConCO_RCA, PIBTable, 556);
KOVA_LAYOUT_AT(ConCO_RCA, RecoveryReady, 688);
static_assert(alignof(ConCO_RCA) <= 4);

// A started child's record, left on ProcessRecordList until the child takes it over at its start. Region
// storage without a tag, component 10.
struct ConCO_ProcessRecord {
    uint32_t ProcessHandle; // the parent's toolkit handle of the child
    uint32_t ProcessId;
    RegionPtr<ConCO_ProcessRecord> Next;
};
KOVA_LAYOUT_SIZE(ConCO_ProcessRecord, 12);
