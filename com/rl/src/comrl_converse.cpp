// The converse manager of the listener: a client's message is checked before anything acts on it (the
// header, the attach, the client's token and that the caller is the identity that installed it); pings
// and close notices are answered; a rejection is answered with its result, a symptom record and a line on
// CSMT.
#include "com/rl/src/comrl_managers.h"
#include "com/rl/src/comrl_callerlog.h"
#include "com/rl/src/comrl_convint.h"

#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_request.h"
#include "com/rl/comrl_section.h"
#include "com/rl/comrl_wire.h"

#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "kon/ts/conts.h"
#include "reg/co/regco.h"
#include "sup/os/supos_strings.h"
#include "sto/re/store.h"
#include "platform/dce/dce.h"
#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

struct Message {
    const uint8_t *data;
    uint32_t length;
    bool close() const { return (data[8] & COMRL_TX_CLOSE) != 0; }
    bool cd() const { return (data[11] & COMRL_TX_CD) != 0; }
    bool eb() const { return (data[11] & COMRL_TX_EB) != 0; }
    bool fmh() const { return (data[9] & COMRL_TX_FMH) != 0; }
    bool attach() const { return (data[11] & COMRL_TX_BB) != 0 && fmh(); }
    const uint8_t *token() const { return data + 12; }
};

// Before the client's message in the start data (ComRL_ExtractConvId reads it).
constexpr uint32_t DATA_PREFIX = 16;

// Rejections a caller causes are limited per caller, as its console lines are.
thread_local char callerName[32];

void logRejection(uint32_t result, const char *why) {
    if (!ComRL_CallerMayLog(callerName)) return;
    SupER_StoreSymptom("ComRL_IntRpcConverse", KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV041012E, 30, 10,
                       result, 0, why);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, kova::msg::QMV041012E, 30, why, result);
}

// Whether a new client's binding is one the region may call back: it parses, and it names this host's
// loopback over TCP, or a socket of the local transport (which only reaches this host).
bool callableBinding(const char *binding) {
    unsigned_char_p_t protseq = nullptr, address = nullptr;
    unsigned32 st = 0;
    rpc_string_binding_parse(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(binding)), nullptr,
                             &protseq, &address, nullptr, nullptr, &st);
    if (st != rpc_s_ok) return false;
    const std::string p = protseq != nullptr ? reinterpret_cast<char *>(protseq) : "";
    const std::string a = address != nullptr ? reinterpret_cast<char *>(address) : "";
    rpc_string_free(&protseq, &st);
    rpc_string_free(&address, &st);
    if (p == "ncacn_kova_ipc") return true;
    return (p == "ncacn_ip_tcp" || p == "ncadg_ip_udp") && (a == "127.0.0.1" || a == "localhost");
}

std::string callerText(rpc_binding_handle_t binding) {
    unsigned_char_p_t text = nullptr;
    unsigned32 st = 0;
    rpc_binding_to_string_binding(binding, &text, &st);
    if (st != rpc_s_ok || text == nullptr) return "";
    std::string out = reinterpret_cast<char *>(text);
    rpc_string_free(&text, &st);
    return out;
}

// The address and port a new client's binding names, for the requestor record of its task (network order).
void addressOf(const char *clientBinding, uint8_t *out) {
    unsigned_char_p_t address = nullptr, endpoint = nullptr;
    unsigned32 st = 0;
    rpc_string_binding_parse(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(clientBinding)), nullptr,
                             nullptr, &address, &endpoint, nullptr, &st);
    if (st != rpc_s_ok) return;
    in_addr ip{};
    if (address != nullptr && inet_pton(AF_INET, reinterpret_cast<char *>(address), &ip) == 1)
        std::memcpy(out, &ip, 4);
    const unsigned long port =
        endpoint != nullptr ? std::strtoul(reinterpret_cast<char *>(endpoint), nullptr, 10) : 0;
    if (port > 0 && port <= 0xFFFF) {
        out[4] = uint8_t(port >> 8);
        out[5] = uint8_t(port);
    }
    rpc_string_free(&address, &st);
    rpc_string_free(&endpoint, &st);
}

// The transaction the client's attach names, scheduled with the message as its start data; a message with
// CD waits for the transaction's first message, which is the call's answer. ccb holds the request's use.
uint32_t schedule(const Message &m, ComRL_CCB_t *ccb, const char *tran, const char *newBinding,
                  kovaRpcC_Buffer_t *reply) {
    ComRL_ReplyBlock_t *r = nullptr;
    void *raw = nullptr;
    const uint32_t length = DATA_PREFIX + m.length;
    if (StoRE_RegionAllocate(COMRL_REQUEST_HEADER + length, nullptr, COMRL_COMPONENT, &raw) != QMV_OK ||
        raw == nullptr || (m.cd() && (r = comrl::newReplyBlock()) == nullptr)) {
        if (raw != nullptr) StoRE_RegionDeallocate(raw, 0);
        ComRL_ReleaseCCB(ccb);
        return logRejection(6, "DCE RPC rejected - no region storage"), 6;
    }
    auto *block = static_cast<ComRL_RequestBlock_t *>(raw);
    std::memset(static_cast<void *>(block), 0, COMRL_REQUEST_HEADER + DATA_PREFIX);
    block->RequestType = CONTS_INPUT_ATTACH;
    block->DataLength = length;
    uint8_t *d = block->Data;
    d[1] = 'D';
    const uint32_t ccbWord = RegionWord(ccb), replyWord = RegionWord(r);
    std::memcpy(d + 2, &ccbWord, 4);
    std::memcpy(d + 6, &replyWord, 4);
    if (newBinding[0] != '\0') addressOf(newBinding, d + 10);
    std::memcpy(d + DATA_PREFIX, m.data, m.length);
    uint32_t taskNo = 0;
    const uint32_t code = ConTS_ScheduleWork(tran, "", "", 0, 0, block, nullptr, 0, &taskNo, nullptr, tran);
    if (code != 0) {
        StoRE_RegionDeallocate(block, 0);
        if (r != nullptr) comrl::freeReplyBlock(r);
        ComRL_ReleaseCCB(ccb);
        if (code == 1) return logRejection(3, "DCE RPC rejected - transaction unknown"), 3;
        if (code == 2) return logRejection(4, "DCE RPC rejected - transaction not accepted"), 4;
        if (code == 11) return logRejection(6, "DCE RPC rejected - no storage"), 6;
        return logRejection(7, "Fatal error on schedule request"), 7;
    }
    if (r == nullptr) return 0;
    const uint32_t result = comrl::awaitReply(r, reply);
    comrl::freeReplyBlock(r);
    return result;
}

// CCIN scheduled with the uninstall message of a client that sent its close notice, when its connection is
// still defined; ccb holds the request's use.
uint32_t scheduleUninstall(ComRL_CCB_t *ccb, const char *connection) {
    RegCO_IEntry definition{};
    if (RegCO_GetRun(connection, &definition) != QMV_OK) {
        ComRL_ReleaseCCB(ccb);
        return 0;
    }
    char remote[sizeof definition.RemoteLUName];
    SupOS_CopyText(remote, sizeof remote, definition.RemoteLUName);
    for (size_t n = std::strlen(remote); n > 0 && remote[n - 1] == ' '; --n)
        remote[n - 1] = '\0';
    uint8_t message[64 + sizeof definition.RemoteLUName];
    const uint32_t length = ComRL_PutUninstallMsg(message, sizeof message, remote, ccb->Token);
    if (length == 0) {
        ComRL_ReleaseCCB(ccb);
        return logRejection(7, "DCE RPC rejected - no uninstall message"), 7;
    }
    kovaRpcC_Buffer_t none{0, nullptr};
    return schedule(Message{message, length}, ccb, "CCIN", "", &none);
}

uint32_t listenerConverse(rpc_binding_handle_t binding, const Message &m, kovaRpcC_Buffer_t *reply) {
    const uint32_t uid = comrl::callerUid(binding);
    if (uid == 0xFFFFFFFFu)
        std::snprintf(callerName, sizeof callerName, "(no proven identity)");
    else
        std::snprintf(callerName, sizeof callerName, "uid %u", uid);
    char why[64] = {};
    if (ComRL_ValidateClientHeader(m.data, m.length, why) == 0) return logRejection(7, why), 7;
    if ((m.data[8] & COMRL_TX_PING) != 0) return 0;
    bool closeNotice = m.close();
    uint32_t rejected = 0;
    char tran[5] = {};
    if (!closeNotice) {
        const uint32_t state = ConCO_RCAptr->Perm.RegionState;
        if (state != 1 && state != 4) return logRejection(7, "DCE RPC rejected - region unavailable"), 7;
        if (!m.attach() || ComRL_MessageTran(m.data, m.length, tran) == 0) {
            logRejection(7, m.eb() && m.fmh() ? "DCE RPC request has eb/fmh"
                                              : "DCE RPC request has no attach fmh");
            rejected = 7;
            closeNotice = true;
        }
    }
    char clientBinding[COMRL_TX_BIND_LENGTH] = {};
    SupPR_MutexHold tree(ComRL_ClientMutex());
    ComRL_CCB_t *ccb = ComRL_FindCCB(m.token());
    if (ccb == nullptr) {
        if (closeNotice) return rejected;
        if (!m.cd() || std::strcmp(tran, "CCIN") != 0) {
            tree.unlock();
            return logRejection(5, "DCE RPC request outside connection envelope"), 5;
        }
        if (ComRL_MessageBinding(m.data, m.length, clientBinding) == 0 || !callableBinding(clientBinding)) {
            tree.unlock();
            return logRejection(7, "DCE RPC request has no string binding"), 7;
        }
        // Only the region's own user (a trusted front end) or root installs a client the region calls back.
        if (uid != getuid() && uid != 0) {
            tree.unlock();
            return logRejection(1, "DCE RPC rejected - caller may not install a client"), 1;
        }
        // A new client: its block, with the use this request carries to the conversation.
        ccb = ComRL_CreateCCB(m.token(), clientBinding, uid);
        if (ccb == nullptr) {
            tree.unlock();
            return logRejection(7, "DCE RPC rejected - add to tree failure"), 7;
        }
    } else if (ccb->InstallerUid != uid) {
        // A token is the installing identity's only.
        tree.unlock();
        return logRejection(7, "DCE RPC request has invalid token"), 7;
    } else if (closeNotice) {
        // The first notice of an installed client has CCIN uninstall it; a later one finds it closed.
        const bool uninstall = rejected == 0 && ccb->Closed == 0 && ccb->UninstallScheduled == 0 &&
                               ccb->ConnectionName[0] != '\0' && ComRL_UseCCB(ccb);
        if (rejected == 0) ccb->Closed = 1;
        char connection[sizeof ccb->ConnectionName];
        std::memcpy(connection, ccb->ConnectionName, sizeof connection);
        tree.unlock();
        return uninstall ? scheduleUninstall(ccb, connection) : rejected;
    } else if (!ComRL_UseCCB(ccb)) {
        tree.unlock();
        return logRejection(6, "DCE RPC rejected - no region storage"), 6;
    }
    std::snprintf(ccb->CallerBinding, sizeof ccb->CallerBinding, "%s", callerText(binding).c_str());
    ccb->ActivityStamp = ccb->LastUsed = ComRL_Now();
    tree.unlock();
    return schedule(m, ccb, tran, clientBinding, reply);
}

} // namespace

uint32_t comrl::callerUid(rpc_binding_handle_t binding) {
    ncl_caller_t who{};
    unsigned32 st = 0;
    rpc_binding_inq_auth_caller(binding, nullptr, &who, &st);
    return st == rpc_s_ok && who.authenticated ? who.uid : 0xFFFFFFFFu;
}

uint32_t ComRL_KOVARpcConverse(rpc_binding_handle_t binding, kovaRpcC_Buffer_t *request,
                               kovaRpcC_Buffer_t *reply) {
    reply->length = 0;
    reply->data = nullptr;
    ComRL_RegionSection_t *section = ComRL_Section();
    const int32_t sync = ComRL_Admit(section, -1);
    volatile uint32_t result = 7;
    int32_t previous = 0;
    drav_SetCancel(0, &previous);
    TRY {
        const Message m{request->data, request->length};
        const TCA *tca = TasTA_TheTCA;
        if (tca != nullptr && tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV)
            result = comrl::serverConverse(binding, m.data, m.length, reply);
        else if (tca != nullptr && tca->ProcessType == SUPPR_PROCESSTYPE_RPCL)
            result = listenerConverse(binding, m, reply);
        else
            SUPER_HALT_REGION_U5701("RPC process type", COMRL_COMPONENT, 32,
                                    "RPCs received by invalid kova process");
    }
    CATCH(pthread_cancel_e) {
        drav_SetCancel(previous, nullptr);
        RERAISE;
    }
    CATCH_ALL {
        ComRL_Exception("ComRL_KOVARpcConverse", THIS_CATCH);
        result = 7;
    }
    ENDTRY
    drav_SetCancel(previous, nullptr);
    ComRL_Release(section, sync, int32_t(result));
    return result;
}
