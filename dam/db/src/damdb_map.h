// What both kinds' record mapping shares: the column facts of a file and the walks that lay a key's range
// bounds and a record's select entries out, each entry handed to the kind's own setter (set(entry, data,
// length)), whose descriptors differ.
#pragma once

#include "damdb_proc.h"

#include <cstring>

namespace damdb {

inline uint8_t *addr(RegionAddr a) {
    return static_cast<uint8_t *>(a.get());
}
inline int32_t columnLength(const DamDB_MasterBlock *m, int32_t c) {
    return m->SqlInfo.Columns.get()[c].ColumnLength;
}
inline bool variable(const DamDB_MasterBlock *m) {
    return m->FileInfo.RecordFormat == DAMFS_RECORD_FORMAT_VARIABLE;
}
inline bool numbered(int32_t org) {
    return org == DAMFS_ACCESSORG_ESDS || org == DAMFS_ACCESSORG_RRDS;
}
// The fill kinds of a range area's entries, which the ASFBlock holds by region word.
inline const uint32_t *fillKinds(uint32_t a) {
    return reinterpret_cast<const uint32_t *>(uintptr_t(a));
}
inline bool isKeyColumn(const DamDB_MasterBlock *m, int32_t c) {
    const int32_t first = m->SqlInfo.FirstKeyField;
    return c >= first && c < first + m->SqlInfo.NumberKeyField;
}

// Where a read into buffer (length bytes) is fetched: the buffer, or the spanning buffer when a keyed read's
// buffer is shorter than the key's span (spanned). 0, or the spanning buffer's failure.
uint32_t readTarget(DamFS_Handle *h, uint8_t **buffer, uint32_t *length);
// A browse's record area of size bytes, made on the handle's first browse: 0, or QMV_ABEND (A82M).
uint32_t browseArea(DamFS_Handle *h, uint32_t size);
// The varying part of a browsed record (length bytes of data) into the handle's varying area, which only
// grows; the record's length. 0, or QMV_ABEND (A82M).
uint32_t browseVarying(DamFS_Handle *h, const void *data, uint32_t length);
// Whether an equal-key bind's key has the index's length (else a line on standard error: nothing is bound).
bool keyLengthOk(const DamDB_MasterBlock *m, uint32_t keyLength);
// A key range's delete is over a one-column key from a whole key: else the task abends (A57A).
void checkRange(const DamDB_MasterBlock *m, uint32_t firstKeyLen);

// The part of a key from offset on into a bound's work area; none of a start without a key (null, length 0).
inline void keyPart(uint8_t *to, const uint8_t *key, uint32_t offset, uint32_t keyLength) {
    if (keyLength > offset) std::memcpy(to, key + offset, keyLength - offset);
}

// The range bounds at or after a key (selector 0: within the generic key given): for each key position its
// earlier columns, then its pair. A partly given column is padded with the fill in a work area.
template <class Set>
void gteqBounds(const DamDB_MasterBlock *m, const DamDB_ASFBlock *asf, const void *keyIn, uint32_t keyLength,
                uint32_t selector, Set set) {
    const uint32_t *highKinds = fillKinds(asf->RangeHighValues), *lowKinds = fillKinds(asf->RangeLowValues);
    auto *key = const_cast<uint8_t *>(static_cast<const uint8_t *>(keyIn));
    auto low = [&](int v) { return const_cast<uint8_t *>(lowFill(lowKinds[v])); };
    auto high = [&](int v) { return const_cast<uint8_t *>(highFill(highKinds[v])); };
    const int32_t n = m->SqlInfo.NumberKeyField;
    int v = 0;
    for (int32_t p = 0; p < n; ++p) {
        uint32_t offset = 0;
        bool exhausted = false;
        for (int32_t k = 0; k < p; ++k, ++v) {
            const uint32_t len = uint32_t(columnLength(m, m->SqlInfo.FirstKeyField + k));
            if (exhausted) {
                set(v, low(v), len);
            } else if (offset + len < keyLength) {
                set(v, key + offset, len);
                offset += len;
            } else {
                std::memset(lowBound, low(v)[0], len);
                keyPart(lowBound, key, offset, keyLength);
                set(v, lowBound, len);
                exhausted = true;
            }
        }
        const uint32_t len = uint32_t(columnLength(m, m->SqlInfo.FirstKeyField + p));
        if (exhausted) {
            set(v, low(v), len);
            set(v + 1, high(v + 1), len);
        } else if (keyLength < offset + len) {
            std::memset(lowBound, low(v)[0], len);
            keyPart(lowBound, key, offset, keyLength);
            set(v, lowBound, len);
            if (selector != 0) {
                set(v + 1, high(v + 1), len);
            } else {
                std::memset(highBound, high(v + 1)[0], len);
                keyPart(highBound, key, offset, keyLength);
                set(v + 1, highBound, len);
            }
        } else {
            set(v, key + offset, len);
            set(v + 1, selector != 0 ? high(v + 1) : key + offset, len);
        }
        v += 2;
    }
}

// The range bounds at or before a key (or from the end of the range): each position's columns up to it,
// then the low fill.
template <class Set>
void lteqBounds(const DamDB_MasterBlock *m, const DamDB_ASFBlock *asf, const void *keyIn, uint32_t endOfRange,
                Set set) {
    const uint32_t *highKinds = fillKinds(asf->RangeHighValues), *lowKinds = fillKinds(asf->RangeLowValues);
    auto *key = const_cast<uint8_t *>(static_cast<const uint8_t *>(keyIn));
    const int32_t n = m->SqlInfo.NumberKeyField;
    int v = 0;
    for (int32_t p = 0; p < n; ++p) {
        uint32_t offset = 0, len = 0;
        for (int32_t k = 0; k <= p; ++k, ++v) {
            len = uint32_t(columnLength(m, m->SqlInfo.FirstKeyField + k));
            set(v, endOfRange != 0 ? const_cast<uint8_t *>(highFill(highKinds[v])) : key + offset, len);
            offset += len;
        }
        set(v, const_cast<uint8_t *>(lowFill(lowKinds[v])), len);
        ++v;
    }
}

// The record entries first to last - 1 of a read into buffer: consecutive places while the room lasts, the
// column the buffer ends in cut at its end, nothing after. Answers the room left, and whether a column was
// cut.
template <class Set>
uint32_t layRecord(const DamDB_MasterBlock *m, int first, int last, uint8_t *buffer, uint32_t bufferLength,
                   bool *cut, Set set) {
    uint32_t room = bufferLength, at = 0;
    *cut = false;
    for (int i = first; i < last; ++i) {
        const uint32_t len = uint32_t(columnLength(m, i));
        if (!*cut && room >= len) {
            set(i, buffer + at, len);
            at += len;
            room -= len;
        } else if (!*cut) {
            set(i, room != 0 ? buffer + at : nullptr, room);
            room = 0;
            *cut = true;
        } else {
            set(i, nullptr, 0);
        }
    }
    return room;
}

} // namespace damdb
