// Security: the region security block, the services the definition store calls as class callbacks, the
// transaction class's insert-time services and the access checks. Most of the security manager is not built
// yet; its bodies say so (regse_notbuilt.cpp, regse_least.cpp).
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"

#include <cstdint>

// The owner's failure while it is not built.
#define REGSE_ENOT_BUILT 0x16A001FFu

// The region security block, in the region control area (RCA_RegSE, written whole by the security start-up;
// zero, that is every check internal, until then). The check modes are 32-bit words read without a lock.
struct RegSE_RCA {
    char Tag[8]; // "QMV45RCA"
    char RegionName[9];
    char ReleaseNum[5];
    uint8_t Fill_22[2];
    RegionAddr CellName;       // never set: principal names are not cell-qualified
    RegionAddr Prin2UserTable; // the principal-to-user table
    uint32_t Initialised;
    uint32_t FileRSLCheck; // 0 internal, 1 external
    uint32_t TransientDataRSLCheck;
    uint32_t TemporaryStorageRSLCheck;
    uint32_t JournalRSLCheck;
    uint32_t ProgramRSLCheck;
    uint32_t TransactionRSLCheck;
    uint32_t CEDFTSLCheck; // the CEDF transaction definition's TSLCheck and RSLCheck
    uint32_t CEDFRSLCheck;
    uint32_t CDCNTSLCheck; // the same of CDCN
    uint32_t CDCNRSLCheck;
};
KOVA_LAYOUT_SIZE(RegSE_RCA, 76);
KOVA_LAYOUT_AT(RegSE_RCA, FileRSLCheck, 36);
KOVA_LAYOUT_AT(RegSE_RCA, CEDFTSLCheck, 60);
// This region's block, or null while region memory is not attached.
RegSE_RCA *RegSE_RCABlock(void);

// Warnings about a transaction definition whose external check requests the region cannot honour (never a
// change or a refusal): AtStartup 0 for an insert, 1 for the start-up pass over the installed ones.
KOVA_EXPORT void RegSE_ExternESMWarn(const char *TransactionId, const void *TRIEntry, int32_t AtStartup);
// Record the TSLCheck and RSLCheck of the CEDF (CDCN) transaction definition TRIEntry in the region
// security block, where the debugging access checks read them.
KOVA_EXPORT void RegSE_InitCEDFKeys(const void *TRIEntry);
KOVA_EXPORT void RegSE_InitCDCNKeys(const void *TRIEntry);

// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t RegSE_ProcessInsert(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t RegSE_ProcessDelete(const char *Key, void *IEntry);

// Resource-level access of the current task's user to the entry IEntry (key Key) of access class
// AuthClass (0 file, 1 TS queue, 2 TD queue, 3 journal, 4 program, 5 transaction): *Allowed 1 or 0. The
// quiet form writes no message for a denial. Until the security manager is built no security is in force,
// and both allow every access.
KOVA_EXPORT uint32_t RegSE_FastIsAccessAllowed(const void *IEntry, const char *Key, int32_t AuthClass,
                                               int32_t *Allowed);
KOVA_EXPORT uint32_t RegSE_QuietIsAccessAllowed(const void *IEntry, const char *Key, int32_t AuthClass,
                                                int32_t *Allowed);
// Access by name alone (the resource need not be defined), toward system SysId or the local one (null): 0
// and *Allowed 1 or 0.
KOVA_EXPORT uint32_t RegSE_IsAccessAllowed(const char *Key, int32_t AuthClass, const char *SysId,
                                           int32_t *Allowed);

// The 64-bit transaction security key mask of the current task's user.
KOVA_EXPORT uint64_t RegSE_TaskKeyMask(void);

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

// The region user (8 characters and NUL) that an authenticated principal name stands for; the region's
// default user for an empty or unknown principal.
KOVA_EXPORT void RegSE_MapPrincipalToUserId(const char *principal, char userId[9]);
