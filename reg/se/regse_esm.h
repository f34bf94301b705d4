// The region's side of the external managers: the call records of the two call routines and the routines
// themselves. The managers' own interface is kova_esm.h.
#pragma once

#include "base/kovabase.h"
#include "reg/se/kova_esm.h"

#include <cstdint>

#define REGSE_ESM_RESOURCE_SIZE 156

// One ESM call. Type 0 initialise (InitFn, Functions), 1 transaction check (User), 2 resource check (User,
// Resource, ResourceClass, WorkAreas, FunctionCode). Process memory: the fields point at the caller's data.
struct RegSE_ESMCall {
    uint32_t CallType;
    KOVA_ESM_InitFn InitFn;
    KOVA_ESMFunctions *Functions;
    const KOVA_ESMUserContext *User;
    const void *Resource; // REGSE_ESM_RESOURCE_SIZE bytes
    int32_t ResourceClass;
    const KOVA_ESMWorkAreas *WorkAreas;
    const char *FunctionCode; // 2 bytes
    uint32_t Result;
};

// One EAM call, always in the caller's private storage; the manager sees Request only.
enum : uint32_t {
    REGSE_EAM_INIT = 0,
    REGSE_EAM_AUTHENTICATE = 1,
    REGSE_EAM_CHANGE = 2,
    REGSE_EAM_DETAILS = 3,
};
struct RegSE_EAMCallDescriptor {
    uint32_t CallType;
    uint32_t InitFn; // a token in the region's records; the initialisation takes the entry itself
    uint32_t Result;
    uint8_t Request[KOVA_EAM_REQUEST_SIZE];
};
KOVA_LAYOUT_SIZE(RegSE_EAMCallDescriptor, 1056);

// Loads this process's managers as the region definition names them (ESMLoad/ESMModule, EAMLoad/EAMModule):
// a manager that cannot be found, trusted, loaded or (ESM) initialised halts the region. A library is
// trusted when it and its directory belong to root or the region's user and nobody else may write them.
KOVA_EXPORT void RegSE_InitESM(void);
KOVA_EXPORT void RegSE_InitEAM(void);
// 1 when this process has an initialised authentication manager (security manager).
KOVA_EXPORT int32_t REGSE_EAMActive(void);
KOVA_EXPORT int32_t RegSE_ESMLoaded(void);
// One call into a manager with region memory released; QMV_OK, the outcome in the record. An EAM call while
// no EAM is active returns at once with the record unchanged.
KOVA_EXPORT uint32_t RegSE_CallESM(RegSE_ESMCall *call);
KOVA_EXPORT uint32_t RegSE_CallEAM(RegSE_EAMCallDescriptor *call);
uint32_t RegSE_CallEAMInit(RegSE_EAMCallDescriptor *call, KOVA_EAM_InitFn init);
