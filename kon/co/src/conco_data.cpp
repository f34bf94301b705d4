// The process-wide words of region control.
#include "kon/co/conco.h"

RCA *ConCO_RCAptr = nullptr;
int32_t ConCO_MemKey = -1;
int32_t ConCO_MemAttached = 0;
int32_t ConCO_ProcIsAppServer = 0;
int32_t ConCO_PermAttached = 0;
char ConCO_ProcessName[9] = "";
TCA *ConCO_DeadServerTCA = nullptr;
// Both bases start at the defaults that ConCO_BaseRegistersSpecified falls back to; the gap
// between them, 0x09C00000 bytes, leaves 156 MiB for the region pool.
uint32_t ConCO_RegionPoolBase = 0x70000000;
uint32_t ConCO_TaskSharedPoolBase = 0x79c00000;
int32_t ConCO_KovaPid = 0;

drav_Mutex ConCO_AttachMutex;
drav_Mutex ConCO_ReapMutex;
int32_t ConCO_LockFileFlag = 0;
int32_t ConCO_RegionValidFlag = 0;
int32_t ConCO_ControlReady = 0;
