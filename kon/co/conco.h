// Region control: the region control area at the head of the region pool, and the process-wide words every
// region process keeps about it. Each component owns a section of the area; fields of sections whose
// owners are not built yet stand as reserved bytes, and every offset other code depends on is pinned.
#pragma once

#include "sto/ma/stoma.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "base/kovabase.h"
#include "base/regionptr.h"
#include "reg/dc/regdc.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct ConCO_RCA; // the control section, a block of region storage
struct RegRE_RegionDef;
struct TCA;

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
    uint16_t SizeofRCA;
    uint16_t Reserved_70;
    uint32_t RegionState;
    uint32_t StartupComplete;
    RegionPtr<RegRE_RegionDef> RegionRecord;
    RegionAddr CWA;
    uint16_t RegionLocaleCapacity; // error reporting's saved region message locale
    uint16_t Reserved_90;
    RegionPtr<char> RegionLocale;
    char RegionCtypeLocale[32];
    char RegionInstanceName[24]; // region name and "%y%m%d%H%M%S"
    RegionPtr<ConCO_RCA> ControlSection;
};

// The error-reporting and console section.
struct SupER_RCA {
    SupPR_Mutex ErrorMutex;   // region error mutex
    SupPR_Mutex ConsoleMutex; // "QMV5703M"
    uint32_t Reserved_8536;
    char ConsoleFileName[255];
    char SymptomFileName[255];
    uint16_t Reserved_9050; // the section ends on a 4-byte boundary
};
KOVA_LAYOUT_SIZE(SupER_RCA, 636);

struct RCA {
    RCA_Perm Perm;
    uint8_t Reserved_0156[5308 - 156]; // interval control, scheduling, RPC listener, log, TD, TS
    uint8_t DumpControl[140];           // dump control area (dumps)
    SupPR_Mutex TraceMutex;             // "QMV4901M": the trace dump counter
    RegionAddr TraceMaster;             // the master trace area
    uint8_t Reserved_5512[6100 - 5512]; // monitoring
    struct RegDC_RCARunControl RegDC_RCARunControl; // definition store
    uint8_t Reserved_6232[6940 - 6232];     // security
    StoMA_RCA StoMA;                    // storage pools: the pool-handle slots
    StoRE_RCA StoRE;                    // region storage
    StoTA_RCA StoTA;                    // task storage
    SupER_RCA Error;
    SupPR_Mutex MutexChainHeads[SUPPR_MUTEX_CHAINS];
    uint8_t Reserved_9352[9364 - 9352]; // condition tables and units-of-work anchors
    SupPR_Mutex TaskMutex;              // "QMV1404M": the chain of task control areas
    uint8_t Reserved_9424[9432 - 9424];
    RegionAddr TCAChain;
    uint8_t Reserved_9436[14408 - 9436];
    RegionAddr IcnvControl; // code-set conversion control block
    uint8_t Reserved_14412[16288 - 14412];
    uint32_t MutexSerial; // region-wide serial counter of system mutexes
    uint8_t Reserved_16292[21620 - 16292];
};
KOVA_LAYOUT_SIZE(RCA, 21620);
KOVA_LAYOUT_AT(RCA, Perm.RegionRecord, 80);
KOVA_LAYOUT_AT(RCA, Perm.RegionLocaleCapacity, 88);
KOVA_LAYOUT_AT(RCA, Perm.RegionLocale, 92);
KOVA_LAYOUT_AT(RCA, Perm.RegionCtypeLocale, 96);
KOVA_LAYOUT_AT(RCA, DumpControl, 5308);
KOVA_LAYOUT_AT(RCA, TraceMutex, 5448);
KOVA_LAYOUT_AT(RCA, TraceMaster, 5508);
KOVA_LAYOUT_AT(RCA, RegDC_RCARunControl, 6100);
KOVA_LAYOUT_AT(RCA, StoMA, 6940);
KOVA_LAYOUT_AT(RCA, StoRE, 7276);
KOVA_LAYOUT_AT(RCA, StoTA, 8184);
KOVA_LAYOUT_AT(RCA, Error.ErrorMutex, 8416);
KOVA_LAYOUT_AT(RCA, Error.ConsoleMutex, 8476);
KOVA_LAYOUT_AT(RCA, Error.ConsoleFileName, 8540);
KOVA_LAYOUT_AT(RCA, Error.SymptomFileName, 8795);
KOVA_LAYOUT_AT(RCA, MutexChainHeads, 9052);
KOVA_LAYOUT_AT(RCA, TaskMutex, 9364);
KOVA_LAYOUT_AT(RCA, TCAChain, 9432);
KOVA_LAYOUT_AT(RCA, IcnvControl, 14408);
KOVA_LAYOUT_AT(RCA, MutexSerial, 16288);

// Process-wide words of every region process.
KOVA_EXTERN_DATA RCA *ConCO_RCAptr;          // the region control area, or null
KOVA_EXTERN_DATA int32_t ConCO_MemKey;        // -1 while the process is not a region process
KOVA_EXTERN_DATA int32_t ConCO_MemAttached;   // 1 while the region pool is mapped and accessible
KOVA_EXTERN_DATA int32_t ConCO_ProcIsAppServer;
KOVA_EXTERN_DATA int32_t ConCO_PermAttached;  // 1 when region memory stays attached for good
KOVA_EXTERN_DATA char ConCO_ProcessName[9];   // base name of the process's program
KOVA_EXTERN_DATA uint32_t ConCO_RegionPoolBase;
KOVA_EXTERN_DATA uint32_t ConCO_TaskSharedPoolBase;
// In the application manager, while it cleans up after a server that ended: that server's task control
// area; null otherwise.
KOVA_EXTERN_DATA TCA *ConCO_DeadServerTCA;

// Region memory counts as attached when the process is a region process and the pool is accessible.
inline bool ConCO_RegionMemoryAttached() { return ConCO_MemKey != -1 && ConCO_MemAttached == 1; }

KOVA_EXPORT uint32_t ConCO_Attach(void);
KOVA_EXPORT void ConCO_Detach(void);
// The region-wide abend: one system dump, then the region shuts down.
KOVA_EXPORT void ConCO_SystemAbend(void);
KOVA_EXPORT uint32_t ConCO_RestRead(uint32_t component, void *buffer, uint16_t *length);
KOVA_EXPORT uint32_t ConCO_RestWrite(uint32_t component, const void *data, uint16_t length);
