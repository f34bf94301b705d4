// The self-checks of temporary storage (CLAM): the region area's tag, the task's buffers and its chain of
// queues of the unit of work; per entry, its status, the private part and the main-storage item chain, whose
// links, numbers and count are repaired when they are out of step.
#include "dam/ts/src/damts_int.h"

#include "base/procwords.h"
#include "sto/ma/stoma.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

using namespace damts;

// The outcome of a check: an error outranks a repair.
struct Outcome {
    // Starts as QMV_OK, so a check that finds nothing wrong can return rc as it stands.
    uint32_t rc = QMV_OK;
    void error() { rc = CHECK_ERROR; }
    void repaired() {
        // A repair noted after an error leaves CHECK_ERROR in place, and an error noted after a
        // repair replaces CHECK_REPAIRED, so the order of the findings does not matter.
        if (rc == QMV_OK) rc = CHECK_REPAIRED;
    }
};

bool inShared(const void *p, uint32_t length) {
    return StoRE_InRegionStorage(p, length) != 0;
}

// Compares the first 8 bytes of the block, which carry no terminator. The caller must know that
// these bytes can be read. A mismatch counts as an error and the block is left as it is.
bool tagIs(const void *block, const char *tag, Outcome &out) {
    if (std::memcmp(block, tag, 8) == 0) return true;
    // One byte more than the tag and zeroed, so the bytes found can be logged as a string.
    char found[9] = {};
    std::memcpy(found, block, 8);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV023016E, 2440, block, tag, found);
    out.error();
    return false;
}

// Brings a buffer's address and size back in step. GrowSetBuffer allocates when the address is
// null and reallocates when the size is too small, so it relies on both of them.
void checkBuffer(RegionAddr &buffer, uint32_t &size, const char *tag, Outcome &out) {
    TCA *tca = TasTA_MyTCA();
    if (buffer) {
        PoolHandle *own = tca->Perm.StoTA.GetmainPoolHandle.get();
        // The buffer must lie in the task's own pool, and a task without a pool can own none. This
        // comes before the tag is read, because a stray address could not be read. Dropping
        // address and size together makes the next GrowSetBuffer allocate afresh.
        if (own == nullptr || !StoMA_ChkAddr(buffer.get(), 8, own)) {
            buffer = nullptr;
            size = 0;
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023061E, 2441, buffer.get(), static_cast<void *>(tca));
            out.repaired();
            return;
        }
        if (!tagIs(buffer.get(), tag, out)) return;
        if (size == 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023018E, 2442, buffer.get(), static_cast<void *>(tca));
            out.error();
        }
    } else if (size != 0) {
        size = 0;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023052E, 2443, size, buffer.get(), static_cast<void *>(tca));
        out.repaired();
    }
}

// Walks the ring that starts and ends at the anchor inside the private part. Items must be
// numbered 1, 2, 3 in link order: a chain numbered 1, 2, 4 gets its third item renumbered to 3. An
// empty queue's anchor points to itself, so the loop runs once and counts 0. The caller holds the
// item lock, since links are rewritten here.
void checkMainChain(const char *key, DamTS_Private *p, Outcome &out) {
    DamTS_MainItem *anchor = &p->MainItems;
    DamTS_MainItem *before = anchor;
    uint32_t items = 0;
    for (DamTS_MainItem *node = anchor;;) {
        // A wrong tag is noted but does not end the walk; the links are judged on their own below.
        if (!inChunk(node)) tagIs(node, "QMV23MIS", out);
        // Both neighbours are checked before the walk steps on, since the next round reads through
        // Next. A bad address leaves nothing to rebuild the chain from, so this halts instead of
        // repairing.
        if (!inShared(node->Next.get(), DAMTS_MAIN_ITEM_HEADER) ||
            !inShared(node->Prev.get(), DAMTS_MAIN_ITEM_HEADER))
            SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV023054E, 2444, "U2354", 0,
                                  "DamTS record has corrupt next main entry address", nullptr);
        if (node != anchor) {
            ++items;
            // Next is taken as the truth and Prev is rebuilt from it. The outcome is still an
            // error, although the link has been mended.
            if (node->Prev.get() != before) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV023043E, 2445, key, node->Prev.get(),
                          static_cast<void *>(before));
                node->Prev = before;
                out.error();
            }
            if (node->ItemNumber != items) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV023045E, 2446, key, unsigned(node->ItemNumber), items);
                node->ItemNumber = uint16_t(items);
                out.error();
            }
        }
        before = node;
        node = node->Next;
        // The limit ends the walk when damaged links form a loop that never comes back to the
        // anchor.
        if (node == anchor || items > DAMTS_MAX_ITEMS) break;
    }
    // The loop skips the anchor's own Prev, which must name the last item, or the anchor itself
    // when the queue is empty.
    if (anchor->Prev.get() != before) anchor->Prev = before;
    // Runs after the walk, when links and item numbers have their final values.
    reindex(p);
    // The chain outranks the stored count: with 3 items linked and a count of 4, the count becomes
    // 3.
    if (items != p->RecoverableFields.RealItemCount) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023044E, 2447, key,
                  unsigned(p->RecoverableFields.RealItemCount), items);
        p->RecoverableFields.RealItemCount = uint16_t(items);
        out.error();
    }
}

} // namespace

KOVA_EXPORT uint32_t DamTS_Introspect(uint32_t level) {
    if (level != 0) return QMV_OK;
    Outcome out;
    DamTS_RCA *a = area();
    if (a != nullptr) tagIs(a, "QMV23RCA", out);
    DamTS_TSQMgtData *t = DamTS_TaskData();
    // The tags are the names GrowSetBuffer allocates under: QMV23SET for the record buffer (kind
    // 0) and QMV23RST for the SET buffer.
    checkBuffer(t->RecordBuffer, t->RecordBufferSize, "QMV23SET", out);
    checkBuffer(t->SetBuffer, t->SetBufferSize, "QMV23RST", out);
    uint32_t chained = 0;
    // The link to the next queue is in the private part of the entry in use, not in the use
    // control itself. An entry without a private part is counted and ends the walk.
    for (auto *use = static_cast<RegDC_UseControl_t *>(t->LUWChain.get()); use != nullptr; ++chained) {
        if (!inShared(use, sizeof *use))
            SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV023015E, 2448, "U2315", 0,
                                  "DamTS Logical Unit of Work structure corrupt", nullptr);
        const DamTS_Private *p = privateOf(entryOf(use));
        use = p != nullptr ? static_cast<RegDC_UseControl_t *>(p->LUWNext.get()) : nullptr;
    }
    // A chain cut short shows up here: with LUWQCount 2 and the first link null, 1 is counted and
    // the region halts.
    if (chained != t->LUWQCount)
        SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV023053E, 2449, "U2353", 0,
                              "Mismatched count of LUWs", nullptr);
    return out.rc;
}

KOVA_EXPORT uint32_t DamTS_IntrospectRegData(const char *Key, void *IEntry, int32_t Level) {
    if (Level != 0) return QMV_OK;
    Outcome out;
    auto *e = static_cast<RegTS_IEntry *>(IEntry);
    DamTS_Private *p = privateOf(e);
    // An unknown status can be put right while the entry has no queue data: it becomes a template.
    // With a private part attached this halts instead.
    if (e->DynamicEntry != REGTS_STATUS_TEMPLATE && e->DynamicEntry != REGTS_STATUS_DYNAMIC) {
        if (p != nullptr)
            SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV023042E, 2450, "U2342", 0,
                                  "DamTS record has unknown status", nullptr);
        e->DynamicEntry = REGTS_STATUS_TEMPLATE;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023041E, 2451, IEntry, unsigned(REGTS_STATUS_TEMPLATE), Key);
        out.repaired();
    }
    if (p == nullptr) return out.rc;
    if (!inShared(p, sizeof *p))
        SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV023054E, 2452, "U2354", 0,
                              "DamTS record has corrupt private-data address", nullptr);
    // With a wrong tag the fields behind it mean nothing, so the remaining checks are left out and
    // the error is returned.
    if (!tagIs(p, "QMV23PRV", out)) return out.rc;
    if (p->StorageType > DAMTS_STORAGE_REC_MAIN)
        SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV023056E, 2453, "U2356", 0,
                              "DamTS record has unknown queue type", nullptr);
    // An auxiliary queue has no items in main storage: its read cursor must be null, which is
    // repaired, and its ring must be empty, with the anchor pointing to itself.
    if (p->StorageType == DAMTS_STORAGE_AUX) {
        if (p->ReadCursor) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023043E, 2454, Key, p->ReadCursor.get(),
                      static_cast<void *>(nullptr));
            p->ReadCursor = nullptr;
            out.error();
        }
        if (p->MainItems.Next.get() != &p->MainItems)
            SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV023048E, 2455, "U2348", 0,
                                  "Auxiliary Temporary Storage (TS) queue record contains Main TS queue data",
                                  nullptr);
    } else {
        // Held for the whole walk, which both reads and rewrites the chain.
        ItemLock lock(e);
        checkMainChain(Key, p, out);
    }
    drav_Time now{};
    drav_GetTime(&now);
    int32_t *used = p->RecoverableFields.LastUsed;
    // A last use in the future is set to now. CAGE skips a queue whose age comes out negative, so
    // it would otherwise not purge this one until the clock had caught up. With equal seconds the
    // microseconds decide: 500 against a present 499 is in the future.
    if (used[0] > now.tv_sec || (used[0] == now.tv_sec && used[1] > now.tv_usec)) {
        used[0] = now.tv_sec;
        used[1] = now.tv_usec;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023107W, 2456, Key);
        out.repaired();
    }
    if (e->RecoverFlag != 0 && p->RecoverableFields.Action > DAMTS_ACTION_NONE)
        SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV023058E, 2457, "U2358", 0,
                              "DamTS record has unknown queue action", nullptr);
    return out.rc;
}
