// SIGNON and SIGNOFF at the task's principal terminal. The security manager checks the password, resets the
// terminal to the default user before it checks, and records the user in the terminal entry; these handlers
// add the command's own checks, the console line of a sign-on and the task's copy of the user. A password
// copy lives only on this stack and is cleared once it has been handed on; none is logged or traced.
#include "ter/by/terby.h"

#include "com/cl/comcl.h"
#include "com/tr/comtr.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "reg/se/regse.h"
#include "reg/se/regse_esm.h"
#include "reg/te/regte.h"
#include "reg/us/regus.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t OUT_SERVICE_YES = 74;
constexpr uint32_t BACKEND_ROUTED = 1;

TCA_Task &task() {
    return TasTA_MyTCA()->Task;
}

RegDC_UseControl_t *facilityUse() {
    auto *use = static_cast<RegDC_UseControl_t *>(task().PrinFacility.get());
    return use != nullptr && use->Class == REGDC_CLASS_TE ? use : nullptr;
}

RegTE_IEntry *terminalOf(RegDC_UseControl_t *use) {
    return use != nullptr ? reinterpret_cast<RegTE_IEntry *>(use->IEntry.get()) : nullptr;
}

bool has(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask & 1u << bit) != 0;
}

// Blanks up to the NUL count as no value.
bool empty(const char *value) {
    return value[strspn(value, " ")] == '\0';
}

// A terminal nobody signed on at since its install holds no user yet.
bool signedOn(const RegTE_IEntry &te) {
    return !empty(te.SignedOnUser) &&
           std::strncmp(te.SignedOnUser, RegSE_DefaultUser(), sizeof te.SignedOnUser) != 0;
}

// The task is the routed back end of a terminal of another region. Transaction routing does not mark a
// terminal as signed on through the route yet, so such a task may not sign on or off.
bool routedBackEnd() {
    const ComSU_BET &bet = task().TCA_ComSUBET;
    return bet.BackEnd != 0 && bet.Kind == int32_t(BACKEND_ROUTED);
}

bool dplServer() {
    return (task().TCA_ComSUBET.Flags & COMSU_BET_DPL_TARGET) != 0;
}

// A password value as a NUL-terminated copy of its own, cleared when it goes out of scope.
struct Secret {
    char text[9] = {};
    explicit Secret(const char *value) { SupOS_CopyText(text, sizeof text, value); }
    ~Secret() { explicit_bzero(text, sizeof text); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
};

void copyUserToTask(const RegTE_IEntry &te) {
    SupOS_CopyText(task().UserId, sizeof task().UserId, te.SignedOnUser);
    SupOS_CopyText(task().OpId, sizeof task().OpId, te.OperatorId);
}

// The task's user becomes the terminal's, and both take the operator id of its definition when it has one.
void userAfterSignOff(RegTE_IEntry &te) {
    SupOS_CopyText(task().UserId, sizeof task().UserId, te.SignedOnUser);
    RegUS_IEntry def;
    if (RegUS_GetRun(te.SignedOnUser, &def) == QMV_OK) {
        SupOS_CopyText(te.OperatorId, sizeof te.OperatorId, def.OpID);
        SupOS_CopyText(task().OpId, sizeof task().OpId, def.OpID);
    }
}

void logSignOn(uint32_t message, const RegTE_IEntry &te, int32_t point) {
    char netName[sizeof te.NetName];
    SupOS_CopyText(netName, sizeof netName, te.NetName);
    SupER_Log(SUPER_CONSOLE, message, point, netName, te.SignedOnUser);
}

// Whatever the outcome, the program's passwords leave the options record.
struct PasswordWipe {
    PincaValues &v;
    ~PasswordWipe() {
        explicit_bzero(v.PASSWORD.Str, sizeof v.PASSWORD.Str);
        explicit_bzero(v.NEWPASSWORD.Str, sizeof v.NEWPASSWORD.Str);
    }
};

// The terminal's user and the task's take the vouched-for user id; both take its definition's operator id.
void vouchedUser(RegTE_IEntry &te, const char *user) {
    SupOS_CopyText(te.SignedOnUser, sizeof te.SignedOnUser, user);
    userAfterSignOff(te);
}

} // namespace

KOVA_EXPORT uint32_t TerBY_SignOnResp(uint32_t code) {
    switch (code) {
    case 0:
        return 0;
    case 1:
    case 2:
    case 3:
    case 4:
    case 19:
        return KOVA_RESP_NOTAUTH;
    case 8:
    case 30:
        return KOVA_RESP_USERIDERR;
    default:
        return KOVA_RESP_INVREQ;
    }
}

KOVA_EXPORT uint32_t TerBY_SignOn(PincaOptions *o) {
    PincaValues &v = o->Values;
    PasswordWipe wipe{v};
    RegDC_UseControl_t *use = facilityUse();
    RegTE_IEntry *te = terminalOf(use);
    if (te == nullptr) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 10);
    if (signedOn(*te)) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 9);
    if (dplServer()) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 200);
    if (routedBackEnd()) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 15);
    if (!has(o, KOVA_BIT_SIGNON_USERID) || empty(v.USERID.Str))
        return TasTA_RaiseCondition(KOVA_RESP_USERIDERR, 30);
    const char *password = has(o, KOVA_BIT_SIGNON_PASSWORD) ? v.PASSWORD.Str : "";
    int32_t *esmResp = has(o, KOVA_BIT_SIGNON_ESMRESP) ? static_cast<int32_t *>(v.ESMRESP.Ptr) : nullptr;
    int32_t *esmReason =
        has(o, KOVA_BIT_SIGNON_ESMREASON) ? static_cast<int32_t *>(v.ESMREASON.Ptr) : nullptr;

    if (has(o, KOVA_BIT_SIGNON_NEWPASSWORD)) {
        if (empty(v.NEWPASSWORD.Str)) return TasTA_RaiseCondition(KOVA_RESP_NOTAUTH, 4);
        Secret old(password), fresh(v.NEWPASSWORD.Str);
        RegSE_EAMCallDescriptor request = {};
        const uint32_t code = RegSE_ChangePassword(v.USERID.Str, old.text, fresh.text, 1, &request);
        if (esmResp != nullptr) std::memcpy(esmResp, &request.Result, 4);
        if (esmReason != nullptr) std::memcpy(esmReason, request.Request + KOVA_EAM_CHANGE_REASON, 4);
        explicit_bzero(&request, sizeof request);
        if (code != 0) return TasTA_RaiseCondition(TerBY_SignOnResp(code), int64_t(code));
        logSignOn(kova::msg::QMV012005I, *te, 1);
        ComCL_SetTermPassword(te, fresh.text);
        copyUserToTask(*te);
        return QMV_OK;
    }
    if (ComCL_ValidatePassword(te) == 1) {
        Secret copy(password);
        int32_t resp = 0, reason = 0;
        const uint32_t code = RegSE_SignOn(v.USERID.Str, copy.text, 1, &resp, &reason);
        if (esmResp != nullptr) *esmResp = resp;
        if (esmReason != nullptr) *esmReason = reason;
        if (code != 0) return TasTA_RaiseCondition(TerBY_SignOnResp(code), int64_t(code));
        logSignOn(kova::msg::QMV012002I, *te, 2);
        ComCL_SetTermPassword(te, copy.text);
        copyUserToTask(*te);
        return QMV_OK;
    }
    // The client vouches for its users.
    vouchedUser(*te, v.USERID.Str);
    ComCL_SetTermPassword(te, password);
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerBY_SignOn_Priv(PincaOptions *o) {
    PincaValues &v = o->Values;
    PasswordWipe wipe{v};
    const bool messages = !has(o, KOVA_BIT_SIGNON_PRIV_NOMSG);
    RegTE_IEntry *te = terminalOf(facilityUse());
    const char *user = has(o, KOVA_BIT_SIGNON_PRIV_USERID) ? v.USERID.Str : "";
    const char *password = has(o, KOVA_BIT_SIGNON_PRIV_PASSWORD) ? v.PASSWORD.Str : "";
    if (has(o, KOVA_BIT_SIGNON_PRIV_NEWPASSWORD) && v.NEWPASSWORD.Str[0] != '\0') {
        Secret old(password), fresh(v.NEWPASSWORD.Str);
        if (RegSE_ChangePassword(user, old.text, fresh.text, 1, nullptr) != 0)
            return TasTA_RaiseCondition(KOVA_RESP_INVREQ);
        if (te != nullptr) {
            if (messages) logSignOn(kova::msg::QMV012005I, *te, 3);
            ComCL_SetTermPassword(te, fresh.text);
        }
        return QMV_OK;
    }
    if (te == nullptr) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 10);
    if (ComCL_ValidatePassword(te) == 1) {
        Secret copy(password);
        const uint32_t code = RegSE_SignOn(user, copy.text, messages ? 1 : 0, nullptr, nullptr);
        if (code == 3) return TasTA_RaiseCondition(KOVA_RESP_NOTAUTH, 3);
        if (code != 0) return TasTA_RaiseCondition(KOVA_RESP_INVREQ);
        if (messages) logSignOn(kova::msg::QMV012002I, *te, 4);
        ComCL_SetTermPassword(te, copy.text);
        return QMV_OK;
    }
    SupOS_CopyText(te->SignedOnUser, sizeof te->SignedOnUser, user);
    ComCL_SetTermPassword(te, password);
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerBY_SignOff(PincaOptions *) {
    RegTE_IEntry *te = terminalOf(facilityUse());
    if (te == nullptr) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 2);
    if (!signedOn(*te)) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 1);
    if (dplServer()) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 200);
    if (routedBackEnd()) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 4);
    SupOS_CopyText(te->SignedOnUser, sizeof te->SignedOnUser, RegSE_DefaultUser());
    RegSE_SignOff();
    userAfterSignOff(*te);
    ComCL_ClearTermPassword(te);
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerBY_SignOff_Priv(PincaOptions *o) {
    RegDC_UseControl_t *use = facilityUse();
    RegTE_IEntry *te = terminalOf(use);
    if (te == nullptr) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 2);
    const bool goodnight = has(o, KOVA_BIT_SIGNOFF_PRIV_GOODNIGHT);
    if (routedBackEnd()) {
        RegSE_SignOff();
        ComCL_ClearTermPassword(te);
        return goodnight ? TasTA_RaiseCondition(KOVA_RESP_INVREQ) : QMV_OK;
    }
    char termId[sizeof te->Key];
    SupOS_CopyText(termId, sizeof termId, te->Key);
    if (te->AutoInstalled == 0) {
        if (te->RemoteShipped != 0) ComTR_Remdel_Single(termId);
        if (goodnight && RegTE_LockUsedIEntry(use) == QMV_OK) {
            te->OutService = OUT_SERVICE_YES;
            RegTE_UnlockUsedIEntry(use);
        }
    }
    ComCL_ClearTermPassword(te);
    return TerSH_UnInstall(termId) == QMV_ABEND ? QMV_ABEND : QMV_OK;
}
