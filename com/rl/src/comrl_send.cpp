// The sending side of a conversation with an RPC client: the records wait in the block's task-storage slots
// (slot 0 the header) until a message with CD or EB is flushed as one buffer, and a message goes to the
// client by a call of its converse server.
#include "com/rl/src/comrl_convint.h"

#include "com/dl/comdl.h"
#include "com/ip/comip_flows.h"
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_ifs.h"
#include "com/rl/comrl_wire.h"
#include "com/rl/src/comrl_managers.h"
#include "com/su/comsu_appc.h"
#include "platform/dce/dce.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum : uint32_t {
    MAX_MESSAGE = KOVARPCC_BUFFER_MAX,
    PIP_ABEND = 0x200002u,
};
constexpr const char *OWN_PROTSEQ = "ncacn_ip_tcp";
const kovaRpcC_v1_0_epv_t ownManagers = {ComRL_KOVARpcConverse};

uint8_t *slot(const ComRL_ConvId_t *c, uint32_t i) {
    return reinterpret_cast<uint8_t *>(uintptr_t(c->SendBufs[i]));
}

// The header's length field follows the slots.
void addSendBuffer(ComRL_ConvId_t *c, void *buffer, uint32_t length) {
    for (uint32_t i = 1; i < COMRL_SENDBUFS; ++i) {
        if (c->SendBufs[i] != 0) continue;
        c->SendBufs[i] = RegionWordChecked(buffer);
        c->SendLens[i] = length;
        ComIP_Put32(slot(c, 0), ComIP_Get32(slot(c, 0)) + length);
        return;
    }
}

uint32_t ensureHeader(ComRL_ConvId_t *c) {
    return c->SendBufs[0] != 0 ? 0 : comrl::sendTxHeader(c);
}

void logRefusal(uint32_t result, const char *why) {
    SupER_StoreSymptom("ComRL_IntSendRPC", KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV041015E, 61, 10,
                       result, 0, why);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, kova::msg::QMV041015E, 61, why, result);
}

// An answer that came back in a call's output: an FMH-7's sense, or data delivered to the conversation.
uint32_t takeAnswer(ComRL_ConvId_t *c, const kovaRpcC_Buffer_t &reply, bool expected) {
    if (!expected) {
        // Only a message with CD asks for an answer; a client that answers anyway broke the exchange.
        logRefusal(COMRL_CONV_FAILED, "DCE RPC returned reply when none expected");
        return COMDL_CONNECTION_FAILED;
    }
    char why[64] = {};
    if (ComRL_ValidateClientHeader(reply.data, reply.length, why) == 0) {
        logRefusal(COMRL_CONV_FAILED, why);
        return COMDL_CONNECTION_FAILED;
    }
    const uint8_t *h = reply.data;
    if ((h[9] & COMRL_TX_FMH) != 0) {
        const uint32_t at = ComRL_RecordOffset(h);
        uint32_t sense = 0;
        if ((h[11] & COMRL_TX_EB) != 0 && at + 2 <= reply.length && (h[at + 1] & 0x7F) == 7 &&
            ComIP_ReadFMH7(h + at, reply.length - at, &sense) == 0)
            return sense;
        logRefusal(COMRL_CONV_FAILED, "DCE RPC reply contains invalid FMH from KOVA client");
        return COMDL_PROVIDER_FAILED;
    }
    void *copy = nullptr;
    if (StoRE_RegionAllocate(reply.length, nullptr, COMRL_COMPONENT, &copy) != QMV_OK || copy == nullptr) {
        logRefusal(COMRL_CONV_FAILED, "DCE RPC returned reply but no storage to process");
        return COMDL_CONNECTION_FAILED;
    }
    std::memcpy(copy, reply.data, reply.length);
    if (!comrl::deliver(c, static_cast<uint8_t *>(copy), reply.length)) {
        StoRE_RegionDeallocate(copy, 0);
        logRefusal(COMRL_CONV_FAILED, "DCE RPC returned reply when none expected");
        return COMDL_CONNECTION_FAILED;
    }
    c->ReplyMode = (h[11] & COMRL_TX_CD) != 0 ? COMRL_REPLY_ANSWERED : COMRL_REPLY_IDLE;
    return 0;
}

// This process's own converse server: its binding (TCP, which every client can reach and prove itself over),
// registered and listening once; null when it cannot be had (reported).
const char *ownBinding() {
    ComRL_ProcessState_t *s = ComRL_ProcessState();
    if (s->OwnBinding[0] != '\0') return s->OwnBinding;
    unsigned32 st = 0;
    // Clients of other users prove themselves with the keys the listener trusts.
    const std::string keys = std::string(SupPR_GetNames(SUPPR_NAME_REGION_DIR)) + "/rpckeys";
    ncl_server_trust_keys(keys.c_str(), &st);
    rpc_server_use_protseq(reinterpret_cast<unsigned_char_p_t>(const_cast<char *>(OWN_PROTSEQ)), 0, &st);
    if (st != rpc_s_ok)
        return ComRL_DCESymptom("rpc_server_use_protseq", st, kova::msg::QMV041002E, 29), nullptr;
    char binding[COMRL_TX_BIND_LENGTH];
    st = ComRL_ServerBinding(OWN_PROTSEQ, binding);
    if (st != rpc_s_ok)
        return ComRL_DCESymptom("rpc_server_inq_bindings", st, kova::msg::QMV041002E, 29), nullptr;
    rpc_server_register_if(kovaRpcC_v1_0_s_ifspec, nullptr, const_cast<kovaRpcC_v1_0_epv_t *>(&ownManagers),
                           &st);
    if (st != rpc_s_ok)
        return ComRL_DCESymptom("rpc_server_register_if", st, kova::msg::QMV041002E, 29), nullptr;
    comrl::startOwnServer();
    std::snprintf(s->OwnBinding, sizeof s->OwnBinding, "%s", binding);
    return s->OwnBinding;
}

} // namespace

namespace comrl {

void sendInit(ComRL_ConvId_t *c) {
    std::memset(c->SendBufs, 0, sizeof c->SendBufs);
    std::memset(c->SendLens, 0, sizeof c->SendLens);
}

void sendTerm(ComRL_ConvId_t *c) {
    for (uint32_t i = 0; i < COMRL_SENDBUFS; ++i) {
        if (c->SendBufs[i] == 0) continue;
        const uint32_t rc = ComRL_FreeTaskStorage(slot(c, i));
        SUPER_ASSERT(rc == QMV_OK, COMRL_COMPONENT, 40, "A57A", SUPER_HALT_TASK,
                     "StoTA_Dealloc failure rc=%x", unsigned(rc));
    }
    sendInit(c);
}

uint32_t sendTxHeader(ComRL_ConvId_t *c) {
    SUPER_ASSERT(c->SendBufs[0] == 0, COMRL_COMPONENT, 41, "A57A", SUPER_HALT_TASK,
                 "Tx header entry buffer already exists");
    SUPER_ASSERT(c->SendLens[0] == 0, COMRL_COMPONENT, 42, "A57A", SUPER_HALT_TASK,
                 "Tx header entry length already exists");
    void *b = nullptr;
    if (ComRL_GetTaskStorage(COMRL_TX_WITH_BIND, &b) != QMV_OK || b == nullptr) return COMDL_PROVIDER_FAILED;
    std::memset(b, 0, COMRL_TX_WITH_BIND);
    static const uint8_t none[COMRL_TOKEN_LENGTH] = {};
    ComRL_PutTxHeader(static_cast<uint8_t *>(b), COMRL_TX_HEADER, c->SessionId, 0, COMRL_TX_CHAIN, 0,
                      c->Client ? c->Client.get()->Token : none);
    c->SendBufs[0] = RegionWordChecked(b);
    c->SendLens[0] = COMRL_TX_HEADER;
    return 0;
}

uint32_t sendFMH5(ComRL_ConvId_t *c, const char *password) {
    if (uint32_t rc = ensureHeader(c); rc != 0) return rc;
    ComIP_Attach a{};
    std::memcpy(a.Tpn, c->Tpn, sizeof a.Tpn);
    a.SyncLevel = c->SyncLevel == COMDL_SYNCLEVEL_CONFIRM ? COMIP_SYNC_CONFIRM : COMIP_SYNC_NONE;
    a.SecurityKind = int32_t(c->Security);
    std::memcpy(a.UserId, c->UserId, sizeof a.UserId);
    std::memcpy(a.Password, password, sizeof a.Password);
    uint8_t record[256];
    uint32_t n = 0;
    const uint32_t rc = ComIP_BuildFMH5(&a, record, sizeof record, &n);
    std::memset(a.Password, 0, sizeof a.Password);
    if (rc != 0) return COMDL_PROVIDER_FAILED;
    void *b = nullptr;
    if (ComRL_GetTaskStorage(n, &b) != QMV_OK || b == nullptr) return COMDL_PROVIDER_FAILED;
    std::memcpy(b, record, n);
    std::memset(record, 0, sizeof record);
    addSendBuffer(c, b, n);
    slot(c, 0)[9] |= COMRL_TX_FMH;
    slot(c, 0)[11] |= COMRL_TX_BB;
    return 0;
}

uint32_t sendGDS(ComRL_ConvId_t *c, uint32_t length, const void *data, uint32_t kind) {
    SUPER_ASSERT(c->SendBufs[COMRL_SENDBUFS - 1] == 0, COMRL_COMPONENT, 43, "A57A", SUPER_HALT_TASK,
                 "All send buffers in use");
    if (uint32_t rc = ensureHeader(c); rc != 0) return rc;
    // A message travels in one call, which the runtime bounds.
    if (length > MAX_MESSAGE || ComIP_GDSRecordSize(length) > MAX_MESSAGE - ComIP_Get32(slot(c, 0)))
        return COMDL_INVALID_PARAMETER;
    const uint32_t size = ComIP_GDSRecordSize(length);
    void *b = nullptr;
    if (ComRL_GetTaskStorage(size, &b) != QMV_OK || b == nullptr) return COMDL_PROVIDER_FAILED;
    ComIP_PutGDSRecord(static_cast<uint8_t *>(b), kind == 1 ? COMIP_GDS_APPLICATION : COMIP_GDS_SYSTEM,
                       static_cast<const uint8_t *>(data), length);
    addSendBuffer(c, b, size);
    return 0;
}

uint32_t sendFMH7(ComRL_ConvId_t *c, uint32_t sense) {
    // An attach never sent: the client never heard of the conversation.
    if (c->SendBufs[0] != 0 && (slot(c, 0)[11] & COMRL_TX_BB) != 0) return 0;
    sendTerm(c);
    if (uint32_t rc = sendTxHeader(c); rc != 0) return rc;
    void *b = nullptr;
    if (ComRL_GetTaskStorage(COMIP_FMH7_LENGTH, &b) != QMV_OK || b == nullptr) return COMDL_PROVIDER_FAILED;
    ComIP_PutFMH7(static_cast<uint8_t *>(b), sense);
    addSendBuffer(c, b, COMIP_FMH7_LENGTH);
    slot(c, 0)[9] |= COMRL_TX_FMH;
    return sendDeallocate(c);
}

uint32_t sendDeallocate(ComRL_ConvId_t *c) {
    if (uint32_t rc = ensureHeader(c); rc != 0) return rc;
    slot(c, 0)[11] |= COMRL_TX_EB;
    return sendFlush(c);
}

uint32_t sendCDI(ComRL_ConvId_t *c) {
    if (uint32_t rc = ensureHeader(c); rc != 0) return rc;
    slot(c, 0)[11] |= COMRL_TX_CD;
    return sendFlush(c);
}

uint32_t sendPIP(ComRL_ConvId_t *c, uint32_t count, const void *items) {
    ComSU_PIPList_t list;
    ComSU_PIPInit(&list);
    uint32_t rc = ComSU_PIPCreateFromArray(&list, count, static_cast<const ComSU_PIPItem *>(items));
    if (rc != 0) {
        ComSU_PIPClear(&list);
        return rc == PIP_ABEND ? rc : COMDL_INVALID_PARAMETER;
    }
    uint16_t length = 0;
    uint8_t *flat = nullptr;
    ComSU_PIPBuffer(&list, &length, &flat);
    void *b = nullptr;
    rc = COMDL_PROVIDER_FAILED;
    if (length <= MAX_MESSAGE - ComIP_Get32(slot(c, 0)) && ComRL_GetTaskStorage(length, &b) == QMV_OK &&
        b != nullptr) {
        std::memcpy(b, flat, length);
        addSendBuffer(c, b, length);
        slot(c, 1)[4] |= COMIP_FMH5_PIP;
        rc = 0;
    }
    ComSU_PIPClear(&list);
    return rc;
}

uint32_t sendFlush(ComRL_ConvId_t *c) {
    if (c->SendBufs[0] == 0 || (slot(c, 0)[11] & (COMRL_TX_CD | COMRL_TX_EB)) == 0)
        return COMDL_VERB_NOT_SUPPORTED;
    uint32_t total = 0;
    for (uint32_t i = 0; i < COMRL_SENDBUFS; ++i)
        total += c->SendLens[i];
    SUPER_ASSERT(total >= COMRL_TX_BIND_OFFSET, COMRL_COMPONENT, 44, "A57A", SUPER_HALT_TASK,
                 "Insufficient data to send on rpc");
    SUPER_ASSERT(total == ComIP_Get32(slot(c, 0)), COMRL_COMPONENT, 45, "A57A", SUPER_HALT_TASK,
                 "Msg lengths inconsistent");
    const bool eb = (slot(c, 0)[11] & COMRL_TX_EB) != 0, cd = !eb,
               attach = (slot(c, 0)[11] & COMRL_TX_BB) != 0;
    if (cd && c->BindingSent == 0) {
        // The client's next message comes to this process's own converse server.
        const char *own = ownBinding();
        if (own == nullptr) {
            sendTerm(c);
            sendFMH7(c, COMIP_SENSE_PROTOCOL);
            return COMDL_CONNECTION_FAILED;
        }
        uint8_t *h = slot(c, 0);
        std::memset(h + COMRL_TX_BIND_OFFSET, 0, COMRL_TX_BIND_LENGTH);
        std::memcpy(h + COMRL_TX_BIND_OFFSET, own, std::strlen(own));
        h[8] |= COMRL_TX_BINDING;
        c->SendLens[0] = COMRL_TX_WITH_BIND;
        total += COMRL_TX_BIND_LENGTH;
        ComIP_Put32(h, total);
        c->BindingSent = 1;
    }
    const uint32_t mode = c->ReplyMode;
    const bool toWaiting = mode == COMRL_REPLY_LISTENER || mode == COMRL_REPLY_OWN;
    if ((mode == COMRL_REPLY_TAKEN || mode == COMRL_REPLY_UNKNOWN || mode == COMRL_REPLY_TURNED) && !eb) {
        sendTerm(c);
        SUPER_ASSERT(false, COMRL_COMPONENT, 46, "A57A", SUPER_HALT_TASK, "Sending data in invalid state");
    }
    // A hand-over's message goes to another thread, perhaps another process: region storage.
    void *joined = nullptr;
    const bool got = toWaiting ? StoRE_RegionAllocate(total, nullptr, COMRL_COMPONENT, &joined) == QMV_OK
                               : ComRL_GetTaskStorage(total, &joined) == QMV_OK;
    if (!got || joined == nullptr) {
        sendTerm(c);
        return COMDL_CONNECTION_FAILED;
    }
    uint32_t at = 0;
    for (uint32_t i = 0; i < COMRL_SENDBUFS; ++i) {
        if (c->SendBufs[i] == 0) continue;
        std::memcpy(static_cast<uint8_t *>(joined) + at, slot(c, i), c->SendLens[i]);
        at += c->SendLens[i];
    }
    sendTerm(c);
    if (toWaiting) {
        ComRL_ReplyBlock_t *r = c->ReplyP;
        SUPER_ASSERT(r != nullptr, COMRL_COMPONENT, 47, "A57A", SUPER_HALT_TASK,
                     mode == COMRL_REPLY_LISTENER ? "No kovarl reply block" : "No kovaas reply block");
        c->ReplyP = nullptr;
        c->ReplyMode = eb ? COMRL_REPLY_IDLE : COMRL_REPLY_TURNED;
        comrl::handOver(r, static_cast<uint8_t *>(joined), total);
        return 0;
    }
    uint32_t rc = 0;
    if (mode == COMRL_REPLY_IDLE && !attach) {
        // Nothing waits and the client never heard of the conversation: the message is dropped.
    } else {
        c->ReplyMode = COMRL_REPLY_IDLE;
        rc = sendRPC(c, total, static_cast<uint8_t *>(joined), cd);
    }
    ComRL_FreeTaskStorage(joined);
    return rc;
}

uint32_t sendRPC(ComRL_ConvId_t *c, uint32_t length, uint8_t *data, bool answerExpected) {
    if (const uint32_t pending = std::atomic_ref<uint32_t>(c->PendingError).exchange(0); pending != 0) {
        c->ReplyMode = COMRL_REPLY_IDLE;
        return pending;
    }
    ComRL_CCB_t *ccb = c->Client;
    const rpc_binding_handle_t handle = ComRL_GetRpcHandle(ccb, 0);
    if (handle == nullptr) {
        logRefusal(COMRL_CONV_FAILED, "Unable to generate RPC binding handle for client");
        c->ReplyMode = COMRL_REPLY_IDLE;
        return COMDL_CONNECTION_FAILED;
    }
    volatile uint32_t result = COMRL_CONV_FAILED;
    volatile bool raised = false;
    kovaRpcC_Buffer_t request{length, data}, reply{0, nullptr};
    TRY {
        result = kovaRpcC_Converse(handle, &request, &reply);
    }
    CATCH(pthread_cancel_e) {
        RERAISE;
    }
    CATCH_ALL {
        if (THIS_CATCH->kind != DCE_EXC_KIND_STATUS ||
            (THIS_CATCH->value != rpc_s_connect_rejected && THIS_CATCH->value != rpc_s_comm_failure))
            ComRL_Exception("ComRL_IntSendRPC", THIS_CATCH);
        raised = true;
    }
    ENDTRY
    c->ReplyMode = COMRL_REPLY_IDLE;
    if (raised) {
        ComRL_CheckClient(ccb, c->SessionId);
        return COMDL_CONNECTION_FAILED;
    }
    if (reply.data != nullptr) {
        const uint32_t rc = takeAnswer(c, reply, answerExpected);
        rpc_sm_client_free(reply.data);
        if (rc != 0) return rc;
    } else if (answerExpected && result == COMRL_CONV_OK) {
        c->ReplyMode = COMRL_REPLY_TURNED;
    }
    if (result != COMRL_CONV_FAILED) ccb->LastUsed = ComRL_Now();
    static const char *const texts[] = {nullptr,
                                        "DCE RPC returned security invalid from client",
                                        "DCE RPC returned task killed from client",
                                        "DCE RPC returned tpn unknown from client",
                                        "DCE RPC returned tpn retry from client",
                                        "DCE RPC returned tpn noretry from client",
                                        "DCE RPC returned tpn retry from client",
                                        "DCE RPC returned rpc failure from client"};
    if (result == COMRL_CONV_OK) return 0;
    c->ReplyMode = COMRL_REPLY_IDLE;
    logRefusal(result,
               result <= COMRL_CONV_FAILED ? texts[result] : "DCE RPC returned unknown error from client");
    return ComRL_ResultCode(result);
}

} // namespace comrl
