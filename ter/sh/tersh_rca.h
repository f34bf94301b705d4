// The terminal shell's section of the region control area: its mutex "QMV1101M" with the three install
// counters, the autoinstall mode word, the net-name generation counter, and the two name caches (the model-id
// tables under "QMV1102M" with their reader count and condition, the net-name trees under "QMV1103M").
// Layout only: kon/co places it.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct ComSU_TreeNode_t;

// One install counter: {item id, title message id, reset protection, value}.
struct TerSH_Counter {
    uint32_t ItemId;
    uint32_t TitleId;
    uint32_t ResetProtection;
    uint32_t Value;
};

// A model of the model-id table: {model id, terminal id of the model's definition}.
struct TerSH_ModelRecord {
    char ModelId[9];
    char TermId[5];
};
KOVA_LAYOUT_SIZE(TerSH_ModelRecord, 14);

// One node of a device type's list of models (the first sits in the record, the others are region blocks).
struct TerSH_ModelListNode {
    uint32_t ModelIndex; // a position in the model-id table
    RegionPtr<TerSH_ModelListNode> Next;
};
KOVA_LAYOUT_SIZE(TerSH_ModelListNode, 8);

struct TerSH_DevTypeRecord {
    char DevType[256];
    uint32_t Count; // models of this device type
    TerSH_ModelListNode First;
};
KOVA_LAYOUT_SIZE(TerSH_DevTypeRecord, 268);

enum : uint32_t { TERSH_COUNTER_AUTOINSTALLS = 0, TERSH_COUNTER_UNINSTALLS = 1, TERSH_COUNTER_FAILED = 2 };

struct TerSH_RCASection {
    char Eyecatcher[8]; // "QMV11RCA" once region start set the section up
    SupPR_Mutex Mutex;  // noncrucial: the install counters
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV1101M");
    TerSH_Counter Counters[3]; // autoinstalls, uninstalls, failed autoinstalls
    uint32_t Mode;             // the autoinstall mode word (TERSH_AIMODE_*)
    uint32_t NetNameCounter;   // the net-name generation counter, 0 to 1,212,031
    SupPR_Mutex ModelMutex;    // noncrucial: the model-id and device-type tables
    SUPPR_MUTEX_SIGNATURE(ModelMutex, "QMV1102M");
    SupPR_Cond ModelCond;  // writers wait on it for the readers to leave
    uint32_t Readers;      // readers of the model tables now, under ModelMutex
    uint32_t WritersWaits; // writers waiting on ModelCond, under ModelMutex
    uint32_t DevTypeCapacity;
    uint32_t DevTypeCount;
    uint32_t ModelCapacity;
    uint32_t ModelCount;
    RegionPtr<TerSH_DevTypeRecord> DevTypes;
    RegionPtr<TerSH_ModelRecord> Models;
    SupPR_Mutex NetNameMutex; // noncrucial: both net-name trees
    SUPPR_MUTEX_SIGNATURE(NetNameMutex, "QMV1103M");
    RegionPtr<ComSU_TreeNode_t> NetNameRoot;
    RegionPtr<ComSU_TreeNode_t> IdRoot;
};
KOVA_LAYOUT_SIZE(TerSH_RCASection, 352);
