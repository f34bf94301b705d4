// The verbs of conversations with RPC clients, as the conversation layer's provider: only the process's
// conversation thread uses them, on blocks it made; a region-started conversation takes a free session id
// of its client and a use of the client's block, and gives both back at its end.
#include "com/rl/src/comrl_convint.h"
#include "com/rl/src/comrl_block.h"

#include "com/dl/comdl.h"
#include "com/rl/comrl.h"
#include "com/rl/comrl_client.h"
#include "com/rl/comrl_conv.h"
#include "com/rl/comrl_wire.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t CONV_TYPE_MAPPED = 2;
// Conversations the region starts use the upper half of the 16-bit ids, 32768 in number;
// linkSession gives out no lower one.
constexpr uint16_t FIRST_SESSION = 32768, LAST_SESSION = 65535;

// The task's words of the conversation layer; RPCChain in them heads the list of this process's
// conversations.
ComDL_TCAPerm &words() {
    return *ComDL_Words(TasTA_TheTCA);
}

bool onConvThread() {
    const ComRL_ProcessState_t *s = ComRL_ProcessState();
    // A ConvThread of 0 means that no conversation thread is set, so no thread passes.
    return s->ConvThread != 0 && s->ConvThread == drav_ThreadSelf();
}

// A converse call that still waits for this conversation's message gets an empty answer: it never waits
// for a conversation that is gone.
void releaseCall(ComRL_ConvId_t *c) {
    if (ComRL_ReplyBlock_t *r = c->ReplyP; r != nullptr) {
        // Cleared before the handover, so that the same reply block cannot be handed over twice.
        c->ReplyP = nullptr;
        comrl::handOver(r, nullptr, 0);
    }
    if (c->ReplyMode != COMRL_REPLY_TURNED) return;
    c->ReplyMode = COMRL_REPLY_IDLE; // the client's next call finds no conversation
}

// The in-memory form of a password: each byte complemented, but 127.
void complement(char *text, size_t size) {
    // Done twice it gives ordinary text back: 'A' (0x41) becomes 0xBE, then 0x41 again. It stops
    // at the NUL, so the string stays terminated.
    for (size_t i = 0; i < size && text[i] != '\0'; ++i)
        if (uint8_t(text[i]) != 127) text[i] = char(~uint8_t(text[i]));
}

// Used for a new block and again after a deallocation. It leaves Client, ReplyMode, the list links
// and the mutex alone, but clears SessionId and ReplyP: a waiting reply must be released before,
// and an id that is still needed must be saved.
void initConv(ComRL_ConvId_t *c) {
    c->SessionId = 0;
    c->State = COMDL_STATE_RESET;
    c->ReplyP = nullptr;
    c->BindingSent = 0;
    c->SyncLevel = c->Security = c->SecurityLevel = 1;
    c->Tpn[0] = c->UserId[0] = c->ExtraSubfield[0] = '\0';
    std::memset(c->Password, 0, sizeof c->Password);
    comrl::sendInit(c);
    comrl::recvInit(c);
}

// The client's list of conversations, by ascending session id: the first free id from 32768, linked at its
// place. False when all are taken.
bool linkSession(ComRL_CCB_t *ccb, ComRL_ConvId_t *c) {
    SupPR_MutexHold hold(&ccb->ClientMutex);
    // Wider than a session id, so that it can reach 65536 when all are taken.
    uint32_t candidate = FIRST_SESSION;
    // The ascending order lets one pass find the gap: with 32768, 32769 and 32771 in use the
    // candidate moves to 32770, and the loop stops at 32771.
    for (ComRL_ConvId_t *at = ccb->ConvHead; at != nullptr && at->SessionId <= candidate; at = at->ClientNext)
        if (at->SessionId == candidate) ++candidate;
    if (candidate > LAST_SESSION) return false;
    c->SessionId = uint16_t(candidate);
    // Still under the mutex of the search, or another thread could take the same id.
    comrl::linkInOrder(ccb, c);
    return true;
}

} // namespace

// The block of a verb's argument: made by this thread, else null.
ComRL_ConvId_t *comrl::blockOf(uint32_t id) {
    // A verb called from another thread gets the same answer as an unknown id, which its caller
    // turns into COMDL_INVALID_CONVID.
    if (!onConvThread() || id == 0) return nullptr;
    // The conversation layer keeps only addresses the provider gave it: look for it on the process's list.
    for (auto *c = static_cast<ComRL_ConvId_t *>(words().RPCChain.get()); c != nullptr; c = c->ProcessNext)
        if (RegionWord(c) == id)
            return std::memcmp(c->Eyecatcher, COMRL_CONV_TAG, 8) == 0 && c->OwnerThread == drav_ThreadSelf()
                       ? c
                       : nullptr;
    return nullptr;
}

// The caller holds ClientMutex and has set SessionId. A block with an id already in the list goes
// behind the one that has it.
void comrl::linkInOrder(ComRL_CCB_t *ccb, ComRL_ConvId_t *c) {
    ComRL_ConvId_t *before = nullptr, *at = ccb->ConvHead;
    for (; at != nullptr && at->SessionId <= c->SessionId; before = at, at = at->ClientNext) {
    }
    c->ClientPrev = before;
    c->ClientNext = at;
    if (before != nullptr)
        before->ClientNext = c;
    else
        ccb->ConvHead = c;
    if (at != nullptr)
        at->ClientPrev = c;
    else
        ccb->ConvTail = c;
}

// For a block whose session id is already set; linkSession chooses one itself.
void comrl::linkAt(ComRL_CCB_t *ccb, ComRL_ConvId_t *c) {
    SupPR_MutexHold hold(&ccb->ClientMutex);
    linkInOrder(ccb, c);
}

// The block must be on the list: with both links null it is taken for the sole entry, and head and
// tail are emptied.
void comrl::unlinkSession(ComRL_CCB_t *ccb, ComRL_ConvId_t *c) {
    SupPR_MutexHold hold(&ccb->ClientMutex);
    if (c->ClientPrev)
        c->ClientPrev->ClientNext = c->ClientNext.get();
    else
        ccb->ConvHead = c->ClientNext.get();
    if (c->ClientNext)
        c->ClientNext->ClientPrev = c->ClientPrev.get();
    else
        ccb->ConvTail = c->ClientPrev.get();
    c->ClientNext = c->ClientPrev = nullptr;
}

namespace {

// What a deallocation type sends: the sense goes out in an FMH-7 for the abnormal types only.
struct Dealloc {
    uint32_t type;
    uint32_t sense; // 0: a normal end or none
};
// Types 5, 6 and 8 end normally and 7 is local, so their 0 is never sent. A type without a row,
// such as 13, is refused as an invalid parameter.
constexpr Dealloc kDeallocs[] = {{1, 0x08640000u},
                                 {2, 0x08640000u},
                                 {3, 0x08640001u},
                                 {4, 0x08640002u},
                                 {5, 0},
                                 {6, 0},
                                 {7, 0},
                                 {8, 0},
                                 {9, 0x1008600Bu},
                                 {10, 0x10086021u},
                                 {11, 0x10086031u},
                                 {12, 0x10086032u},
                                 {14, 0x10086041u},
                                 {15, 0x080F6051u},
                                 {16, 0x084B6031u},
                                 {17, 0x084C0000u}};

} // namespace

// The id given out is the block's region word, or 0 on failure. The block belongs to the calling
// thread, and only that thread can use it in the other verbs.
KOVA_EXPORT uint32_t ComRL_CreateConvId(uint32_t *ConvIdP) {
    *ConvIdP = 0;
    if (!onConvThread()) return COMDL_INVALID_CONVID;
    auto *c = comrl::newTaggedBlock(COMRL_CONV_TAG, &ComRL_ConvId_t::Eyecatcher);
    if (c == nullptr) return COMDL_PROVIDER_FAILED;
    c->OwnerThread = drav_ThreadSelf();
    initConv(c);
    drav_MutexInit(&c->BufMutex);
    drav_CondInit(&c->BufCond);
    ComRL_ProcessState_t *s = ComRL_ProcessState();
    // The block joins the list only when it is fully set up. The newest comes first.
    drav_MutexLock(&s->ConvMutex);
    c->ProcessNext = static_cast<ComRL_ConvId_t *>(words().RPCChain.get());
    words().RPCChain = c;
    drav_MutexUnlock(&s->ConvMutex);
    *ConvIdP = RegionWord(c);
    return 0;
}

// The parameters are checked before anything is taken. A failure after the session is linked
// leaves the state at RESET with the session and the client's use still held; ComRL_DestroyConvId
// gives them back.
KOVA_EXPORT uint32_t ComRL_Allocate(uint32_t ConvId, const uint8_t *Token, const char *Tpn, uint32_t ConvType,
                                    const ComDL_Attributes_t *Attrs, uint32_t, uint32_t, uint32_t PipCount,
                                    const void *PipArray) {
    ComRL_ConvId_t *c = comrl::blockOf(ConvId);
    if (c == nullptr) return COMDL_INVALID_CONVID;
    if (c->State != COMDL_STATE_RESET) return COMDL_STATE_CHECK;
    if (ConvType != CONV_TYPE_MAPPED) return COMDL_INVALID_PARAMETER;
    if (Attrs->SyncLevel != COMDL_SYNCLEVEL_NONE && Attrs->SyncLevel != COMDL_SYNCLEVEL_CONFIRM)
        return COMDL_SENSE_SYNCLEVEL_NOT_SUPPORTED;
    const uint32_t security = Attrs->SecurityLevel;
    if (security < 1 || security > 3) return COMDL_INVALID_PARAMETER;
    if (security >= 2 && Attrs->UserId[0] == '\0') return COMDL_SENSE_SECURITY_NOT_VALID;
    if (PipCount != 0 && (PipCount > COMIP_PIP_MAX || PipArray == nullptr)) return COMDL_INVALID_PARAMETER;
    {
        // Held from the search until the use is taken, so that the client's block cannot be freed
        // in between.
        SupPR_MutexHold tree(ComRL_ClientMutex());
        ComRL_CCB_t *ccb = ComRL_FindCCB(Token);
        // The token must belong to the client that is installed under the partner's name; the
        // first four characters decide.
        if (ccb == nullptr || std::strncmp(ccb->ConnectionName, Attrs->PartnerName, 4) != 0)
            return COMDL_ALLOCATE_FAILED;
        if (!ComRL_UseCCB(ccb)) return COMDL_PROVIDER_FAILED;
        if (!linkSession(ccb, c)) {
            // The tree mutex is held here, so this is the plain drop and not ComRL_ReleaseCCB.
            ComRL_DropCCB(ccb);
            return COMDL_NO_SESSION;
        }
        c->Client = ccb;
    }
    std::snprintf(c->Tpn, sizeof c->Tpn, "%s", Tpn);
    c->SyncLevel = Attrs->SyncLevel;
    c->Security = security;
    c->SecurityLevel = security;
    std::snprintf(c->UserId, sizeof c->UserId, "%s", security >= 2 ? Attrs->UserId : "");
    // Level 2 sends a user ID alone, level 3 a password too, and level 1 neither.
    std::snprintf(c->Password, sizeof c->Password, "%s", security == 3 ? Attrs->Password : "");
    uint32_t rc = comrl::sendFMH5(c, c->Password);
    // Only now, because sendFMH5 needs the clear text; it is done whether the send worked or not.
    complement(c->Password, sizeof c->Password);
    if (rc == 0 && PipCount != 0) rc = comrl::sendPIP(c, PipCount, PipArray);
    if (rc == 0) c->State = COMDL_STATE_SEND;
    return rc;
}

KOVA_EXPORT uint32_t ComRL_SendData(uint32_t ConvId, uint32_t Length, const void *Data, uint32_t Options,
                                    uint32_t *RequestToSendReceived) {
    *RequestToSendReceived = 0;
    ComRL_ConvId_t *c = comrl::blockOf(ConvId);
    if (c == nullptr) return COMDL_INVALID_CONVID;
    if (c->State != COMDL_STATE_SEND) return COMDL_STATE_CHECK;
    return comrl::sendGDS(c, Length, Data, Options);
}

KOVA_EXPORT uint32_t ComRL_Flush(uint32_t ConvId) {
    ComRL_ConvId_t *c = comrl::blockOf(ConvId);
    if (c == nullptr) return COMDL_INVALID_CONVID;
    if (c->State != COMDL_STATE_SEND) return COMDL_STATE_CHECK;
    const uint32_t rc = comrl::sendFlush(c);
    // From FREE only the local deallocation, type 7, is accepted.
    if (rc == COMDL_CONNECTION_FAILED) c->State = COMDL_STATE_FREE;
    return rc;
}

// Ends the conversation but not its block: the state returns to RESET, while the session id and
// the client's use stay until ComRL_DestroyConvId.
KOVA_EXPORT uint32_t ComRL_Deallocate(uint32_t ConvId, uint32_t Type) {
    ComRL_ConvId_t *c = comrl::blockOf(ConvId);
    if (c == nullptr) return COMDL_INVALID_CONVID;
    const Dealloc *d = nullptr;
    for (const Dealloc &row : kDeallocs)
        if (row.type == Type) d = &row;
    if (d == nullptr) return COMDL_INVALID_PARAMETER;
    const bool normal = Type == 5 || Type == 6 || Type == 8, local = Type == 7;
    // A normal end needs SEND and the local one needs FREE; an abnormal one is taken in any state
    // but RESET and FREE. Type 3 in FREE, for example, gives a state check.
    if (normal  ? c->State != COMDL_STATE_SEND
        : local ? c->State != COMDL_STATE_FREE
                : (c->State == COMDL_STATE_RESET || c->State == COMDL_STATE_FREE))
        return COMDL_STATE_CHECK;
    uint32_t rc = 0;
    if (normal)
        rc = comrl::sendDeallocate(c);
    else if (!local)
        rc = comrl::sendFMH7(c, d->sense);
    if (rc == COMDL_CONNECTION_FAILED) {
        // The partner is gone, so nothing more can be sent. The caller has to come again with type
        // 7, as ComRL_DestroyConvId does.
        c->State = COMDL_STATE_FREE;
        return rc;
    }
    if (rc != 0) return rc;
    comrl::sendTerm(c);
    comrl::recvTerm(c);
    // Before initConv, which clears ReplyP: afterwards the waiting call could no longer be found
    // and answered.
    releaseCall(c);
    const uint16_t session = c->SessionId;
    initConv(c);
    c->SessionId = session; // the client's list keeps its place until the block goes
    return 0;
}

// Accepts a block in any state and undoes what ComRL_CreateConvId and ComRL_Allocate took: the
// session, the client's use, the place on the process's list and the storage.
KOVA_EXPORT uint32_t ComRL_DestroyConvId(uint32_t ConvId) {
    ComRL_ConvId_t *c = comrl::blockOf(ConvId);
    if (c == nullptr) return COMDL_INVALID_CONVID;
    if (c->State != COMDL_STATE_RESET) {
        // An abnormal end first; if the connection fails on it, the state is FREE and the local
        // type finishes the work.
        ComRL_Deallocate(ConvId, 3);
        if (c->State == COMDL_STATE_FREE) ComRL_Deallocate(ConvId, 7);
    }
    // Repeated for a deallocation that returned early with an error and so never released the
    // call.
    releaseCall(c);
    SUPER_ASSERT(c->ReplyMode == COMRL_REPLY_IDLE, COMRL_COMPONENT, 50, "A57A", SUPER_HALT_TASK,
                 "Conversation RPC not in RESET state");
    if (ComRL_CCB_t *ccb = c->Client; ccb != nullptr) {
        // The tree mutex comes before the client's, which unlinkSession takes. The drop is last
        // because it may free the client's block together with that mutex.
        SupPR_MutexHold tree(ComRL_ClientMutex());
        c->Client = nullptr;
        comrl::unlinkSession(ccb, c);
        ComRL_DropCCB(ccb);
    }
    ComRL_ProcessState_t *s = ComRL_ProcessState();
    drav_MutexLock(&s->ConvMutex);
    // Walks the addresses of the links instead of the blocks, so the head and a later link are
    // replaced in the same way.
    for (RegionAddr *at = &words().RPCChain; at->get() != nullptr;
         at = reinterpret_cast<RegionAddr *>(&static_cast<ComRL_ConvId_t *>(at->get())->ProcessNext)) {
        if (at->get() == c) {
            *at = c->ProcessNext.get();
            break;
        }
    }
    drav_MutexUnlock(&s->ConvMutex);
    comrl::sendTerm(c);
    comrl::recvTerm(c);
    drav_MutexTerminate(&c->BufMutex);
    drav_CondTerminate(&c->BufCond);
    SUPER_ASSERT(!c->ReplyP, COMRL_COMPONENT, 51, "A57A", SUPER_HALT_TASK, "Still have Reply buffer in use");
    // blockOf checks this tag, so a freed block no longer passes for a conversation.
    std::memset(c->Eyecatcher, ' ', sizeof c->Eyecatcher);
    const uint32_t rc = StoRE_RegionDeallocate(c, 0);
    SUPER_ASSERT(rc == QMV_OK, COMRL_COMPONENT, 52, "A57A", SUPER_HALT_TASK, "StoRE_Deallocate failure rc %d",
                 int(rc));
    return 0;
}

// An unknown id reports RESET along with the error, so State is set in either case.
KOVA_EXPORT uint32_t ComRL_ExtractState(uint32_t ConvId, uint32_t *State) {
    ComRL_ConvId_t *c = comrl::blockOf(ConvId);
    if (c == nullptr) {
        *State = COMDL_STATE_RESET;
        return COMDL_INVALID_CONVID;
    }
    *State = c->State;
    return 0;
}

KOVA_EXPORT uint32_t ComRL_GetAttributes(uint32_t ConvId, ComDL_Attributes_t **AttributesPP) {
    *AttributesPP = nullptr;
    ComRL_ConvId_t *c = comrl::blockOf(ConvId);
    if (c == nullptr) return COMDL_INVALID_CONVID;
    if (c->State == COMDL_STATE_RESET) return COMDL_STATE_CHECK;
    void *p = nullptr;
    // The caller gets a copy in task storage, so changing it does not touch the conversation.
    if (ComRL_GetTaskStorage(sizeof(ComDL_Attributes_t), &p) != QMV_OK || p == nullptr)
        return COMDL_PROVIDER_FAILED;
    auto *a = static_cast<ComDL_Attributes_t *>(p);
    std::memset(a, 0, sizeof *a);
    // A client without a connection leaves PartnerName all zero.
    if (c->Client && c->Client.get()->ConnectionName[0] != '\0')
        std::memcpy(a->PartnerName, c->Client.get()->ConnectionName, 4);
    std::memcpy(a->TransId, c->Tpn, sizeof a->TransId);
    std::memcpy(a->UserId, c->UserId, sizeof a->UserId);
    std::memcpy(a->Password, c->Password, sizeof a->Password);
    // The block holds the password complemented; the second pass turns the copy back into clear
    // text.
    complement(a->Password, sizeof a->Password);
    a->SyncLevel = c->SyncLevel;
    a->SecurityLevel = c->Security;
    a->Encrypt = 1;
    *AttributesPP = a;
    return 0;
}

// Option 0 installs the client under the name SysId, any other value uninstalls it. The connection
// holds a use of its own on the client's block, apart from that of this conversation.
KOVA_EXPORT uint32_t ComRL_Assign(uint32_t ConvId, const char *SysId, uint32_t Option, uint32_t Flag) {
    ComRL_ConvId_t *c = comrl::blockOf(ConvId);
    if (c == nullptr) return COMDL_INVALID_CONVID;
    if (c->State == COMDL_STATE_RESET) return COMDL_STATE_CHECK;
    ComRL_CCB_t *ccb = c->Client;
    if (ccb == nullptr) return COMDL_STATE_CHECK;
    if (Option != 0) {
        // The uninstall: the connection's use goes, and the client's other conversations with it.
        {
            SupPR_MutexHold hold(&ccb->ClientMutex);
            // An empty name marks the client as not installed: ComRL_CheckClient then reports it
            // absent without a ping.
            ccb->ConnectionName[0] = '\0';
        }
        // This conversation is left out, as it carries out the uninstall and has yet to end. Its
        // own use keeps the block when the connection's is released next.
        ComRL_PostToConversations(ccb, COMDL_CONNECTION_FAILED, c);
        ComRL_ReleaseCCB(ccb);
        return 0;
    }
    // The install notice: the client learns it is installed, with the connection's one byte.
    uint8_t notice[COMRL_INSTALL_NOTICE];
    ComRL_PutTxHeader(notice, sizeof notice, c->SessionId, COMRL_TX_INSTALL, COMRL_TX_CHAIN, 0, ccb->Token);
    // The byte after the 28-byte header, which makes the 29 of the notice; only the low eight bits
    // of Flag travel.
    notice[COMRL_TX_HEADER] = uint8_t(Flag);
    const uint32_t mode = c->ReplyMode; // the notice is no message of the conversation
    const uint32_t sent = comrl::sendRPC(c, sizeof notice, notice, false);
    c->ReplyMode = mode;
    if (sent != 0) return COMDL_SENSE_SECURITY_NOT_VALID;
    {
        SupPR_MutexHold tree(ComRL_ClientMutex());
        // The connection's use, which the uninstall branch gives back.
        if (!ComRL_UseCCB(ccb)) return COMDL_PROVIDER_FAILED;
    }
    SupPR_MutexHold hold(&ccb->ClientMutex);
    // Set last, so the client counts as installed only after the notice was sent and the use
    // taken.
    std::snprintf(ccb->ConnectionName, sizeof ccb->ConnectionName, "%s", SysId);
    return 0;
}
