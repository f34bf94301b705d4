// A browse's kept rows: the rest of its cursor's batch, which the runtime hands over at each fetch of a
// batch, read one by one by the executor's next fetches without the runtime's entry. While trace is off, a
// read of a fixed-format record into the caller's buffer or the read-ahead area takes the next kept row
// itself, into a copy of the select descriptor laid out for that target once an open of the slot's cursor
// (each open lays it out again), without the executor.
#include "damdb_cache.h"
#include "damdb_map.h"

#include "inf/tr/inftr.h"

#include <cstring>

namespace damdb {
namespace {

struct Kept {
    SqlRt_Kept *rows = nullptr;
    // The select descriptor's copy and the target it is laid out for (none: null handle).
    SqlRt_Descriptor *d = nullptr;
    const DamFS_Handle *handle = nullptr;
    const void *target = nullptr;
    uint32_t length = 0;
};
// By cache slot: a browse's slot is its own from its start to its end.
Kept kept[DAMDB_CACHE_SLOTS];

// The copy of select laid out for target (length bytes; the read-ahead area when ra), or null when no room.
SqlRt_Descriptor *laidOut(Kept &k, DamFS_Handle *h, uint32_t select, uint8_t *target, uint32_t length,
                          bool ra) {
    if (k.handle == h && k.target == target && k.length == length) return k.d;
    const SqlRt_Descriptor *from = desc(select);
    if (from == nullptr) return nullptr;
    if (k.d == nullptr || k.d->N < from->N) {
        sqlclu(k.d);
        k.d = sqlald(from->N, 0, 0);
        if (k.d == nullptr) return nullptr;
    }
    const size_t n = size_t(from->N);
    k.d->F = from->F;
    std::memcpy(k.d->V, from->V, n * sizeof *from->V);
    std::memcpy(k.d->L, from->L, n * sizeof *from->L);
    std::memcpy(k.d->T, from->T, n * sizeof *from->T);
    std::memcpy(k.d->I, from->I, n * sizeof *from->I);
    if (ra)
        layRA(k.d, h);
    else
        layData(k.d, h, target, length);
    // A browsed row's identity is nobody's: a read for update fetches and keeps its own (SavedRowid). The
    // identity, never null, ends the select list, which then ends before it.
    const char *rowid = descRowid(select);
    for (size_t i = 0; i < n; ++i) {
        if (k.d->V[i] != rowid) continue;
        k.d->V[i] = nullptr;
        if (i + 1 == size_t(k.d->F)) --k.d->F;
    }
    k.handle = h;
    k.target = target;
    k.length = length;
    return k.d;
}

// The next kept row of h's browse of kind k into target: true with *rc the fetch's answer, false when the
// executor reads.
bool readInto(DamFS_Handle *h, int32_t k, uint8_t *target, uint32_t length, bool ra, uint32_t *rc) {
    // A traced read shows each step's records.
    if (InfTR_LevelRow[DAMDB_COMPONENT] >= InfTR_LowestLevel(INFTR_CLASS_ENTRY)) return false;
    const DamDB_MasterBlock *m = masterOf(h);
    if (variable(m)) return false; // its long part goes through the shared long-value area
    const int32_t slot = k == int32_t(DAMDB_STMT_BROWSENEXT) ? h->NextBrowseSlot : h->PrevBrowseSlot;
    if (slot < 0 || slot >= DAMDB_CACHE_SLOTS || kept[slot].rows == nullptr) return false;
    SqlRt_Descriptor *d = laidOut(kept[slot], h, asfOf(h)->SelectSqlda, target, length, ra);
    if (d == nullptr || SqlRt_FetchKept(kept[slot].rows, d, &DamDB_Sqlca) == 0) return false;
    *rc = DamDB_Sqlca.SqlCode == 0 ? 0u : fetchAnswer(m, DamDB_Sqlca.SqlCode);
    return true;
}

} // namespace

SqlRt_Kept **keepFrom(int32_t slot) {
    dropKept(slot);
    return &kept[slot].rows;
}

SqlRt_Kept **keptOf(int32_t slot) {
    return &kept[slot].rows;
}

void dropKept(int32_t slot) {
    Kept &k = kept[slot];
    SqlRt_FreeKept(k.rows);
    k.rows = nullptr;
    k.handle = nullptr;
}

bool fetchKept(int32_t slot, SqlRt_Descriptor *d) {
    return SqlRt_FetchKept(kept[slot].rows, d, &DamDB_Sqlca) != 0;
}

bool readKept(DamFS_Handle *h, int32_t k, void *buffer, uint32_t bufferLength, uint32_t *length,
              uint32_t *rc) {
    const DamFS_FileInfo &fi = masterOf(h)->FileInfo;
    // A buffer short of the key's span is read through the spanning buffer.
    if (fi.AccessOrg == DAMFS_ACCESSORG_KSDS && bufferLength < fi.KeySpan) return false;
    if (!readInto(h, k, static_cast<uint8_t *>(buffer), bufferLength, false, rc)) return false;
    *length = fi.MaxRecordLength; // a fixed-format record's, as DamDB_ProcessFetchedData gives it
    return true;
}

bool readKeptAhead(DamFS_Handle *h, int32_t k, uint32_t *rc) {
    if (!h->RABuffer || !readInto(h, k, static_cast<uint8_t *>(h->RABuffer.get()), 0, true, rc)) return false;
    h->RALength = h->RAFixedLength; // a fixed-format record's, as DamDB_ProcessFetchedRA gives it
    return true;
}

} // namespace damdb
