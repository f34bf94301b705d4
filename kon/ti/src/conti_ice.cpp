// The interval control elements: their queue in expiry order, the reqid hash and generated reqids, and
// the status changes that make an element startable, mark it for deletion or free it. The only code that
// links, unlinks or frees elements; the caller holds ICQMutex.
#include "kon/ti/src/conti_area.h"
#include "kon/ti/src/conti_isc.h"

#include "com/su/comsu_rca.h"
#include "inf/du/infdu.h"
#include "platform/toolkit/ombrix.h"
#include "reg/dc/regdc.h"
#include "reg/ts/regts.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>
#include <cstring>

namespace {

// Keeps elements in two structures: a doubly linked list from ICQHead, sorted by expiry time, and
// bucket chains keyed by reqid. ConTI_CreateICE and ConTI_RecreateICE allocate an element, hash it
// and pass it to ConTI_InsertICEEl; a created one stays INITIALISING until ConTI_ExpirableICE
// makes it startable. NextStartICE and NextStartTime remember the first expirable element, so
// insertion, ConTI_ExpirableICE and ConTI_AdvanceNextStart must keep the pair in step, and
// ConTI_HBWakeup is called when an earlier start appears. ConTI_DeleteICE undoes the links and
// frees the storage, or only changes the status while the element is being initialised or is
// extracted.
const char *const kPrefix[3] = {"KJ!R", "KJ!U", "KJ!N"};

// The first expirable element behind ice, or null.
ConTI_ICE *nextExpirable(ConTI_ICE *ice) {
    for (ConTI_ICE *n = ice->Next; n != nullptr; n = n->Next)
        if (n->Status == CONTI_ICESTATUS_EXPIRABLE) return n;
    return nullptr;
}

enum class Queue { Absent, Present, Unknown };

// Whether a temporary-storage queue of exactly this name exists; Unknown when the store had no cell to
// hold the entry it looked at.
Queue queueOf(const char name[8]) {
    char key[10];
    std::memset(key, 0, sizeof key);
    // Copies exactly 8 bytes, so a shorter name must come padded; the last two bytes of the key
    // stay zero until RegTS_NormaliseKey.
    std::memcpy(key, name, 8);
    RegTS_NormaliseKey(key);
    char matched[10];
    void *entry = nullptr;
    const uint32_t rc = RegTS_GetPtrRunGeneric(key, matched, &entry, REGDC_DELTAMODE_QUICK);
    if (rc == REGTS_EALLOC_FAILED) return Queue::Unknown;
    if (rc != QMV_OK || entry == nullptr) return Queue::Absent;
    const auto *ts = static_cast<const RegTS_IEntry *>(entry);
    // The lookup is generic and may return an entry with another key, so all 10 bytes are
    // compared. An entry without DamTSPrivate counts as absent too. The result is worked out
    // before RegTS_DeltaIEntry, after which the entry is not touched.
    const bool exact = std::memcmp(matched, key, sizeof key) == 0 && ts->DamTSPrivate;
    RegTS_DeltaIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK);
    return exact ? Queue::Present : Queue::Absent;
}

void waitForDump() {
    InfDU_WaitForSysDump();
}

} // namespace

// Unknown counts as yes: when the store could not look, the caller must assume that the name is
// taken.
bool ConTI_MayHaveQueue(const char reqId[8]) {
    return queueOf(reqId) != Queue::Absent;
}

// Must run while ice is still linked and allocated, since the search for the successor starts from
// its Next. It does nothing unless ice is the next start.
void ConTI_AdvanceNextStart(ConTI_ICE *ice) {
    ConTI_ControlArea *a = ConTI_Area();
    if (a->NextStartICE.get() != ice) return;
    ConTI_ICE *n = nextExpirable(ice);
    a->NextStartICE = n;
    // Zero means that there is no next start; ConTI_ExpirableICE tests for it.
    a->NextStartTime = n != nullptr ? n->ExpiryTime : 0;
}

// Without an insert the abend code itself becomes the first insert of the message. The return
// value is QMV_ABEND, for callers to hand straight back.
uint32_t ConTI_AbendTask(const char *code, uint32_t message, uint32_t msn, const char *insert,
                         const char *insert2) {
    SupER_Log(SUPER_CSMT, message, msn, insert != nullptr ? insert : code, insert2);
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    return QMV_ABEND;
}

int64_t ConTI_Now() {
    drav_Time now{};
    drav_GetTime(&now);
    return drav_TimeToANSI(&now, nullptr);
}

// Hashes up to 8 characters and stops at a null: "AB" gives 65 * 11 + 66 = 781, then the remainder
// by CONTI_REQID_BUCKETS. Linking and unlinking both recompute it, so ReqId must not change while
// the element is hashed.
uint32_t ConTI_ReqidHashValue(const char *reqId) {
    uint32_t h = 0;
    for (int i = 0; i < 8 && reqId[i] != '\0'; ++i)
        h = h * 11 + uint8_t(reqId[i]);
    return h % CONTI_REQID_BUCKETS;
}

// Compares all 8 bytes, including those behind a null, so the caller must pad a short reqid just
// as the stored one was padded.
ConTI_ICE *ConTI_GetICE(const char reqId[8]) {
    for (ConTI_ICE *e = ConTI_Area()->ReqidHashTable[ConTI_ReqidHashValue(reqId)]; e != nullptr;
         e = e->HashNext)
        if (std::memcmp(e->ReqId, reqId, 8) == 0) return e;
    return nullptr;
}

// Prefers an element still waiting to expire. Failing that it returns the last internal element of
// the transaction in queue order, whatever its status, or null if there is none.
ConTI_ICE *ConTI_GetInternalICE(const char *tranId) {
    ConTI_ICE *other = nullptr;
    for (ConTI_ICE *e = ConTI_Area()->ICQHead; e != nullptr; e = e->Next) {
        if (e->Type != CONTI_ICETYPE_INTERNAL || std::strncmp(e->Transid, tranId, 4) != 0) continue;
        if (e->Status == CONTI_ICESTATUS_EXPIRABLE || e->Status == CONTI_ICESTATUS_NOT_EXPIRABLE) return e;
        other = e;
    }
    return other;
}

namespace {
bool matches(const char *field, const char *wanted) {
    // A null wanted value matches only an empty field; it is not a wildcard.
    return wanted == nullptr ? field[0] == '\0' : std::strncmp(field, wanted, 4) == 0;
}
} // namespace

// An element whose time has come matches when EXPIRED, EXTRACTED or PENDING, and with mode 1 also
// when still EXPIRABLE. Before its time only PENDING matches. The queue is in expiry order, so the
// earliest match is returned.
ConTI_ICE *ConTI_FindMatchICE(const char *termId, const char *tranId, int32_t mode) {
    // The clock is read at the first element of the terminal and transaction: most tasks meet none (the
    // queue holds the region's own interval starts), and the queue stands still under ICQMutex meanwhile.
    int64_t now = 0;
    bool timed = false;
    for (ConTI_ICE *e = ConTI_Area()->ICQHead; e != nullptr; e = e->Next) {
        if (!matches(e->Terminal, termId) || !matches(e->Transid, tranId) || e->Type == CONTI_ICETYPE_CRSR)
            continue;
        if (!timed) {
            now = ConTI_Now();
            timed = true;
        }
        const uint32_t s = e->Status;
        const bool due = e->ExpiryTime <= now;
        if (due ? (s == CONTI_ICESTATUS_EXPIRED || s == CONTI_ICESTATUS_EXTRACTED ||
                   s == CONTI_ICESTATUS_PENDING || (mode == 1 && s == CONTI_ICESTATUS_EXPIRABLE))
                : s == CONTI_ICESTATUS_PENDING)
            return e;
    }
    return nullptr;
}

// Looks at the terminal alone, whatever the transaction or the expiry time.
ConTI_ICE *ConTI_FindMatchTerm(const char *termId) {
    for (ConTI_ICE *e = ConTI_Area()->ICQHead; e != nullptr; e = e->Next) {
        if (e->Type == CONTI_ICETYPE_CRSR || !matches(e->Terminal, termId)) continue;
        const uint32_t s = e->Status;
        if (s == CONTI_ICESTATUS_EXPIRED || s == CONTI_ICESTATUS_EXTRACTED || s == CONTI_ICESTATUS_PENDING)
            return e;
        // Elements whose task has started still tie up the terminal, except those of a protected
        // start.
        if (e->StartKind != CONTI_STARTKIND_PROTECTED &&
            (s == CONTI_ICESTATUS_EXTRACTEDSTART || s == CONTI_ICESTATUS_STARTED ||
             s == CONTI_ICESTATUS_EXTRACTED_RETRIEVED || s == CONTI_ICESTATUS_RETRIEVED))
            return e;
    }
    return nullptr;
}

uint32_t ConTI_CreateICE(const char *reqId, uint32_t startKind, int32_t expiryTime, uint32_t type,
                         ConTI_ICE **ice) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(ConTI_ICE), "QMV07ICE", KOVA_COMP_IC, &block) != QMV_OK) {
        *ice = nullptr;
        return CONTI_ENOMEMORY;
    }
    auto *e = static_cast<ConTI_ICE *>(block);
    *ice = e;
    e->ExpiryTime = expiryTime;
    e->Type = type;
    // While this status stands, ConTI_InsertICEEl does not make the element the next start, and
    // ConTI_DeleteICE only marks it INIT_KILLED instead of freeing it under its creator.
    e->Status = CONTI_ICESTATUS_INITIALISING;
    e->Unhashed = 0;
    e->StartKind = startKind;
    ConTI_ControlArea *a = ConTI_Area();
    char candidate[8];
    bool found = false;
    // A reqid given by the caller is checked against the hash only; the search for a queue of the
    // same name is made for generated ones.
    if (reqId != nullptr) {
        std::memcpy(candidate, reqId, sizeof candidate);
        found = ConTI_GetICE(candidate) == nullptr;
    } else {
        // Kinds 0 to 2 have a counter and a prefix of their own; higher kinds use the internal
        // counter and the third prefix.
        uint32_t &counter = a->ReqidCounters[startKind < 3 ? startKind : CONTI_STARTKIND_INTERNAL];
        // The counter has 65536 values, so the loop tries each suffix once before it gives up with
        // CONTI_EDUPLICATE_REQID.
        for (uint32_t tries = 0; tries < 0x10000 && !found; ++tries) {
            char text[9];
            // Four prefix characters and four hex digits fill the 8 bytes: kind 0 with counter
            // 0x1A2 gives KJ!R01A2. The mask keeps the number to four digits, and after FFFF the
            // counter goes back to 0000.
            std::snprintf(text, sizeof text, "%s%04X", kPrefix[startKind < 3 ? startKind : 2],
                          unsigned(counter & 0xFFFFu));
            counter = (counter + 1) & 0xFFFFu;
            std::memcpy(candidate, text, sizeof candidate);
            if (ConTI_GetICE(candidate) != nullptr) continue;
            // A reqid names the queue of the start's data: one that may be a queue's name is never given.
            const Queue queue = queueOf(candidate);
            // Trying further names would not help when the store has no room, so this ends the
            // search as a storage shortage.
            if (queue == Queue::Unknown) {
                StoRE_RegionDeallocate(e, 1);
                *ice = nullptr;
                return CONTI_ENOMEMORY;
            }
            found = queue == Queue::Absent;
        }
    }
    if (!found) {
        StoRE_RegionDeallocate(e, 1);
        return CONTI_EDUPLICATE_REQID;
    }
    std::memcpy(e->ReqId, candidate, sizeof candidate);
    e->ReqId[8] = '\0';
    e->OwnerProcess = TasTA_MyTCA()->ProcessId;
    // The wait comes before the hash and the queue are changed, not between the two links.
    waitForDump();
    ConTI_LinkICEHash(e);
    return ConTI_InsertICEEl(e, 1);
}

uint32_t ConTI_RecreateICE(const ConTI_ICE *image, ConTI_ICE **ice) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(ConTI_ICE), "QMV07ICE", KOVA_COMP_IC, &block) != QMV_OK) {
        *ice = nullptr;
        return CONTI_ENOMEMORY;
    }
    auto *e = static_cast<ConTI_ICE *>(block);
    // Status, expiry time and reqid come from the image, so an element stored as EXPIRABLE can
    // become the next start as soon as it is inserted.
    std::memcpy(static_cast<void *>(e), image, sizeof *e);
    // The stored links belong to the run that wrote the image.
    e->DelayWait = nullptr;
    e->WaitBlock = nullptr;
    e->Next = e->Prev = e->HashNext = e->HashPrev = nullptr;
    *ice = e;
    waitForDump();
    ConTI_LinkICEHash(e);
    return ConTI_InsertICEEl(e, 1);
}

// A count of 1 adds the element to the queued-element statistics; with another value it is linked
// without being counted.
uint32_t ConTI_InsertICEEl(ConTI_ICE *ice, int32_t count) {
    ConTI_ControlArea *a = ConTI_Area();
    ConTI_ICE *cur = a->ICQHead;
    if (cur == nullptr) {
        a->ICQHead = ice;
        ice->Next = ice->Prev = nullptr;
    } else {
        // Passes elements of equal expiry, so equal times keep their order of arrival: 200 put
        // into 100, 200, 300 goes between 200 and 300. The walk also stops at the last element, so
        // the next test decides whether the new one goes behind or ahead of it.
        while (cur->Next && cur->ExpiryTime <= ice->ExpiryTime)
            cur = cur->Next;
        if (cur->Next == nullptr && cur->ExpiryTime <= ice->ExpiryTime) {
            ice->Prev = cur;
            ice->Next = nullptr;
            cur->Next = ice;
        } else {
            ice->Next = cur;
            ice->Prev = cur->Prev;
            if (cur->Prev)
                cur->Prev->Next = ice;
            else
                a->ICQHead = ice;
            cur->Prev = ice;
        }
    }
    SUPER_ASSERT((!ice->Prev || ice->Prev->Next.get() == ice) && (!ice->Next || ice->Next->Prev.get() == ice),
                 KOVA_COMP_IC, 3, "A57A", SUPER_HALT_TASK, "ICE failed consistency checks");
    if (count == 1) {
        if (ConTI_CountLocalSystem(COMSU_STAT_QUEUED_ICES, 1, 3010) != QMV_OK) {
            ConTI_LogNoDefinitions(3011);
            return CONTI_ENOMEMORY;
        }
        ConTI_CountRegion(COMSU_STAT_QUEUED_ICES, 1);
    }
    // An equal expiry does not replace the next start, because the new element was queued behind
    // it.
    if (ice->Status == CONTI_ICESTATUS_EXPIRABLE &&
        (!a->NextStartICE || ice->ExpiryTime < a->NextStartTime)) {
        a->NextStartICE = ice;
        a->NextStartTime = ice->ExpiryTime;
        ConTI_HBWakeup(0);
    }
    return QMV_OK;
}

// New elements go to the front of their bucket; ReqId must be set by now, as it selects the
// bucket.
void ConTI_LinkICEHash(ConTI_ICE *ice) {
    RegionPtr<ConTI_ICE> &head = ConTI_Area()->ReqidHashTable[ConTI_ReqidHashValue(ice->ReqId)];
    ice->HashNext = head;
    ice->HashPrev = nullptr;
    if (head) head->HashPrev = ice;
    head = ice;
}

void ConTI_UnLinkICEHash(ConTI_ICE *ice) {
    if (ice->HashPrev)
        ice->HashPrev->HashNext = ice->HashNext;
    else
        ConTI_Area()->ReqidHashTable[ConTI_ReqidHashValue(ice->ReqId)] = ice->HashNext;
    if (ice->HashNext) ice->HashNext->HashPrev = ice->HashPrev;
    ice->HashNext = ice->HashPrev = nullptr;
}

// Leaves the element's own Next and Prev as they were; ConTI_InsertICEEl sets both again if it is
// requeued.
void ConTI_ExtractICE(ConTI_ICE *ice) {
    ConTI_ControlArea *a = ConTI_Area();
    if (a->ICQHead.get() == ice) {
        a->ICQHead = ice->Next;
        if (a->ICQHead) a->ICQHead->Prev = nullptr;
        return;
    }
    if (ice->Prev) ice->Prev->Next = ice->Next;
    if (ice->Next) ice->Next->Prev = ice->Prev;
}

// The element must already be in the queue: its place there decides between equal expiry times.
uint32_t ConTI_ExpirableICE(ConTI_ICE *ice) {
    ConTI_ControlArea *a = ConTI_Area();
    ice->Status = CONTI_ICESTATUS_EXPIRABLE;
    bool precedes = false;
    if (a->NextStartTime != 0 && ice->ExpiryTime == a->NextStartTime) {
        precedes = true;
        // Looks for ice among the elements of the same expiry from the next start on. If it is not
        // there, it stands ahead of the next start in the queue and must take its place.
        for (ConTI_ICE *e = a->NextStartICE; e != nullptr && e->ExpiryTime == ice->ExpiryTime; e = e->Next)
            if (e == ice) {
                precedes = false;
                break;
            }
    }
    if (a->NextStartTime == 0 || ice->ExpiryTime < a->NextStartTime || precedes) {
        a->NextStartTime = ice->ExpiryTime;
        a->NextStartICE = ice;
        ConTI_HBWakeup(0);
    } else if (a->NextStartTime < ConTI_Now()) {
        ConTI_HBWakeup(0);
    }
    return QMV_OK;
}

uint32_t ConTI_MarkICEForDelete(ConTI_ICE *ice) {
    SUPER_ASSERT(ice != nullptr, KOVA_COMP_IC, 4, "A57A", SUPER_HALT_TASK, "MARKED ICE is NULL");
    ConTI_AdvanceNextStart(ice);
    ice->Status = CONTI_ICESTATUS_MARKED_FOR_DELETE;
    // The status just set is not one that ConTI_DeleteICE spares, so an internal element is
    // unlinked and freed here and the caller must not use it again. Other kinds stay queued,
    // marked.
    if (ice->StartKind == CONTI_STARTKIND_INTERNAL) ConTI_DeleteICE(ice);
    return QMV_OK;
}

uint32_t ConTI_DeleteICE(ConTI_ICE *ice) {
    SUPER_ASSERT(ice != nullptr, KOVA_COMP_IC, 5, "A57A", SUPER_HALT_TASK, "Delete ICE is NULL");
    switch (ice->Status) {
    case CONTI_ICESTATUS_INITIALISING:
    case CONTI_ICESTATUS_INIT_KILLED:
        ice->Status = CONTI_ICESTATUS_INIT_KILLED;
        return QMV_OK;
    case CONTI_ICESTATUS_EXTRACTED:
    case CONTI_ICESTATUS_EXTRACTED_KILLED:
    case CONTI_ICESTATUS_EXTRACTEDSTART:
    case CONTI_ICESTATUS_EXTRACTED_RETRIEVED:
    case CONTI_ICESTATUS_EXTRACTED_ENDED:
        // An extracted element is still in use elsewhere, so it is flagged and keeps its links and
        // storage.
        ice->Status = CONTI_ICESTATUS_EXTRACTED_KILLED;
        return QMV_OK;
    default:
        break;
    }
    ConTI_AdvanceNextStart(ice);
    ConTI_ExtractICE(ice);
    // An element already out of the hash has null hash links; unlinking it again would set its
    // bucket's head to null and lose the whole chain.
    if (ice->Unhashed == 0) ConTI_UnLinkICEHash(ice);
    if (ConTI_CountLocalSystem(COMSU_STAT_QUEUED_ICES, -1, 3012) != QMV_OK) return ConTI_NoDefinitions(3013);
    ConTI_CountRegion(COMSU_STAT_QUEUED_ICES, -1);
    StoRE_RegionDeallocate(ice, 1);
    return QMV_OK;
}
