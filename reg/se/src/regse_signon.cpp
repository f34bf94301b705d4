// Sign-on, sign-off and user validation: a user id and password checked by the authentication manager or
// against the stored hash of the user's definition, the terminal and the task signed on as the user. A
// password is never traced, logged or kept: every private copy is cleared once it has been handed on. A
// failed attempt is logged with the user and terminal and holds the user id for a while (the sign-on guard,
// regse_guard.cpp); a user id nobody defined is answered as a wrong password, after as long a check.
#include "reg/se/regse.h"
#include "reg/se/regse_esm.h"
#include "reg/se/src/regse_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_tables.h"
#include "reg/te/regte.h"
#include "reg/us/regus.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "sup/pr/suppr_pwhash.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr uint32_t EVENT_SIGNON = 1, EVENT_SIGNOFF = 2;

// Authentication manager results 1 to 8 as the region's codes.
constexpr uint32_t kEAMCodes[9] = {0, 2, 3, 4, 8, 18, 19, 27, 29};

TCA_Task &myTask() {
    return TasTA_MyTCA()->Task;
}

void signOnEvent(const char *user, uint32_t ok) {
    if (!INFTR_WANTED(KOVA_COMP_SE, INFTR_CLASS_EVENT)) return;
    uint8_t data[16] = {};
    std::memcpy(data, user, strnlen(user, 11));
    std::memcpy(data + 12, &ok, 4);
    InfTR_TraceEvent(KOVA_COMP_SE, EVENT_SIGNON, sizeof data, data);
}

// The definition's stored password of user: a copy, or false when the user has no definition.
bool storedPassword(const char *user, char (&stored)[SUPPR_PWHASH_SIZE], char *opId = nullptr) {
    RegUS_IEntry def;
    if (RegUS_GetRun(user, &def) != QMV_OK) return false;
    SupOS_CopyText(stored, sizeof stored, def.KOVAPassword);
    if (opId != nullptr) SupOS_CopyText(opId, 4, def.OpID);
    explicit_bzero(def.KOVAPassword, sizeof def.KOVAPassword);
    return true;
}

// A definition still holding the older hash form gets the crypt library's form of the password just
// verified, in every place that holds the definition; a failure leaves the older form, which still works.
void upgradeStored(const char *user, const char *password, const char *older) {
    char fresh[SUPPR_PWHASH_SIZE];
    if (SupPR_HashPassword(password, fresh) == 0) {
        uint32_t done = 0;
        const uint32_t rc = RegSE_StoreKOVAPassword(user, fresh, RegSE_PasswordPlaces(user), &done, nullptr);
        if (rc == REGSE_EPASSWORD_PARTLY) RegSE_StoreKOVAPassword(user, older, done, &done, nullptr);
    }
    explicit_bzero(fresh, sizeof fresh);
}

// A hash of no user's password: a user id without a definition is checked against it, so that its refusal
// takes as long as a wrong password's.
struct NobodysHash {
    char text[SUPPR_PWHASH_SIZE] = {};
    NobodysHash() { SupPR_HashPassword("", text); }
};

// The region's own check of user and password against the definition.
uint32_t ownCheck(const char *user, const char *password, bool upgrade) {
    char stored[SUPPR_PWHASH_SIZE];
    if (!storedPassword(user, stored)) {
        static const NobodysHash nobody;
        int32_t older = 0;
        SupPR_VerifyPassword(password, nobody.text, &older);
        return REGSE_EUSER_UNDEFINED;
    }
    int32_t older = 0;
    const uint32_t code = SupPR_VerifyPassword(password, stored, &older) == 1 ? 0 : 2;
    if (code == 0 && older == 1 && upgrade) upgradeStored(user, password, stored);
    explicit_bzero(stored, sizeof stored);
    return code;
}

// A NUL-terminated text of the manager's answer at offset (size bytes, the last forced to NUL).
std::string answerText(uint8_t *request, size_t offset, size_t size) {
    request[offset + size - 1] = 0;
    return reinterpret_cast<const char *>(request + offset);
}

// A key list of the manager's answer converted with the user definition's converter: false when it does not
// parse.
bool keyList(const std::string &text, const char *keyword, uint32_t type, const RegDC_BitConv *table,
             void *out) {
    std::string line = text + "\n";
    char *at = line.data();
    return RegDC_Stanza2Bits(keyword, &at, type, table, out) == 0;
}

// The user that the manager authenticated, installed from its details: the key masks, priority and
// operator id it gives; nothing when it gives none or its key lists do not parse.
void installFromDetails(const char *user) {
    RegSE_EAMCallDescriptor call = {};
    call.CallType = REGSE_EAM_DETAILS;
    SupOS_CopyText(reinterpret_cast<char *>(call.Request + KOVA_EAM_USERID), 9, user);
    RegSE_CallEAM(&call);
    if (call.Result != 0) return;
    RegUS_IEntry def = {};
    SupOS_CopyText(def.Key, sizeof def.Key, user);
    const std::string tsl = answerText(call.Request, KOVA_EAM_TSLKEYLIST, 513);
    const std::string rsl = answerText(call.Request, KOVA_EAM_RSLKEYLIST, 514);
    if (!keyList(rsl, "RSLKeyList", REGDC_ATTRIB_BITLIST32, RegDC_BitsRSLKeySet, &def.RSLKeyList) ||
        !keyList(tsl, "TSLKeyList", REGDC_ATTRIB_BITLIST64, RegDC_BitsTSLKeySet, def.TSLKeyList))
        return;
    std::memcpy(&def.Priority, call.Request + KOVA_EAM_PRIORITY, 2);
    SupOS_CopyText(def.OpID, sizeof def.OpID, answerText(call.Request, KOVA_EAM_OPID, 4).c_str());
    RegUS_InsertRun(def.Key, &def);
}

// The terminal entry of the task's principal facility, or null.
RegTE_IEntry *principalTerminal() {
    const auto *use = static_cast<const RegDC_UseControl_t *>(myTask().PrinFacility.get());
    return use != nullptr && use->Class == REGDC_CLASS_TE
               ? reinterpret_cast<RegTE_IEntry *>(use->IEntry.get())
               : nullptr;
}

} // namespace

uint32_t RegSE_ReloadTaskKeys(const char *user) {
    RegSE_TCACache &b = myTask().TCACache;
    SupOS_CopyText(b.User.UserId, sizeof b.User.UserId, user);
    return RegSE_GetUserKeys(&b.User, b.LinkValid != 0 ? &b.Link : nullptr);
}

void RegSE_SignOffTerminal(void) {
    if (RegTE_IEntry *te = principalTerminal())
        SupOS_CopyText(te->SignedOnUser, sizeof te->SignedOnUser, RegSE_DefaultUser());
    RegSE_ReloadTaskKeys(RegSE_DefaultUser());
}

void RegSE_SignOnTerminal(const char *user) {
    RegTE_IEntry *te = principalTerminal();
    if (te != nullptr) SupOS_CopyText(te->SignedOnUser, sizeof te->SignedOnUser, user);
    RegSE_ReloadTaskKeys(user);
}

uint32_t RegSE_Authenticate(const char *UserId, const char *Password, int32_t PrincipalOnly,
                            RegSE_EAMCallDescriptor *Request, bool upgrade) {
    uint32_t code = 0;
    bool own = true;
    if (REGSE_EAMActive() == 1) {
        RegSE_EAMCallDescriptor local;
        RegSE_EAMCallDescriptor *call = Request != nullptr ? Request : &local;
        std::memset(call, 0, sizeof *call);
        call->CallType = REGSE_EAM_AUTHENTICATE;
        std::strncpy(reinterpret_cast<char *>(call->Request + KOVA_EAM_USERID), UserId, 8);
        std::strncpy(reinterpret_cast<char *>(call->Request + KOVA_EAM_PASSWORD), Password, 8);
        RegSE_CallEAM(call);
        explicit_bzero(call->Request + KOVA_EAM_PASSWORD, 9);
        own = call->Result == 9;
        if (!own) code = call->Result <= 8 ? kEAMCodes[call->Result] : 13;
        if (code == 0 && !own && PrincipalOnly != 1) installFromDetails(UserId);
        if (call == &local) explicit_bzero(&local, sizeof local);
    }
    if (own) code = ownCheck(UserId, Password, upgrade);
    return code;
}

KOVA_EXPORT uint32_t RegSE_ValidateClientIdNoDCE(const char *UserId, const char *Password,
                                                 int32_t PrincipalOnly, RegSE_EAMCallDescriptor *Request) {
    INFTR_ENTRY(KOVA_COMP_SE, "(%s, %p, %d, %p)", UserId != nullptr ? UserId : "",
                static_cast<const void *>(Password), int(PrincipalOnly), static_cast<void *>(Request));
    INFTR_RETURN_RC(RegSE_Authenticate(UserId, Password, PrincipalOnly, Request, true));
}

KOVA_EXPORT uint32_t RegSE_SignOn(const char *UserId, const char *Password, int32_t LogFailure,
                                  int32_t *EsmResp, int32_t *EsmReason) {
    SUPER_ASSERT(UserId != nullptr && Password != nullptr, KOVA_COMP_SE, 25, "A57A", SUPER_HALT_TASK,
                 "Invalid input: no user id and/or password");
    SUPER_ASSERT(myTask().PrinFacility.get() != nullptr, KOVA_COMP_SE, 26, "A57A", SUPER_HALT_TASK,
                 "No principal facility!");
    INFTR_ENTRY(KOVA_COMP_SE, "(%s, %p)", UserId, static_cast<const void *>(Password));
    (void)LogFailure; // every failure is logged
    RegSE_SignOffTerminal();
    if (UserId[0] == 0) INFTR_RETURN_RC(30);
    RegTE_IEntry *te = principalTerminal();
    // Too soon after a failure, or locked: refused as a wrong password, the password not looked at.
    if (RegSE_AttemptHeld(UserId)) {
        signOnEvent(UserId, 0);
        INFTR_RETURN_RC(2);
    }
    RegUS_IEntry def;
    const bool defined = RegUS_GetRun(UserId, &def) == QMV_OK;
    char principal[REGSE_USER_AS_PRINCIPAL_MAX + 1];
    if (defined) {
        RegSE_MapUserIdToPrincipal(&def, principal);
    } else {
        SupOS_CopyText(principal, sizeof principal, UserId);
    }
    RegSE_EAMCallDescriptor request = {};
    uint32_t rc = RegSE_Authenticate(principal, Password, defined ? 1 : 0, &request, true);
    if (EsmResp != nullptr) *EsmResp = int32_t(request.Result);
    if (EsmReason != nullptr) std::memcpy(EsmReason, request.Request + KOVA_EAM_REASON, 4);
    explicit_bzero(&request, sizeof request);
    if (rc == 0) {
        if (RegUS_GetRun(UserId, &def) == QMV_OK && te != nullptr) {
            SupOS_CopyText(te->SignedOnUser, sizeof te->SignedOnUser, UserId);
            SupOS_CopyText(te->OperatorId, sizeof te->OperatorId, def.OpID);
        }
        rc = RegSE_ReloadTaskKeys(te != nullptr ? te->SignedOnUser : RegSE_DefaultUser());
    }
    if (rc == 0) {
        RegSE_AttemptSucceeded(UserId);
        signOnEvent(UserId, 1);
        INFTR_RETURN_RC(0);
    }
    // An unknown user id answers as a wrong password: the answer tells nothing of which ids exist.
    if (rc == REGSE_EUSER_UNDEFINED || rc == 8) rc = 2;
    signOnEvent(UserId, 0);
    RegSE_SignOffTerminal();
    RegSE_FailedAttempt(UserId, te != nullptr ? te->Key : "", rc);
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT void RegSE_SignOff(void) {
    SUPER_ASSERT(myTask().PrinFacility.get() != nullptr, KOVA_COMP_SE, 27, "A57A", SUPER_HALT_TASK,
                 "No principal facility!");
    char previous[9] = {};
    SupOS_CopyText(previous, sizeof previous, myTask().TCACache.User.UserId);
    RegSE_SignOffTerminal();
    INFTR_EVENT(KOVA_COMP_SE, EVENT_SIGNOFF, 8, previous);
}

KOVA_EXPORT int32_t RegSE_ValidateUserId(const char *UserId, const char *Password, void *Terminal) {
    SUPER_ASSERT(UserId != nullptr && Password != nullptr, KOVA_COMP_SE, 29, "A57A", SUPER_HALT_TASK,
                 "(UserId != NULL && Password != NULL)");
    INFTR_ENTRY(KOVA_COMP_SE, "(%s, %p, %p)", UserId, static_cast<const void *>(Password), Terminal);
    auto *te = static_cast<RegTE_IEntry *>(Terminal);
    if (UserId[0] == 0) INFTR_RETURN_RC(0);
    if (RegSE_AttemptHeld(UserId)) INFTR_RETURN_RC(0);
    RegUS_IEntry def;
    const bool defined = RegUS_GetRun(UserId, &def) == QMV_OK;
    if (const uint32_t code = RegSE_Authenticate(UserId, Password, defined ? 1 : 0, nullptr, true);
        code != 0) {
        RegSE_FailedAttempt(UserId, te != nullptr ? te->Key : "", code);
        INFTR_RETURN_RC(0);
    }
    RegSE_AttemptSucceeded(UserId);
    if (te != nullptr) {
        const char *user = RegUS_GetRun(UserId, &def) == QMV_OK ? UserId : RegSE_DefaultUser();
        SupOS_CopyText(te->SignedOnUser, sizeof te->SignedOnUser, user);
        if (user == UserId || RegUS_GetRun(user, &def) == QMV_OK)
            SupOS_CopyText(te->OperatorId, sizeof te->OperatorId, def.OpID);
    }
    INFTR_RETURN_RC(1);
}
