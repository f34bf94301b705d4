// Records and keys as the server keeps them: a whole record is its fields in order, a variable last field
// holding only its data; a descriptor of form 1 or 2 moves listed fields apart. An index's key column holds
// the segments in record order, string segments (types 8, 9) cut after their first NUL, and a relative or
// entry-sequenced file's record number big-endian, so that the column's byte order is the key order.
#include "jorv_int.h"

#include <algorithm>
#include <cstring>

namespace jorv {

// Gives the position of the first field with that name, or -1, which checkListed takes as an
// unknown name.
int Layout::find(const std::string &name) const {
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == name) return int(i);
    return -1;
}

namespace {

// A variable type has no fixed extent: its length comes from the record's own length, it is never
// zero-padded, and it may not be a key segment.
bool isVariable(uint32_t type) {
    return type == JORV_TYPE_VARSTRING || type == JORV_TYPE_VARBINARY;
}

// Byte range of field i in a whole record of length n.
void rangeOf(const Layout &l, size_t i, size_t n, size_t *from, size_t *len) {
    // With a variable field at offset 20, a 27-byte record gives it 7 bytes, and a record of 20
    // bytes or fewer gives it none. A fixed field gets its declared size even where the record
    // ends earlier, so deliver clamps the range afterwards.
    const Field &f = l.fields[i];
    *from = f.offset;
    *len = isVariable(f.type) ? (n > f.offset ? n - f.offset : 0) : f.size;
}

// The result is a position in the descriptor's list, not in the layout, and -1 when the field is
// not listed. A field listed twice resolves to its first entry. The list is read without a null
// check, so checkListed has to pass first.
int listedField(const Layout &l, const jorv_record_t *r, size_t field) {
    for (uint32_t k = 0; k < r->fieldCount; ++k)
        if (r->fields[k].fieldName != nullptr && l.fields[field].name == r->fields[k].fieldName)
            return int(k);
    return -1;
}

jorv_status_t checkListed(const Layout &l, const jorv_record_t *r) {
    if (r->fieldCount > 0 && r->fields == nullptr) return fail(JORV_BAD_REQUEST, "no field descriptors");
    for (uint32_t k = 0; k < r->fieldCount; ++k)
        if (r->fields[k].fieldName == nullptr || l.find(r->fields[k].fieldName) < 0)
            return fail(JORV_BAD_REQUEST, "a listed field is not a field of the record");
    return JORV_OK;
}

// Most significant byte first, so that comparing bytes compares numbers: 258 in width 4 becomes 00
// 00 01 02. In little-endian form 256 (00 01 00 00) would sort before 1 (01 00 00 00).
void putBigEndian(uint64_t v, size_t n, std::string *out) {
    for (size_t i = 0; i < n; ++i)
        out->push_back(char(uint8_t(v >> (8 * (n - 1 - i)))));
}

// The primary key of a relative or entry-sequenced file is a native number: width 4 or 8.
size_t numberWidth(const File &f, const Index &ix) {
    // Width 0 means an ordinary key built from segments; this holds for any index but number 0,
    // whatever the file's organisation.
    if (ix.number != 0) return 0;
    return f.organisation == JORV_ORG_RRDS ? 4 : f.organisation == JORV_ORG_ESDS ? 8 : 0;
}

} // namespace

// On success the result has at least fixedLength bytes, which keyOfRecord relies on when it reads
// fields by offset. On failure the output may hold a partly built record and must not be used.
jorv_status_t assemble(const File &f, const jorv_record_t *r, std::string *whole) {
    const Layout &l = f.layout;
    whole->clear();
    if (r == nullptr) return fail(JORV_BAD_REQUEST, "no record descriptor");
    if (r->dataLength > r->bufferLength && r->buffer != nullptr)
        return fail(JORV_BAD_REQUEST, "the record's length exceeds its buffer");
    if (r->form == JORV_FORM_WHOLE) {
        if (r->dataLength > l.maxLength)
            return fail(JORV_LENGTH_ERROR, "the record is longer than the file's layout allows");
        if (r->dataLength > 0 && r->buffer == nullptr) return fail(JORV_BAD_REQUEST, "no record buffer");
        whole->assign(static_cast<const char *>(r->buffer), r->dataLength);
    } else if (r->form == JORV_FORM_LESS_FIELDS) {
        // The test works because JORV_OK is zero: any other status is handed straight back.
        if (jorv_status_t st = checkListed(l, r)) return st;
        const char *rest = static_cast<const char *>(r->buffer);
        // A missing main buffer counts as empty, so fixed fields that are not listed come out as
        // zeros.
        uint32_t restLen = r->buffer != nullptr ? r->dataLength : 0, used = 0;
        for (size_t i = 0; i < l.fields.size(); ++i) {
            const Field &fd = l.fields[i];
            int k = listedField(l, r, i);
            const char *src;
            uint32_t n;
            if (k >= 0) {
                const jorv_field_t &listed = r->fields[k];
                if (listed.buffer != nullptr && listed.dataLength > listed.bufferLength)
                    return fail(JORV_BAD_REQUEST, "field " + fd.name + "'s length exceeds its buffer");
                src = static_cast<const char *>(listed.buffer);
                n = listed.buffer != nullptr ? listed.dataLength : 0;
            } else {
                // The main buffer holds the unlisted fields packed without gaps, so only they
                // advance the read position. With fields of 4, 6 and 10 bytes and the second one
                // listed, the third is read from byte 4; if the buffer has 9 bytes, it gets 5 and
                // is padded to 10.
                src = rest + used;
                // No more than what remains is taken, so used never passes restLen and the
                // subtraction cannot wrap. A variable field takes the whole remainder and is held
                // to its declared length below.
                n = isVariable(fd.type) ? restLen - used : std::min(fd.size, restLen - used);
                used += n;
            }
            if (n > fd.size) return fail(JORV_LENGTH_ERROR, "field " + fd.name + " is longer than declared");
            whole->append(src, n);
            // Padding keeps the next field at its declared offset; a variable field keeps its true
            // length, since that length is data.
            if (!isVariable(fd.type)) whole->append(fd.size - n, '\0');
        }
    } else {
        return fail(JORV_BAD_REQUEST, "this record form cannot be written");
    }
    // A short fixed part is zero-padded; a fixed record is always whole.
    if (whole->size() < l.fixedLength) whole->append(l.fixedLength - whole->size(), '\0');
    return JORV_OK;
}

// Null is not an error here: the caller falls back to assemble, which pads a short record or
// reports what is wrong. The pointer is the caller's own buffer, so it lasts only as long as that
// does. The fixedLength check lets key fields be read without a further length.
const char *wholeInPlace(const File &f, const jorv_record_t *r) {
    const Layout &l = f.layout;
    const bool whole = r != nullptr && r->form == JORV_FORM_WHOLE && r->buffer != nullptr &&
                       r->dataLength <= r->bufferLength && r->dataLength >= l.fixedLength &&
                       r->dataLength <= l.maxLength;
    return whole ? static_cast<const char *>(r->buffer) : nullptr;
}

jorv_status_t deliver(const File &f, const std::string &whole, jorv_record_t *r) {
    const Layout &l = f.layout;
    bool cut = false;
    // The length reported is the full one even when the copy was cut: 27 bytes into a buffer of 20
    // copies 20, sets dataLength to 27 and leads to JORV_SHORT_LENGTH. The caller thus learns the
    // room it needs.
    auto put = [&cut](void *buffer, uint32_t size, uint32_t *dataLength, const char *src, size_t n) {
        if (buffer != nullptr) std::memcpy(buffer, src, std::min<size_t>(n, size));
        if (n > size) cut = true;
        *dataLength = uint32_t(n);
    };
    if (r->form == JORV_FORM_WHOLE) {
        put(r->buffer, r->bufferLength, &r->dataLength, whole.data(), whole.size());
        return cut ? JORV_SHORT_LENGTH : JORV_OK;
    }
    if (r->form != JORV_FORM_LESS_FIELDS && r->form != JORV_FORM_FIELDS_ONLY)
        return fail(JORV_BAD_REQUEST, "no such record form");
    if (jorv_status_t st = checkListed(l, r)) return st;
    std::string rest;
    for (size_t i = 0; i < l.fields.size(); ++i) {
        size_t from, len;
        rangeOf(l, i, whole.size(), &from, &len);
        // A record may end before a field starts; without the clamp the pointer would lie outside
        // the string and rest.append would throw.
        if (from > whole.size()) from = whole.size();
        len = std::min(len, whole.size() - from);
        int k = listedField(l, r, i);
        if (k >= 0)
            put(r->fields[k].buffer, r->fields[k].bufferLength, &r->fields[k].dataLength, whole.data() + from,
                len);
        else if (r->form == JORV_FORM_LESS_FIELDS)
            rest.append(whole, from, len);
    }
    // With form 2 the unlisted fields are dropped and the main buffer and its length stay
    // untouched.
    if (r->form == JORV_FORM_LESS_FIELDS)
        put(r->buffer, r->bufferLength, &r->dataLength, rest.data(), rest.size());
    return cut ? JORV_SHORT_LENGTH : JORV_OK;
}

jorv_status_t keyOfRecord(const File &f, const Index &ix, const std::string &whole, std::string *key) {
    return keyOfRecord(f, ix, whole.data(), key);
}

// No length is passed, so the bytes must cover at least the layout's fixed part.
jorv_status_t keyOfRecord(const File &f, const Index &ix, const char *whole, std::string *key) {
    key->clear();
    if (size_t w = numberWidth(f, ix); w == 4) {
        const Field &fd = f.layout.fields[ix.segments[0].field];
        uint32_t v = 0;
        std::memcpy(&v, whole + fd.offset, 4);
        putBigEndian(v, 4, key);
        return JORV_OK;
    }
    for (const Segment &sg : ix.segments) {
        const Field &fd = f.layout.fields[sg.field];
        // Its declared size may reach beyond the record's end, so reading it as a segment could
        // overrun the buffer.
        if (isVariable(fd.type)) return fail(JORV_BAD_REQUEST, "a key holds the variable-length field");
        const char *p = whole + fd.offset;
        size_t n = fd.size;
        if (fd.type == JORV_TYPE_STRING || fd.type == JORV_TYPE_CSTRING) {
            const void *nul = std::memchr(p, '\0', n);
            // The NUL itself stays in the key: an 8-byte field holding AB, a NUL and leftovers
            // gives 3 bytes. Leftovers thus cannot make equal strings differ, and the NUL sorts AB
            // before ABC even when another segment follows.
            if (nul != nullptr) n = size_t(static_cast<const char *>(nul) - p) + 1;
        }
        key->append(p, n);
    }
    // The limit applies after the cut, so a 300-byte string field whose NUL is its tenth byte adds
    // only 10 bytes.
    if (key->size() > JORV_MAX_KEY_LENGTH) return fail(JORV_LENGTH_ERROR, "the key is longer than 255 bytes");
    return JORV_OK;
}

jorv_status_t keyBytes(const File &f, const Index &ix, const jorv_key_t *key, std::string *bytes,
                       bool *partial) {
    if (key == nullptr) return fail(JORV_BAD_REQUEST, "no key descriptor");
    *partial = key->generic == JORV_KEY_PARTIAL;
    if (key->generic == JORV_KEY_FROM_RECORD) {
        // Key fields never vary, so they lie in the buffer whether the listed fields come with it (form 1)
        // or alone (form 2): either form gives the key alike.
        jorv_record_t record = key->record;
        if (const char *in = wholeInPlace(f, &record); in != nullptr && numberWidth(f, ix) != 8)
            return keyOfRecord(f, ix, in, bytes);
        // Only the local copy changes form, because assemble refuses form 2; the caller's
        // descriptor keeps its own.
        if (record.form == JORV_FORM_FIELDS_ONLY) record.form = JORV_FORM_LESS_FIELDS;
        std::string whole;
        if (jorv_status_t st = assemble(f, &record, &whole)) return st;
        if (numberWidth(f, ix) == 8) return fail(JORV_BAD_REQUEST, "a sequence number is no record's field");
        return keyOfRecord(f, ix, whole, bytes);
    }
    if (key->generic != JORV_KEY_COMPLETE && key->generic != JORV_KEY_PARTIAL)
        return fail(JORV_BAD_REQUEST, "no such key form");
    const jorv_record_t &r = key->record;
    if (r.dataLength > 0 && r.buffer == nullptr) return fail(JORV_BAD_REQUEST, "no key buffer");
    if (r.dataLength > JORV_MAX_KEY_LENGTH)
        return fail(JORV_LENGTH_ERROR, "the key is longer than 255 bytes");
    if (size_t w = numberWidth(f, ix); w != 0) {
        // The exact width is required before the copy, which reads that many bytes from the
        // buffer. A number has no meaningful prefix, so a partial request ends up as a complete
        // key.
        if (r.dataLength != w) return fail(JORV_BAD_REQUEST, "a record number key has a fixed width");
        uint64_t v = 0;
        std::memcpy(&v, r.buffer, w);
        bytes->clear();
        putBigEndian(v, w, bytes);
        *partial = false;
        return JORV_OK;
    }
    // Complete and partial keys are taken byte for byte, without padding or cutting at a NUL; only
    // the partial flag tells them apart.
    bytes->assign(static_cast<const char *>(r.buffer), r.dataLength);
    return JORV_OK;
}

std::string clientKey(const File &f, const Index &ix, const std::string &serverKey) {
    size_t w = numberWidth(f, ix);
    // Ordinary keys, and any key not of the number's width, go back unchanged.
    if (w == 0 || serverKey.size() != w) return serverKey;
    uint64_t v = 0;
    for (unsigned char ch : serverKey)
        v = (v << 8) | ch;
    return std::string(reinterpret_cast<const char *>(&v), w);
}

bool successor(const std::string &prefix, std::string *next) {
    *next = prefix;
    // A last byte of 0xFF cannot be raised, as it would wrap to 00 and sort below the prefix, so
    // it is dropped and the byte before it raised: 41 FF FF gives 42. An empty prefix has no
    // successor either.
    while (!next->empty() && uint8_t(next->back()) == 0xFF)
        next->pop_back();
    if (next->empty()) return false;
    next->back() = char(uint8_t(next->back()) + 1);
    return true;
}

} // namespace jorv
