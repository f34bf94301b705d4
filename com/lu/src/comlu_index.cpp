// The indexes of a table: one sorted array of entries per key (the key bytes, then the record block's
// address in the entry's last word), searched by a binary search and grown by 65,536 bytes when full.
#include "com/lu/src/comlu_tmn_int.h"

#include <cstring>

namespace {

constexpr uint32_t GROWTH = 65536;

uint8_t *arrayEnd(const ComLU_IndexDesc *index) {
    return index->Array.get() + index->Count * index->EntrySize;
}

// Moves the index into a block 65,536 bytes larger; *at, when given, moves along with the entries.
uint32_t grow(ComLU_IndexDesc *index, uint32_t tableId, uint8_t **at) {
    ComLU_Tmab *anchor = ComLU_ProcessAnchor();
    ComLU_SegmentHeader *old = index->Chain;
    const uint32_t blockSize = old->Size + GROWTH - sizeof(ComLU_SegmentHeader) - sizeof(ComLU_BlockDesc);
    ComLU_SegmentHeader *chain = ComLU_faatm_alloc_segment(anchor, blockSize);
    if (chain == nullptr) return FAATMN_NO_INDEX_SEGMENT;
    auto *block = static_cast<uint8_t *>(ComLU_faatm_alloc_block(anchor, chain));
    if (block == nullptr) {
        ComLU_faatm_free_segment(anchor, chain);
        return FAATMN_NO_INDEX_BLOCK;
    }
    ComLU_NameSegment(chain, "INDEX___", int32_t(tableId));
    const uint32_t es = index->EntrySize;
    std::memcpy(block, index->Work[0].get(), es);
    std::memcpy(block + es, index->Work[1].get(), es);
    std::memcpy(block + 2 * es, index->Array.get(), size_t(index->Count) * es);
    if (at != nullptr) *at = block + 2 * es + (*at - index->Array.get());
    index->Work[0] = block;
    index->Work[1] = block + es;
    index->Array = block + 2 * es;
    index->Capacity = blockSize / es - 2;
    index->Chain = chain;
    ComLU_faatm_free_segment(anchor, old);
    return FAATMN_OK;
}

} // namespace

void CreateSearchKey(const ComLU_IndexDesc *index, uint8_t *key, const uint8_t *record) {
    for (uint32_t f = 0; f < index->Key.FieldCount; ++f) {
        std::memcpy(key, record + index->Key.Offset[f] - 1, index->Key.Length[f]);
        key += index->Key.Length[f];
    }
}

uint32_t BinIndexSearch(const uint8_t *key, uint32_t keyLen, uint8_t *array, uint32_t count,
                        uint32_t entrySize, uint32_t getType, uint8_t **entry) {
    if (getType < FAATMN_GT_EQUAL || getType > FAATMN_GT_GREATER) {
        *entry = nullptr;
        return FAATMN_BAD_GET_TYPE;
    }
    uint32_t lo = count / 2, hi = count - lo - 1;
    uint8_t *probe = array + size_t(lo) * entrySize;
    int cmp = std::memcmp(key, probe, keyLen);
    while ((cmp < 0 && lo > 0) || (cmp > 0 && hi > 0)) {
        if (cmp > 0) {
            probe += size_t(hi / 2 + 1) * entrySize;
            lo = hi / 2;
            hi -= hi / 2 + 1;
        } else {
            probe -= size_t(lo / 2 + 1) * entrySize;
            hi = lo / 2;
            lo -= lo / 2 + 1;
        }
        cmp = std::memcmp(key, probe, keyLen);
    }
    uint8_t *const end = array + size_t(count) * entrySize;
    const bool takeProbe = getType == FAATMN_GT_EQUAL           ? cmp == 0
                           : getType == FAATMN_GT_GREATER_EQUAL ? cmp <= 0
                                                                : cmp < 0;
    if (takeProbe) {
        *entry = probe;
        return FAATMN_OK;
    }
    *entry = cmp < 0 ? probe : probe + entrySize; // where the key would go
    if (getType == FAATMN_GT_EQUAL || *entry == end) return FAATMN_NOT_FOUND;
    return FAATMN_OK;
}

uint32_t SearchIndex(ComLU_TableDesc *table, uint32_t keyNumber, const uint8_t *key, uint32_t getType,
                     uint8_t **entry) {
    ComLU_IndexDesc *index = &table->Index[keyNumber];
    if (getType != FAATMN_GT_EQUAL && getType != FAATMN_GT_GREATER_EQUAL && getType != FAATMN_GT_GREATER &&
        getType != FAATMN_GT_GENERIC) {
        *entry = nullptr;
        return FAATMN_BAD_GET_TYPE;
    }
    uint8_t *const base = index->Array;
    if (index->Count == 0) {
        *entry = base;
        return FAATMN_NOT_FOUND;
    }
    const uint32_t kl = index->KeyLen;
    if (getType != FAATMN_GT_GENERIC)
        return BinIndexSearch(key, kl, base, index->Count, index->EntrySize, getType, entry);
    uint8_t *ge = nullptr;
    const uint32_t rc =
        BinIndexSearch(key, kl, base, index->Count, index->EntrySize, FAATMN_GT_GREATER_EQUAL, &ge);
    if (rc == FAATMN_OK && std::memcmp(ge, key, kl) == 0) {
        *entry = ge;
        return FAATMN_OK;
    }
    // Back from there to the nearest stored key that, without its trailing blanks, begins the search key.
    for (uint8_t *p = ge; p > base;) {
        p -= index->EntrySize;
        if (p[0] < key[0]) break;
        uint32_t trimmed = kl;
        while (trimmed > 0 && p[trimmed - 1] == ' ')
            --trimmed;
        if (trimmed == 0) break;
        if (std::memcmp(p, key, trimmed) == 0) {
            *entry = p;
            return FAATMN_OK;
        }
    }
    *entry = ge;
    return FAATMN_NOT_FOUND;
}

uint32_t ComLU_GrowFullIndexes(ComLU_TableDesc *table) {
    for (uint32_t k = 0; k < table->KeyCount; ++k) {
        ComLU_IndexDesc *index = &table->Index[k];
        if (index->Count < index->Capacity) continue;
        if (const uint32_t rc = grow(index, table->Id, nullptr); rc != FAATMN_OK) return rc;
    }
    return FAATMN_OK;
}

uint32_t AddToIndex(uint32_t tableId, ComLU_IndexDesc *index, uint8_t *at, const uint8_t *key,
                    ComLU_RecordHeader *record) {
    if (index->Count >= index->Capacity) {
        // A key in a work entry moves with the block.
        const uint8_t *work = index->Work[0];
        const bool inWork = key >= work && key < index->Array.get();
        if (const uint32_t rc = grow(index, tableId, &at); rc != FAATMN_OK) return rc;
        if (inWork) key = index->Work[0].get() + (key - work);
    }
    const uint32_t es = index->EntrySize;
    std::memmove(at + es, at, size_t(arrayEnd(index) - at));
    std::memmove(at, key, index->KeyLen);
    *reinterpret_cast<RegionPtr<ComLU_RecordHeader> *>(at + es - sizeof(RegionAddr)) = record;
    ++index->Count;
    return FAATMN_OK;
}

uint32_t DeleteFromIndex(ComLU_IndexDesc *index, uint8_t *entry) {
    const uint32_t es = index->EntrySize;
    std::memmove(entry, entry + es, size_t(arrayEnd(index) - (entry + es)));
    --index->Count;
    return FAATMN_OK;
}

ComLU_RecordHeader *ComLU_EntryRecord(const ComLU_IndexDesc *index, const uint8_t *entry) {
    return *reinterpret_cast<const RegionPtr<ComLU_RecordHeader> *>(entry + index->EntrySize -
                                                                    sizeof(RegionAddr));
}
