// START NOCHECK buffering (comfs_ati.h): each such START is encoded at once and chained on the task's mirror
// session of its system, sent without a reply ahead of the session's next request or at syncpoint, and
// handed to the local queue when the partner cannot be reached or the connection is out of service.
#include "com/fs/comfs_ati.h"

#include "com/fs/comfs.h"
#include "com/fs/comfs_mirror.h"
#include "com/fs/comfs_xform.h"
#include "com/fs/src/comfs_startids.h"
#include "com/fs/src/comfs_stats.h"
#include "com/fs/src/comfs_wire.h"
#include "com/lq/comlq.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 27;
constexpr uint32_t REQUEST_MAX = 32763;

using comfs::abend;

bool isSet(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask & (1u << bit)) != 0;
}

// Returns QMV_CONDITION even when the task has no EIB, so a caller can end with return
// condition(...). A negative rcode1, the default, leaves EIBRCODE[1] as it was; the length error
// below uses that.
uint32_t condition(uint32_t resp, int32_t rcode1 = -1) {
    if (EIB *e = TasTA_MyTCA()->Task.EIBPtr.get()) {
        e->EIBRESP = resp;
        e->EIBRESP2 = 0;
        if (rcode1 >= 0) e->EIBRCODE[1] = uint8_t(rcode1);
    }
    return QMV_CONDITION;
}

// A failed deallocation abends the task here, which is why no caller looks for a result.
void freeBlock(void *block) {
    if (const uint32_t rc = StoTA_Deallocate(block))
        SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, 40,
                         "Task private deallocation failure, RC=%x, Address=%#x", unsigned(rc),
                         unsigned(reinterpret_cast<uintptr_t>(block)));
}

ComFS_ATIElem_t *next(const ComFS_ATIElem_t *e) {
    return static_cast<ComFS_ATIElem_t *>(e->Next.get());
}

} // namespace

// The element holds the address of Request, not a copy. Ownership passes only with QMV_OK: from
// then on ComFS_ReqFreeATIChain frees the request along with the element, while after a failure
// the caller still has to free it.
KOVA_EXPORT uint32_t ComFS_ReqGetATIElem(uint8_t *Request, uint32_t Length, const PincaOptions *Options,
                                         ComFS_ATIElem_t **ElemOut) {
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, sizeof(ComFS_ATIElem_t), 1, 0, &block, 0, COMPONENT) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV027015E, 41, uint32_t(sizeof(ComFS_ATIElem_t)));
        return abend("A27F");
    }
    auto *e = static_cast<ComFS_ATIElem_t *>(block);
    ComFS_ATIBlock &b = e->Block;
    e->Next = nullptr;
    b.Request = Request;
    b.RequestLen = Length;
    b.Protect = isSet(Options, KOVA_BIT_START_PROTECT) ? 1 : 0;
    b.SysIdGiven = isSet(Options, KOVA_BIT_START_SYSID) ? 1 : 0;
    if (isSet(Options, KOVA_BIT_START_REQID)) std::memcpy(b.ReqId, Options->Values.REQID.Raw, 8);
    if (isSet(Options, KOVA_BIT_START_TRANSID))
        SupOS_CopyText(b.LocalTranId, sizeof b.LocalTranId, Options->SavedTranId);
    *ElemOut = e;
    return QMV_OK;
}

// Appends at the tail, so a flush sends the STARTs in the order they were issued. ATIHead and
// ATITail are either both null or both set: the first element becomes both, a second is hung on
// the first and only ATITail moves. If no element can be had, the chain is unchanged and Request
// stays with the caller.
KOVA_EXPORT uint32_t ComFS_ReqChainATIElem(uint8_t *Request, uint32_t Length, const PincaOptions *Options,
                                           ComFS_MirrorElem_t *Mirror) {
    ComFS_ATIElem_t *e = nullptr;
    const uint32_t rc = ComFS_ReqGetATIElem(Request, Length, Options, &e);
    if (rc != QMV_OK) return rc;
    if (auto *tail = static_cast<ComFS_ATIElem_t *>(Mirror->ATITail.get()))
        tail->Next = e;
    else
        Mirror->ATIHead = e;
    Mirror->ATITail = e;
    return QMV_OK;
}

KOVA_EXPORT void ComFS_ReqFreeATIChain(ComFS_ATIElem_t *Head) {
    while (Head != nullptr) {
        // The link is read before the element that holds it is freed.
        ComFS_ATIElem_t *after = next(Head);
        if (void *request = Head->Block.Request.get()) freeBlock(request);
        freeBlock(Head);
        Head = after;
    }
}

// Walks the chain from its head and stops at the first send that fails. Nothing is unlinked, so a
// further call sends from the head again; CountOut restarts at 0 and counts this call's sends
// only. MirrorRef is handed on by reference to ComFS_SendToPartner, so callers should use
// *MirrorRef afterwards and not an older copy.
KOVA_EXPORT uint32_t ComFS_FlushNOCHECKs(ComFS_MirrorElem_t **MirrorRef, TCA_Task *, uint32_t *CountOut) {
    *CountOut = 0;
    for (auto *e = static_cast<ComFS_ATIElem_t *>((*MirrorRef)->ATIHead.get()); e != nullptr; e = next(e)) {
        const uint32_t rc = ComFS_SendToPartner(
            MirrorRef, static_cast<const uint8_t *>(e->Block.Request.get()), e->Block.RequestLen);
        if (rc != QMV_OK) return rc;
        ++*CountOut;
    }
    return QMV_OK;
}

// Hands the whole chain to the local queue but does not free it; ComFS_RemoveNOCHECKs has to
// follow.
KOVA_EXPORT uint32_t ComFS_QueueNOCHECKs(ComFS_MirrorElem_t *Mirror) {
    auto *head = static_cast<ComFS_ATIElem_t *>(Mirror->ATIHead.get());
    if (head == nullptr) return QMV_OK;
    // CATS's reshipments are still in the local queue, their deletes in this unit of work: it backs out, so
    // that requests which did not go out stay queued.
    if (Mirror->NoWait == 1) {
        ComLQ_RegisterVeto();
        return QMV_OK;
    }
    return ComLQ_QATI(Mirror->SysId, head);
}

KOVA_EXPORT void ComFS_RemoveNOCHECKs(ComFS_MirrorElem_t *Mirror) {
    // With an empty chain both anchors are already null. Otherwise both are cleared after the
    // free, since a tail left behind would make the next append write into freed storage.
    if (Mirror->ATIHead.get() == nullptr) return;
    ComFS_ReqFreeATIChain(static_cast<ComFS_ATIElem_t *>(Mirror->ATIHead.get()));
    Mirror->ATIHead = nullptr;
    Mirror->ATITail = nullptr;
}

KOVA_EXPORT void ComFS_UpdateATIStats(const char *SysId, uint32_t Count, uint32_t BetValid) {
    const int32_t n = int32_t(Count);
    const uint32_t received = comfs::statItem(COMFS_CLASS_INTERVAL, comfs::STAT_RECEIVED),
                   shipped = comfs::statItem(COMFS_CLASS_INTERVAL, comfs::STAT_SHIPPED),
                   chained = comfs::statItem(COMFS_CLASS_INTERVAL, comfs::STAT_CHAINED);
    // With BetValid 0 the STARTs simply count as shipped. Otherwise they move from received to
    // chained: a Count of 3 adds -3 to received and 3 to chained, for the region and for the
    // system alike, which is why n is signed.
    if (BetValid == 0) {
        comfs::countRegion(shipped, n);
        comfs::countOn(SysId, shipped, n);
    } else {
        comfs::countRegion(received, -n);
        comfs::countRegion(chained, n);
        comfs::countOn(SysId, received, -n);
        comfs::countOn(SysId, chained, n);
    }
}

namespace {

// ComFS_BufferNOCHECKs; a reshipment keeps the id its request was queued with.
uint32_t buffer(const char *SysId, uint32_t Retry, PincaOptions *Options, const comfs::StartId *Keep) {
    PincaOptions *o = Options;
    ComFS_MirrorElem_t *m = ComFS_ReqGetMirror(SysId);
    uint32_t rc = QMV_OK;
    // A reshipment's session is made as any other, so that its allocate brings a connection up that is not
    // up yet (nothing else would); only then it is marked as CATS's, whose chain stays off the local queue.
    if (m == nullptr) rc = ComFS_ReqChainMirror(SysId, "CPMI", 0, 0, nullptr, &m);
    bool first = false;
    if (rc == QMV_OK) {
        m->LastFunction = o->Function;
        ++m->RequestCount;
        if (isSet(o, KOVA_BIT_START_TRANSID))
            SupOS_CopyText(m->ResourceName, sizeof m->ResourceName, o->Values.TRANSID.Str);
        // True when the session has neither a conversation nor a chained START, so this request
        // will be the first to go out on it. It has to be worked out before the request is
        // chained, and it decides both the conversion setup and the first argument of the encoder.
        first = m->ConvState == COMFS_CONV_NONE && m->ATIHead.get() == nullptr;
        if (first) {
            const uint32_t set =
                ComFS_SetDataConversionInfo(m->ResourceName, COMFS_CLASS_NOREPLY, &m->PIPWanted,
                                            m->Attributes.TransId, m->CodePage, &m->Platform);
            // QMV_ABEND means the abend is already under way and is passed on; other failures
            // become abend A27A.
            if (set == QMV_ABEND) return set;
            if (set != QMV_OK) return abend("A27A");
        }
        if (Retry == 1) {
            rc = ComFS_CheckConvState(&m);
            m->NoWait = 1;
        }
    }
    const bool outOfService = m == nullptr && rc == COMFS_EOUT_OF_SERVICE;
    // An out-of-service connection is no error for a new START: it goes on with m null, is encoded
    // and ends in the local queue. A reshipment came from that queue, so it gets SYSIDERR instead.
    // EIBRCODE[1] tells out of service (0x08) from the other failures (0x0C).
    if (rc != QMV_OK && !(outOfService && Retry == 0)) {
        if (rc == QMV_ABEND) return rc;
        return condition(KOVA_RESP_SYSIDERR, outOfService ? 0x08 : 0x0C);
    }
    uint8_t *request = nullptr;
    uint32_t length = 0;
    int32_t requestClass = 0;
    char resource[9] = {};
    if (ComFS_FSXform1(first ? 1 : 0, o, &request, &length, resource, &requestClass) != QMV_OK) {
        if (request != nullptr) freeBlock(request);
        return abend("A27A");
    }
    // A name found by the encoder replaces the TRANSID set above, which the conversion setup
    // needed earlier.
    if (m != nullptr && resource[0] != '\0')
        SupOS_CopyText(m->ResourceName, sizeof m->ResourceName, resource);
    // A request of 32763 bytes still passes, one of 32764 ends in LENGERR. Nothing is chained yet,
    // so freeing the request is enough.
    if (length > REQUEST_MAX) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV027011E, 42, SysId, length, REQUEST_MAX, "START NOCHECK");
        freeBlock(request);
        return condition(KOVA_RESP_LENGERR);
    }
    // The kept id goes into the encoded bytes before they are chained.
    if (Keep != nullptr) (void)comfs::setStartIdOf(request, length, *Keep);
    if (m == nullptr) {
        ComFS_ATIElem_t *e = nullptr;
        if (ComFS_ReqGetATIElem(request, length, o, &e) != QMV_OK) {
            freeBlock(request);
            return QMV_ABEND;
        }
        const uint32_t queued = ComLQ_QATI(SysId, e);
        // The single element and its request are freed whatever ComLQ_QATI returned, so neither
        // may be used after this.
        ComFS_ReqFreeATIChain(e);
        if (queued == QMV_OK || queued == QMV_ABEND) return queued;
        return condition(KOVA_RESP_SYSIDERR, 0x08);
    }
    if (const uint32_t chained = ComFS_ReqChainATIElem(request, length, o, m)) {
        freeBlock(request);
        return chained;
    }
    TasLU_AddBufferedISC();
    return QMV_OK;
}

} // namespace

KOVA_EXPORT uint32_t ComFS_BufferNOCHECKs(const char *SysId, uint32_t Retry, PincaOptions *Options) {
    return buffer(SysId, Retry, Options, nullptr);
}

KOVA_EXPORT uint32_t ComFS_LQRetry(const char *SysId, PincaOptions *Options, const uint8_t *Request,
                                   uint32_t Length) {
    comfs::StartId id;
    // Only the id is taken from the stored request; the START itself is encoded anew from Options.
    // Without an id in it, the new encoding is left as it is.
    const bool hasId = comfs::startIdOf(Request, Length, &id);
    return buffer(SysId, 1, Options, hasId ? &id : nullptr);
}

namespace comfs {

// Whatever the result, the chain is empty on return, so a START is not sent a second time with a
// later request. When the partner is unreachable, Sent is 0 even if some sends had succeeded,
// because the whole chain went to ComFS_QueueNOCHECKs, which must run before the removal frees the
// requests.
uint32_t flushAhead(ComFS_MirrorElem_t **Mirror, uint32_t *Sent) {
    *Sent = 0;
    if ((*Mirror)->ATIHead.get() == nullptr) return QMV_OK;
    uint32_t rc;
    // Each further pass starts at the head with a fresh count, so Sent reflects the last pass and
    // not a sum.
    do
        rc = ComFS_FlushNOCHECKs(Mirror, &TasTA_MyTCA()->Task, Sent);
    while (rc == COMFS_ESEND_AGAIN);
    if (rc == COMFS_EUNREACHABLE) {
        (void)ComFS_QueueNOCHECKs(*Mirror);
        *Sent = 0;
    }
    ComFS_RemoveNOCHECKs(*Mirror);
    return rc;
}

} // namespace comfs
