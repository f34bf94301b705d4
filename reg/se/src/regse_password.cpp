// Password change and verification: the new password's hash stored in every place that holds the user
// definition (stanza file, recovery image, run-time entry), undone where a later write fails; CHANGE
// PASSWORD and VERIFY PASSWORD. A new password is hashed by the crypt library with a salt of its own.
#include "reg/se/regse.h"
#include "reg/se/regse_esm.h"
#include "reg/se/src/regse_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_stanza.h"
#include "reg/dc/regdc_tables.h"
#include "reg/us/regus.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "sup/pr/suppr_packed.h"
#include "sup/pr/suppr_pwhash.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

// The manager's change results as the region's codes (-1: not handled, 13: a failure).
int64_t changeCode(uint32_t result) {
    // The switch lists only the results with a code of their own. 2 and 7 have none, so they end
    // as 13, although kEAMCodes gives them 3 and 27 when a password is authenticated.
    switch (result) {
    case 0:
        return 0;
    case 1:
        return 2;
    case 3:
        return 4;
    case 4:
        return 8;
    case 5:
        return 18;
    case 6:
        return 19;
    case 8:
        return 29;
    // A negative code sends RegSE_ChangePassword on to the region's own hash and store. Each code
    // of 0 or more is returned to the caller as the final answer.
    case 9:
        return -1;
    default:
        return 13;
    }
}

// After a change: the task's user and (UpdateUser) the terminal become UserId.
void signOnChanged(const char *user, bool update) {
    // With update false this does nothing, so the terminal and the task's keys stay with the user
    // they had.
    if (update) RegSE_SignOnTerminal(user);
}

// Uses explicit_bzero because a plain memset of a buffer that is not read again may be optimised
// away.
void clearText(char *text, size_t size) {
    explicit_bzero(text, size);
}

} // namespace

// The run-time bit is set without a look-up; the other two are added only where a definition is
// found. upgradeStored needs this, because RegSE_StoreKOVAPassword refuses the whole request if a
// place in its mask has no definition.
uint32_t RegSE_PasswordPlaces(const char *user) {
    uint32_t mask = REGSE_PLACE_RUNTIME;
    RegUS_IEntry copy;
    if (RegUS_GetPerm(user, &copy) == QMV_OK) mask |= REGSE_PLACE_PERMANENT;
    if (RegDC_GetAuto(REGDC_CLASS_US, user, nullptr, nullptr) == QMV_OK) mask |= REGSE_PLACE_RECOVERY;
    explicit_bzero(copy.KOVAPassword, sizeof copy.KOVAPassword);
    return mask;
}

// Reads all the wanted places first, then opens the recovery edit, writes the stanza file, commits
// the edit and copies the hash into the run-time entry last. The edit stays open across the stanza
// write because it can still be cancelled if that write fails. Done reports the places to be
// undone after REGSE_EPASSWORD_PARTLY, and Site, which may be null, tells which step failed.
KOVA_EXPORT uint32_t RegSE_StoreKOVAPassword(const char *UserId, const char *Hash, uint32_t Mask,
                                             uint32_t *Done, int32_t *Site) {
    INFTR_ENTRY(KOVA_COMP_SE, "(%s, %p, %u)", UserId, static_cast<const void *>(Hash), unsigned(Mask));
    *Done = 0;
    uint32_t rc = 0;
    int32_t site = 0;
    RegUS_IEntry perm, image;
    RegUS_IEntry *run = nullptr;
    const bool wantPerm = (Mask & REGSE_PLACE_PERMANENT) != 0, wantAuto = (Mask & REGSE_PLACE_RECOVERY) != 0,
               wantRun = (Mask & REGSE_PLACE_RUNTIME) != 0;
    // Nothing has been written yet, so a missing definition in either place returns with nothing
    // to undo.
    if ((wantPerm && RegUS_GetPerm(UserId, &perm) != QMV_OK) ||
        (wantAuto && RegDC_GetAuto(REGDC_CLASS_US, UserId, &image, RegDC_ConvTabUD) != QMV_OK)) {
        if (Site != nullptr) *Site = 267;
        INFTR_RETURN_RC(REGSE_EPASSWORD_UNCHANGED);
    }
    if (wantRun) {
        void *pinned = nullptr;
        // Fetches a pointer to the run-time entry itself, not a copy: the new hash is written
        // through it further down. Once this succeeds, every path must reach the RegUS_DeltaRun
        // call below.
        if (RegUS_GetPtrRun(UserId, &pinned, REGDC_DELTAMODE_CANCEL) != QMV_OK) {
            if (Site != nullptr) *Site = 267;
            INFTR_RETURN_RC(REGSE_EPASSWORD_UNCHANGED);
        }
        run = static_cast<RegUS_IEntry *>(pinned);
    }
    FILE *stanza = nullptr, *backup = nullptr;
    bool autoOpen = false;
    if (wantAuto) {
        SupOS_CopyText(image.KOVAPassword, sizeof image.KOVAPassword, Hash);
        if (RegDC_AmendAuto(REGDC_CLASS_US, UserId, &image, RegDC_ConvTabUD, &stanza, &backup) != QMV_OK) {
            rc = REGSE_EPASSWORD_UNCHANGED;
            site = 265;
            // an amend that failed closed its own edit
            if (stanza != nullptr) RegDC_CommitAuto(REGDC_CLASS_US, REGDC_CLOSEMODE_CANCEL, &stanza, &backup);
        } else {
            // From here the edit is open and must be ended by one RegDC_CommitAuto, with success
            // or cancel.
            autoOpen = true;
        }
    }
    if (rc == 0) {
        // Starts true so that a mask without the permanent place still goes on to the commit and
        // the run-time copy.
        bool written = true;
        if (wantPerm) {
            SupOS_CopyText(perm.KOVAPassword, sizeof perm.KOVAPassword, Hash);
            written = RegUS_AmendPerm(UserId, &perm) == QMV_OK;
        }
        if (written) {
            if (wantPerm) *Done |= REGSE_PLACE_PERMANENT;
            if (autoOpen) {
                // The stanza file may already hold the new hash when this commit fails, so the
                // result is partly, not unchanged. The run-time entry is then skipped because rc
                // is no longer 0.
                if (RegDC_CommitAuto(REGDC_CLASS_US, REGDC_CLOSEMODE_SUCCESS, &stanza, &backup) != QMV_OK) {
                    rc = REGSE_EPASSWORD_PARTLY;
                    site = 262;
                } else {
                    *Done |= REGSE_PLACE_RECOVERY;
                }
            }
            if (rc == 0 && wantRun) SupOS_CopyText(run->KOVAPassword, sizeof run->KOVAPassword, Hash);
        } else if (autoOpen) {
            // The stanza write failed, so the edit is dropped. If even the cancel fails, the
            // recovery image is counted as holding the new hash, so that the caller's undo covers
            // it.
            if (RegDC_CommitAuto(REGDC_CLASS_US, REGDC_CLOSEMODE_CANCEL, &stanza, &backup) != QMV_OK) {
                *Done |= REGSE_PLACE_RECOVERY;
                rc = REGSE_EPASSWORD_PARTLY;
                site = 264;
            } else {
                rc = REGSE_EPASSWORD_UNCHANGED;
                site = 263;
            }
        } else {
            rc = REGSE_EPASSWORD_UNCHANGED;
            site = 263;
        }
    }
    if (wantRun) {
        // Runs after a failed store too, since the entry was fetched above. A failure here
        // replaces any earlier rc and site.
        if (RegUS_DeltaRun(UserId, nullptr, REGDC_DELTAMODE_QUICK) != QMV_OK) {
            rc = REGSE_EPASSWORD_PARTLY;
            site = 266;
        } else if (rc == 0) {
            *Done |= REGSE_PLACE_RUNTIME;
        }
    }
    clearText(perm.KOVAPassword, sizeof perm.KOVAPassword);
    clearText(image.KOVAPassword, sizeof image.KOVAPassword);
    if (Site != nullptr) *Site = site;
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT uint32_t RegSE_ChangePassword(const char *UserId, const char *Password, const char *NewPassword,
                                          int32_t UpdateUser, RegSE_EAMCallDescriptor *Request) {
    INFTR_ENTRY(KOVA_COMP_SE, "(%s, %p, %p, %d)", UserId, static_cast<const void *>(Password),
                static_cast<const void *>(NewPassword), int(UpdateUser));
    const bool update = UpdateUser != 0 && TasTA_MyTCA()->Task.PrinFacility.get() != nullptr;
    // The terminal falls back to the default user before the old password is checked, so a refused
    // change leaves the default user signed on. Only success signs UserId on again.
    if (update) RegSE_SignOffTerminal();
    if (RegSE_AttemptHeld(UserId)) INFTR_RETURN_RC(2);
    // The last argument turns off the upgrade of an older hash form, as this hash is about to be
    // replaced. The null request keeps the caller's descriptor for the change call alone.
    const uint32_t check = RegSE_Authenticate(UserId, Password, 1, nullptr, false);
    // 3 passes as well as 0. It comes only from the authentication manager, since ownCheck answers
    // 0, 2 or undefined.
    if (check != 0 && check != 3) {
        RegSE_FailedAttempt(UserId, TasTA_MyTCA()->Task.FacilityId, check);
        // An unknown user id answers as a wrong password.
        INFTR_RETURN_RC(check == REGSE_EUSER_UNDEFINED || check == 8 ? 2 : check);
    }
    RegSE_AttemptSucceeded(UserId);
    if (REGSE_EAMActive() == 1) {
        RegSE_EAMCallDescriptor local = {};
        RegSE_EAMCallDescriptor *call = Request != nullptr ? Request : &local;
        call->CallType = REGSE_EAM_CHANGE;
        std::strncpy(reinterpret_cast<char *>(call->Request + KOVA_EAM_USERID), UserId, 8);
        std::strncpy(reinterpret_cast<char *>(call->Request + KOVA_EAM_PASSWORD), Password, 8);
        std::strncpy(reinterpret_cast<char *>(call->Request + KOVA_EAM_NEWPASSWORD), NewPassword, 8);
        RegSE_CallEAM(call);
        explicit_bzero(call->Request + KOVA_EAM_PASSWORD, 18);
        // Taken before local is cleared: call may point to it, and a zeroed Result would read as
        // success.
        const int64_t code = changeCode(call->Result);
        explicit_bzero(&local, sizeof local);
        if (code == 0) signOnChanged(UserId, update);
        if (code >= 0) INFTR_RETURN_RC(uint32_t(code));
    }
    // A new password the region cannot hold is refused before anything is stored.
    char fresh[SUPPR_PWHASH_SIZE];
    const uint32_t hashed = SupPR_HashPassword(NewPassword, fresh);
    if (hashed == SUPPR_CRYPT_TOO_LONG) INFTR_RETURN_RC(13);
    if (hashed != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV045135E, 261, UserId);
        INFTR_RETURN_RC(REGSE_PASSWORD_FAILED);
    }
    uint32_t done = 0;
    int32_t site = 0;
    // Asks for all three places without consulting RegSE_PasswordPlaces, so a user missing from
    // any one of them gets REGSE_EPASSWORD_UNCHANGED.
    uint32_t rc = RegSE_StoreKOVAPassword(
        UserId, fresh, REGSE_PLACE_PERMANENT | REGSE_PLACE_RECOVERY | REGSE_PLACE_RUNTIME, &done, &site);
    explicit_bzero(fresh, sizeof fresh);
    if (rc == REGSE_EPASSWORD_PARTLY) {
        char old[SUPPR_PWHASH_SIZE];
        // Undoes a partial store by hashing the old password again and writing it only where the
        // new one went. If the recovery commit failed, done holds just the permanent bit, so only
        // the stanza file is rewritten. done is passed by value as the mask, so resetting it
        // through the pointer does no harm, and the null Site keeps the first failure's number for
        // the message.
        if (SupPR_HashPassword(Password, old) == 0 &&
            RegSE_StoreKOVAPassword(UserId, old, done, &done, nullptr) == 0)
            rc = REGSE_EPASSWORD_UNCHANGED;
        explicit_bzero(old, sizeof old);
    }
    switch (rc) {
    case 0:
        signOnChanged(UserId, update);
        INFTR_RETURN_RC(0);
    case REGSE_EPASSWORD_UNCHANGED:
        // Nothing was changed: said, and the program told, but the process goes on.
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV045134E, uint32_t(site), UserId);
        INFTR_RETURN_RC(REGSE_PASSWORD_FAILED);
    default:
        // Reached when the undo failed too: the places may now hold different hashes for one user.
        SupER_FatalWithMessage(__func__, __LINE__, kova::msg::QMV045136E, uint32_t(site), "U4541", 0,
                               SUPER_HALT_PROCESS, rc, SUPER_CONSOLE, "Password state inconsistent");
        INFTR_RETURN_RC(REGSE_PASSWORD_FAILED);
    }
}

KOVA_EXPORT uint32_t RegSE_DoChangePassword(PincaOptions *Options) {
    SUPER_ASSERT(Options != nullptr, KOVA_COMP_SE, 160, "A57A", SUPER_HALT_TASK, "PinCA Args NULL!");
    const uint32_t mask = Options->OpMask;
    SUPER_ASSERT((mask & 1u << KOVA_BIT_CHANGE_USERID) != 0, KOVA_COMP_SE, 161, "A57A", SUPER_HALT_TASK,
                 "USERID not supplied to CHANGE PASSWORD");
    SUPER_ASSERT((mask & 1u << KOVA_BIT_CHANGE_PASSWORD) != 0, KOVA_COMP_SE, 162, "A57A", SUPER_HALT_TASK,
                 "PASSWORD not supplied to CHANGE PASSWORD");
    SUPER_ASSERT((mask & 1u << KOVA_BIT_CHANGE_NEWPASSWORD) != 0, KOVA_COMP_SE, 163, "A57A", SUPER_HALT_TASK,
                 "NEWPASSWORD not supplied to CHANGE PASSWORD");
    PincaValues &v = Options->Values;
    // Zeroed because the ESM outputs are copied from it even if the manager was never called for
    // the change; the program then receives zeros.
    RegSE_EAMCallDescriptor request = {};
    // UpdateUser is 0, so the command leaves the terminal's signed-on user alone.
    const uint32_t rc = RegSE_ChangePassword(v.USERID.Str, v.PASSWORD.Str, v.NEWPASSWORD.Str, 0, &request);
    explicit_bzero(v.PASSWORD.Str, sizeof v.PASSWORD.Str);
    explicit_bzero(v.NEWPASSWORD.Str, sizeof v.NEWPASSWORD.Str);
    if ((mask & 1u << KOVA_BIT_CHANGE_ESMREASON) != 0 && v.ESMREASON.Ptr != nullptr)
        std::memcpy(v.ESMREASON.Ptr, request.Request + KOVA_EAM_CHANGE_REASON, 4);
    if ((mask & 1u << KOVA_BIT_CHANGE_ESMRESP) != 0 && v.ESMRESP.Ptr != nullptr)
        std::memcpy(v.ESMRESP.Ptr, &request.Result, 4);
    explicit_bzero(&request, sizeof request);
    if (rc == 0) return QMV_OK;
    // 8 can only be the manager's change result 4, because RegSE_ChangePassword turns an 8 from
    // the check of the old password into 2. Codes not listed, such as 13 or 18, raise INVREQ.
    const uint32_t resp = rc == 2 || rc == 4 || rc == 19 ? KOVA_RESP_NOTAUTH
                          : rc == 8                      ? KOVA_RESP_USERIDERR
                                                         : KOVA_RESP_INVREQ;
    return TasTA_RaiseCondition(resp, int64_t(rc));
}

KOVA_EXPORT uint32_t RegSE_VerifyPassword(PincaOptions *Options) {
    SUPER_ASSERT(Options != nullptr, KOVA_COMP_SE, 150, "A57A", SUPER_HALT_TASK, "PinCA Args NULL!");
    const uint32_t mask = Options->OpMask;
    SUPER_ASSERT((mask & 1u << KOVA_BIT_VERIFY_USERID) != 0, KOVA_COMP_SE, 151, "A57A", SUPER_HALT_TASK,
                 "USERID not supplied to VERIFY PASSWORD");
    SUPER_ASSERT((mask & 1u << KOVA_BIT_VERIFY_PASSWORD) != 0, KOVA_COMP_SE, 152, "A57A", SUPER_HALT_TASK,
                 "PASSWORD not supplied to VERIFY PASSWORD");
    PincaValues &v = Options->Values;
    // strspn skips leading blanks: for three blanks it gives 3, the index of the NUL, so the id
    // counts as empty and is refused with 30.
    if (v.USERID.Str[strspn(v.USERID.Str, " ")] == 0) {
        explicit_bzero(v.PASSWORD.Str, sizeof v.PASSWORD.Str);
        return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 30);
    }
    RegSE_EAMCallDescriptor request = {};
    uint8_t *r = request.Request;
    const int16_t daysLeft = -1;
    // A packed decimal needs a sign nibble, so zeroed bytes would not be a valid number. These
    // defaults reach the program when the attempt is held or no manager is active; otherwise
    // RegSE_Authenticate zeroes the descriptor before its call.
    SupPR_StrToPacked("0", 8, r + KOVA_EAM_CHANGETIME);
    SupPR_StrToPacked("0", 8, r + KOVA_EAM_EXPIRYTIME);
    SupPR_StrToPacked("0", 8, r + KOVA_EAM_LASTUSETIME);
    std::memcpy(r + KOVA_EAM_DAYSLEFT, &daysLeft, 2);
    // Too soon after a failure, or locked: refused as a wrong password, the password not looked at.
    const bool held = RegSE_AttemptHeld(v.USERID.Str);
    uint32_t code = held ? 2u : RegSE_Authenticate(v.USERID.Str, v.PASSWORD.Str, 1, &request, true);
    explicit_bzero(v.PASSWORD.Str, sizeof v.PASSWORD.Str);
    const struct {
        uint32_t bit;
        void *to;
        size_t offset, size;
    } outputs[] = {
        {KOVA_BIT_VERIFY_ESMREASON, v.ESMREASON.Ptr, KOVA_EAM_REASON, 4},
        {KOVA_BIT_VERIFY_CHANGETIME, v.CHANGETIME.Ptr, KOVA_EAM_CHANGETIME, 8},
        {KOVA_BIT_VERIFY_DAYSLEFT, v.DAYSLEFT.Ptr, KOVA_EAM_DAYSLEFT, 2},
        {KOVA_BIT_VERIFY_EXPIRYTIME, v.EXPIRYTIME.Ptr, KOVA_EAM_EXPIRYTIME, 8},
        {KOVA_BIT_VERIFY_INVALIDCOUNT, v.INVALIDCOUNT.Ptr, KOVA_EAM_INVALIDCOUNT, 4},
        {KOVA_BIT_VERIFY_LASTUSETIME, v.LASTUSETIME.Ptr, KOVA_EAM_LASTUSETIME, 8},
    };
    // The outputs are filled before the code is looked at, so a refused check returns them too. An
    // output needs both its mask bit and a non-null pointer.
    for (const auto &o : outputs)
        if ((mask & 1u << o.bit) != 0 && o.to != nullptr) std::memcpy(o.to, r + o.offset, o.size);
    if ((mask & 1u << KOVA_BIT_VERIFY_ESMRESP) != 0 && v.ESMRESP.Ptr != nullptr)
        std::memcpy(v.ESMRESP.Ptr, &request.Result, 4);
    explicit_bzero(&request, sizeof request);
    if (code == 0) {
        RegSE_AttemptSucceeded(v.USERID.Str);
        return QMV_OK;
    }
    // A held attempt is not counted as a further failure. The code is passed on before it is
    // turned into 2, so the guard gets the real reason.
    if (!held) RegSE_FailedAttempt(v.USERID.Str, TasTA_MyTCA()->Task.FacilityId, code);
    // An unknown user id answers as a wrong password.
    if (code == 8 || code == REGSE_EUSER_UNDEFINED) code = 2;
    uint32_t resp = KOVA_RESP_INVREQ;
    // The manager's result 4 becomes 8, then 2, and raises NOTAUTH with 2; its result 5 becomes 18
    // and raises INVREQ.
    if (code == 2 || code == 3 || code == 19) resp = KOVA_RESP_NOTAUTH;
    return TasTA_RaiseCondition(resp, int64_t(code));
}
