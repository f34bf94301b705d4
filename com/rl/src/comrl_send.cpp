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
#include "platform/dce/dce.h"
#include "sup/er/super.h"

#include <atomic>
#include <cstring>

namespace {

enum : uint32_t {
    MSG_CLIENT_REFUSED = 0x0A40A03Du,
    MAX_MESSAGE = KOVARPCC_BUFFER_MAX,
};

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
    SupER_StoreSymptom("ComRL_IntSendRPC", KOVA_SERVICE_LEVEL, __LINE__, MSG_CLIENT_REFUSED, 61, 10, result,
                       0, why);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, MSG_CLIENT_REFUSED, 61, why, result);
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
    const bool eb = (slot(c, 0)[11] & COMRL_TX_EB) != 0, attach = (slot(c, 0)[11] & COMRL_TX_BB) != 0;
    if (!eb) {
        // A message with CD turns the direction: the client then calls this process's own converse server,
        // which comes with the client-started road.
        KOVA_NOT_BUILT("ComRL_IntSendFlush: a message with CD");
        sendTerm(c);
        return COMDL_CONNECTION_FAILED;
    }
    void *joined = nullptr;
    if (ComRL_GetTaskStorage(total, &joined) != QMV_OK || joined == nullptr) {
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
    const uint32_t mode = c->ReplyMode;
    uint32_t rc = 0;
    if (mode == COMRL_REPLY_LISTENER || mode == COMRL_REPLY_OWN) {
        // Hand-overs to a waiting converse call come with the client-started road.
        KOVA_NOT_BUILT("ComRL_IntSendFlush: a hand-over");
        rc = COMDL_CONNECTION_FAILED;
    } else if (mode == COMRL_REPLY_IDLE && !attach) {
        // Nothing waits and the client never heard of the conversation: the message is dropped.
    } else {
        c->ReplyMode = COMRL_REPLY_IDLE;
        rc = sendRPC(c, total, static_cast<uint8_t *>(joined));
    }
    ComRL_FreeTaskStorage(joined);
    return rc;
}

uint32_t sendRPC(ComRL_ConvId_t *c, uint32_t length, uint8_t *data) {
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
        rpc_sm_client_free(reply.data);
        // Only a message with CD asks for an answer; a client that answers anyway broke the exchange.
        logRefusal(COMRL_CONV_FAILED, "DCE RPC returned reply when none expected");
        return COMDL_CONNECTION_FAILED;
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
    logRefusal(result,
               result <= COMRL_CONV_FAILED ? texts[result] : "DCE RPC returned unknown error from client");
    return ComRL_ResultCode(result);
}

} // namespace comrl
