// The managers of comrl, comrl_kovacp and wexaSched: each request becomes a work item of the scheduler.
// The caller's identity comes from the runtime: a caller may name only itself as the user, unless it runs
// as the region's own user (a trusted front end); killing tasks and starting TPNs take the region's user. A
// caller that proved no identity is refused unless the region definition lets such callers in. The console
// lines a caller causes are limited per caller.
#include "com/rl/src/comrl_managers.h"
#include "com/rl/src/comrl_callerlog.h"

#include "com/rl/comrl_request.h"
#include "com/rl/comrl_section.h"
#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "kon/ts/conts.h"
#include "kon/ts/conts_rca.h"
#include "platform/toolkit/ombrix.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "reg/se/regse_esm.h"
#include "reg/te/regte.h"
#include "reg/us/regus.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_locale.h"
#include "sup/os/supos_strings.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_cmd.h"
#include "ter/ec/terec.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

enum : uint32_t {
    COMPONENT = 41,
    REQUEST_HEADER = COMRL_REQUEST_HEADER,
    USERID_FIELD = COMRL_REQUEST_USERID,
    // How long an attach waits for the server that holds its session: long enough for that server's task
    // to end, short beside a unit of work.
    KEEP_MS = 20,
};

using RequestBlock = ComRL_RequestBlock_t;

uint32_t regionState() {
    return ConCO_RCAptr->Perm.RegionState;
}
bool takesWork() {
    return regionState() == 1 || regionState() == 4;
}

struct Caller {
    bool known = false;
    bool trusted = false; // the region's own user or root
    char principal[USERID_FIELD] = {};
};

Caller callerOf(rpc_binding_handle_t binding) {
    Caller c;
    unsigned_char_p_t name = nullptr;
    ncl_caller_t who{};
    unsigned32 st = 0;
    rpc_binding_inq_auth_caller(binding, &name, &who, &st);
    if (st == rpc_s_ok && who.authenticated) {
        c.known = true;
        static const uid_t self = getuid(); // a region process never changes its user
        c.trusted = who.uid == self || who.uid == 0;
        // "/.:/" and the login name, cut to the field as a formatted copy would be.
        const char *login = name != nullptr ? reinterpret_cast<const char *>(name) : "";
        const size_t n = strnlen(login, sizeof c.principal - 5);
        std::memcpy(c.principal, "/.:/", 4);
        std::memcpy(c.principal + 4, login, n);
        c.principal[4 + n] = '\0';
    }
    if (name != nullptr) rpc_string_free(&name, &st);
    return c;
}

// Whether claimed (a UserId argument) names the caller: its login name with or without the prefix.
bool namesCaller(const char *claimed, const Caller &c) {
    return std::strcmp(claimed, c.principal) == 0 || std::strcmp(claimed, c.principal + 4) == 0;
}

// The name the console-line limit counts a caller's lines under.
const char *logName(const Caller &c) {
    return c.known ? c.principal : "(no proven identity)";
}

// The last identity step a call thread passed, kept while the runtime's stamp of its caller and the
// principal table's change count stay: the same claim on the same binding then maps to the same user.
struct KeptStep {
    rpc_binding_handle_t binding = nullptr;
    ncl_caller_stamp_t stamp{};
    uint32_t mapping = 0;
    bool trusted = false;
    char claimed[USERID_FIELD] = {};
    char user[9] = {};
};
thread_local KeptStep kept;

// The identity step of every schedule and run request: false when the caller proved no identity and the
// region serves only callers that did, or when it claims somebody else's identity. Otherwise user is the
// region user its work runs under, and trusted whether the caller is a trusted front end. claimed is
// shorter than its field.
bool userOf(rpc_binding_handle_t binding, const char *tranId, const char *claimed, char user[9],
            bool *trusted) {
    // Both counts before the answers they vouch for: a change meanwhile leaves the step unkept.
    ncl_caller_stamp_t stamp{};
    unsigned32 st = 0;
    ncl_binding_inq_caller_stamp(binding, &stamp, &st);
    const bool keepable = st == rpc_s_ok && stamp.connection != 0;
    const uint32_t mapping = RegSE_P2UChanges();
    if (keepable && kept.binding == binding && kept.stamp.connection == stamp.connection &&
        kept.mapping == mapping && std::strcmp(kept.claimed, claimed) == 0) {
        *trusted = kept.trusted;
        std::memcpy(user, kept.user, sizeof kept.user);
        return true;
    }
    const Caller c = callerOf(binding);
    *trusted = c.trusted;
    const char *principal = claimed;
    if (!c.known && ConCO_RCAptr->Perm.RegionRecord->RPCAllowAnonymous == 0) {
        if (ComRL_CallerMayLog(logName(c))) SupER_Log(SUPER_CONSOLE, kova::msg::QMV041020W, 78, tranId);
        return false;
    }
    if (!c.trusted) {
        // A caller without a proven identity may name nobody; the region's default user runs its work.
        if (*claimed != 0 && (!c.known || !namesCaller(claimed, c))) {
            if (ComRL_CallerMayLog(logName(c)))
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV041018W, 1, c.known ? c.principal : "nobody", claimed);
            return false;
        }
        principal = c.principal + 4;
    } else if (*claimed == 0 && c.known) {
        principal = c.principal + 4; // a trusted front end naming nobody runs as itself
    }
    // The table maps the login name the runtime proved (a user's principal is its user id).
    RegSE_MapPrincipalToUserId(principal, user);
    kept.binding = nullptr;
    if (keepable && c.known) {
        kept.binding = binding;
        kept.stamp = stamp;
        kept.mapping = mapping;
        kept.trusted = c.trusted;
        std::memcpy(kept.claimed, claimed, std::strlen(claimed) + 1);
        std::memcpy(kept.user, user, sizeof kept.user);
    }
    return true;
}

struct Prepared {
    RequestBlock *block = nullptr;
    void *details = nullptr;
    char user[9] = {};
    bool trusted = false; // the caller is a trusted front end
};

// Region state, identity, request block and terminal details of a schedule or run request: 0, or the
// result that refuses it (nothing left allocated).
ComRL_Result_t prepare(rpc_binding_handle_t binding, const char *tranId, const char *userId,
                       const char *deviceId, const ComRL_Buffer_t *inData, const ComRL_Buffer_t *details,
                       Prepared &p) {
    if (!takesWork()) return COMRL_NOT_ACCEPTED;
    // Ids longer than their fields are refused before anything is copied.
    const size_t userLength = strnlen(userId, USERID_FIELD);
    if (userLength >= USERID_FIELD || strnlen(tranId, 5) > 4 || strnlen(deviceId, 5) > 4) return COMRL_FAILED;
    // A request naming a terminal passes the same step; its work runs under the terminal's user unless
    // the caller is an untrusted one, whose own user it then is.
    char user[9] = {};
    bool trusted = false;
    if (!userOf(binding, tranId, userId, user, &trusted)) return COMRL_FAILED;
    p.trusted = trusted;
    if (*deviceId == 0 || !trusted) std::memcpy(p.user, user, sizeof user);
    void *raw = nullptr;
    if (StoRE_RegionAllocate(REQUEST_HEADER + inData->length, nullptr, COMPONENT, &raw) != QMV_OK)
        return COMRL_NO_REQUEST_STORAGE;
    p.block = static_cast<RequestBlock *>(raw);
    p.block->RequestType = 0;
    std::memcpy(p.block->Text, userId, userLength + 1); // shorter than the field, checked above
    p.block->DataLength = inData->length;
    std::memcpy(p.block->Data, inData->data, inData->length);
    if (details->length != 0) {
        if (TerSH_UnpackDetails(details->data, details->length, &p.details) != 0) {
            StoRE_RegionDeallocate(p.block, 0);
            p.block = nullptr;
            return COMRL_FAILED;
        }
        // Not carried by the client: the terminal is not installed yet, and it speaks what it sent.
        auto *d = static_cast<TerSH_TerminalDetails *>(p.details);
        d->InstanceStamp = 0;
        d->Protocol = d->ReceivedProtocol;
    }
    return COMRL_OK;
}

// A refused schedule's storage given back; a terminal the region does not define is named on the console,
// since the caller's result alone does not tell it from other failures.
void discard(rpc_binding_handle_t binding, uint32_t code, Prepared &p, const char *deviceId,
             const char *tranId) {
    if (code == CONTS_RC_NO_TERM && ComRL_CallerMayLog(logName(callerOf(binding))))
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV041022W, 79, tranId, deviceId);
    if (p.details != nullptr) StoRE_RegionDeallocate(p.details, 0);
    if (p.block != nullptr) StoRE_RegionDeallocate(p.block, 0);
    ConTI_NotifyAsyncFail(nullptr, deviceId, tranId);
}

// The schedule and run managers keep their call thread uncancelled while a task may hold it.
struct NoCancel {
    int32_t previous = 0;
    NoCancel() { drav_SetCancel(0, &previous); }
    ~NoCancel() { drav_SetCancel(previous, nullptr); }
};

// The task's last terminal output into outData; more than it holds is cut to its size with a warning (the
// item is ours until given back, and its buffer is freed whatever length it claims).
void foldedOutput(WI *item, char nextTranId[5], char *returnOption, char abendCode[5],
                  ComRL_Buffer32K_t *out) {
    const uint32_t full = item->DataLen;
    if (full > sizeof out->data) {
        item->DataLen = sizeof out->data;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV041019W, 76, full, uint32_t(sizeof out->data));
    }
    uint8_t option = 0;
    uint32_t length = 0;
    ConTS_GetSendLastData(item, nextTranId, &option, abendCode, &length, out->data);
    *returnOption = char(option);
    out->length = length;
}

// A blank-padded credential field cut at its first blank.
void cutAtBlank(char *field) {
    if (char *blank = std::strchr(field, ' ')) *blank = '\0';
}

// The user of an external-call request put on its terminal before the task runs, when the request names
// the transaction run: the authentication manager's word, the region's default user for a user without a
// definition or one that an empty password does not prove. A request with a password leaves the terminal as
// it is: the external-call server proves it when it runs the call and signs the user on for that call only,
// so an unproven name never stays on the terminal. Only a trusted front end's request changes the terminal:
// another caller's work runs under its own user whatever the terminal holds.
void recordRequestUser(const char *tranId, const char *deviceId, const ComRL_Buffer_t *inData) {
    if (*deviceId == 0) return;
    char tran[5], user[9], password[9];
    TerEC_GetEciCredentials(inData->data, inData->length, tran, 5, user, 9, password, 9);
    const bool hasPassword = password[0] != 0 && password[0] != ' ';
    explicit_bzero(password, sizeof password);
    if (std::strncmp(tran, tranId, 4) != 0 || hasPassword) return;
    cutAtBlank(user);
    const char *chosen = user;
    RegUS_IEntry def;
    if (user[0] == '\0' ||
        (REGSE_EAMActive() == 0 &&
         (RegUS_GetRun(user, &def) != QMV_OK || RegSE_ValidateClientIdNoDCE(user, "", 1, nullptr) != 0)))
        chosen = ConCO_RCAptr->Perm.RegionRecord->DefaultUserId;
    void *pinned = nullptr;
    if (const uint32_t rc = RegTE_GetPtrRun(deviceId, &pinned, 1); rc != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV041023I, 80, deviceId, "RegTE_GetPtrRun", rc);
        return;
    }
    auto *entry = static_cast<RegTE_IEntry *>(pinned);
    SupOS_CopyText(entry->SignedOnUser, sizeof entry->SignedOnUser, chosen);
    if (const uint32_t rc = RegTE_DeltaIEntry(entry, nullptr, 2); rc != QMV_OK)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV041023I, 80, deviceId, "RegTE_DeltaIEntry", rc);
}

} // namespace

ComRL_Result_t ComRL_TranslateResult(uint32_t code) {
    switch (code) {
    case 0:
        return COMRL_OK;
    case 1:
        return COMRL_NO_TRANSACTION;
    case 2:
        return COMRL_NOT_ACCEPTED;
    case 4:
        return COMRL_NO_USER;
    case 5:
        return COMRL_NO_STORAGE;
    case 6:
        return COMRL_NOT_WAITED;
    case 11:
        return COMRL_NO_REQUEST_STORAGE;
    default:
        return COMRL_FAILED;
    }
}

ComRL_Result_t ComRL_ScheduleTransaction(rpc_binding_handle_t binding, char *tranId, char *userId,
                                         char *deviceId, int32_t sync, int32_t, ComRL_Buffer_t *inData,
                                         ComRL_Buffer_t *details, uint32_t *taskNo) {
    NoCancel noCancel;
    ComRL_RegionSection_t *section = ComRL_Section();
    const int32_t admitted = ComRL_Admit(section, sync != 0);
    Prepared p;
    ComRL_Result_t result = prepare(binding, tranId, userId, deviceId, inData, details, p);
    if (result == COMRL_OK) {
        // A caller that waits keeps the finished item to learn whether its task failed; the output is not
        // wanted and goes with the item.
        WI *item = nullptr;
        const uint32_t code =
            ConTS_ScheduleWork(tranId, p.user, deviceId, sync != 0, 0, p.block, p.details, sync != 0 ? 1 : 0,
                               taskNo, sync != 0 ? &item : nullptr, nullptr);
        if (code != 0) discard(binding, code, p, deviceId, tranId);
        const bool failed = item != nullptr && item->EndKind == CONTS_END_FAILED;
        if (item != nullptr) {
            char nextTranId[5], option = 0, abendCode[5];
            static thread_local ComRL_Buffer32K_t unwanted;
            foldedOutput(item, nextTranId, &option, abendCode, &unwanted);
        }
        result = failed ? COMRL_FAILED : ComRL_TranslateResult(code);
    }
    ComRL_Release(section, admitted, result);
    return result;
}

ComRL_Result_t ComRL_KillTasks(rpc_binding_handle_t binding, uint32_t taskNo) {
    if (!callerOf(binding).trusted) return COMRL_FAILED;
    return ConTS_KillTasks(2, 2, taskNo) == 0 ? COMRL_OK : COMRL_FAILED;
}

ComRL_Result_t ComRL_GetPrincipalId(rpc_binding_handle_t, char name[64]) {
    std::snprintf(name, 64, "%s", SupPR_GetNames(SUPPR_NAME_PRINCIPAL));
    return COMRL_OK;
}

ComRL_Result_t ComRL_RunTransaction(rpc_binding_handle_t binding, char *tranId, char *userId, char *deviceId,
                                    int32_t, ComRL_Buffer_t *inData, ComRL_Buffer_t *details,
                                    uint32_t *taskNo, uint8_t *notWaited, char nextTranId[5],
                                    char *returnOption, char abendCode[5], ComRL_Buffer32K_t *outData,
                                    ComRL_Buffer1K_t *outData2) {
    NoCancel noCancel;
    nextTranId[0] = abendCode[0] = *returnOption = 0;
    outData->length = outData2->length = 0;
    ComRL_RegionSection_t *section = ComRL_Section();
    const int32_t sync = ComRL_Admit(section, std::strncmp(tranId, "CHAT", 4) == 0 ? 1 : -1);
    *notWaited = sync == 0;
    Prepared p;
    ComRL_Result_t result = prepare(binding, tranId, userId, deviceId, inData, details, p);
    if (result == COMRL_OK) {
        if (p.trusted) recordRequestUser(tranId, deviceId, inData);
        WI *item = nullptr;
        const uint32_t code =
            ConTS_ScheduleWork(tranId, p.user, deviceId, uint32_t(sync), 0, p.block, p.details,
                               uint32_t(sync), taskNo, sync != 0 ? &item : nullptr, nullptr);
        if (code != 0) discard(binding, code, p, deviceId, tranId);
        // A task that ended with nothing committed (its server died, or it was purged) failed.
        const bool failed = item != nullptr && item->EndKind == CONTS_END_FAILED;
        if (item != nullptr) foldedOutput(item, nextTranId, returnOption, abendCode, outData);
        result = failed ? COMRL_FAILED : ComRL_TranslateResult(code);
    }
    ComRL_Release(section, sync, result);
    return result;
}

void comrl_kovacp_Query(rpc_binding_handle_t binding, comrl_kovacp_Request_t request,
                        comrl_kovacp_Reply_t *reply, uint32_t *status) {
    std::memset(reply, 0, sizeof *reply);
    if (request == COMRL_KOVACP_STATE) {
        reply->state = int32_t(ConCO_GetRegionState());
    } else if (request == COMRL_KOVACP_LOCALE) {
        // A process without LANG has no short name: it answers the one unknown locales get.
        const char *locale = SupOS_SetLocale(SUPOS_LC_ALL, nullptr);
        std::snprintf(reply->locale, sizeof reply->locale, "%s", locale != nullptr ? locale : "En_US");
    } else {
        reply->result = -1;
        std::snprintf(reply->message, sizeof reply->message, "%s", "Server Got Unkown request");
        if (ComRL_CallerMayLog(logName(callerOf(binding))))
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV041017W, 75);
    }
    *status = 0;
}

uint32_t wexaSched_InvokeTpn(rpc_binding_handle_t binding, char *tpn, uint32_t length, uint8_t *data) {
    return ComRL_InvokeTpn(tpn, length, data, callerOf(binding).trusted);
}

uint32_t ComRL_InvokeTpn(const char *tpn, uint32_t length, const uint8_t *data, bool trusted,
                         uint32_t keptFor) {
    ComRL_RegionSection_t *section = ComRL_Section();
    const int32_t sync = ComRL_Admit(section, 0);
    uint32_t result = 3;
    char tran[260];
    std::snprintf(tran, sizeof tran, "%s", tpn);
    void *raw = nullptr;
    if (!trusted || !takesWork()) {
        result = 3;
    } else if (TasLU_ServerSideTransEnabled() != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV041009E, 31, tpn);
    } else if (tran[0] == '\\' && TasTA_MapBinaryTran(tran, 0) == 0) {
        char insert[260];
        std::snprintf(insert, sizeof insert, "0x%s", tpn + 1);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV041008E, 27, insert);
        result = 2;
    } else if (StoRE_RegionAllocate(REQUEST_HEADER + length, nullptr, COMPONENT, &raw) == QMV_OK) {
        auto *block = static_cast<RequestBlock *>(raw);
        block->RequestType = CONTS_INPUT_ATTACH;
        block->DataLength = length;
        std::memcpy(block->Data, data, length);
        uint32_t taskNo = 0;
        const uint32_t code = keptFor != 0 ? ConTS_ScheduleWorkFor(keptFor, KEEP_MS, tran, block, &taskNo)
                                           : ConTS_ScheduleWork(tran, "", "", 0, 0, block, nullptr, 0,
                                                                &taskNo, nullptr, nullptr);
        if (code != 0) StoRE_RegionDeallocate(block, 0);
        result = code == 0 ? 0 : code == 1 ? 2 : 3;
    }
    ComRL_Release(section, sync, int32_t(result));
    return result;
}
