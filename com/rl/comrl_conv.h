// The block of one conversation with an RPC client (region storage, linked in its process's list and in its
// client's list by session id) and the reply block a converse call waits on.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "platform/toolkit/ombrix.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct ComRL_CCB_t;
struct ComRL_ReplyBlock_t;

// Where a conversation's next message goes.
enum : uint32_t {
    COMRL_REPLY_IDLE = 0,     // only an attach is sent (by call); anything else is dropped
    COMRL_REPLY_LISTENER = 1, // a converse call in the listener waits: hand over
    COMRL_REPLY_BY_CALL = 2,  // the client expects messages by call
    COMRL_REPLY_OWN = 3,      // a converse call to this process's own server waits: hand over
    COMRL_REPLY_TAKEN = 4,    // an answer without CD or EB was taken: only EB, by call
    COMRL_REPLY_UNKNOWN = 5,  // a message with CD went by call, its outcome not known: only EB, by call
    COMRL_REPLY_ANSWERED = 6, // an answer with CD came back in a call's output: by call
    COMRL_REPLY_TURNED = 7,   // the client will call this process's server: only EB, by call
};
#define COMRL_CONV_TAG "QMV41CNV"
#define COMRL_SENDBUFS 8u

struct ComRL_ConvId_t {
    char Eyecatcher[8];
    RegionPtr<ComRL_ConvId_t> ProcessNext;
    uint32_t OwnerThread;
    RegionPtr<ComRL_ConvId_t> ClientNext;
    RegionPtr<ComRL_ConvId_t> ClientPrev;
    RegionPtr<ComRL_CCB_t> Client;
    uint32_t ReplyMode;
    uint16_t SessionId;
    uint8_t Reserved_34[2];
    uint32_t State;
    RegionPtr<ComRL_ReplyBlock_t> ReplyP;
    uint32_t BindingSent;
    uint32_t SyncLevel;
    uint32_t Security;
    uint32_t SecurityLevel;
    char Tpn[65];
    char UserId[11];
    char Password[11]; // each byte complemented, but 127
    char ExtraSubfield[127];
    uint32_t PendingError;             // posted by other threads; the next send or receive returns it
    uint32_t SendBufs[COMRL_SENDBUFS]; // task storage below 4 GiB
    uint32_t SendLens[COMRL_SENDBUFS];
    uint32_t RecvMsgLen, RecvMsgUsed, RecvCD, RecvEB, RecLen, RecUsed, RecKind, RecContinued;
    uint32_t PushLen, PushUsed, PushBuf, BufBorrowed, BufLen, BufUsed;
    RegionPtr<uint8_t> BufP; // the delivered message, region storage
    drav_Mutex BufMutex;
    drav_Cond BufCond;
};
KOVA_LAYOUT_SIZE(ComRL_ConvId_t, 460);
KOVA_LAYOUT_AT(ComRL_ConvId_t, SessionId, 32);
KOVA_LAYOUT_AT(ComRL_ConvId_t, Tpn, 60);
KOVA_LAYOUT_AT(ComRL_ConvId_t, PendingError, 276);
KOVA_LAYOUT_AT(ComRL_ConvId_t, BufP, 400);
KOVA_LAYOUT_AT(ComRL_ConvId_t, BufCond, 428);

#define COMRL_REPLY_TAG "QMV41RPB"
struct ComRL_ReplyBlock_t {
    char Tag[8];
    RegionPtr<uint8_t> Buffer; // region storage
    uint32_t Length;
    SupPR_Mutex Mutex; // noncrucial
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV4104M");
    SupPR_Cond Cond;
};
KOVA_LAYOUT_SIZE(ComRL_ReplyBlock_t, 144);
