// The receiving verbs of conversations with RPC clients, and the conversation of a task that a client's
// attach started: rebuilt from the listener's scheduling data, its first message read in place.
#include "com/rl/src/comrl_convint.h"

#include "com/dl/comdl.h"
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_wire.h"
#include "sup/er/super.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

// The scheduling data: byte 1 'D', the client's block, the reply block of a waiting call, the client's
// address and port, then its first message.
constexpr uint32_t DATA_PREFIX = 16;

// These three codes mean the conversation is over. Other codes, such as COMDL_PURGED, leave the
// state unchanged.
void endedBy(ComRL_ConvId_t *c, uint32_t rc) {
    if (rc == COMDL_CONNECTION_FAILED || rc == COMDL_SENSE_DEALLOC_ABEND_PROG || rc == COMDL_PROVIDER_FAILED)
        c->State = COMDL_STATE_FREE;
}

// Sets who is calling from the scheduling data and the token in the message header. Kind is
// carried across the clearing, and a task without a THA is left alone.
void fillRequestor(const uint8_t *data, const uint8_t *token) {
    ComDL_THA *area = ComDL_MyArea();
    if (area == nullptr) return;
    ComDL_Requestor_t &r = area->Requestor;
    const uint32_t kind = r.Kind;
    std::memset(&r, 0, sizeof r);
    r.Kind = kind;
    // The four bytes are copied as they stand, in the network order that inet_ntop expects.
    std::memcpy(&r.IPv4, data + 10, 4);
    // The port is stored high byte first: 0x1F, 0x90 gives 8080.
    r.Port = uint16_t((data[14] << 8) | data[15]);
    // With a zero address, AddressText stays empty from the memset.
    if (r.IPv4 != 0) inet_ntop(AF_INET, &r.IPv4, r.AddressText, sizeof r.AddressText);
    std::memcpy(r.UUID, token, sizeof r.UUID);
}

} // namespace

// Hands the turn to the client. The state moves to RECEIVE only when the CDI was sent; a lost
// connection frees the conversation, and other failures leave it in SEND.
KOVA_EXPORT uint32_t ComRL_PrepareToReceive(uint32_t ConvId, uint32_t) {
    ComRL_ConvId_t *c = comrl::blockOf(ConvId);
    if (c == nullptr) return COMDL_INVALID_CONVID;
    if (c->State != COMDL_STATE_SEND) return COMDL_STATE_CHECK;
    const uint32_t rc = comrl::sendCDI(c);
    if (rc == 0) c->State = COMDL_STATE_RECEIVE;
    if (rc == COMDL_CONNECTION_FAILED) c->State = COMDL_STATE_FREE;
    return rc;
}

KOVA_EXPORT uint32_t ComRL_Receive(uint32_t ConvId, uint32_t MaxDataLength, uint32_t Options, void *Data,
                                   uint32_t *DataLengthP, uint32_t *RTSRecv, uint32_t *WDRecv,
                                   uint32_t *WCRecv) {
    *DataLengthP = 0;
    *RTSRecv = 0;
    *WDRecv = 1;
    *WCRecv = 5;
    ComRL_ConvId_t *c = comrl::blockOf(ConvId);
    if (c == nullptr) return COMDL_INVALID_CONVID;
    if (c->State != COMDL_STATE_SEND && c->State != COMDL_STATE_RECEIVE) return COMDL_STATE_CHECK;
    // A receive in SEND state gives up the turn first, since the client may not answer while this
    // side still holds it.
    if (c->State == COMDL_STATE_SEND)
        if (uint32_t rc = ComRL_PrepareToReceive(ConvId, 0); rc != 0) return rc;
    comrl::Received got{};
    uint32_t rc = comrl::recvGDS(c, static_cast<uint8_t *>(Data), MaxDataLength, Options, &got);
    // COMRL_TRUNCATED is no failure here: it becomes a WDRecv value and the call returns 0.
    if (rc != 0 && rc != COMRL_TRUNCATED) {
        endedBy(c, rc);
        return rc;
    }
    *DataLengthP = got.length;
    // WDRecv is 2 for an application record read to its end and 3 for one with more to come; other
    // records give 5 and 6, and 1 means no data. A record of 250 bytes read with MaxDataLength 100
    // gives 3, 3 and then 2, with 100, 100 and 50 bytes.
    if (rc == COMRL_TRUNCATED)
        *WDRecv = got.length == 0 ? 1 : got.kind == 1 ? 3 : 6;
    else if (got.recordSeen)
        *WDRecv = got.kind == 1 ? 2 : 5;
    rc = 0;
    // The turn or the end counts only when the message is read out. Until then WCRecv stays 5 and
    // the state stays RECEIVE.
    if (got.more == 0 && got.cd != 0) {
        *WCRecv = 6;
        c->State = COMDL_STATE_SEND;
    } else if (got.more == 0 && got.eb != 0) {
        *WCRecv = 13;
        c->State = COMDL_STATE_FREE;
        // An end that comes with data returns 0 and shows in WCRecv alone; an end without data is
        // the return code itself.
        if (*WDRecv == 1) rc = COMDL_DEALLOCATED_NORMAL;
    }
    return rc;
}

// If the send fails, nothing is received and the output values stay 0. The send's own
// request-to-send flag is dropped.
KOVA_EXPORT uint32_t ComRL_Converse(uint32_t ConvId, uint32_t DataL, const void *DataP, uint32_t SendOptions,
                                    uint32_t RecvOptions, uint32_t MaxDataLength, void *Data,
                                    uint32_t *DataLengthP, uint32_t *RTSRecv, uint32_t *WDRecv,
                                    uint32_t *WCRecv) {
    *DataLengthP = *RTSRecv = *WDRecv = *WCRecv = 0;
    uint32_t rts = 0;
    if (uint32_t rc = ComRL_SendData(ConvId, DataL, DataP, SendOptions, &rts); rc != 0) return rc;
    return ComRL_Receive(ConvId, MaxDataLength, RecvOptions, Data, DataLengthP, RTSRecv, WDRecv, WCRecv);
}

// Turns the scheduling data into a conversation in RECEIVE state. The data is altered in place and
// then read as the first message, so it must stay allocated until that message has been consumed.
KOVA_EXPORT uint32_t ComRL_ExtractConvId(const uint8_t *Data, uint32_t DataL, uint32_t *ConvIdP,
                                         uint32_t *PipCountP, void **PipDataPP) {
    *ConvIdP = 0;
    *PipCountP = 0;
    *PipDataPP = nullptr;
    // The data is the listener's own: an inconsistency is the region's fault.
    if (Data[1] != 'D')
        SUPER_HALT_REGION_U5701("(Data[1] == 'D')", COMRL_COMPONENT, 53, "Wrong protocol char in data block");
    if (DataL < DATA_PREFIX + COMRL_TX_HEADER)
        SUPER_HALT_REGION_U5701("(DataL >= 44)", COMRL_COMPONENT, 54, "RPC data lost on scheduling request");
    const uint8_t *message = Data + DATA_PREFIX;
    const uint32_t length = DataL - DATA_PREFIX;
    // The message's own length must fill the rest of the data: with DataL 144 it has to be 128.
    if (ComIP_Get32(message) != length)
        SUPER_HALT_REGION_U5701("(length == DataL - 16)", COMRL_COMPONENT, 55,
                                "RPC data inconsistent with scheduling request");
    auto *block = const_cast<uint8_t *>(Data);
    uint32_t word = 0;
    // Block addresses are kept as 32-bit words at offsets 2 and 6; memcpy is used because offset 2
    // is not aligned for a word.
    std::memcpy(&word, block + 2, 4);
    auto *ccb = reinterpret_cast<ComRL_CCB_t *>(uintptr_t(word));
    if (ccb == nullptr)
        SUPER_HALT_REGION_U5701("(ccb != nullptr)", COMRL_COMPONENT, 56,
                                "No RPC connection identifier set up for request");
    uint32_t conv = 0;
    if (uint32_t rc = ComRL_CreateConvId(&conv); rc != 0) {
        // No conversation: a call that waits for its first message is answered empty.
        std::memcpy(&word, block + 6, 4);
        if (word != 0) comrl::handOver(reinterpret_cast<ComRL_ReplyBlock_t *>(uintptr_t(word)), nullptr, 0);
        // Clears both words, so the data no longer names the reply block just answered or the
        // client use about to be released.
        std::memset(block + 2, 0, 8);
        ComRL_ReleaseCCB(ccb);
        return rc;
    }
    std::memset(block + 2, 0, 4); // the conversation holds the listener's use now
    auto *c = reinterpret_cast<ComRL_ConvId_t *>(uintptr_t(conv));
    c->SessionId = ComIP_Get16(message + 6);
    c->State = COMDL_STATE_RECEIVE;
    // With CD the client expects an answer. A reply block, if there is one, moves from the data to
    // the conversation, and its word is zeroed so that it has one holder.
    if ((message[11] & COMRL_TX_CD) != 0) {
        std::memcpy(&word, block + 6, 4);
        c->ReplyP = reinterpret_cast<ComRL_ReplyBlock_t *>(uintptr_t(word));
        std::memset(block + 6, 0, 4);
        c->ReplyMode = c->ReplyP ? COMRL_REPLY_LISTENER : COMRL_REPLY_BY_CALL;
    } else {
        // A message that ends the conversation needs no answer, hence IDLE.
        c->ReplyMode = (message[11] & COMRL_TX_EB) != 0 ? COMRL_REPLY_IDLE : COMRL_REPLY_BY_CALL;
    }
    fillRequestor(Data, message + 12);
    c->Client = ccb;
    comrl::linkAt(ccb, c);
    // Borrowed: the message lies inside the scheduling data, so freeDelivered must not return it
    // to region storage.
    c->BufBorrowed = 1;
    c->BufP = const_cast<uint8_t *>(message);
    c->BufUsed = 0;
    c->BufLen = length;
    // Reads the header and the FMH through the buffer set up just above, so those fields have to
    // be in place first.
    const uint32_t rc = comrl::recvFMH(c, PipCountP, PipDataPP);
    if (rc != 0) {
        // A state already changed by the failed read is kept. ConvIdP stays 0, as the conversation
        // is gone.
        if (c->State == COMDL_STATE_RECEIVE) c->State = COMDL_STATE_FREE;
        ComRL_DestroyConvId(conv);
        return rc;
    }
    *ConvIdP = conv;
    return 0;
}
