// The scheduler's part of a dump: its summary, the server entries and both queues (scope 0), or the work item
// of the calling process's task (scope 1). QueueMutex is only tried: a dump goes on without it, marked, and a
// list whose links are broken is dumped up to the break.
#include "kon/ts/src/conts_int.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "inf/tr/inftr.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

using namespace conts;

namespace {

enum : uint16_t {
    DU_START = 0xB78,
    DU_SUMMARY = 0xB79,
    DU_SERVERS = 0xB7A,
    DU_SERVER = 0xB7B,
    DU_WAITING = 0xB7C,
    DU_WAIT_ITEM = 0xB7D,
    DU_RUNNING = 0xB7E,
    DU_RUN_ITEM = 0xB7F,
    DU_BROKEN = 0xB80,
    DU_NO_LOCK = 0xB81,
};

// Lays fields out at their offsets in a record.
struct Out {
    uint8_t *b;
    void put(uint32_t at, const void *p, uint32_t n) { std::memcpy(b + at, p, n); }
    void word(uint32_t at, uint32_t v) { put(at, &v, 4); }
    void addr(uint32_t at, const void *p) { word(at, RegionWord(p)); }
};

// One item as 0xB7D (withServer false, 160 bytes) or 0xB7F (true, 164 bytes: ServerId at 24).
uint32_t writeItem(const WI *w, bool withServer) {
    uint8_t rec[164] = {};
    Out o{rec};
    const uint32_t s = withServer ? 4 : 0;
    o.word(0, w->TaskNumber);
    o.put(4, w->TranId, 5);
    o.put(9, w->UserId, 9);
    o.put(18, w->DeviceId, 5);
    if (withServer) o.word(24, w->ServerId);
    o.word(24 + s, w->State);
    o.word(28 + s, w->TaskClass);
    o.word(32 + s, w->Priority);
    o.word(36 + s, w->SystemGroup);
    o.word(40 + s, w->Sync);
    o.put(44 + s, &w->InData, 4);
    o.put(48 + s, &w->Details, 4);
    o.word(52 + s, w->Fold);
    o.word(56 + s, w->DataLen);
    o.put(60 + s, &w->DataBuf, 4);
    o.word(64 + s, w->DataCopied);
    o.put(68 + s, w->NextTranId, 5);
    o.put(73 + s, &w->RetImmOptn, 1);
    o.put(74 + s, w->AbendCode, 5);
    o.addr(80 + s, w);
    o.put(84 + s, &w->Link.Next, 4);
    o.put(88 + s, &w->Link.Prev, 4);
    o.put(92 + s, &w->DoneCond, sizeof w->DoneCond);
    return InfDU_Write(withServer ? DU_RUN_ITEM : DU_WAIT_ITEM, rec, withServer ? 164 : 160);
}

uint32_t writeServer(const ASE *e) {
    uint8_t rec[88] = {};
    Out o{rec};
    o.word(0, e->ServerId);
    o.addr(4, e);
    o.put(8, &e->Link.Next, 4);
    o.put(12, &e->Link.Prev, 4);
    o.put(16, &e->HandedItem, 4);
    o.put(20, &e->WorkCond, sizeof e->WorkCond);
    return InfDU_Write(DU_SERVER, rec, 88);
}

// A list's start record and its elements up to the head, or up to the element after which its links break
// (after the first one when the head's own links are wrong), then 0xB80.
uint32_t writeList(ConTS_Link *head, uint16_t startId, uint32_t (*element)(ConTS_Link *)) {
    if (ConTS_ListEmpty(head)) return 0;
    uint32_t rc = InfDU_Write(startId, nullptr, 0);
    ConTS_Link *first = head->Next;
    const bool headBroken = first->Prev.get() != head || head->Prev->Next.get() != head;
    for (ConTS_Link *l = first; rc == 0 && l != head; l = l->Next) {
        rc = element(l);
        const bool broken =
            l->Prev->Next.get() != l || l->Next->Prev.get() != l || (headBroken && l == first);
        if (rc == 0 && broken) return InfDU_Write(DU_BROKEN, nullptr, 0);
    }
    return rc;
}

uint32_t writeSummary(const TSRCA *ts, const SupPR_Mutex &queueMutex) {
    uint8_t rec[496] = {};
    Out o{rec};
    const RegRE_IEntry *def = regionDef();
    o.word(0, ts->ClassCount[0].Queued);
    o.word(4, ts->ClassCount[0].Running);
    for (uint32_t n = 1; n <= 10; ++n) {
        const uint32_t at = 8 + 16 * (n - 1);
        o.word(at, ts->ClassCount[n].Queued);
        o.word(at + 4, ts->ClassCount[n].Running);
        o.word(at + 8, classMax(n));
        o.word(at + 12, classLim(n));
    }
    o.word(168, def != nullptr ? def->MinServer : 0);
    o.word(172, ConCO_RCAptr != nullptr ? ConCO_Control()->ServerCount : 0);
    o.word(176, def != nullptr ? def->MaxServer : 0);
    const uint16_t idle = def != nullptr ? def->ServerIdleLimit : 0;
    o.put(180, &idle, 2);
    const ConTS_Link *heads[] = {&ts->ServerList, &ts->WaitQ, &ts->RunQ};
    for (int i = 0; i < 3; ++i) {
        o.addr(184 + 12 * i, heads[i]);
        o.put(188 + 12 * i, &heads[i]->Next, 4);
        o.put(192 + 12 * i, &heads[i]->Prev, 4);
    }
    o.put(220, &ts->ASEPool, 4);
    o.put(224, &ts->WIPool, 4);
    o.put(228, &queueMutex, sizeof queueMutex);
    o.word(288, ts->DrainWaiting);
    o.put(292, &ts->DrainCond, sizeof ts->DrainCond);
    o.put(360, &ts->AMCond, sizeof ts->AMCond);
    o.put(428, &ts->AMMutex, sizeof ts->AMMutex);
    o.put(488, &ts->PendingStarts, 2);
    o.word(492, ts->NextTaskNumber);
    return InfDU_Write(DU_SUMMARY, rec, 496);
}

static_assert(sizeof(SupPR_Mutex) == 60 && sizeof(SupPR_Cond) == 68, "the dump records' slots");

// False until the scheduler's start has linked its lists: a region whose start failed before it dumps areas
// still zero, whose mutex and null links must not be touched.
bool setUp() {
    if (ConCO_RCAptr == nullptr) return false;
    const TSRCA *ts = section();
    return ts->ServerList.Next.get() != nullptr && ts->WaitQ.Next.get() != nullptr &&
           ts->RunQ.Next.get() != nullptr;
}

} // namespace

KOVA_EXPORT uint32_t ConTS_Dump(int32_t scope) {
    INFTR_ENTRY(KOVA_COMP_TS, "(%d)", scope);
    if (!setUp()) INFTR_RETURN_RC(0);
    TSRCA *ts = section();
    uint32_t rc = InfDU_Write(DU_START, nullptr, 0);
    if (rc != 0) INFTR_RETURN_RC(rc);
    const SupPR_Mutex copied = ts->QueueMutex; // as it stood before the dump's own try
    const bool locked = SupPR_MutexTryLockFP(&ts->QueueMutex) == 1;
    if (!locked) rc = InfDU_Write(DU_NO_LOCK, nullptr, 0);
    if (rc == 0 && scope == 0) {
        rc = writeSummary(ts, copied);
        if (rc == 0)
            rc =
                writeList(&ts->ServerList, DU_SERVERS, [](ConTS_Link *l) { return writeServer(entryOf(l)); });
        if (rc == 0)
            rc = writeList(&ts->WaitQ, DU_WAITING, [](ConTS_Link *l) { return writeItem(itemOf(l), false); });
        if (rc == 0)
            rc = writeList(&ts->RunQ, DU_RUNNING, [](ConTS_Link *l) { return writeItem(itemOf(l), true); });
    } else if (rc == 0 && scope == 1) {
        const WI *item = static_cast<const WI *>(TasTA_MyTCA()->Perm.Control.WorkItem.get());
        if (item != nullptr) rc = writeItem(item, true);
    }
    if (locked) SupPR_MutexUnlockFP(&ts->QueueMutex);
    INFTR_RETURN_RC(rc);
}
