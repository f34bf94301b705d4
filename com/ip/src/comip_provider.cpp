// The region-side TCP/IP conversation provider's verbs: conversation blocks on the process's chain, the
// allocate of a front end, the extract of a back end, sending, receiving and the ends of a conversation.
// Every verb passes the gate first: the provider started in this process, the caller its owner thread, and
// the block one of ours.
#include "com/ip/src/comip_conv_int.h"
#include "com/ip/src/comip_dotted.h"

#include "com/dl/comdl.h"
#include "com/ip/comip_attach.h"
#include "com/su/comsu.h"
#include "inf/du/infdu.h"
#include "platform/toolkit/ombrix.h"
#include "platform/toolkit/ombrix_tran.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

using namespace comip;

// Eight characters, compared and copied without a terminator. ComIP_DestroyConvId blanks them
// before release, so an id used again afterwards fails the comparison in gate.
constexpr char TAG[] = "QMV44CNV";
// For example 'A' (0x41) is stored as 0xE4. Zero bytes are left alone, so the padding of a short
// field stays zero.
constexpr uint8_t PASSWORD_MASK = 0xA5, PASSWORD_EXEMPT = 0x00;
constexpr uint32_t ACQUIRED_FIRST_TRIES = 32769, KNOWN_FIRST = 32768, KNOWN_LAST = 65535;

// The head of the conversation chain lives in the words of the current TCA, so a TCA must exist
// before this is called; ComIP_DumpTask tests for one first.
RegionAddr &chain() {
    return ComDL_Words(TasTA_MyTCA())->IPChain;
}

// A conversation id is the block's own address as a 32-bit word, the reverse of RegionWord.
// Nothing is checked here: an id from a caller goes through gate before it is used as a block.
ComIP_ConvId_t *block(uint32_t ConvId) {
    return reinterpret_cast<ComIP_ConvId_t *>(static_cast<uintptr_t>(ConvId));
}

// An empty LocalSysId means the provider has not started here, and is reported ahead of the thread
// check. A call from another thread gets the same code as a bad conversation id.
uint32_t processGate() {
    const ComIP_ProcessState *ps = ComIP_MyProcessState();
    if (ps->LocalSysId[0] == '\0') return COMDL_NOT_INITIALISED;
    if (ps->OwnerThread != drav_ThreadSelf()) return COMDL_INVALID_CONVID;
    return 0;
}

// The storage test has to come before the tag comparison, since the id may be an arbitrary number
// and reading the tag would touch unmapped memory. The output pointer is set only on success.
uint32_t gate(uint32_t ConvId, ComIP_ConvId_t **c) {
    if (uint32_t rc = processGate(); rc != 0) return rc;
    ComIP_ConvId_t *b = block(ConvId);
    if (b == nullptr || StoRE_InRegionStorage(b, sizeof *b) == 0 || std::memcmp(b->Tag, TAG, 8) != 0)
        return COMDL_INVALID_CONVID;
    *c = b;
    return 0;
}

// A transport failure leaves only the local end.
uint32_t failed(ComIP_ConvId_t *c, uint32_t rc) {
    // In this state ComIP_Deallocate accepts type 7 alone, which ends the session locally without
    // sending. Other return codes leave the state as it was.
    if (rc == COMDL_CONNECTION_FAILED) c->State = COMDL_STATE_FREE;
    return rc;
}

// The room counts the terminator: with room 5, "ABCDEF" becomes "ABCD". A null source gives an
// empty string, and bytes after the terminator are not cleared.
void copyField(char *to, const char *from, size_t room) {
    const size_t n = from != nullptr ? strnlen(from, room - 1) : 0;
    if (n > 0) std::memcpy(to, from, n);
    to[n] = '\0';
}

// The FMH-7 sense of deallocation types 1-4 and 9-17 (0 for the others).
uint32_t deallocSense(uint32_t type) {
    // The index is the deallocation type itself, so the order of entries matters: type 4 gives the
    // timer sense, types 5 to 8 give 0, and type 9 gives the protocol sense. Type 18 is past the
    // end and also gives 0.
    static constexpr uint32_t SENSES[] = {0,
                                          COMIP_SENSE_DEALLOC_PROGRAM,
                                          COMIP_SENSE_DEALLOC_PROGRAM,
                                          COMIP_SENSE_DEALLOC_SERVICE,
                                          COMIP_SENSE_DEALLOC_TIMER,
                                          0,
                                          0,
                                          0,
                                          0,
                                          COMIP_SENSE_PROTOCOL,
                                          COMIP_SENSE_TPN_UNKNOWN,
                                          COMIP_SENSE_PIP_NOT_ALLOWED,
                                          COMIP_SENSE_PIP_WRONG,
                                          COMIP_SENSE_CONV_TYPE,
                                          COMIP_SENSE_SYNC_LEVEL,
                                          COMIP_SENSE_SECURITY,
                                          COMIP_SENSE_TP_RETRY,
                                          COMIP_SENSE_TP_NO_RETRY};
    return type < sizeof SENSES / sizeof SENSES[0] ? SENSES[type] : 0;
}

// A session of (LisId, ConnId): drawn ids for an acquired connection, else upward from 32,768.
uint32_t openSession(ComIP_ConvId_t *c, uint32_t lis, uint32_t conn, bool acquired) {
    // The unique open decides whether an id is free: a refusal leads to another draw. Drawing
    // stops once a refused id has reached 32767, which keeps these ids apart from the upper range
    // searched below.
    if (acquired) {
        for (uint32_t tries = 0; tries < ACQUIRED_FIRST_TRIES; ++tries) {
            uint32_t id = 0;
            if (ComIP_AllocateSessionID(lis, conn, &id) != 0) return COMDL_NO_SESSION;
            if (ComSU_XPOpen(lis, int32_t(conn), int32_t(id), COMSU_XP_UNIQUE, &c->Handle) == 0) {
                c->Key = {lis, conn, id, 0};
                return 0;
            }
            if (id >= 32767) return COMDL_NO_SESSION;
        }
        return COMDL_NO_SESSION;
    }
    // The first id that opens wins. If 32768 is refused and 32769 opens, the key holds 32769; when
    // all 32,768 ids are refused the caller gets no session.
    for (uint32_t id = KNOWN_FIRST; id <= KNOWN_LAST; ++id)
        if (ComSU_XPOpen(lis, int32_t(conn), int32_t(id), COMSU_XP_UNIQUE, &c->Handle) == 0) {
            c->Key = {lis, conn, id, 0};
            return 0;
        }
    return COMDL_NO_SESSION;
}

// The session a conversation of this process ended normally on, kept for the next attach of the same
// transaction on its connection (only the owner thread runs the provider): one at a time, so that the
// servers' kept sessions stay within the session pool's first cells.
struct KeptSession {
    // A Serial of 0 in Handle marks the slot as empty. Tpn is kept beside the key because a
    // session is handed on only to the same transaction name.
    ComIP_ConvKey_t Key;
    ComSU_XPHandle_t Handle;
    char Tpn[sizeof ComIP_ConvId_t::Tpn];
} kept;

// Serial 0 stands for no session, so closing an empty kept slot or a cleared handle does nothing.
void closeSession(const ComSU_XPHandle_t &h) {
    // A handle from a region this process no longer has mapped is only forgotten.
    if (h.Serial != 0 && StoRE_InRegionStorage(h.ICB.get(), sizeof(ComSU_XPICB_t)) != 0) ComSU_XPClose(h);
}

// The kept session of (lis, conn) for c's attach of tpn, when it can carry another conversation; any other
// is closed.
bool takeKept(ComIP_ConvId_t *c, uint32_t lis, uint32_t conn, const char *tpn) {
    // The slot is emptied before the outcome is known. Whether the session is handed on or closed,
    // its handle is then no longer held here and cannot be closed a second time.
    const KeptSession k = kept;
    kept = {};
    if (k.Handle.Serial == 0) return false;
    // ComSU_XPReuse is tried last, after connection and transaction name have matched, so a
    // session that does not fit goes straight to being closed.
    if (k.Key.LisId == lis && k.Key.ConnId == conn && std::strncmp(k.Tpn, tpn, sizeof k.Tpn) == 0 &&
        ComSU_XPReuse(k.Handle) == 0) {
        c->Key = k.Key;
        c->Handle = k.Handle;
        return true;
    }
    closeSession(k.Handle);
    return false;
}

// The conversation's end for its session: kept when the partner ended the conversation normally on a
// session this process opened, else closed.
void endSession(ComIP_ConvId_t *c) {
    // ComIP_Receive sets this use when the partner's last message has been read to its end. An
    // empty handle is never kept, so it cannot push out a good one.
    if (c->SessionUse == COMIP_SESSION_FREE && c->Handle.Serial != 0) {
        // The slot holds one session, so the earlier one is closed before its handle is
        // overwritten; otherwise nothing would be left here to close it by.
        closeSession(kept.Handle);
        kept = {c->Key, c->Handle, {}};
        std::memcpy(kept.Tpn, c->Tpn, sizeof kept.Tpn);
    } else {
        closeSession(c->Handle);
    }
    // Ownership has passed to the slot or ended with the close. Clearing both fields makes a
    // second call harmless, as when ComIP_DestroyConvId follows a local deallocation.
    c->Handle = {};
    c->SessionUse = COMIP_SESSION_CLOSES;
}

} // namespace

// Works on exactly COMIP_SECURITY_FIELD_MAX bytes, whatever the text's length, so the field must
// be at least that long. ComIP_Allocate masks the block's copy with it and ComIP_ReadAttributes
// runs it again over the caller's copy.
KOVA_EXPORT void ComIP_StorePassword(char *Field) {
    for (uint32_t i = 0; i < COMIP_SECURITY_FIELD_MAX; ++i)
        if (uint8_t(Field[i]) != PASSWORD_EXEMPT) Field[i] = char(uint8_t(Field[i]) ^ PASSWORD_MASK);
}

KOVA_EXPORT uint32_t ComIP_CreateConvId(uint32_t *ConvIdP) {
    *ConvIdP = 0;
    if (uint32_t rc = processGate(); rc != 0) return rc;
    void *b = nullptr;
    if (ComSU_XPGetBuf(sizeof(ComIP_ConvId_t), &b) != 0) return COMDL_PROVIDER_FAILED;
    auto *c = static_cast<ComIP_ConvId_t *>(b);
    std::memset(b, 0, sizeof *c);
    std::memcpy(c->Tag, TAG, 8);
    // The new block points at the old head before it becomes the head, so the chain is complete at
    // each step.
    c->Next = static_cast<ComIP_ConvId_t *>(chain().get());
    chain() = c;
    initConvId(c, false);
    *ConvIdP = RegionWord(c);
    return 0;
}

KOVA_EXPORT uint32_t ComIP_DestroyConvId(uint32_t ConvId) {
    ComIP_ConvId_t *c = nullptr;
    if (uint32_t rc = gate(ConvId, &c); rc != 0) return rc;
    // The result is ignored on purpose of the sequence here: type 1 is refused in the free state
    // and may fail on a lost connection, yet the block must still be taken down.
    if (c->State != COMDL_STATE_RESET) ComIP_Deallocate(ConvId, 1);
    endSession(c);
    // The walk goes over the links rather than the blocks, so removing the head and removing a
    // later block are the same assignment.
    for (RegionAddr *link = &chain(); link->get() != nullptr;
         link = reinterpret_cast<RegionAddr *>(&static_cast<ComIP_ConvId_t *>(link->get())->Next))
        if (link->get() == c) {
            *link = c->Next.get();
            break;
        }
    recvTerm(c);
    sendTerm(c);
    // The password is wiped and the tag blanked while the block is still ours; after the release
    // its storage may be handed out again.
    std::memset(c->Password, 0, sizeof c->Password);
    std::memset(c->Tag, ' ', 8);
    ComSU_XPRlsBuf(c);
    return 0;
}

KOVA_EXPORT uint32_t ComIP_Allocate(uint32_t ConvId, const char *, const char *Tpn, uint32_t ConvType,
                                    const ComDL_Attributes_t *Attrs, uint32_t NoWait, uint32_t,
                                    uint32_t PipCount, const ComIP_PipArg *PipArray) {
    ComIP_ConvId_t *c = nullptr;
    if (uint32_t rc = gate(ConvId, &c); rc != 0) return rc;
    if (c->State != COMDL_STATE_RESET) return COMDL_STATE_CHECK;
    // Conversation type 2 is the one accepted, and attributes are required because the levels,
    // user and partner name are all read from them.
    if (ConvType != 2 || Attrs == nullptr) return COMDL_INVALID_PARAMETER;
    if (Attrs->SyncLevel != COMDL_SYNCLEVEL_NONE && Attrs->SyncLevel != COMDL_SYNCLEVEL_CONFIRM)
        return COMIP_SENSE_SYNC_LEVEL;
    if (Attrs->SecurityLevel < 1 || Attrs->SecurityLevel > 3) return COMDL_INVALID_PARAMETER;
    if (Attrs->SecurityLevel != COMDL_SECURITYLEVEL_NONE && Attrs->UserId[0] == '\0')
        return COMIP_SENSE_SECURITY;
    // Four characters and a terminator; a longer partner name is cut to its first four.
    char sysId[5] = "";
    copyField(sysId, Attrs->PartnerName, sizeof sysId);
    int32_t lis = 0;
    uint32_t conn = 0, recorded = 0;
    bool acquired = false;
    if (ComSU_XDQry(&lis, sysId, &conn, &recorded) != 0) {
        // With NoWait set, a partner missing from the directory is logged and refused; only a
        // caller willing to wait has a connection acquired for it.
        if (NoWait >= 1) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV044015E, 1, sysId);
            return COMDL_NO_SESSION;
        }
        uint32_t l = 0;
        if (uint32_t rc = ComIP_Acquire(sysId, &l, &conn); rc != 0) return rc;
        lis = int32_t(l);
        acquired = true;
    }
    char tpn[sizeof c->Tpn];
    copyField(tpn, Tpn, sizeof tpn);
    // A kept session is tried first, which saves opening a new one. When it does not fit, takeKept
    // has already closed it and openSession starts afresh.
    if (!takeKept(c, uint32_t(lis), conn, tpn))
        if (uint32_t rc = openSession(c, uint32_t(lis), conn, acquired); rc != 0) return rc;
    std::memcpy(c->Tpn, tpn, sizeof tpn);
    c->SyncLevel = Attrs->SyncLevel;
    c->SecurityKind = c->AttachSecurity = Attrs->SecurityLevel;
    std::memset(c->UserId, 0, sizeof c->UserId);
    std::memcpy(c->UserId, Attrs->UserId, COMIP_SECURITY_FIELD_MAX);
    std::memset(c->Password, 0, sizeof c->Password);
    std::memcpy(c->Password, Attrs->Password, COMIP_SECURITY_FIELD_MAX);
    ComIP_StorePassword(c->Password);
    const uint32_t rc = sendFMH5(c, Attrs, PipCount, PipArray);
    // The session is closed directly instead of through endSession, so one whose attach failed is
    // never kept for reuse. The state moves to send only after the attach has gone out.
    if (rc != 0) {
        ComSU_XPClose(c->Handle);
        initConvId(c, true);
        return rc;
    }
    c->State = COMDL_STATE_SEND;
    c->SessionUse = COMIP_SESSION_OPENED;
    return 0;
}

KOVA_EXPORT uint32_t ComIP_ExtractConvId(const uint8_t *Data, uint32_t DataL, uint32_t *ConvIdP,
                                         uint32_t *PipCountP, ComIP_PipItem **PipDataPP) {
    *ConvIdP = 0;
    *PipCountP = 0;
    *PipDataPP = nullptr;
    if (uint32_t rc = processGate(); rc != 0) return rc;
    // The length is tested before the marker is read, so a short buffer is not read past its end.
    if (Data == nullptr || DataL < COMIP_ATTACH_LENGTH || Data[COMIP_ATTACH_MARKER] != '?')
        return COMDL_PROVIDER_FAILED;
    uint32_t id = 0;
    if (uint32_t rc = ComIP_CreateConvId(&id); rc != 0) return rc;
    ComIP_ConvId_t *c = block(id);
    ComIP_ConvKey_t key;
    ComSU_XPHandle_t handle;
    std::memcpy(&key, Data + COMIP_ATTACH_KEY, sizeof key);
    std::memcpy(&handle, Data + COMIP_ATTACH_HANDLE, sizeof handle);
    ComSU_XPICB_t *icb = handle.ICB.get();
    // The order matters: the control block is read only once its address is known to lie in region
    // storage. The serial ties the handle to the present use of that control block.
    bool good = icb != nullptr && StoRE_InRegionStorage(icb, sizeof *icb) != 0 &&
                icb->Key.Serial == handle.Serial && std::memcmp(icb->Tag, "QMV30XPI", 8) == 0 &&
                icb->ClosePending == 0;
    if (good) {
        // The serial was first compared without the lock and may have changed since, so it is
        // compared again under the mutex before the handle is adopted and this process recorded as
        // the server.
        SupPR_MutexHold session(&icb->Mutex);
        good = icb->Key.Serial == handle.Serial;
        if (good) {
            c->Key = key;
            c->Handle = handle;
            icb->AdoptingServer = uint32_t(getpid());
        }
    }
    uint32_t rc = good ? 0u : uint32_t(COMDL_PROVIDER_FAILED);
    if (rc == 0) {
        if (ComDL_THA *area = ComDL_MyArea()) {
            uint32_t partner = 0;
            std::memcpy(&partner, Data + COMIP_ATTACH_REMOTE_ADDR, 4);
            char text[comip::DOTTED_QUAD_SIZE];
            comip::dottedQuad(partner, text);
            copyField(area->Requestor.AddressText, text, sizeof area->Requestor.AddressText);
        }
        ComDL_Decertified d;
        rc = recvFMH(c, PipCountP, PipDataPP);
    }
    if (rc != 0) {
        // With the serial at 0, endSession inside ComIP_DestroyConvId finds nothing to close.
        c->Handle = {}; // the listener's session: it closes it
        ComIP_DestroyConvId(id);
        *PipCountP = 0;
        *PipDataPP = nullptr;
        return rc;
    }
    // The back end starts by receiving, the counterpart of the send state in which ComIP_Allocate
    // leaves the front end.
    c->State = COMDL_STATE_RECEIVE;
    *ConvIdP = id;
    return 0;
}

KOVA_EXPORT uint32_t ComIP_ReadAttributes(uint32_t ConvId, ComDL_Attributes_t *Into) {
    ComIP_ConvId_t *c = nullptr;
    if (uint32_t rc = gate(ConvId, &c); rc != 0) return rc;
    if (c->State == COMDL_STATE_RESET) return COMDL_STATE_CHECK;
    int32_t lis = int32_t(c->Key.LisId);
    uint32_t conn = c->Key.ConnId, recorded = 0;
    // The name goes in empty while listener and connection are filled, so the directory is
    // searched by connection; ComIP_Allocate searches the other way, by name.
    char sysId[5] = "";
    if (ComSU_XDQry(&lis, sysId, &conn, &recorded) != 0) {
        // A CCIN conversation may have no directory entry yet, so it gets an empty partner name
        // where other transactions fail.
        if (std::strcmp(c->Tpn, "CCIN") != 0) return COMDL_PROVIDER_FAILED;
        sysId[0] = '\0';
    }
    ComDL_Attributes_t &a = *Into;
    std::memset(&a, 0, sizeof a);
    copyField(a.PartnerName, sysId, 5);
    copyField(a.TransId, c->Tpn, sizeof a.TransId);
    std::memcpy(a.UserId, c->UserId, COMIP_SECURITY_FIELD_MAX);
    std::memcpy(a.Password, c->Password, COMIP_SECURITY_FIELD_MAX);
    // Only the caller's copy is changed; the block keeps the masked form. The caller now holds a
    // readable password and has to wipe it when done.
    ComIP_StorePassword(a.Password);
    a.SyncLevel = c->SyncLevel;
    a.SecurityLevel = c->SecurityKind;
    a.Encrypt = 1;
    return 0;
}

KOVA_EXPORT uint32_t ComIP_GetAttributes(uint32_t ConvId, ComDL_Attributes_t **AttributesPP) {
    *AttributesPP = nullptr;
    ComDL_Attributes_t a;
    if (uint32_t rc = ComIP_ReadAttributes(ConvId, &a); rc != 0) return rc;
    void *b = nullptr;
    const uint32_t got = ComSU_XPGetBuf(sizeof a, &b);
    if (got == 0) std::memcpy(b, &a, sizeof a);
    // The wipe comes before the failure return, so the local copy is cleared whether or not a
    // buffer was obtained.
    std::memset(&a, 0, sizeof a); // it held a password
    if (got != 0) return COMDL_PROVIDER_FAILED;
    *AttributesPP = static_cast<ComDL_Attributes_t *>(b);
    return 0;
}

// The address tells two cases apart: the process's PIP array, whose data buffer is released with
// it, and a buffer from ComIP_GetAttributes. A non-null address of the second kind must have room
// for a whole ComDL_Attributes_t, because that many bytes are cleared.
KOVA_EXPORT uint32_t ComIP_Free(void *Address) {
    ComIP_ProcessState *ps = ComIP_MyProcessState();
    if (Address == static_cast<void *>(ps->Pip)) {
        std::memset(ps->Pip, 0, sizeof ps->Pip);
        ComSU_XPRlsBuf(ps->PipBuffer);
        ps->PipBuffer = nullptr;
        return 0;
    }
    if (Address != nullptr) std::memset(Address, 0, sizeof(ComDL_Attributes_t)); // it held a password
    ComSU_XPRlsBuf(Address);
    return 0;
}

KOVA_EXPORT uint32_t ComIP_SendData(uint32_t ConvId, uint32_t DataL, const void *DataP, uint32_t Options,
                                    uint32_t *RTSRecv) {
    ComIP_ConvId_t *c = nullptr;
    if (uint32_t rc = gate(ConvId, &c); rc != 0) return rc;
    if (RTSRecv != nullptr) *RTSRecv = 0;
    if (c->State != COMDL_STATE_SEND) return COMDL_STATE_CHECK;
    ComDL_Decertified d;
    return failed(c, sendGDS(c, DataL, DataP, Options));
}

KOVA_EXPORT uint32_t ComIP_PrepareToReceive(uint32_t ConvId, uint32_t) {
    ComIP_ConvId_t *c = nullptr;
    if (uint32_t rc = gate(ConvId, &c); rc != 0) return rc;
    if (c->State != COMDL_STATE_SEND) return COMDL_STATE_CHECK;
    ComDL_Decertified d;
    // The turn passes only when the indicator was sent; after another failure than a lost
    // connection the caller is still in the send state.
    const uint32_t rc = sendCDI(c);
    if (rc == 0) c->State = COMDL_STATE_RECEIVE;
    return failed(c, rc);
}

KOVA_EXPORT uint32_t ComIP_Flush(uint32_t ConvId) {
    ComIP_ConvId_t *c = nullptr;
    if (uint32_t rc = gate(ConvId, &c); rc != 0) return rc;
    if (c->State != COMDL_STATE_SEND) return COMDL_STATE_CHECK;
    ComDL_Decertified d;
    return failed(c, sendFlush(c));
}

KOVA_EXPORT uint32_t ComIP_Receive(uint32_t ConvId, uint32_t MaxDataLength, uint32_t Options, void *Data,
                                   uint32_t *DataLengthP, uint32_t *RTSRecv, uint32_t *WDRecv,
                                   uint32_t *WCRecv) {
    ComIP_ConvId_t *c = nullptr;
    if (uint32_t rc = gate(ConvId, &c); rc != 0) return rc;
    if (c->State != COMDL_STATE_SEND && c->State != COMDL_STATE_RECEIVE) return COMDL_STATE_CHECK;
    // A caller still holding the turn gives it up here, which is what lets ComIP_Converse go from
    // sending straight to receiving.
    if (c->State == COMDL_STATE_SEND)
        if (uint32_t rc = ComIP_PrepareToReceive(ConvId, 0); rc != 0) return rc;
    *DataLengthP = MaxDataLength;
    *RTSRecv = 0;
    *WCRecv = COMIP_WC_NONE;
    uint32_t kind = 1, more = 0, cd = 0, ceb = 0;
    uint32_t rc = 0;
    {
        ComDL_Decertified d;
        rc = recvGDS(c, Data, Options, DataLengthP, &kind, &more, &cd, &ceb);
    }
    if (rc == 0) {
        *WDRecv = kind == 1 ? COMIP_WD_DATA_COMPLETE : COMIP_WD_OTHER_COMPLETE;
    } else if (rc == COMIP_DATA_INCOMPLETE) {
        // A partial message is a success for the caller: the return code becomes 0 and WDRecv
        // carries the incompleteness, with no data reported when the length is 0.
        rc = 0;
        *WDRecv = *DataLengthP == 0 ? COMIP_WD_NONE
                  : kind == 2       ? COMIP_WD_OTHER_INCOMPLETE
                                    : COMIP_WD_DATA_INCOMPLETE;
    } else {
        *DataLengthP = 0;
        *WDRecv = COMIP_WD_NONE;
        // These three results end the conversation; after others the state is unchanged and the
        // caller may go on.
        if (rc == COMDL_CONNECTION_FAILED || rc == COMIP_SENSE_DEALLOC_PROGRAM || rc == COMDL_PROVIDER_FAILED)
            c->State = COMDL_STATE_FREE;
        return rc;
    }
    // Turn and end indicators count only once the message is fully read, so a caller taking it in
    // pieces sees them with the last piece.
    if (more == 0) {
        if (cd != 0) {
            *WCRecv = COMIP_WC_SEND;
            c->State = COMDL_STATE_SEND;
        }
        if (ceb != 0) {
            // This comes after the turn change, so when both indicators are set the conversation
            // ends up free, not sending.
            c->State = COMDL_STATE_FREE;
            if (c->SessionUse == COMIP_SESSION_ENDED) c->SessionUse = COMIP_SESSION_FREE;
            // An end without data is told by the return code. An end that came with data returns 0
            // and sets WCRecv, so the caller still processes the data.
            if (*WDRecv == COMIP_WD_NONE)
                rc = COMDL_DEALLOCATED_NORMAL;
            else
                *WCRecv = COMIP_WC_DEALLOCATED;
        }
    }
    return rc;
}

KOVA_EXPORT uint32_t ComIP_Converse(uint32_t ConvId, uint32_t DataL, const void *DataP, uint32_t SendOptions,
                                    uint32_t RecvOptions, uint32_t MaxDataLength, void *Data,
                                    uint32_t *DataLengthP, uint32_t *RTSRecv, uint32_t *WDRecv,
                                    uint32_t *WCRecv) {
    // If the send fails, no receive is attempted and the receive outputs other than RTSRecv are
    // untouched. RTSRecv may be null for ComIP_SendData, but not here, since ComIP_Receive writes
    // through it.
    if (uint32_t rc = ComIP_SendData(ConvId, DataL, DataP, SendOptions, RTSRecv); rc != 0) return rc;
    return ComIP_Receive(ConvId, MaxDataLength, RecvOptions, Data, DataLengthP, RTSRecv, WDRecv, WCRecv);
}

KOVA_EXPORT uint32_t ComIP_Deallocate(uint32_t ConvId, uint32_t DeallocateType) {
    ComIP_ConvId_t *c = nullptr;
    if (uint32_t rc = gate(ConvId, &c); rc != 0) return rc;
    const uint32_t t = DeallocateType;
    // Each valid type falls in exactly one group: 5, 6 and 8 are normal, 7 is local, and the rest
    // have a sense. Types 0 and 18 fall in none and are refused.
    const bool normal = t == 5 || t == 6 || t == 8, local = t == 7;
    const uint32_t sense = deallocSense(t);
    if (!normal && !local && sense == 0) return COMDL_INVALID_PARAMETER;
    // For example, in the receive state type 1 is allowed and type 5 is not, while type 7 needs
    // the free state.
    if ((normal && c->State != COMDL_STATE_SEND) || (local && c->State != COMDL_STATE_FREE) ||
        (sense != 0 && (c->State == COMDL_STATE_RESET || c->State == COMDL_STATE_FREE)))
        return COMDL_STATE_CHECK;
    uint32_t rc = 0;
    {
        ComDL_Decertified d;
        if (normal) rc = sendDeallocate(c, true);
        if (sense != 0) rc = sendFMH7(c, sense);
    }
    if (rc == COMDL_CONNECTION_FAILED) {
        c->State = COMDL_STATE_FREE;
        return rc;
    }
    if (rc != 0) return rc;
    // A last message sent closes the session once the listener took it; a local end closes it here, or
    // keeps it for the next conversation when the partner's last message ended this one normally (a failed
    // connection closed it already). A session whose last message was taken is this side's to end.
    if (local || c->SessionUse >= COMIP_SESSION_ENDED) endSession(c);
    initConvId(c, true);
    return 0;
}

KOVA_EXPORT uint32_t ComIP_ExtractState(uint32_t ConvId, uint32_t *State) {
    ComIP_ConvId_t *c = nullptr;
    if (uint32_t rc = gate(ConvId, &c); rc != 0) return rc;
    *State = c->State;
    return 0;
}

namespace {

// Whether the conversation's session is still open: a lost connection's sessions are closed first.
bool sessionOpen(const ComIP_ConvId_t *c) {
    // The serial is compared as well as the key, because the same ids may have been opened again
    // for a different session.
    ComSU_XPHandle_t h{};
    return c->Key.ConnId != 0 &&
           ComSU_XPGetHandle(c->Key.LisId, int32_t(c->Key.ConnId), c->Key.SessId, &h) == 0 &&
           h.Serial == c->Handle.Serial;
}

} // namespace

KOVA_EXPORT uint32_t ComIP_Assign(uint32_t ConvId, const char *SysId, uint32_t Option, uint32_t Flag) {
    ComIP_ConvId_t *c = nullptr;
    // The result is held back because option 1 removes a directory entry even when the
    // conversation id is not valid.
    uint32_t rc = gate(ConvId, &c);
    if (rc == 0 && c->State == COMDL_STATE_RESET) rc = COMDL_STATE_CHECK;
    if (Option == 0) {
        if (rc != 0) return rc;
        if (!sessionOpen(c)) return COMDL_CONNECTION_FAILED;
        if (ComSU_XDAdd(c->Key.LisId, SysId, int32_t(c->Key.ConnId), 0, Flag) != 0)
            return COMDL_PROVIDER_FAILED;
        // Lost meanwhile: the listener's clean-up looked for the connection in the directory once its
        // sessions were closed, and may have missed this entry; it goes again with the connection.
        if (!sessionOpen(c)) {
            ComSU_XDDel(int32_t(c->Key.LisId), c->Key.ConnId);
            return COMDL_CONNECTION_FAILED;
        }
        return 0;
    }
    if (rc != 0 && Option != 1) return rc;
    int32_t lis = 0;
    uint32_t conn = 0, recorded = 0;
    char sysId[5] = "";
    copyField(sysId, SysId, sizeof sysId);
    // A name that is not in the directory is no error. The value returned is still the one from
    // the conversation check, even if the entry was deleted.
    if (ComSU_XDQry(&lis, sysId, &conn, &recorded) == 0) ComSU_XDDel(lis, conn);
    return rc;
}

namespace {

// The process state as its dump record lays it out: 32-bit words for the PIP buffer and data.
struct DumpedState {
    char LocalSysId[20];
    uint32_t OwnerThread;
    uint32_t PipBuffer;
    struct {
        uint16_t Length;
        uint16_t Reserved;
        uint32_t Data;
    } Pip[COMIP_PIP_MAX];
};
// The fixed part is 20 + 4 + 4 = 28 bytes and each PIP entry takes 8, so 156 holds 16 entries. A
// change to COMIP_PIP_MAX or a field stops the build here.
static_assert(sizeof(DumpedState) == 156);

// Flag 1 writes the dump; other values write nothing and count as success.
uint32_t dumpWalk(int32_t flag) {
    return flag == 1 ? ComIP_DumpTask() : 0;
}

} // namespace

KOVA_EXPORT uint32_t ComIP_DumpTask(void) {
    const ComIP_ProcessState *ps = ComIP_MyProcessState();
    DumpedState state{};
    std::memcpy(state.LocalSysId, ps->LocalSysId, sizeof state.LocalSysId);
    state.OwnerThread = ps->OwnerThread;
    state.PipBuffer = RegionWord(ps->PipBuffer);
    for (uint32_t i = 0; i < COMIP_PIP_MAX; ++i)
        state.Pip[i] = {ps->Pip[i].Length, 0, RegionWord(ps->Pip[i].Data)};
    // Records 3057 and 3058 bracket the rest. The first failing write stops the walk, and the
    // closing record is then not written.
    uint32_t rc = InfDU_Write(3057, nullptr, 0);
    if (rc == 0) rc = InfDU_Write(3059, &state, sizeof state);
    for (auto *c = TasTA_MyTCA() != nullptr ? static_cast<ComIP_ConvId_t *>(chain().get()) : nullptr;
         rc == 0 && c != nullptr; c = c->Next.get()) {
        // The dump shows no password: a copy of the block with asterisks in its place.
        ComIP_ConvId_t copy;
        std::memcpy(static_cast<void *>(&copy), c, sizeof copy);
        std::memset(copy.Password, '*', COMIP_SECURITY_FIELD_MAX);
        // The contents come from the masked copy, while the address passed along is that of the
        // real block.
        rc = InfDU_WriteFrom(3060, c, &copy, sizeof copy);
        std::memset(static_cast<void *>(&copy), 0, sizeof copy);
        for (uint32_t i = 0; rc == 0 && i < 8; ++i) {
            const uint32_t slot[2] = {c->SendBufs[i].word(), c->SendLens[i]};
            rc = InfDU_Write(3061, slot, sizeof slot);
        }
        const uint32_t held[3] = {c->HeldLen, c->HeldPos, c->HeldBuf.word()};
        const uint32_t current[3] = {c->RecvLen, c->RecvPos, c->RecvBuf.word()};
        if (rc == 0) rc = InfDU_Write(3062, held, sizeof held);
        if (rc == 0) rc = InfDU_Write(3063, current, sizeof current);
    }
    if (rc == 0) rc = InfDU_Write(3058, nullptr, 0);
    return rc;
}

KOVA_EXPORT uint32_t ComIP_Dump(int32_t Flag) {
    // A process without the provider, or a thread that does not own it, has nothing to dump here
    // and reports success.
    if (processGate() != 0) return 0;
    return SupER_GuardedDump(dumpWalk, Flag);
}
