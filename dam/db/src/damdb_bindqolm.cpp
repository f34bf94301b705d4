// The Qolm kind's record and column mapping: before a statement the descriptor entries are pointed at the
// caller's record, the handle's key or buffers, or a work area; after a fetch the record is put back
// together. The varying column travels through the process's varying-record area (a 16-bit length, then the
// data; a BLOB's length in its secondary entry). No entry is ever longer than the bytes behind it: a key of
// another length than the index's binds nothing, and a select entry gets only the room left in its buffer.
#include "damdb_map.h"
#include "damdb_qolm.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace damdb;

// The varying-record area: it holds the longest varying column the catalogue admits.
struct VarRecord {
    uint16_t Length;
    uint8_t Bytes[LONG_AREA];
};
VarRecord varRecord;
uint8_t keyOnlyScratch[32]; // the varying column's length word when only the key is fetched

bool isBlob(uint16_t type) {
    return (type & ~1u) == QOLM_TYPE_BLOB;
}

// The secondary entry of entry i in a doubled area.
SqlRt_SqlVarExt &secondary(SqlRt_Sqlda *d, int i) {
    return reinterpret_cast<SqlRt_SqlVarExt &>(d->Entries[d->UsedCount + i]);
}

void point(SqlRt_SqlVar &e, void *data, uint32_t length) {
    e.Data = data;
    e.Length = uint16_t(length);
}

// Binds the varying part of record (varLen bytes at offset) as entry i.
uint32_t bindVarying(SqlRt_Sqlda *d, int i, const uint8_t *record, uint32_t offset, uint32_t varLen) {
    if (varLen > LONG_AREA || varLen > 0xFFFFu) return DAMFS_ELENGERR;
    SqlRt_SqlVar &e = d->Entries[i];
    if (isBlob(e.Type)) {
        SqlRt_SqlVarExt &x = secondary(d, i);
        x.LongLength = varLen;
        if (x.ActualLength != nullptr) *x.ActualLength = varLen;
        point(e, const_cast<uint8_t *>(record) + offset, varLen);
        return 0;
    }
    varRecord.Length = uint16_t(varLen);
    std::memcpy(varRecord.Bytes, record + offset, varLen);
    point(e, &varRecord, varLen);
    return 0;
}

// The varying column's entry of a select: its whole length into the varying-record area.
void selectVarying(SqlRt_Sqlda *d, int i, uint32_t length) {
    SqlRt_SqlVar &e = d->Entries[i];
    if (isBlob(e.Type)) {
        secondary(d, i).LongLength = length;
        point(e, varRecord.Bytes, length);
    } else {
        point(e, &varRecord, length);
    }
}

// The varying part's length after a fetch.
uint32_t fetchedVarying(SqlRt_Sqlda *d, int i) {
    if (isBlob(d->Entries[i].Type)) {
        const uint32_t *actual = secondary(d, i).ActualLength;
        return actual != nullptr ? *actual : 0;
    }
    return varRecord.Length;
}

// Entry 0 of a row select for the organisation: the number into CurrentKey, nothing, or a record column.
int firstRecordEntry(SqlRt_Sqlda *d, DamFS_Handle *h, const DamDB_MasterBlock *m, int32_t org) {
    const DamFS_FileInfo &fi = m->FileInfo;
    if (fi.BaseOrg == DAMFS_ACCESSORG_RRDS ||
        (fi.BaseOrg == DAMFS_ACCESSORG_ESDS && org != DAMFS_ACCESSORG_KSDS)) {
        point(d->Entries[0], DamDB_CurrentKey(h), uint32_t(columnLength(m, 0)));
        return 1;
    }
    if (fi.BaseOrg == DAMFS_ACCESSORG_ESDS) {
        point(d->Entries[0], nullptr, 0);
        return 1;
    }
    return 0;
}

} // namespace

uint32_t DamDB_SetBindVarSelEq(DamFS_Handle *h, const void *key, uint32_t keyLength) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %p, %u)", RegionWord(h), key, keyLength);
    DamDB_MasterBlock *m = masterOf(h);
    if (!keyLengthOk(m, keyLength)) INFTR_RETURN_RC(DAMFS_EKEYLEN);
    SqlRt_Sqlda *d = sqlda(asfOf(h)->EqualBindSqlda);
    uint32_t offset = 0;
    for (int i = 0; i < d->UsedCount && i < m->SqlInfo.NumberKeyField; ++i) {
        d->Entries[i].Data = const_cast<uint8_t *>(static_cast<const uint8_t *>(key)) + offset;
        offset += d->Entries[i].Length;
    }
    INFTR_RETURN_RC(0);
}

void DamDB_SetBindVarSelGteq(DamFS_Handle *h, const void *keyIn, uint32_t keyLength, uint32_t selector) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %p, %u, %u)", RegionWord(h), keyIn, keyLength, selector);
    DamDB_ASFBlock *asf = asfOf(h);
    SqlRt_Sqlda *d = sqlda(asf->RangeBindSqlda);
    gteqBounds(masterOf(h), asf, keyIn, keyLength, selector,
               [d](int v, void *data, uint32_t length) { point(d->Entries[v], data, length); });
    INFTR_EXIT_VOID();
}

void DamDB_SetBindVarSelLteq(DamFS_Handle *h, const void *keyIn, uint32_t endOfRange) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %p, %u)", RegionWord(h), keyIn, endOfRange);
    DamDB_ASFBlock *asf = asfOf(h);
    SqlRt_Sqlda *d = sqlda(asf->RangeBindSqlda);
    lteqBounds(masterOf(h), asf, keyIn, endOfRange,
               [d](int v, void *data, uint32_t length) { point(d->Entries[v], data, length); });
    INFTR_EXIT_VOID();
}

void DamDB_SetBindVarSelRange(DamFS_Handle *h, const void *first, const void *last, uint32_t firstKeyLen,
                              uint32_t lastLength) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %p, %p, %u, %u)", RegionWord(h), first, last, firstKeyLen,
                lastLength);
    DamDB_MasterBlock *m = masterOf(h);
    checkRange(m, firstKeyLen);
    SqlRt_Sqlda *d = sqlda(asfOf(h)->RangeBindSqlda);
    point(d->Entries[0], const_cast<void *>(last), lastLength);
    point(d->Entries[1], const_cast<void *>(first), firstKeyLen);
    INFTR_EXIT_VOID();
}

uint32_t DamDB_SetBindVarInsert(uint32_t token, const void *recordIn, DamFS_Handle *h, uint32_t varLen,
                                const void *number) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%#x, %p, %04x, %u, %p)", token, recordIn, RegionWord(h), varLen, number);
    DamDB_MasterBlock *m = masterOf(h);
    SqlRt_Sqlda *d = sqlda(token);
    auto *record = const_cast<uint8_t *>(static_cast<const uint8_t *>(recordIn));
    int v = 0;
    if (numbered(m->FileInfo.BaseOrg)) d->Entries[v++].Data = const_cast<void *>(number);
    uint32_t offset = 0;
    for (; v < d->UsedCount - 1; ++v) {
        d->Entries[v].Data = record + offset;
        offset += d->Entries[v].Length;
    }
    if (variable(m)) INFTR_RETURN_RC(bindVarying(d, v, record, offset, varLen));
    d->Entries[v].Data = record + offset;
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_SetBindVarUpdate(uint32_t token, const void *recordIn, DamFS_Handle *h, uint32_t varLen) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%#x, %p, %04x, %u)", token, recordIn, RegionWord(h), varLen);
    DamDB_MasterBlock *m = masterOf(h);
    const DamFS_FileInfo &fi = m->FileInfo;
    SqlRt_Sqlda *d = sqlda(token);
    auto *record = const_cast<uint8_t *>(static_cast<const uint8_t *>(recordIn));
    const int32_t n = m->SqlInfo.NumFields;
    int v = 0;
    uint32_t offset = 0;
    // The columns before the last: an entry-sequenced or relative table's from column 1, a keyed one's
    // non-key columns (the key columns still take their room in the record).
    for (int32_t c = numbered(fi.BaseOrg) ? 1 : 0; c < n - 1; ++c) {
        const bool changes = numbered(fi.AccessOrg) || !isKeyColumn(m, c);
        if (changes && v < d->UsedCount) d->Entries[v++].Data = record + offset;
        offset += uint32_t(columnLength(m, c));
    }
    if (v < d->UsedCount) {
        const bool allKey = v == 0 && d->UsedCount == 1 && isKeyColumn(m, n - 1) && fi.BaseOrg == 2;
        if (variable(m)) {
            if (uint32_t rc = bindVarying(d, v, record, offset, varLen); rc != 0) INFTR_RETURN_RC(rc);
        } else {
            d->Entries[v].Data = record + (allKey ? 0 : offset);
        }
    }
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_SetSelectListData(uint32_t token, void *bufferIn, uint32_t bufferLength, DamFS_Handle *h) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%#x, %p, %u, %04x)", token, bufferIn, bufferLength, RegionWord(h));
    DamDB_MasterBlock *m = masterOf(h);
    const DamFS_FileInfo &fi = m->FileInfo;
    SqlRt_Sqlda *d = sqlda(token);
    auto *buffer = static_cast<uint8_t *>(bufferIn);
    if (uint32_t rc = readTarget(h, &buffer, &bufferLength); rc != 0) INFTR_RETURN_RC(rc);
    const int32_t n = d->UsedCount;
    const int32_t last = variable(m) ? n - 1 : n; // record entries end before the varying one
    bool cut = false;
    const uint32_t room =
        layRecord(m, firstRecordEntry(d, h, m, fi.AccessOrg), last, buffer, bufferLength, &cut,
                  [d](int i, void *data, uint32_t length) { point(d->Entries[i], data, length); });
    if (variable(m)) {
        const uint32_t len = uint32_t(columnLength(m, n - 1));
        selectVarying(d, n - 1, len);
        longRoom = cut ? 0 : room < len ? room : len;
    }
    INFTR_RETURN_RC(0);
}

void DamDB_SetSelectListKeyData(DamFS_Handle *h, uint32_t token) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %#x)", RegionWord(h), token);
    DamDB_MasterBlock *m = masterOf(h);
    SqlRt_Sqlda *d = sqlda(token);
    uint32_t offset = 0;
    for (int32_t i = 0; i < m->SqlInfo.NumberKeyField && i < d->UsedCount; ++i) {
        const uint32_t len = uint32_t(columnLength(m, m->SqlInfo.FirstKeyField + i));
        point(d->Entries[i], DamDB_CurrentKey(h) + offset, len);
        offset += len;
    }
    INFTR_EXIT_VOID();
}

void DamDB_SetSelectListKeyonly(DamFS_Handle *h, uint32_t token) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %#x)", RegionWord(h), token);
    DamDB_MasterBlock *m = masterOf(h);
    SqlRt_Sqlda *d = sqlda(token);
    const int32_t n = d->UsedCount;
    uint32_t offset = 0;
    for (int32_t c = 0; c < n - 1; ++c) {
        if (isKeyColumn(m, c)) {
            const uint32_t len = uint32_t(columnLength(m, c));
            point(d->Entries[c], DamDB_CurrentKey(h) + offset, len);
            offset += len;
        } else {
            point(d->Entries[c], nullptr, 0);
        }
    }
    // The last column is never received, key column or not.
    if (n > 0) {
        SqlRt_SqlVar &e = d->Entries[n - 1];
        if (variable(m) && isBlob(e.Type)) {
            point(e, nullptr, 0);
            secondary(d, n - 1).LongLength = 0;
        } else {
            point(e, variable(m) ? keyOnlyScratch : nullptr, 0);
        }
    }
    INFTR_EXIT_VOID();
}

uint32_t DamDB_SetSelectListRA(DamFS_Handle *h, uint32_t token) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %#x)", RegionWord(h), token);
    DamDB_MasterBlock *m = masterOf(h);
    SqlRt_Sqlda *d = sqlda(token);
    if (uint32_t rc = browseArea(h, variable(m) ? m->FixedLength : m->FileInfo.MaxRecordLength); rc != 0)
        INFTR_RETURN_RC(rc);
    const int32_t n = d->UsedCount;
    uint8_t *ra = addr(h->RABuffer);
    uint32_t at = 0;
    for (int i = firstRecordEntry(d, h, m, m->FileInfo.AccessOrg); i < n; ++i) {
        const uint32_t len = uint32_t(columnLength(m, i));
        if (i == n - 1 && variable(m)) {
            selectVarying(d, i, len);
        } else {
            point(d->Entries[i], ra + at, len);
            at += len;
        }
    }
    INFTR_RETURN_RC(0);
}

void DamDB_ProcessFetchedData(uint32_t token, void *bufferIn, uint32_t bufferLength, uint32_t *recordLength,
                              DamFS_Handle *h) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%#x, %p, %u, %04x)", token, bufferIn, bufferLength, RegionWord(h));
    DamDB_MasterBlock *m = masterOf(h);
    auto *buffer = static_cast<uint8_t *>(bufferIn);
    if (!variable(m)) {
        if (spanned) std::memcpy(buffer, addr(h->RecordBuffer), bufferLength);
        *recordLength = m->FileInfo.MaxRecordLength;
    } else {
        SqlRt_Sqlda *d = sqlda(token);
        uint32_t v = fetchedVarying(d, d->UsedCount - 1);
        v = v < LONG_AREA ? v : LONG_AREA;
        if (longRoom != 0)
            std::memcpy(buffer + m->FixedLength, varRecord.Bytes, v < longRoom ? v : longRoom);
        else if (spanned)
            std::memcpy(buffer, addr(h->RecordBuffer), bufferLength);
        *recordLength = m->FixedLength + v;
    }
    INFTR_EXIT_VOID();
}

uint32_t DamDB_ProcessFetchedRA(DamFS_Handle *h, uint32_t token) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %#x)", RegionWord(h), token);
    DamDB_MasterBlock *m = masterOf(h);
    if (!variable(m)) {
        h->RALength = h->RAFixedLength;
        INFTR_RETURN_RC(0);
    }
    SqlRt_Sqlda *d = sqlda(token);
    uint32_t v = fetchedVarying(d, d->UsedCount - 1);
    v = v < LONG_AREA ? v : LONG_AREA;
    INFTR_RETURN_RC(browseVarying(h, varRecord.Bytes, v));
}
