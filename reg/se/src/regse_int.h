// Security's own services shared by its sources: sign-on state of the terminal and task, the one
// authentication path, and the places a definition's password is stored in.
#pragma once

#include "reg/se/regse_esm.h"

#include <cstdint>

// Authentication as RegSE_ValidateClientIdNoDCE; upgrade: a verified password still stored in the older
// hash form is stored again in the crypt library's form.
uint32_t RegSE_Authenticate(const char *UserId, const char *Password, int32_t PrincipalOnly,
                            RegSE_EAMCallDescriptor *Request, bool upgrade);
// The task's user becomes user, its key sets reloaded: RegSE_GetUserKeys's result.
uint32_t RegSE_ReloadTaskKeys(const char *user);
// The principal terminal (when there is one) and the task signed on as the default user, or as user.
void RegSE_SignOffTerminal(void);
void RegSE_SignOnTerminal(const char *user);
// The sign-on guard (regse_guard.cpp), set up by RegSE_Init. A failed attempt of user at terminal (its
// code: 2 a wrong password, 8 or REGSE_EUSER_UNDEFINED an unknown user, which count; any other is only
// logged) is logged and, from the second in a row, holds the user id for a second, or locks it at the
// region's limit; an attempt while it is held
// is refused as a wrong password without a check; a success forgets the failures.
void RegSE_InitSignOnGuard(void);
void RegSE_FailedAttempt(const char *user, const char *terminal, uint32_t code);
bool RegSE_AttemptHeld(const char *user);
void RegSE_AttemptSucceeded(const char *user);
// The places (RegSE_StoreKOVAPassword's mask) that hold a definition of user.
uint32_t RegSE_PasswordPlaces(const char *user);

struct RegSE_UserCache;
struct RegSE_LinkCache;
// A check made by the external security manager: 0 allowed, 1 denied (a failure of the manager abends the
// task).
int32_t RegSE_ExternalTSLCheck(const RegSE_UserCache &user, const RegSE_LinkCache *link);
int32_t RegSE_ExternalRSLCheck(const RegSE_UserCache &user, const RegSE_LinkCache *link, const void *entry,
                               int32_t resourceClass, const char *name);
// Drops the key sets task start kept (RegSE_ReadTaskUser): the task's attach has read its keys.
void RegSE_DropTaskUser(void);
