// The statement cache's lookups: 25 slots of one process, each naming one server-side prepared statement and
// cursor of the process's connection, on a free list from least to most recently used. Slots of an open
// read-for-update or browse cursor are out of the list and cannot be taken. Every change is O(1).
#include "damdb_cache.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <atomic>

namespace damdb {

DamDB_StatementCache *cacheOf(DamFS_Handle *h) {
    return static_cast<DamDB_StatementCache *>(h->ASFPtr->StatementCache.get());
}

namespace {

void check(bool ok, const char *condition, const char *message) {
    if (!ok) SUPER_FAIL(condition, DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK, "%s", message);
}

// The slot a browse of kind k (next or previous) reads on: a read of a browse without one abends A57A.
int32_t fetchedBrowseSlot(const DamFS_Handle *h, int32_t k) {
    const int32_t s = k == int32_t(DAMDB_STMT_BROWSENEXT) ? h->NextBrowseSlot : h->PrevBrowseSlot;
    if (s == -1)
        SUPER_FAIL("CacheSlot != -1", DAMDB_COMPONENT, 3, "A57A", SUPER_HALT_TASK,
                   "READNEXT cache state is lost");
    return s;
}

} // namespace

void unlink(DamDB_StatementCache *c, int32_t s, Unlink how) {
    DamDB_CacheSlot &slot = c->Slot[s];
    const int32_t p = slot.PrevSlot, n = slot.NextSlot;
    const bool browse = how == UNLINK_BROWSE;
    auto atTail = [&] {
        check(p >= 0, "PrevOne >= 0",
              browse ? "Invalid previous FreeList entry for browse at tail"
                     : "Invalid prev FreeList entry at FreeListTail");
        c->Slot[p].NextSlot = -1;
        c->FreeListTail = p;
    };
    auto atHead = [&] {
        check(n >= 0, "NextOne >= 0",
              browse ? "Invalid next FreeList entry for browse at head"
                     : "Invalid next FreeList entry at FreeListHead");
        c->Slot[n].PrevSlot = -1;
        c->FreeListHead = n;
    };
    auto middle = [&](bool prevFirst) {
        const char *pm = browse ? "Invalid previous FreeList entry for browse in mid chain"
                                : "Invalid prev FreeList entry in mid chain";
        const char *nm = browse ? "Invalid next FreeList entry for browse in mid chain"
                                : "Invalid next FreeList entry in mid chain";
        if (prevFirst) {
            check(p >= 0, "PrevOne >= 0", pm);
            check(n >= 0, "NextOne >= 0", nm);
        } else {
            check(n >= 0, "NextOne >= 0", nm);
            check(p >= 0, "PrevOne >= 0", pm);
        }
        c->Slot[p].NextSlot = n;
        c->Slot[n].PrevSlot = p;
    };
    switch (how) {
    case UNLINK_OUT:
    case UNLINK_BROWSE:
        if (s == c->FreeListTail)
            atTail();
        else if (s == c->FreeListHead)
            atHead();
        else
            middle(true);
        break;
    case UNLINK_MOVE: // the caller has seen that s is not the tail
        if (s == c->FreeListHead)
            atHead();
        else
            middle(false);
        break;
    case UNLINK_CLOSE: // the caller leaves a slot at the head where it is
        if (s == c->FreeListTail)
            atTail();
        else
            middle(false);
        break;
    }
    slot.PrevSlot = slot.NextSlot = -1;
}

void append(DamDB_StatementCache *c, int32_t s) {
    const int32_t tail = c->FreeListTail;
    if (tail >= 0) c->Slot[tail].NextSlot = s;
    c->Slot[s].NextSlot = -1;
    c->Slot[s].PrevSlot = tail;
    c->FreeListTail = s;
    if (c->FreeListHead < 0) c->FreeListHead = s;
}

void putFirst(DamDB_StatementCache *c, int32_t s) {
    DamDB_CacheSlot &slot = c->Slot[s];
    if (s == c->FreeListHead) return;
    // The slot of a cursor still open (a read for update, a browse never ended) is out of the list.
    if (s == c->FreeListTail || slot.PrevSlot >= 0 || slot.NextSlot >= 0) unlink(c, s, UNLINK_CLOSE);
    const int32_t head = c->FreeListHead;
    slot.PrevSlot = -1;
    slot.NextSlot = head;
    if (head >= 0) c->Slot[head].PrevSlot = s;
    c->FreeListHead = s;
    if (c->FreeListTail < 0) c->FreeListTail = s;
}

namespace {

std::atomic_ref<uint32_t> closedSlots(DamDB_StatementCache *c) {
    return std::atomic_ref<uint32_t>(c->ClosedSlots);
}

} // namespace

void takeClosed(DamDB_StatementCache *c) {
    uint32_t bits = closedSlots(c).exchange(0, std::memory_order_acquire);
    for (int32_t s = 0; bits != 0; ++s, bits >>= 1)
        if ((bits & 1u) != 0) putFirst(c, s);
}

void markClosed(DamDB_StatementCache *c, int32_t s) {
    closedSlots(c).fetch_or(1u << unsigned(s), std::memory_order_release);
}

namespace {

uint32_t closedAtOpen[(DAMDB_CACHE_SLOTS + 31) / 32];

} // namespace

void noteClosedAtOpen(int32_t s) {
    closedAtOpen[s / 32] |= 1u << (s % 32);
}

bool takeClosedAtOpen(int32_t s) {
    const uint32_t bit = 1u << (s % 32);
    const bool closed = (closedAtOpen[s / 32] & bit) != 0;
    closedAtOpen[s / 32] &= ~bit;
    return closed;
}

uint32_t closeCursor(DamFS_Handle *h, int32_t k) {
    // Browse kinds keep their slot in the handle: the executor finds it.
    const int32_t s = h->ASFPtr->StatementSlot[k];
    if (s >= 0 && s < DAMDB_CACHE_SLOTS && takeClosedAtOpen(s)) return 0;
    return DamDB_ExecuteSQL(h, k, DAMDB_REQUEST_CLOSE, 0, 0);
}

// The mark is read before the list: a mark made after the read waits for the owner's next change under the
// mutex, and the slot it names is one of a closed file, which the owner no longer looks up.
OwnList::OwnList(DamDB_StatementCache *c) {
    if (closedSlots(c).load(std::memory_order_acquire) == 0) return;
    SupPR_MutexLockFP(&c->CacheMutex);
    held_.mutex = &c->CacheMutex;
    takeClosed(c);
}

// A slot whose PREPARE failed holds no statement: its owner forgets it and it is the next one taken.
void forgetSlot(DamFS_Handle *h, int32_t k, int32_t s) {
    DamDB_StatementCache *c = cacheOf(h);
    SupPR_MutexHold lock(&c->CacheMutex);
    takeClosed(c);
    DamDB_CacheSlot &slot = c->Slot[s];
    if (k == int32_t(DAMDB_STMT_BROWSENEXT) || k == int32_t(DAMDB_STMT_BROWSEPREV))
        (k == int32_t(DAMDB_STMT_BROWSENEXT) ? h->NextBrowseSlot : h->PrevBrowseSlot) = -1;
    else
        h->ASFPtr->StatementSlot[k] = -1;
    slot.OwnerASF = nullptr;
    slot.BrowseHandle = nullptr;
    slot.StatementType = -1;
    putFirst(c, s);
}

int32_t executorSlot(DamFS_Handle *h, int32_t k, int32_t request, bool *prepare, uint32_t *rc) {
    *prepare = false;
    *rc = 0;
    if (request == int32_t(DAMDB_REQUEST_CLOSE)) {
        const int32_t slot = h->ASFPtr->StatementSlot[k];
        if (slot == -1 && k == int32_t(DAMDB_STMT_BROWSENEXT)) return h->NextBrowseSlot;
        if (slot == -1 && k == int32_t(DAMDB_STMT_BROWSEPREV)) return h->PrevBrowseSlot;
        // No slot: the statement's PREPARE failed (forgetSlot), so nothing is open.
        if (slot == -1) return -1;
        if (slot < 0)
            SUPER_FAIL("SlotToUse >=0", DAMDB_COMPONENT, 9, "A57A", SUPER_HALT_TASK, "Read state is lost");
        return slot;
    }
    // A browse's slot is out of the free list from its start to its end, so no other statement takes it:
    // its reads fetch on it without a look-up.
    if (request == int32_t(DAMDB_REQUEST_FETCH) &&
        (k == int32_t(DAMDB_STMT_BROWSENEXT) || k == int32_t(DAMDB_STMT_BROWSEPREV))) {
        return fetchedBrowseSlot(h, k);
    }
    int32_t slot = DamDB_SearchCache(h, k, request);
    if (slot != -1) return slot;
    slot = DamDB_FindOldestCacheSlot(h, k);
    if (slot == -1) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV082035E, 191);
        *rc = abend("A82C");
        return -1;
    }
    *prepare = true;
    return slot;
}

} // namespace damdb

using namespace damdb;

int32_t DamDB_SearchCache(DamFS_Handle *h, int32_t k, int32_t request) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(FileHandle %04x, StatementType %d, RequestType %d)", RegionWord(h), k,
                request);
    DamDB_StatementCache *c = cacheOf(h);
    OwnList own(c);
    int32_t s = h->ASFPtr->StatementSlot[k];
    if (s < -1 || s >= DAMDB_CACHE_SLOTS)
        SUPER_HALT_REGION_U5701("!(s < -1 || s >= DAMDB_CACHE_SLOTS)", DAMDB_COMPONENT, 2,
                                "Invalid CacheSlot <%d> in DamDB_SearchCache", s);
    if (s >= 0) {
        if (request == int32_t(DAMDB_REQUEST_FETCH)) {
        } else if (k == int32_t(DAMDB_STMT_SELECTFORUPDATE)) {
            unlink(c, s, UNLINK_OUT);
        } else if (s != c->FreeListTail) {
            unlink(c, s, UNLINK_MOVE);
            append(c, s);
        }
        INFTR_EXIT_VALUE(s, 1);
        return s;
    }
    if (k == int32_t(DAMDB_STMT_BROWSENEXT))
        s = h->NextBrowseSlot;
    else if (k == int32_t(DAMDB_STMT_BROWSEPREV))
        s = h->PrevBrowseSlot;
    else {
        const int32_t none = -1;
        INFTR_EXIT_VALUE(none, 1);
        return none;
    }
    if (request == int32_t(DAMDB_REQUEST_FETCH)) {
        s = fetchedBrowseSlot(h, k);
    } else if (s >= 0) {
        unlink(c, s, UNLINK_BROWSE);
    }
    INFTR_EXIT_VALUE(s, 1);
    return s;
}

int32_t DamDB_FindOldestCacheSlot(DamFS_Handle *h, int32_t k) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(FileHandle %04x, StatementType %d)", RegionWord(h), k);
    DamDB_StatementCache *c = cacheOf(h);
    SupPR_MutexHold lock(&c->CacheMutex);
    takeClosed(c);
    const int32_t hd = c->FreeListHead;
    DamDB_CacheSlot &slot = c->Slot[hd];
    if (slot.NextSlot == -1) {
        const int32_t none = -1;
        INFTR_EXIT_VALUE(none, 1);
        return none;
    }
    DamDB_ASFBlock *former = slot.OwnerASF.get();
    const int32_t j = slot.StatementType;
    if (former != nullptr && j >= 0 &&
        (former->StatementSlot[j] < -1 || former->StatementSlot[j] >= DAMDB_CACHE_SLOTS))
        SUPER_HALT_REGION_U5701(
            "former->StatementSlot[j] >= -1 && former->StatementSlot[j] < DAMDB_CACHE_SLOTS", DAMDB_COMPONENT,
            4, "Invalid CacheSlot <%d> in DamDB_FindOldestCacheSlot", former->StatementSlot[j]);
    if (former != nullptr && j < 0)
        SUPER_FAIL("(ASFHead==NULL)||(StatementHead>=0)", DAMDB_COMPONENT, 5, "A57A", SUPER_HALT_TASK,
                   "ASFHead wasnt NULL when StatementHead was negative");
    if (former != nullptr && j >= 0) {
        former->StatementSlot[j] = -1;
        if ((j == int32_t(DAMDB_STMT_BROWSENEXT) || j == int32_t(DAMDB_STMT_BROWSEPREV)) &&
            slot.BrowseHandle) {
            DamFS_Handle *b = DamDB_FirstHandle(former);
            while (b != nullptr && b != slot.BrowseHandle.get())
                b = b->NextHandlePtr;
            if (b == nullptr)
                SUPER_FAIL("HandlePtr == HandleHead", DAMDB_COMPONENT, 6, "A57A", SUPER_HALT_TASK,
                           "Browse handle is lost");
            (j == int32_t(DAMDB_STMT_BROWSENEXT) ? b->NextBrowseSlot : b->PrevBrowseSlot) = -1;
            slot.BrowseHandle = nullptr;
        }
    }
    DamDB_ASFBlock *asf = h->ASFPtr.get();
    slot.OwnerASF = asf;
    slot.StatementType = k;
    c->FreeListHead = slot.NextSlot;
    c->Slot[c->FreeListHead].PrevSlot = -1;
    slot.PrevSlot = slot.NextSlot = -1;
    if (k == int32_t(DAMDB_STMT_SELECTFORUPDATE)) {
        asf->StatementSlot[k] = hd;
    } else if (k == int32_t(DAMDB_STMT_BROWSENEXT) || k == int32_t(DAMDB_STMT_BROWSEPREV)) {
        slot.BrowseHandle = h;
        (k == int32_t(DAMDB_STMT_BROWSENEXT) ? h->NextBrowseSlot : h->PrevBrowseSlot) = hd;
        asf->StatementSlot[k] = -1;
    } else {
        asf->StatementSlot[k] = hd;
        append(c, hd);
    }
    INFTR_EXIT_VALUE(hd, 1);
    return hd;
}

void DamDB_AddToFreeList(DamFS_Handle *h, int32_t k) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(FileHandle %04x, StatementType %d)", RegionWord(h), k);
    const int32_t s = h->ASFPtr->StatementSlot[k];
    // A statement whose PREPARE failed has given its slot back already (forgetSlot).
    if (s == -1) {
        INFTR_EXIT_VOID();
        return;
    }
    if (s < 0 || s >= DAMDB_CACHE_SLOTS)
        SUPER_HALT_REGION_U5701("!(s < 0 || s >= DAMDB_CACHE_SLOTS)", DAMDB_COMPONENT, 7,
                                "Invalid CacheSlot <%d> in DamDB_AddToFreeList", s);
    DamDB_StatementCache *c = cacheOf(h);
    OwnList own(c);
    append(c, s);
    INFTR_EXIT_VOID();
}

void DamDB_AddBrowseToFreeList(DamFS_Handle *h, int32_t k) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(FileHandle %04x, StatementType %d)", RegionWord(h), k);
    const int32_t s = k == int32_t(DAMDB_STMT_BROWSENEXT) ? h->NextBrowseSlot : h->PrevBrowseSlot;
    if (s < 0)
        SUPER_FAIL("CacheSlot >= 0", DAMDB_COMPONENT, 8, "A57A", SUPER_HALT_TASK, "Browse state is lost");
    DamDB_StatementCache *c = cacheOf(h);
    OwnList own(c);
    append(c, s);
    INFTR_EXIT_VOID();
}

// The clean-ups of held cursors: the slot back on the free list, the cursor closed, the handle free.
uint32_t DamDB_CleanReadUpdate(DamFS_Handle *h) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(FileHandle %04x)", RegionWord(h));
    DamDB_ASFBlock *asf = h->ASFPtr.get();
    const int32_t k = asf->ReadUpdateStatement;
    DamDB_AddToFreeList(h, k);
    const uint32_t rc = closeCursor(h, k);
    asf->ReadUpdateStatement = 0;
    h->State = DAMFS_STATE_FREE;
    INFTR_RETURN_RC(rc);
}

uint32_t DamDB_CleanBrowse(DamFS_Handle *h, int32_t k) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(FileHandle %04x, StatementType %d)", RegionWord(h), k);
    DamDB_AddBrowseToFreeList(h, k);
    h->BrowseDirection = 0;
    h->State = DAMFS_STATE_FREE;
    INFTR_RETURN_RC(DamDB_ExecuteSQL(h, k, DAMDB_REQUEST_CLOSE, 0, 0));
}
