// The storage manager's self-check (run by the region's periodic introspection): the region chain, the
// task-shared buckets and the load-data buckets are walked under their own mutex each. Counts, end tags and
// damaged map-set copies are mended and reported; a broken guard or link halts the region (U4801), since
// nothing could be trusted after it.
#include "sto/re/store.h"

#include "sto/re/src/store_halt.h"
#include "sto/re/src/store_loadint.h"
#include "sto/re/src/store_region.h"
#include "ter/bm/terbm.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>

namespace {

enum : uint32_t {
    // Shared by each halt in this file, so the message number passed beside it is what tells the
    // failed checks apart.
    HALT_RC = 0x5200001,
};

constexpr char END_TAG[8] = {'Q', 'M', 'V', '4', '8', 'E', 'N', 'D'};

// The low 32 bits of an address, the form in which the messages below take it as an insert.
uint32_t word(const void *p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Releases held first, so the region does not go down with that mutex locked; held is null when
// the caller has locked nothing. The abort keeps the promise not to return.
[[noreturn]] void halt(SupPR_Mutex *held, uint32_t msn, const char *diagnosis) {
    if (held != nullptr) SupPR_MutexUnlockFP(held);
    STORE_HALT_REGION(kova::msg::QMV048007E, msn, "U4801", HALT_RC, diagnosis);
    std::abort();
}

// Walks the ring of region blocks from ChainHead and returns true when BlockCount had to be
// corrected. An empty chain counts as 0.
bool walkRegionChain(StoRE_RegionPoolDesc &pool) {
    SupPR_MutexLockFP(&pool.Mutex);
    StoRE_BlockHeader *head = pool.ChainHead;
    uint32_t counted = 0;
    if (head != nullptr) {
        // Seeded with the head's own back link; from the second block on it is the block just
        // visited.
        StoRE_BlockHeader *before = head->Prev;
        StoRE_BlockHeader *block = head;
        do {
            if (block->Guard != STORE_GUARD) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV048021E, 803, word(block));
                halt(&pool.Mutex, 804, "StoRE Region PDB corrupt");
            }
            if (block->Guard2 != STORE_GUARD) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV048022E, 805, word(block));
                halt(&pool.Mutex, 806, "StoRE Region PDB corrupt");
            }
            if (block->Prev.get() != before) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV048023E, 807, word(block));
                halt(&pool.Mutex, 808, "StoRE Region PDB corrupt");
            }
            // TotalSize spans the header, the user area and this closing guard: with a TotalSize
            // of 64 the guard occupies bytes 60 to 63. A mismatch here points to a write past the
            // user area, hence the different diagnosis.
            const char *trailing = reinterpret_cast<const char *>(block) + block->TotalSize - 4;
            uint32_t guard = 0;
            std::memcpy(&guard, trailing, 4);
            if (guard != STORE_GUARD) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV048024E, 809, word(trailing), word(block + 1),
                          word(block));
                halt(&pool.Mutex, 810, "User Storage area corrupt");
            }
            counted += 1;
            before = block;
            block = block->Next;
        } while (block != head && block != nullptr);
    }
    const bool repaired = counted != pool.BlockCount;
    // Saved before the correction so that the message can show both the old and the new count.
    const uint32_t recorded = pool.BlockCount;
    if (repaired) pool.BlockCount = uint16_t(counted);
    SupPR_MutexUnlockFP(&pool.Mutex);
    if (repaired) SupER_Log(SUPER_CONSOLE, kova::msg::QMV048025E, 811, recorded, counted);
    return repaired;
}

bool walkTaskShared(StoRE_TaskShPoolDesc &t) {
    bool repaired = false;
    SupPR_MutexLockFP(&t.Mutex);
    for (uint32_t i = 0; t.HashTable && i < t.NumBuckets; ++i) {
        StoRE_HashBucket &b = t.HashTable[i];
        uint32_t counted = 0;
        for (StoRE_TaskShDesc *d = static_cast<StoRE_TaskShDesc *>(b.First.get()); d != nullptr;
             d = d->Next) {
            if (d->Guard != STORE_GUARD) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV048026E, 812, word(d));
                halt(&t.Mutex, 813, "StoRE Task Shared PDB corrupt");
            }
            // BlockSize includes the tag: for a block of 64 bytes it starts at offset 56.
            // Rewriting it matters because StoRE_TaskSHFree refuses a block whose tag is damaged.
            char *tag = static_cast<char *>(d->Block.get()) + d->BlockSize - sizeof END_TAG;
            if (std::memcmp(tag, END_TAG, sizeof END_TAG) != 0) {
                std::memcpy(tag, END_TAG, sizeof END_TAG);
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV048027E, 814, word(tag), d->Block.word(), word(d));
                repaired = true;
            }
            // Bounds the walk: a chain that loops back on itself would never reach null.
            if (++counted > 0xFFFFu) break;
        }
        // FindDescriptor looks at no more than Count descriptors, so a low count hides live
        // blocks: with Count 2 and three chained, the last could not be found or freed.
        if (counted != b.Count) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV048028E, 815, i, uint32_t(b.Count), counted);
            b.Count = uint16_t(counted);
            repaired = true;
        }
    }
    SupPR_MutexUnlockFP(&t.Mutex);
    return repaired;
}

bool walkLoads(StoRE_RCA &s) {
    bool repaired = false;
    SupPR_MutexLockFP(&s.LoadDataMutex);
    for (uint32_t i = 0; s.LoadDataHashTable && i < s.LoadDataNumBuckets; ++i) {
        StoRE_HashBucket &b = s.LoadDataHashTable[i];
        StoRE_LDB *head = static_cast<StoRE_LDB *>(b.First.get());
        uint32_t counted = 0;
        if (head != nullptr) {
            StoRE_LDB *before = head->Prev;
            StoRE_LDB *ldb = head;
            do {
                if (ldb->Guard != STORE_GUARD) {
                    SupER_Log(SUPER_CONSOLE, kova::msg::QMV048029E, 816, word(ldb));
                    halt(&s.LoadDataMutex, 817, "StoRE LDB block corrupt");
                }
                if (ldb->Prev.get() != before) {
                    SupER_Log(SUPER_CONSOLE, kova::msg::QMV048030E, 818, i, word(ldb));
                    halt(&s.LoadDataMutex, 819, "StoRE LDB block corrupt");
                }
                // The order matters: an entry still loading or without an image is passed over
                // before its image is examined.
                if (ldb->Kind == STORE_LDB_MAP_SET && !StoRE_LDBLoading(ldb) && ldb->Image &&
                    TerBM_IntrospectMap(ldb->Image.get(), 0) != 0) {
                    // The entry is only marked and stays chained with its image. The mark is not
                    // tested here, so a copy that keeps failing is reported again on the next run.
                    ldb->Damaged = 1;
                    // Nine zeroed bytes and at most eight copied keep the name terminated.
                    char name[9] = {};
                    std::memcpy(name, ldb->Key, ldb->NameLength < 8 ? ldb->NameLength : 8);
                    SupER_Log(SUPER_CONSOLE, kova::msg::QMV048031E, 820, name, ldb->Image.word(), word(ldb));
                    repaired = true;
                }
                counted += 1;
                before = ldb;
                ldb = ldb->Next;
            } while (ldb != head && ldb != nullptr && counted <= 0xFFFFu);
        }
        // An empty bucket arrives here with counted 0, so a leftover count is cleared too.
        if (counted != b.Count) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV048032E, 821, i, uint32_t(b.Count), counted);
            b.Count = uint16_t(counted);
            repaired = true;
        }
    }
    SupPR_MutexUnlockFP(&s.LoadDataMutex);
    return repaired;
}

} // namespace

// Returns 0 when nothing needed mending, and also when level is not 0 or there is no region
// control area; STORE_REPAIRED means at least one walk changed or marked something.
KOVA_EXPORT uint32_t StoRE_Introspect(uint32_t level) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%u)", level);
    if (level != 0 || ConCO_RCAptr == nullptr) INFTR_RETURN_RC(0);
    StoRE_RCA &s = ConCO_RCAptr->StoRE;
    // Checked before any pool field is used; no mutex is held yet, so halt gets null.
    if (std::memcmp(s.Signature, "QMV48RCA", 8) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV048020E, 801);
        halt(nullptr, 802, "StoRE RCA Signature incorrect");
    }
    bool repaired = walkRegionChain(s.RegionPool);
    // The walk stands left of the || so that it runs even when an earlier one has already repaired
    // something.
    repaired = walkTaskShared(s.TaskShPool) || repaired;
    repaired = walkLoads(s) || repaired;
    if (!repaired) INFTR_RETURN_RC(0);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV048017E, 822);
    INFTR_RETURN_RC(STORE_REPAIRED);
}
