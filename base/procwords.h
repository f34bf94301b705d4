// The process-wide words every layer of a region process reads: the region control area, this process's task
// control area, whether region memory is attached, and the process's type. Only declared here, so that the
// low layers reach them without the headers of region and task control; kon/co and tas/ta define them and
// lay out the areas (kon/co/conco_rca.h, tas/ta/tasta_tca.h).
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct RCA;
struct TCA;

KOVA_EXTERN_DATA RCA *ConCO_RCAptr;         // the region control area, or null
KOVA_EXTERN_DATA int32_t ConCO_MemKey;      // -1 while the process is not a region process
KOVA_EXTERN_DATA int32_t ConCO_MemAttached; // 1 while the region pool is mapped and accessible
KOVA_EXTERN_DATA int32_t ConCO_ProcIsAppServer;
KOVA_EXTERN_DATA int32_t ConCO_PermAttached; // 1 when region memory stays attached for good
KOVA_EXTERN_DATA char ConCO_ProcessName[9];  // base name of the process's program
KOVA_EXTERN_DATA uint32_t ConCO_RegionPoolBase;
KOVA_EXTERN_DATA uint32_t ConCO_TaskSharedPoolBase;

// Region memory counts as attached when the process is a region process and the pool is accessible.
inline bool ConCO_RegionMemoryAttached() {
    return ConCO_MemKey != -1 && ConCO_MemAttached == 1;
}

// This process's task control area, or null before it exists.
KOVA_EXTERN_DATA TCA *TasTA_TheTCA;
// TasTA_TheTCA, or while that is null a static placeholder of the same layout stamped "QMV14TCA"; never null.
KOVA_EXPORT TCA *TasTA_MyTCA(void);
// The same read in line, for the command path that asks at each step; the call only while the area is null.
inline TCA *TasTA_MyTCAInLine() {
    TCA *tca = TasTA_TheTCA;
    return tca != nullptr ? tca : TasTA_MyTCA();
}

// Process types (TCA.ProcessType).
enum : int32_t {
    SUPPR_PROCESSTYPE_MAINKOVA = 0,
    SUPPR_PROCESSTYPE_APPSERV = 1,
    SUPPR_PROCESSTYPE_APPMAN = 2,
    SUPPR_PROCESSTYPE_LOGDMN = 3,
    SUPPR_PROCESSTYPE_RECMAN = 4,
    SUPPR_PROCESSTYPE_RECSERV = 5,
    SUPPR_PROCESSTYPE_HRTBEAT = 6,
    SUPPR_PROCESSTYPE_RPCL = 7,
    SUPPR_PROCESSTYPE_IPLISTN = 8,
    SUPPR_PROCESSTYPE_SNALISTN = 9,
    SUPPR_PROCESSTYPE_LM = 10,
    SUPPR_PROCESSTYPE_OL = 11,
    SUPPR_PROCESSTYPE_NPL = 12,
    SUPPR_PROCESSTYPE_LU0LISTN = 13,
    SUPPR_PROCESSTYPE_CBLISTN = 14,
    SUPPR_PROCESSTYPE_MAIN = SUPPR_PROCESSTYPE_MAINKOVA, // the short name other modules use
};
