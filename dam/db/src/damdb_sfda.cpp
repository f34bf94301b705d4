// Record and column mapping: before a statement the descriptor's variables are pointed at the caller's
// record, the handle's key or buffers, or a work area; after a fetch the record is put back together. No
// variable is ever longer than the bytes behind it: a key of another length than the index's binds nothing,
// and a select item gets only the room left in the buffer it fills.
#include "damdb_map.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace damdb;

// Puts the variable part of record (varLen bytes at offset) into the long-value area as variable i.
uint32_t bindLong(SqlRt_Descriptor *d, int i, const uint8_t *record, uint32_t offset, uint32_t varLen) {
    // Checked before the copy, so a value too long for the area leaves both the area and the
    // descriptor as they were.
    if (varLen > LONG_AREA) return DAMFS_ELENGERR;
    // The variable's length counts the length word, the word itself does not: 100 bytes of data
    // give L = 104 and Length = 100.
    d->L[i] = varLen + 4;
    longValue.Length = varLen;
    std::memcpy(longValue.Bytes, record + offset, varLen);
    // Binds and fetches share this one area, so the value has to be used before another bind or
    // fetch goes through it.
    d->V[i] = &longValue;
    return 0;
}

// Item 0 of a row select for the organisation: the number into CurrentKey, nothing, or a record column.
int firstRecordItem(SqlRt_Descriptor *d, DamFS_Handle *h, const DamDB_MasterBlock *m) {
    // Returns the index of the first item that belongs to the record, 1 or 0. An RRDS, or an ESDS
    // not accessed as a KSDS, has its number in item 0, which is kept as the handle's current key.
    // An ESDS read as a KSDS has the same item but no use for it, so it gets no address and length
    // 0. Otherwise item 0 is already record data.
    const DamFS_FileInfo &fi = m->FileInfo;
    if (fi.BaseOrg == DAMFS_ACCESSORG_RRDS ||
        (fi.BaseOrg == DAMFS_ACCESSORG_ESDS && fi.AccessOrg != DAMFS_ACCESSORG_KSDS)) {
        d->V[0] = DamDB_CurrentKey(h);
        d->L[0] = uint32_t(columnLength(m, 0));
        return 1;
    }
    if (fi.BaseOrg == DAMFS_ACCESSORG_ESDS) {
        d->V[0] = nullptr;
        d->L[0] = 0;
        return 1;
    }
    return 0;
}

} // namespace

// Splits the caller's key over the key columns using the lengths set when the descriptor was made.
// With columns of 4 and 6 bytes the variables point at key + 0 and key + 4. The key is not copied,
// so it must stay in place until the statement has run.
uint32_t DamDB_SetBindVarSelEq(DamFS_Handle *h, const void *key, uint32_t keyLength) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %p, %u)", RegionWord(h), key, keyLength);
    DamDB_MasterBlock *m = masterOf(h);
    // The offsets below come from the column lengths alone, so a shorter key would be read past
    // its end.
    if (!keyLengthOk(m, keyLength)) INFTR_RETURN_RC(DAMFS_EKEYLEN);
    SqlRt_Descriptor *d = desc(asfOf(h)->EqualBindSqlda);
    uint32_t offset = 0;
    for (int i = 0; i < d->N && i < m->SqlInfo.NumberKeyField; ++i) {
        d->V[i] = const_cast<uint8_t *>(static_cast<const uint8_t *>(key)) + offset;
        offset += d->L[i];
    }
    INFTR_RETURN_RC(0);
}

// The bounds are worked out by gteqBounds, which hands each variable number, address and length to
// the lambda. Lengths are written as well as addresses because this descriptor is shared with the
// other range searches, which leave their own lengths in it.
void DamDB_SetBindVarSelGteq(DamFS_Handle *h, const void *keyIn, uint32_t keyLength, uint32_t selector) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %p, %u, %u)", RegionWord(h), keyIn, keyLength, selector);
    DamDB_ASFBlock *asf = asfOf(h);
    SqlRt_Descriptor *d = desc(asf->RangeBindSqlda);
    gteqBounds(masterOf(h), asf, keyIn, keyLength, selector, [d](int v, void *data, uint32_t length) {
        d->V[v] = data;
        d->L[v] = length;
    });
    INFTR_EXIT_VOID();
}

// Counterpart of DamDB_SetBindVarSelGteq on the same range descriptor, with the bounds coming from
// lteqBounds.
void DamDB_SetBindVarSelLteq(DamFS_Handle *h, const void *keyIn, uint32_t endOfRange) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %p, %u)", RegionWord(h), keyIn, endOfRange);
    DamDB_ASFBlock *asf = asfOf(h);
    SqlRt_Descriptor *d = desc(asf->RangeBindSqlda);
    lteqBounds(masterOf(h), asf, keyIn, endOfRange, [d](int v, void *data, uint32_t length) {
        d->V[v] = data;
        d->L[v] = length;
    });
    INFTR_EXIT_VOID();
}

// Needs an index of a single key column, whose range descriptor has exactly two variables;
// checkRange halts the task otherwise.
void DamDB_SetBindVarSelRange(DamFS_Handle *h, const void *first, const void *last, uint32_t firstKeyLen,
                              uint32_t lastLength) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %p, %p, %u, %u)", RegionWord(h), first, last, firstKeyLen,
                lastLength);
    DamDB_MasterBlock *m = masterOf(h);
    checkRange(m, firstKeyLen);
    SqlRt_Descriptor *d = desc(asfOf(h)->RangeBindSqlda);
    // The upper bound comes first: variable 0 is the end of the range and variable 1 its start.
    d->V[0] = const_cast<void *>(last);
    d->L[0] = lastLength;
    d->V[1] = const_cast<void *>(first);
    d->L[1] = firstKeyLen;
    INFTR_EXIT_VOID();
}

// Points the variables at consecutive pieces of the record, in column order. A numbered file has
// its number as variable 0; that is not part of the record, so the offset starts at 0 after it.
// With four variables, the number takes 0, the record's first two columns take 1 and 2, and the
// last column is handled apart.
uint32_t DamDB_SetBindVarInsert(uint32_t token, const void *recordIn, DamFS_Handle *h, uint32_t varLen,
                                const void *number) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%#x, %p, %04x, %u, %p)", token, recordIn, RegionWord(h), varLen, number);
    DamDB_MasterBlock *m = masterOf(h);
    SqlRt_Descriptor *d = desc(token);
    auto *record = const_cast<uint8_t *>(static_cast<const uint8_t *>(recordIn));
    int v = 0;
    if (numbered(m->FileInfo.BaseOrg)) d->V[v++] = const_cast<void *>(number);
    uint32_t offset = 0;
    // Stops before the last variable, which may have to go through the long-value area.
    for (; v < d->N - 1; ++v) {
        d->V[v] = record + offset;
        offset += d->L[v];
    }
    if (variable(m)) INFTR_RETURN_RC(bindLong(d, v, record, offset, varLen));
    d->V[v] = record + offset;
    INFTR_RETURN_RC(0);
}

// Walks all the columns of the record but binds just those the update may change, in the order
// DamDB_InitBindSqlda described them. If a 4-byte key is followed by columns of 6 and 10 bytes,
// the variables point at record + 4 and record + 10.
uint32_t DamDB_SetBindVarUpdate(uint32_t token, const void *recordIn, DamFS_Handle *h, uint32_t varLen) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%#x, %p, %04x, %u)", token, recordIn, RegionWord(h), varLen);
    DamDB_MasterBlock *m = masterOf(h);
    const DamFS_FileInfo &fi = m->FileInfo;
    SqlRt_Descriptor *d = desc(token);
    auto *record = const_cast<uint8_t *>(static_cast<const uint8_t *>(recordIn));
    const int32_t n = m->SqlInfo.NumFields;
    int v = 0;
    uint32_t offset = 0;
    for (int32_t c = numbered(fi.BaseOrg) ? 1 : 0; c < n; ++c) {
        const uint32_t len = uint32_t(columnLength(m, c));
        // The same rule as for the update's variable list when the descriptor was made; if the two
        // differed, data would go to the wrong columns.
        const bool changeable = !(fi.AccessOrg == DAMFS_ACCESSORG_KSDS && isKeyColumn(m, c));
        if (c == n - 1 && variable(m)) {
            if (uint32_t rc = bindLong(d, v++, record, offset, varLen); rc != 0) INFTR_RETURN_RC(rc);
            break;
        }
        // The last variable is reserved for the rowid and must not be taken by a column.
        if (changeable && v < d->N - 1) d->V[v++] = record + offset;
        // Advances for unbound columns too, since their bytes are still in the record.
        offset += len;
    }
    // The row is the one this handle read for update, never another handle's latest fetch.
    d->V[d->N - 1] = h->SavedRowid;
    INFTR_RETURN_RC(0);
}

namespace damdb {

// Lays the items of a row select over the buffer, with layRecord assigning the record columns. A
// LONG item is fetched into the long-value area instead, so its full length is known even when the
// buffer cannot hold it all.
void layData(SqlRt_Descriptor *d, DamFS_Handle *h, uint8_t *buffer, uint32_t bufferLength) {
    const DamDB_MasterBlock *m = masterOf(h);
    const int32_t n = m->SqlInfo.NumFields;
    const int32_t last = variable(m) ? n - 1 : n; // record items end before the LONG item
    bool cut = false;
    const uint32_t room = layRecord(m, firstRecordItem(d, h, m), last, buffer, bufferLength, &cut,
                                    [d](int i, void *data, uint32_t length) {
                                        d->V[i] = data;
                                        d->L[i] = length;
                                    });
    if (variable(m)) {
        const uint32_t len = uint32_t(columnLength(m, n - 1));
        d->V[n - 1] = &longValue;
        d->L[n - 1] = len + 4;
        // How many bytes of the long value DamDB_ProcessFetchedData may copy behind the fixed
        // part. With 30 bytes of room and a 100-byte column it is 30; once the fixed part itself
        // was cut it is 0.
        longRoom = cut ? 0 : room < len ? room : len;
    }
}

// The browse counterpart of layData. Nothing is trimmed, because browseArea was given the size of
// the whole fixed part; it must have run first.
void layRA(SqlRt_Descriptor *d, DamFS_Handle *h) {
    const DamDB_MasterBlock *m = masterOf(h);
    const int32_t n = m->SqlInfo.NumFields;
    uint8_t *ra = addr(h->RABuffer);
    uint32_t at = 0;
    for (int i = firstRecordItem(d, h, m); i < n; ++i) {
        const uint32_t len = uint32_t(columnLength(m, i));
        if (i == n - 1 && variable(m)) {
            d->V[i] = &longValue;
            d->L[i] = len + 4;
        } else {
            d->V[i] = ra + at;
            d->L[i] = len;
            at += len;
        }
    }
}

} // namespace damdb

uint32_t DamDB_SetSelectListData(uint32_t token, void *bufferIn, uint32_t bufferLength, DamFS_Handle *h) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%#x, %p, %u, %04x)", token, bufferIn, bufferLength, RegionWord(h));
    auto *buffer = static_cast<uint8_t *>(bufferIn);
    // May replace buffer and length by the handle's spanning buffer, so the items are laid out
    // over whatever comes back.
    if (uint32_t rc = readTarget(h, &buffer, &bufferLength); rc != 0) INFTR_RETURN_RC(rc);
    layData(desc(token), h, buffer, bufferLength);
    INFTR_RETURN_RC(0);
}

// For a select list made of the key columns alone: item i is the i-th key column, and the values
// are packed one after another into the handle's current key.
void DamDB_SetSelectListKeyData(DamFS_Handle *h, uint32_t token) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %#x)", RegionWord(h), token);
    DamDB_MasterBlock *m = masterOf(h);
    SqlRt_Descriptor *d = desc(token);
    uint32_t offset = 0;
    for (int32_t i = 0; i < m->SqlInfo.NumberKeyField; ++i) {
        const uint32_t len = uint32_t(columnLength(m, m->SqlInfo.FirstKeyField + i));
        d->V[i] = DamDB_CurrentKey(h) + offset;
        d->L[i] = len;
        offset += len;
    }
    INFTR_EXIT_VOID();
}

// For a select list with all the file's columns when just the key is wanted. Here the item number
// is the column number, unlike in DamDB_SetSelectListKeyData, so every item has to be given
// something.
void DamDB_SetSelectListKeyonly(DamFS_Handle *h, uint32_t token) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %#x)", RegionWord(h), token);
    DamDB_MasterBlock *m = masterOf(h);
    SqlRt_Descriptor *d = desc(token);
    const int32_t n = m->SqlInfo.NumFields;
    uint32_t offset = 0;
    for (int32_t c = 0; c < n; ++c) {
        if (isKeyColumn(m, c)) {
            const uint32_t len = uint32_t(columnLength(m, c));
            d->V[c] = DamDB_CurrentKey(h) + offset;
            d->L[c] = len;
            offset += len;
        } else if (c == n - 1 && variable(m)) {
            // A LONG item is given a real buffer to be thrown away, where other unwanted items get
            // no address and length 0.
            d->V[c] = discard;
            d->L[c] = sizeof discard;
        } else {
            d->V[c] = nullptr;
            d->L[c] = 0;
        }
    }
    INFTR_EXIT_VOID();
}

uint32_t DamDB_SetSelectListRA(DamFS_Handle *h, uint32_t token) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%04x, %#x)", RegionWord(h), token);
    DamDB_MasterBlock *m = masterOf(h);
    // For a varying file the area holds the fixed part; the long value gets its own buffer after
    // the fetch.
    if (uint32_t rc = browseArea(h, variable(m) ? m->FixedLength : m->FileInfo.MaxRecordLength); rc != 0)
        INFTR_RETURN_RC(rc);
    layRA(desc(token), h);
    INFTR_RETURN_RC(0);
}

// Relies on longValue, longRoom and spanned as the preceding DamDB_SetSelectListData and fetch
// left them, so no other read may come between.
void DamDB_ProcessFetchedData(uint32_t token, void *bufferIn, uint32_t bufferLength, uint32_t *recordLength,
                              DamFS_Handle *h) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%#x, %p, %u, %04x)", token, bufferIn, bufferLength, RegionWord(h));
    DamDB_MasterBlock *m = masterOf(h);
    auto *buffer = static_cast<uint8_t *>(bufferIn);
    if (!variable(m)) {
        // A spanned row lies in the handle's buffer; the caller gets as much of its start as was
        // asked for.
        if (spanned) std::memcpy(buffer, addr(h->RecordBuffer), bufferLength);
        *recordLength = m->FileInfo.MaxRecordLength;
    } else {
        // The length reported is the row's, not the number of bytes copied. With a fixed part of
        // 20, a value of 50 and room for 30, 30 bytes are copied and 70 is returned, so the caller
        // can tell that the record was cut.
        const uint32_t v = longValue.Length;
        if (longRoom != 0)
            std::memcpy(buffer + m->FixedLength, longValue.Bytes, v < longRoom ? v : longRoom);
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
    const uint32_t v = longValue.Length;
    // The value is copied out of the shared area into the handle, so the next fetch cannot
    // overwrite it.
    INFTR_RETURN_RC(browseVarying(h, longValue.Bytes, v));
}
