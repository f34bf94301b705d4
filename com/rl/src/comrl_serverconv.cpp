// An application server's own converse server: a client's next message of a running conversation is handed
// to the conversation that waits for it, and a call that asked for an answer (CD) waits on a reply block for
// the transaction's next message. Also the reply blocks both converse servers wait on.
#include "com/rl/src/comrl_convint.h"
#include "com/rl/src/comrl_block.h"

#include "com/dl/comdl.h"
#include "com/ip/comip_flows.h"
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_wire.h"
#include "platform/dce/dce.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace {

enum : uint32_t {
    REPLY_PENDING = 0xFFFFFFFFu, // the reply block's Length until a message or an empty answer is handed
};

// Never destroyed: a process that ends without its clean-up must not end on a joinable thread.
std::thread *listener = nullptr;
std::atomic<bool> listening{false};

uint32_t rejected(uint32_t result, const char *why) {
    SupER_StoreSymptom("ComRL_IntRpcConverse", KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV041012E, 31, 10,
                       result, 0, why);
    SupER_FlushSymptom();
    SupER_Log(SUPER_CSMT, kova::msg::QMV041012E, 31, why, result);
    return result;
}

// The conversation of this process with sessionId; with the process's conversation mutex held.
ComRL_ConvId_t *findSession(uint16_t sessionId) {
    for (auto *c = static_cast<ComRL_ConvId_t *>(ComDL_Words(TasTA_TheTCA)->RPCChain.get()); c != nullptr;
         c = c->ProcessNext)
        if (c->Client && c->SessionId == sessionId) return c;
    return nullptr;
}

} // namespace

namespace comrl {

void startOwnServer() {
    ComRL_ProcessState_t *s = ComRL_ProcessState();
    if (s->OwnServer != 0) return;
    s->OwnServer = 1;
    listening = true;
    listener = new std::thread([] {
        unsigned32 st = 0;
        rpc_server_listen(0, &st); // returns at once when the process listens already
        listening = false;
    });
}

void stopOwnServer() {
    if (listener == nullptr) return;
    unsigned32 st = 0;
    // Only a listening this process's server started; another's goes on.
    while (listening.load() && (rpc_mgmt_stop_server_listening(nullptr, &st), st != rpc_s_ok))
        std::this_thread::yield();
    listener->join();
    delete listener;
    listener = nullptr;
}

ComRL_ReplyBlock_t *newReplyBlock() {
    auto *r = comrl::newTaggedBlock(COMRL_REPLY_TAG, &ComRL_ReplyBlock_t::Tag);
    if (r == nullptr) return nullptr;
    r->Length = REPLY_PENDING;
    SupPR_MutexInit(&r->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ComRL_ReplyBlock_t::MutexSignature);
    SupPR_CondInit(&r->Cond);
    return r;
}

void handOver(ComRL_ReplyBlock_t *r, uint8_t *message, uint32_t length) {
    SupPR_MutexHold hold(&r->Mutex);
    r->Buffer = message;
    r->Length = message != nullptr ? length : 0;
    SupPR_DoCondWakeup(&r->Cond, 0, 1);
}

uint32_t awaitReply(ComRL_ReplyBlock_t *r, kovaRpcC_Buffer_t *reply) {
    uint8_t *message = nullptr;
    uint32_t length = 0;
    {
        SupPR_MutexHold hold(&r->Mutex);
        while (r->Length == REPLY_PENDING)
            SupPR_CondTimedWait(&r->Cond, &r->Mutex, SUPPR_COND_NO_LIMIT);
        message = r->Buffer.get();
        length = r->Length;
        r->Buffer = nullptr;
    }
    uint32_t result = 0;
    if (message != nullptr && length != 0) {
        reply->data = static_cast<uint8_t *>(rpc_sm_allocate(length, nullptr));
        if (reply->data == nullptr) {
            result = rejected(COMRL_CONV_NO_STORAGE, "No rpc_sm storage for rpc reply");
        } else {
            std::memcpy(reply->data, message, length);
            reply->length = length;
        }
    }
    if (message != nullptr) StoRE_RegionDeallocate(message, 0);
    return result;
}

void freeReplyBlock(ComRL_ReplyBlock_t *r) {
    SupPR_CondTerminate(&r->Cond);
    SupPR_MutexTerminate(&r->Mutex);
    std::memset(r->Tag, ' ', sizeof r->Tag);
    StoRE_RegionDeallocate(r, 0);
}

uint32_t serverConverse(rpc_binding_handle_t binding, const uint8_t *data, uint32_t length,
                        kovaRpcC_Buffer_t *reply) {
    char why[64] = {};
    if (ComRL_ValidateClientHeader(data, length, why) == 0) return rejected(COMRL_CONV_FAILED, why);
    if ((data[8] & COMRL_TX_PING) != 0) return 0;
    const bool fmh = (data[9] & COMRL_TX_FMH) != 0, cd = (data[11] & COMRL_TX_CD) != 0,
               eb = (data[11] & COMRL_TX_EB) != 0;
    if ((data[11] & COMRL_TX_BB) != 0 && fmh)
        return rejected(COMRL_CONV_FAILED, "DCE RPC request has attach fmh");
    const uint32_t uid = callerUid(binding);
    ComRL_ProcessState_t *s = ComRL_ProcessState();
    ComRL_ReplyBlock_t *r = nullptr;
    {
        // The conversation mutex keeps the block from going while the message is handed to it.
        drav_MutexLock(&s->ConvMutex);
        ComRL_ConvId_t *c = findSession(ComIP_Get16(data + 6));
        if (c == nullptr) {
            drav_MutexUnlock(&s->ConvMutex);
            return rejected(COMRL_CONV_FAILED, "DCE RPC request has invalid sessid");
        }
        {
            SupPR_MutexHold tree(ComRL_ClientMutex());
            ComRL_CCB_t *ccb = c->Client;
            // The token and the identity that installed the client: nobody else may speak for it.
            if (std::memcmp(ccb->Token, data + 12, COMRL_TOKEN_LENGTH) != 0 || ccb->InstallerUid != uid) {
                tree.unlock();
                drav_MutexUnlock(&s->ConvMutex);
                return rejected(COMRL_CONV_FAILED, "DCE RPC request has invalid token");
            }
            ccb->LastUsed = ComRL_Now();
        }
        uint32_t result = 0;
        if (fmh && eb) {
            // The client's end with an error: its sense is what the receive returns.
            const uint32_t at = ComRL_RecordOffset(data);
            uint32_t sense = 0;
            if (at + 2 > length || (data[at + 1] & 0x7F) != 7 ||
                ComIP_ReadFMH7(data + at, length - at, &sense) != 0)
                sense = COMDL_PROVIDER_FAILED;
            post(c, sense);
        } else {
            drav_MutexLock(&c->BufMutex);
            const bool waiting = c->ReplyMode == COMRL_REPLY_TURNED && !c->BufP;
            drav_MutexUnlock(&c->BufMutex);
            void *copy = nullptr;
            if (!waiting) {
                post(c, COMDL_PROVIDER_FAILED);
                result = rejected(COMRL_CONV_FAILED, "DCE RPC request in invalid state");
            } else if (StoRE_RegionAllocate(length, nullptr, COMRL_COMPONENT, &copy) != QMV_OK ||
                       copy == nullptr || (cd && (r = newReplyBlock()) == nullptr)) {
                if (copy != nullptr) StoRE_RegionDeallocate(copy, 0);
                post(c, COMDL_PROVIDER_FAILED);
                result = rejected(COMRL_CONV_NO_STORAGE, "DCE RPC rejected - no storage");
            } else {
                std::memcpy(copy, data, length);
                c->ReplyP = r;
                c->ReplyMode = cd ? COMRL_REPLY_OWN : eb ? COMRL_REPLY_IDLE : COMRL_REPLY_TAKEN;
                deliver(c, static_cast<uint8_t *>(copy), length);
            }
        }
        drav_MutexUnlock(&s->ConvMutex);
        if (result != 0 || r == nullptr) return result;
    }
    const uint32_t result = awaitReply(r, reply);
    freeReplyBlock(r);
    return result;
}

} // namespace comrl
