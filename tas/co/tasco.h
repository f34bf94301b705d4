// Condition, AID and abend handling: the region-wide tables (defaults of every condition, the AID slots, the
// template action table), built once at region start in the region pool, and the per-level action tables
// of a task, cells of three quickcell pools chained from TCA_Task.CurrentActionTable. TasCO_Lookup tells
// the command dispatcher what the current level does for a condition, an attention identifier or an abend.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "tas/ta/tasta_cmd.h"

#include <cstdint>

struct StoRE_QCPool;

enum : uint32_t {
    TASCO_CONDITIONS = 93, // condition numbers 0 to 92 (SUPER_CC_MAX)
    TASCO_AID_SLOTS = 39,  // slot 39 in AIDIndex: not an attention identifier
    TASCO_NO_AID = 39,
};

// Action values of a condition or AID array and of a handler's Label.
enum : int16_t {
    TASCO_NOT_SET = -2,
    TASCO_NO_ACTION = 0,
    TASCO_DEFAULT = 1, // conditions: abend the task; abends: no exit
};

// One logical level's choices (a LINK level or a request of a server-side program), and one per PUSH HANDLE.
struct TasCO_ActionTable {
    char Signature[8]; // "QMV17AT"
    uint32_t AbendActive;
    RegionPtr<int16_t> ConditionLabels; // 93 action values, or null before HANDLE/IGNORE CONDITION
    RegionPtr<int16_t> AIDLabels;       // 39 action values, or null before HANDLE AID
    RegionPtr<TasCO_ActionTable> Pushed;
    RegionPtr<TasCO_ActionTable> PreviousLevel;
    RegionAddr AbendProgramUse;
    TasCO_Action AbendExit;
};
KOVA_LAYOUT_SIZE(TasCO_ActionTable, 48);

// The region tables (region storage, owner 17), anchored in the region control area's TasCO_RCA.
struct TasCO_Tables {
    char Signature[8]; // "QMV17LT"
    uint16_t DefaultAction[94];
    TasCO_ActionTable TemplateTable;
    uint8_t AIDIndex[256];
    char DefaultAbend[TASCO_CONDITIONS][5];
    uint8_t Reserved_965[3];
    RegionPtr<StoRE_QCPool> ActionPools[3]; // condition arrays, AID arrays, action tables
};
KOVA_LAYOUT_AT(TasCO_Tables, TemplateTable, 196);
KOVA_LAYOUT_AT(TasCO_Tables, AIDIndex, 244);
KOVA_LAYOUT_SIZE(TasCO_Tables, 980);

// Region start, main region process: the tables and the pools (6 x n cells, growing by 3 x n, n = MaxServer
// within 2..10). Failures halt the region.
KOVA_EXPORT void TasCO_Init(void);
// Fills image with the region tables' values (the pools are left empty).
void TasCO_BuildTables(TasCO_Tables *image);
// The pools' initial cell count for maxServer.
uint32_t TasCO_PoolCells(uint32_t maxServer);
// Starts a logical level of the current task (a fresh action table becomes current); the first level
// registers TasCO_Cleanup for the task's end.
KOVA_EXPORT void TasCO_Initialise(void);
// The same for a level whose table is made only when something first changes its choices (HANDLE, IGNORE,
// PUSH, an abend exit taken over): until then the level makes the template's choices.
KOVA_EXPORT void TasCO_InitialiseDeferred(void);
// Ends the current logical level: its tables go, the previous level's table is current again.
KOVA_EXPORT void TasCO_Terminate(void);
// XCTL within a level: drops the level's condition and AID labels and a label exit; QMV_OK.
KOVA_EXPORT uint32_t TasCO_Clear(void);
// Task end: frees every action table of the task.
KOVA_EXPORT void TasCO_Cleanup(uint32_t ignored);
// The current action table after its signature test (A171 abends the task otherwise).
KOVA_EXPORT TasCO_ActionTable *TasCO_GetActionTable(void);
// 0 default handling, 1 ignored, 2 handled by a label at the current level, for condition 1..92.
KOVA_EXPORT uint32_t TasCO_ConditionState(uint32_t condition);

struct PincaOptions;
// The command handlers (options record of the dispatcher). HANDLE ABEND: QMV_OK, or QMV_CONDITION with
// PGMIDERR or NOTAUTH. HANDLE/IGNORE CONDITION, HANDLE AID, PUSH HANDLE: QMV_OK. POP HANDLE: QMV_OK, or
// QMV_CONDITION with INVREQ when nothing was pushed at this level.
KOVA_EXPORT uint32_t TasCO_HandleAbend(PincaOptions *args);
KOVA_EXPORT uint32_t TasCO_HandleCondition(PincaOptions *args);
KOVA_EXPORT uint32_t TasCO_IgnoreCondition(PincaOptions *args);
KOVA_EXPORT uint32_t TasCO_HandleAID(PincaOptions *args);
KOVA_EXPORT uint32_t TasCO_PushHandles(PincaOptions *args);
KOVA_EXPORT uint32_t TasCO_PopHandles(PincaOptions *args);
