// The clean-up after an application server that ended while it held work of the listeners: the start data
// its task had not given back, and its conversations with RPC clients, which another process ends. Only
// region objects are touched: the dead process's task storage and its own locks went with it.
#include "com/rl/src/comrl_convint.h"

#include "com/dl/comdl.h"
#include "com/ip/comip_flows.h"
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_request.h"
#include "com/rl/comrl_wire.h"
#include "sto/re/store.h"
#include "kon/ts/conts_input.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

// The start data this listener's requests leave in a task: a comrl request (region storage it made). The
// attaches of the other listeners travel in transport buffers, which the transport's clean-up of the dead
// process gives back.
bool listenersStartData(const TCA_Task &task) {
    const auto *block = static_cast<const ComRL_RequestBlock_t *>(task.InputBlock.get());
    const auto *data = static_cast<const uint8_t *>(task.InputData.get());
    if (block == nullptr || data == nullptr || data != block->Data) return false;
    return block->RequestType == 0 ||
           (block->RequestType == CONTS_INPUT_ATTACH && block->DataLength >= 16 && data[1] == 'D');
}

// A client's attach whose task never took it: the listener's call that waits is answered empty, and the
// request's use of the client is given back.
void releaseAttach(uint8_t *data) {
    uint32_t ccb = 0, reply = 0;
    std::memcpy(&ccb, data + 2, 4);
    std::memcpy(&reply, data + 6, 4);
    if (reply != 0) comrl::handOver(reinterpret_cast<ComRL_ReplyBlock_t *>(uintptr_t(reply)), nullptr, 0);
    if (ccb != 0) ComRL_ReleaseCCB(reinterpret_cast<ComRL_CCB_t *>(uintptr_t(ccb)));
}

// One conversation of the dead process: its client hears of the end (as a destroy's deallocate would tell
// it), gives back the use, and the block goes.
void endOrphan(ComRL_ConvId_t *c) {
    ComRL_CCB_t *ccb = c->Client;
    ComRL_ReplyBlock_t *r = c->ReplyP;
    c->ReplyP = nullptr;
    if (ccb != nullptr && c->State != COMDL_STATE_RESET && c->State != COMDL_STATE_FREE) {
        uint8_t message[COMRL_TX_HEADER + COMIP_FMH7_LENGTH];
        ComRL_PutTxHeader(message, sizeof message, c->SessionId, 0, COMRL_TX_CHAIN | COMRL_TX_FMH,
                          COMRL_TX_EB, ccb->Token);
        ComIP_PutFMH7(message + COMRL_TX_HEADER, COMDL_SENSE_DEALLOC_ABEND_SVC);
        void *copy = nullptr;
        if (r != nullptr && c->ReplyMode == COMRL_REPLY_LISTENER &&
            StoRE_RegionAllocate(sizeof message, nullptr, COMRL_COMPONENT, &copy) == QMV_OK &&
            copy != nullptr) {
            // The listener's call still waits: the end takes the answer's road.
            std::memcpy(copy, message, sizeof message);
            comrl::handOver(r, static_cast<uint8_t *>(copy), sizeof message);
            r = nullptr;
        } else {
            ComRL_CallClientWith(ccb->ClientBinding, message, sizeof message, 3, "ComRL_ProcessCleanup");
        }
    }
    // A call that waited in the dead process went with it; one in the listener is answered empty.
    if (r != nullptr && c->ReplyMode == COMRL_REPLY_LISTENER)
        comrl::handOver(r, nullptr, 0);
    else if (r != nullptr) {
        // Its condition may still name the dead waiter: the block goes without ending it.
        if (r->Buffer) StoRE_RegionDeallocate(r->Buffer.get(), 0);
        std::memset(r->Tag, ' ', sizeof r->Tag);
        StoRE_RegionDeallocate(r, 0);
    }
    if (ccb != nullptr) {
        SupPR_MutexHold tree(ComRL_ClientMutex());
        c->Client = nullptr;
        comrl::unlinkSession(ccb, c);
        ComRL_DropCCB(ccb);
    }
    if (c->BufP && c->BufBorrowed == 0) StoRE_RegionDeallocate(c->BufP.get(), 0);
    std::memset(c->Eyecatcher, ' ', sizeof c->Eyecatcher);
    StoRE_RegionDeallocate(c, 0);
}

} // namespace

uint32_t comrl::cleanUpDeadServer(TCA *tca) {
    TCA_Task &task = tca->Task;
    if (listenersStartData(task)) {
        auto *block = static_cast<ComRL_RequestBlock_t *>(task.InputBlock.get());
        if (block->RequestType == CONTS_INPUT_ATTACH) releaseAttach(block->Data);
        StoRE_RegionDeallocate(task.InputBlock.get(), 0);
        task.InputBlock = nullptr;
        task.InputData = nullptr;
    }
    RegionAddr &chain = ComDL_Words(tca)->RPCChain;
    for (auto *c = static_cast<ComRL_ConvId_t *>(chain.get()); c != nullptr;) {
        ComRL_ConvId_t *next = c->ProcessNext;
        if (std::memcmp(c->Eyecatcher, COMRL_CONV_TAG, sizeof c->Eyecatcher) != 0) break; // not ours: stop
        endOrphan(c);
        c = next;
    }
    chain = nullptr;
    return QMV_OK;
}
