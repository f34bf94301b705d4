// Security: the region security block, its start-up, the user class's callbacks, the principal-to-user
// table, the key masks and access checks, and the security of attach, links and debugging.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "reg/se/regse_tca.h"

#include <cstdint>
#include <cstring>

// Results (component 45).
enum : uint32_t {
    REGSE_WRESOURCE_NOTDEFINED = 0x16C00001u, // a NORMAL check found no definition of the name
    REGSE_WUSER_NOTDEFINED = 0x16C00002u,     // the user has no definition: public keys only
    REGSE_WDEBUG_NOT_ACTIVE = 0x16C00004u,    // no debugging user of that type was admitted
    REGSE_EPRINCIPAL_MAPPED = 0x16A00007u,    // the principal is mapped to a user already
    REGSE_EINSERT_REFUSED = 0x16A0000Eu,      // a user definition's insert is refused
};
// Access check modes.
enum : int32_t {
    REGSE_ACCESSCHECKMODE_NORMAL = 0, // by name: the definition is looked up
    REGSE_ACCESSCHECKMODE_FAST = 1,   // with the caller's entry
    REGSE_ACCESSCHECKMODE_QUIET = 2,  // as FAST, a denial is not logged
};
#define REGSE_USER_AS_PRINCIPAL_MAX 256

// The region security block, in the region control area (RCA_RegSE, written whole by the security start-up).
// The check modes are 32-bit words read without a lock.
struct RegSE_RCA {
    char Tag[8]; // "QMV45RCA"
    char RegionName[9];
    char ReleaseNum[5];
    uint8_t Fill_22[2];
    RegionAddr SignOnGuard;    // the sign-on guard's table (principal names are not cell-qualified)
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
    // Raised by every add and delete of the principal-to-user table once its chain has changed; started
    // from the clock when the table is made, so that a count kept from an earlier region never matches.
    uint32_t P2UChanges;
};
KOVA_LAYOUT_SIZE(RegSE_RCA, 80);
KOVA_LAYOUT_AT(RegSE_RCA, FileRSLCheck, 36);
KOVA_LAYOUT_AT(RegSE_RCA, CEDFTSLCheck, 60);
// This region's block, or null while region memory is not attached.
RegSE_RCA *RegSE_RCABlock(void);
// The region definition's region name and default user; empty while region control has published none.
const char *RegSE_RegionName(void);
const char *RegSE_DefaultUser(void);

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

// The resource classes of the access checks (AuthClass, ResourceClass).
enum : int32_t {
    REGSE_CLASS_FILE = 0,
    REGSE_CLASS_TSQUEUE = 1,
    REGSE_CLASS_TDQUEUE = 2,
    REGSE_CLASS_JOURNAL = 3,
    REGSE_CLASS_PROGRAM = 4,
    REGSE_CLASS_TRANSACTION = 5,
};
// Resource-level access of the current task's user to the entry IEntry (key Key) of access class
// AuthClass (REGSE_CLASS_*): *Allowed 1 or 0. The quiet form writes no message for a denial. A task whose
// transaction set up no security block (a process of the region's own, no attached transaction) acts as the
// region and is allowed.
KOVA_EXPORT uint32_t RegSE_FastIsAccessAllowed(const void *IEntry, const char *Key, int32_t AuthClass,
                                               int32_t *Allowed);
KOVA_EXPORT uint32_t RegSE_QuietIsAccessAllowed(const void *IEntry, const char *Key, int32_t AuthClass,
                                                int32_t *Allowed);
// A user context's resource check (RegSE_UserCache's RSLCheck).
enum : uint32_t { REGSE_RSLCHECK_INTERNAL = 0, REGSE_RSLCHECK_EXTERNAL = 1, REGSE_RSLCHECK_NONE = 2 };
// The fast check's usual answer without a call, for the task block b of the calling task and an entry's
// resource key: true when the task's user checks internally, no debugging user is attached and the user
// holds the key. False says only that the fast check must answer (a denial, an external or debugging user,
// no transaction attached).
inline bool RegSE_AllowedAtOnce(const RegSE_TCACache &b, uint32_t rslKey) {
    return b.User.RSLCheck == REGSE_RSLCHECK_INTERNAL && (b.User.RSLKeyMask & rslKey) != 0 &&
           b.DebugValid[0] == 0 && b.DebugValid[1] == 0 && std::memcmp(b.Tag, "QMV45TCA", 8) == 0;
}
// Access by name, toward system SysId (another region: denied unless the transaction checks no resources)
// or the local one (null): 0 and *Allowed 1 or 0, or REGSE_WRESOURCE_NOTDEFINED with *Allowed untouched.
KOVA_EXPORT uint32_t RegSE_IsAccessAllowed(const char *Key, int32_t AuthClass, const char *SysId,
                                           int32_t *Allowed);

// The 64-bit transaction key mask of the current task's user; 0 while the task has no security block.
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
// The task's security context at attach: userId (9 bytes) becomes the terminal's signed-on user when there
// is one; *allowed whether that user holds the transaction's key. 0 or REGSE_WUSER_NOTDEFINED.
KOVA_EXPORT uint32_t RegSE_InitTransaction(const char *tranId, const void *definition, const char *userId,
                                           const char *facilityId, int32_t *allowed);
// 1 when the definition's InvocationMode allows a start of this facility and start type; checkType
// REGSE_CHECKSTART_STATE also asks the region's current state. 0 (logged) when not.
enum : int32_t {
    REGSE_CHECKSTART_MODES = 1,
    REGSE_CHECKSTART_STATE = 2,
};
KOVA_EXPORT int32_t RegSE_CheckStart(const void *definition, uint32_t facilityType, uint32_t startType,
                                     int32_t checkType);

// The link context of a task attached over connection CDIEntry (a RegCO_IEntry).
KOVA_EXPORT void RegSE_InitLink(const void *CDIEntry);
// Admits a debugging user of Type (REGSE_DEBUGTYPE_*) to the current task: *Allowed 1 when it may run the
// task's transaction. 0 or REGSE_WUSER_NOTDEFINED.
KOVA_EXPORT uint32_t RegSE_InitDebug(int32_t Type, const char *UserId, const char *TermId, int32_t *Allowed);
// 0, or REGSE_WDEBUG_NOT_ACTIVE.
KOVA_EXPORT uint32_t RegSE_StopDebug(int32_t Type);
KOVA_EXPORT int32_t RegSE_IsDebugAccessAllowed(const RegSE_UserCache *TaskUser,
                                               const RegSE_UserCache *DebugUser, const RegSE_LinkCache *Link,
                                               const uint32_t TSLKey[2]);

// Key masks and single checks.
KOVA_EXPORT uint32_t RegSE_GetUserKeys(RegSE_UserCache *User, const RegSE_LinkCache *Link);
// Task start's read of its user's definition: the operator id into opId (4 bytes, left as it is when the user
// is not defined), and the key sets kept for the same task's next look-up of that user's keys, so that its
// attach takes no second copy. False when the user is not defined.
KOVA_EXPORT bool RegSE_ReadTaskUser(const char *userId, char *opId);
KOVA_EXPORT void RegSE_GetRSLKey(int32_t ResourceClass, const void *Entry, uint32_t *RSLKey);
KOVA_EXPORT int32_t RegSE_IsTSLAccessAllowed(const RegSE_UserCache *User, const RegSE_LinkCache *Link,
                                             const uint32_t TSLKey[2]);
KOVA_EXPORT int32_t RegSE_IsRSLAccessAllowed(const RegSE_UserCache *User, const RegSE_LinkCache *Link,
                                             uint32_t RSLCheck, const void *Entry, int32_t ResourceClass,
                                             const char *ResourceName, uint32_t ClassMode,
                                             int32_t AccessMode);
KOVA_EXPORT uint32_t RegSE_AccessAllowed(int32_t AccessMode, const void *Entry, const char *ResourceName,
                                         int32_t ResourceClass, const char *SysId, int32_t *Allowed);
// The current task's security block, or null when it has none.
RegSE_TCACache *RegSE_TaskBlock(void);

// Region start of security (main region process, before any task).
KOVA_EXPORT void RegSE_Init(void);
KOVA_EXPORT void RegSE_ValidateDatabase(void);
KOVA_EXPORT uint32_t RegSE_DBValidateUser(const char *UserId, void *UDIEntry);
// The dump routine: Type 0 the region part, 1 the task part.
KOVA_EXPORT uint32_t RegSE_Dump(int32_t Type);

// ---- the principal-to-user table ----
KOVA_EXPORT void RegSE_InitialiseP2UTable(void);
KOVA_EXPORT uint32_t RegSE_AddToP2UTable(const char *User, const char *Principal);
KOVA_EXPORT void RegSE_DeleteFromP2UTable(const char *Principal);
// The region user (8 characters and NUL) that an authenticated principal name stands for; the region's
// default user for an empty, unknown or overlong principal, the region name for the region's own.
KOVA_EXPORT void RegSE_MapPrincipalToUserId(const char *principal, char userId[9]);
// The table's change count: while it stays, RegSE_MapPrincipalToUserId answers each principal the same. Read
// it before the mapping it is to vouch for.
KOVA_EXPORT uint32_t RegSE_P2UChanges(void);
KOVA_EXPORT void RegSE_MapUserIdToPrincipal(const void *UserEntry, char Principal[257]);
KOVA_EXPORT void RegSE_GenerateDCEPrincipal(const char *UserId, char Principal[257]);
KOVA_EXPORT uint32_t RegSE_ResolvePrincipal(const char *Principal, char FullPrincipal[257]);
KOVA_EXPORT uint16_t RegSE_Hash(uint16_t TableSize, const char *String);

// ---- sign-on, sign-off and passwords ----
enum : uint32_t {
    REGSE_EUSER_UNDEFINED = 0x16A00001u,     // the own check found no definition of the user
    REGSE_EPASSWORD_UNCHANGED = 0x16A00010u, // the new hash was not stored; nothing was changed
    REGSE_EPASSWORD_PARTLY = 0x16A00011u,    // some places hold the new hash, others do not
    REGSE_PASSWORD_FAILED = 0xFFFFFFFFu,     // a change failed and was reported
};
// Places of a stored password (RegSE_StoreKOVAPassword's Mask).
enum : uint32_t {
    REGSE_PLACE_PERMANENT = 1, // the stanza file
    REGSE_PLACE_RECOVERY = 2,  // the recovery image
    REGSE_PLACE_RUNTIME = 4,   // the run-time entry
};
struct RegSE_EAMCallDescriptor;
// Authenticates UserId and Password (NUL-terminated) through the authentication manager, or against the
// definition's stored hash: 0 valid; 2 wrong password; 3, 4, 8, 13, 18, 19, 27, 29 the manager's refusals;
// REGSE_EUSER_UNDEFINED without a definition. PrincipalOnly 1 never installs a user from the manager's
// details. Request (or null) receives the manager's outputs.
KOVA_EXPORT uint32_t RegSE_ValidateClientIdNoDCE(const char *UserId, const char *Password,
                                                 int32_t PrincipalOnly, RegSE_EAMCallDescriptor *Request);
// Signs the task's principal terminal on as UserId: 0; 30 empty user id; 8 not defined; else a code of
// RegSE_ValidateClientIdNoDCE. A failure leaves the terminal as the default user, is logged and answered
// after a second.
KOVA_EXPORT uint32_t RegSE_SignOn(const char *UserId, const char *Password, int32_t LogFailure,
                                  int32_t *EsmResp, int32_t *EsmReason);
KOVA_EXPORT void RegSE_SignOff(void);
// 1 when the pair is valid (Terminal, a RegTE_IEntry or null, then signed on as the user); 0 otherwise.
KOVA_EXPORT int32_t RegSE_ValidateUserId(const char *UserId, const char *Password, void *Terminal);
// Stores Hash as UserId's password in the places of Mask: 0, REGSE_EPASSWORD_UNCHANGED or
// REGSE_EPASSWORD_PARTLY; *Done the places that hold Hash now, *Site (or null) where it failed.
KOVA_EXPORT uint32_t RegSE_StoreKOVAPassword(const char *UserId, const char *Hash, uint32_t Mask,
                                             uint32_t *Done, int32_t *Site);
// Changes UserId's password from Password to NewPassword: 0; a code of the authentication; 13 for a new
// password the region cannot hold; REGSE_PASSWORD_FAILED after a reported failure. UpdateUser non-zero signs
// the task's terminal on as UserId after the change.
KOVA_EXPORT uint32_t RegSE_ChangePassword(const char *UserId, const char *Password, const char *NewPassword,
                                          int32_t UpdateUser, RegSE_EAMCallDescriptor *Request);
struct PincaOptions;
// CHANGE PASSWORD and VERIFY PASSWORD.
KOVA_EXPORT uint32_t RegSE_DoChangePassword(PincaOptions *Options);
KOVA_EXPORT uint32_t RegSE_VerifyPassword(PincaOptions *Options);
