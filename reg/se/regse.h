// Security: the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with REGSE_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The owner's failure while it is not built.
#define REGSE_ENOT_BUILT 0x16A001FFu

// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t RegSE_ProcessInsert(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t RegSE_ProcessDelete(const char *Key, void *IEntry);

// Resource-level access of the current task's user to the entry IEntry (key Key) of access class
// AuthClass (0 file, 1 TS queue, 2 TD queue, 3 journal, 4 program, 5 transaction): *Allowed 1 or 0. The
// quiet form writes no message for a denial. Until the security manager is built no security is in force:
// the checked form allows the access, the quiet form (a browse's) still refuses.
KOVA_EXPORT uint32_t RegSE_FastIsAccessAllowed(const void *IEntry, const char *Key, int32_t AuthClass,
                                               int32_t *Allowed);
KOVA_EXPORT uint32_t RegSE_QuietIsAccessAllowed(const void *IEntry, const char *Key, int32_t AuthClass,
                                                int32_t *Allowed);
// Access by name alone (the resource need not be defined), toward system SysId or the local one (null): 0
// and *Allowed 1 or 0.
KOVA_EXPORT uint32_t RegSE_IsAccessAllowed(const char *Key, int32_t AuthClass, const char *SysId,
                                           int32_t *Allowed);

// Start classification of RegSE_CheckStart.
enum : uint32_t {
    REGSE_FACILITYTYPE_NO_FACILITY = 1,
    REGSE_FACILITYTYPE_OUTPUT_TERMINAL = 2,
    REGSE_FACILITYTYPE_INOUT_TERMINAL = 4,
    REGSE_FACILITYTYPE_COMMS_LINK = 8,
    REGSE_STARTTYPE_UNKNOWN = 0,
    REGSE_STARTTYPE_USER = 0x10,
    REGSE_STARTTYPE_ATI = 0x20,
    REGSE_STARTTYPE_TRIGGERED = 0x40,
    REGSE_STARTTYPE_INTERNAL_ATI = 0x80,
};
// Whether userId may run the transaction (definition: its run-time entry): *allowed 1 or 0; 0.
KOVA_EXPORT uint32_t RegSE_InitTransaction(const char *tranId, const void *definition, const char *userId,
                                           const char *facilityId, int32_t *allowed);
// Nonzero when the definition's InvocationMode allows a start of this facility and start type (UNKNOWN:
// any) in the region's current state.
KOVA_EXPORT int32_t RegSE_CheckStart(const void *definition, uint32_t facilityType, uint32_t startType,
                                     int32_t checkType);

// Region start-up, shutdown and clean-up (called by region control).
// Region start of security.
KOVA_EXPORT void RegSE_Init(void);
