// The converse manager of the listener: a client's message is checked before anything acts on it (the
// header, the attach, the client's token and that the caller is the identity that installed it); pings
// and close notices are answered; a rejection is answered with its result, a symptom record and a line on
// CSMT.
#include "com/rl/src/comrl_managers.h"
#include "com/rl/src/comrl_callerlog.h"

#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_section.h"
#include "com/rl/comrl_wire.h"

#include "kon/co/conco.h"
#include "kon/co/conco_rca.h"
#include "platform/dce/dce.h"
#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

enum : uint32_t {
    MSG_LISTENER_REJECT = 0x0A407031u,
};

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

// Rejections a caller causes are limited per caller, as its console lines are.
thread_local char callerName[32];

void logRejection(uint32_t result, const char *why) {
    if (!ComRL_CallerMayLog(callerName)) return;
    SupER_StoreSymptom("ComRL_IntRpcConverse", KOVA_SERVICE_LEVEL, __LINE__, MSG_LISTENER_REJECT, 30, 10,
                       result, 0, why);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, MSG_LISTENER_REJECT, 30, why, result);
}

uint32_t callerUid(rpc_binding_handle_t binding) {
    ncl_caller_t who{};
    unsigned32 st = 0;
    rpc_binding_inq_auth_caller(binding, nullptr, &who, &st);
    return st == rpc_s_ok && who.authenticated ? who.uid : 0xFFFFFFFFu;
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

uint32_t listenerConverse(rpc_binding_handle_t binding, const Message &m, kovaRpcC_Buffer_t *) {
    const uint32_t uid = callerUid(binding);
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
    SupPR_MutexHold tree(ComRL_ClientMutex());
    ComRL_CCB_t *ccb = ComRL_FindCCB(m.token());
    if (ccb == nullptr) {
        if (closeNotice) return rejected;
        if (!m.cd() || std::strcmp(tran, "CCIN") != 0) {
            tree.unlock();
            return logRejection(5, "DCE RPC request outside connection envelope"), 5;
        }
        char clientBinding[COMRL_TX_BIND_LENGTH];
        if (ComRL_MessageBinding(m.data, m.length, clientBinding) == 0 || !callableBinding(clientBinding)) {
            tree.unlock();
            return logRejection(7, "DCE RPC request has no string binding"), 7;
        }
    } else if (ccb->InstallerUid != uid) {
        // A token is the installing identity's only.
        tree.unlock();
        return logRejection(7, "DCE RPC request has invalid token"), 7;
    } else if (closeNotice) {
        if (rejected == 0) ccb->Closed = 1;
        tree.unlock();
        // The listener runs no task: the next periodic ping (CFTS) uninstalls a closed client without calling
        // it.
        return rejected;
    }
    tree.unlock();
    // Conversations with clients are scheduled by the conversation provider.
    KOVA_NOT_BUILT("ComRL_IntRpcConverse: scheduling a client's conversation");
    logRejection(4, "DCE RPC rejected - conversations not available");
    return 4;
}

} // namespace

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
        result = listenerConverse(binding, m, reply);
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
