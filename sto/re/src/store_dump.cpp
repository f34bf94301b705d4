// Region storage in a dump: the section, every region block, every task-shared block, every cached copy
// and, for a task, its program-use list, as raw records. The structures are read without their mutexes: the
// dumps' exception guard ends a part that meets a changed or broken chain.
#include "sto/re/store.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "sto/re/src/store_loadint.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"

#include <cstddef>

namespace {

// Writes region storage out as raw records, each under an identifier that tells what its bytes
// are. StoRE_Dump runs guardedPart under the dump guard, which takes the shared section for part 0
// and the current task's list for part 1. A chain is followed for no more entries than the count
// kept beside it, so even a looped chain ends. The first nonzero return code stops the walk and is
// handed up through the helpers.
enum : uint16_t {
    REC_TAG = 0xC50,
    REC_PDB_POOL = 0xC63,
    REC_REGION_SECTION = 0xC51,
    REC_BLOCK_ADDRESSES = 0xC52,
    REC_BLOCK_HEADER = 0xC53,
    REC_BLOCK_USER = 0xC61,
    REC_TASKSH_SECTION = 0xC54,
    REC_TASKSH_BUCKET_AT = 0xC5A,
    REC_TASKSH_BUCKET = 0xC5B,
    REC_TASKSH_DESC = 0xC55,
    REC_TASKSH_BLOCK = 0xC62,
    REC_LOAD_SECTION = 0xC57,
    REC_LOAD_BUCKET_AT = 0xC5C,
    REC_LOAD_BUCKET = 0xC5D,
    REC_LDB = 0xC58,
    REC_IMAGE = 0xC60,
    REC_USE_LIST = 0xC5E,
    REC_USE = 0xC5F,
};

// The load part of the section: the load mutex up to the end of the bucket counts (128 bytes).
constexpr uint32_t LOAD_PART = offsetof(StoRE_RCA, PDBPool) - offsetof(StoRE_RCA, LoadDataMutex);
// One write covers all members from the mutex up to PDBPool, so a change that moves either end
// stops the build instead of silently changing the record's length.
static_assert(LOAD_PART == 128, "the load part of the section is 128 bytes");

uint32_t word(const void *p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// A {16-bit index, filler, address} record of a bucket and then the bucket itself.
uint32_t writeBucket(uint16_t atId, uint16_t id, uint32_t index, const StoRE_HashBucket &b) {
    // The mask leaves the index in the low half of the first word and zero in the filler: bucket 5
    // gives {5, address}.
    const uint32_t at[2] = {index & 0xFFFFu, word(&b)};
    uint32_t rc = InfDU_Write(atId, at, sizeof at);
    return rc != 0 ? rc : InfDU_Write(id, &b, sizeof b);
}

uint32_t dumpRegionBlocks(const StoRE_RegionPoolDesc &pool) {
    const StoRE_BlockHeader *block = pool.ChainHead;
    for (uint32_t n = pool.BlockCount; n > 0 && block != nullptr; --n, block = block->Next) {
        const char *user = reinterpret_cast<const char *>(block + 1);
        const uint32_t addresses[2] = {word(block), word(user)};
        uint32_t rc = InfDU_Write(REC_BLOCK_ADDRESSES, addresses, sizeof addresses);
        if (rc == 0) rc = InfDU_Write(REC_BLOCK_HEADER, block, sizeof *block);
        // TotalSize counts the header too, so the remainder runs to the block's end and takes in
        // the trailing guard.
        if (rc == 0) rc = InfDU_Write(REC_BLOCK_USER, user, block->TotalSize - sizeof *block);
        if (rc != 0) return rc;
    }
    return 0;
}

uint32_t dumpTaskShared(const StoRE_TaskShPoolDesc &t) {
    uint32_t rc = InfDU_Write(REC_TASKSH_SECTION, &t, sizeof t);
    // While the table is null only the section record is written. A failed write ends the inner
    // chain and then the buckets, because both loops test rc.
    for (uint32_t i = 0; rc == 0 && t.HashTable && i < t.NumBuckets; ++i) {
        const StoRE_HashBucket &b = t.HashTable[i];
        rc = writeBucket(REC_TASKSH_BUCKET_AT, REC_TASKSH_BUCKET, i, b);
        const StoRE_TaskShDesc *d = static_cast<StoRE_TaskShDesc *>(b.First.get());
        for (uint32_t n = b.Count; rc == 0 && n > 0 && d != nullptr; --n, d = d->Next) {
            rc = InfDU_Write(REC_TASKSH_DESC, d, sizeof *d);
            if (rc == 0) rc = InfDU_Write(REC_TASKSH_BLOCK, d->Block.get(), d->BlockSize);
        }
    }
    return rc;
}

uint32_t dumpLoads(int32_t part, const StoRE_RCA &s) {
    uint32_t rc = InfDU_Write(REC_LOAD_SECTION, &s.LoadDataMutex, LOAD_PART);
    for (uint32_t i = 0; rc == 0 && s.LoadDataHashTable && i < s.LoadDataNumBuckets; ++i) {
        const StoRE_HashBucket &b = s.LoadDataHashTable[i];
        rc = writeBucket(REC_LOAD_BUCKET_AT, REC_LOAD_BUCKET, i, b);
        const StoRE_LDB *ldb = static_cast<StoRE_LDB *>(b.First.get());
        for (uint32_t n = b.Count; rc == 0 && n > 0 && ldb != nullptr; --n, ldb = ldb->Next) {
            rc = InfDU_Write(REC_LDB, ldb, sizeof *ldb);
            // After a failed write, continue leads to the loop test, which ends the walk; an entry
            // without an image has just its own record.
            if (rc != 0 || !ldb->Image) continue;
            // A map set is not written as one run of ImageSize bytes; TerBM_DumpMap handles it,
            // and any failure there becomes SUPER_DUMP_BAD_LEVEL.
            if (ldb->Kind == STORE_LDB_MAP_SET)
                rc = TerBM_DumpMap(part, ldb->Image.get()) != 0 ? SUPER_DUMP_BAD_LEVEL : 0;
            else
                rc = InfDU_Write(REC_IMAGE, ldb->Image.get(), ldb->ImageSize);
        }
    }
    return rc;
}

uint32_t guardedPart(int32_t part) {
    return part == 0 ? StoRE_Do_Dump_My_RCA(part) : StoRE_Do_Dump_My_TCA();
}

} // namespace

uint32_t StoRE_Do_Dump_My_RCA(int32_t part) {
    if (ConCO_RCAptr == nullptr) return SUPER_DUMP_BAD_LEVEL;
    const StoRE_RCA &s = ConCO_RCAptr->StoRE;
    uint32_t rc = InfDU_Write(REC_TAG, s.Signature, sizeof s.Signature);
    if (rc == 0 && s.PDBPool) rc = InfDU_Write(REC_PDB_POOL, s.PDBPool.get(), 4);
    if (rc == 0) rc = InfDU_Write(REC_REGION_SECTION, &s.RegionPool, sizeof s.RegionPool);
    if (rc == 0) rc = dumpRegionBlocks(s.RegionPool);
    if (rc == 0) rc = dumpTaskShared(s.TaskShPool);
    if (rc == 0) rc = dumpLoads(part, s);
    return rc;
}

uint32_t StoRE_Do_Dump_My_TCA(void) {
    const TCA *tca = TasTA_TheTCA;
    if (tca == nullptr) return SUPER_DUMP_BAD_LEVEL;
    const StoRE_TCA &task = tca->Perm.StoRE;
    // The list's head and count go out first, so a reader can tell whether the use records behind
    // them are complete.
    uint32_t rc = InfDU_Write(REC_USE_LIST, &task, sizeof task);
    const StoRE_ProgUse *use = task.ProgUseHead;
    for (uint32_t n = task.ProgUseCount; rc == 0 && n > 0 && use != nullptr; --n, use = use->Next)
        rc = InfDU_Write(REC_USE, use, sizeof *use);
    return rc;
}

KOVA_EXPORT uint32_t StoRE_Dump(int32_t part) {
    // Other numbers must be refused here, since guardedPart takes every nonzero part for the
    // task's.
    if (part != 0 && part != 1) return SUPER_DUMP_BAD_LEVEL;
    return SupER_GuardedDump(guardedPart, part);
}
