// Keys of key-sequenced files: the bounded string copy, the compaction of string segments into the server's
// layout and back, the key-equality test file control asks for (slot 19), and the key of a record read.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <algorithm>
#include <cstring>

namespace {

// Converts keys between the full layout, where each segment keeps its whole width, and the
// server's compact one, where a string segment ends after its NUL. Both directions walk the
// segments in index order, because a compact segment's position depends on the lengths of those
// before it. Keys bound for the server are compacted into an area the caller owns. A key taken out
// of a record comes from the server when the whole record is there, else from the same kind of
// walk. The conversions and the extraction abend the task when the file is not key-sequenced.
bool isString(uint32_t type) {
    return type == JORV_TYPE_STRING || type == JORV_TYPE_CSTRING;
}

void requireKeyed(const MasterBlock *m, const char *what) {
    if (m->FileInfo.AccessOrg != DAMFS_ACCESSORG_KSDS)
        SUPER_ABEND_TASK(what, DAMFS_COMPONENT, 100, "Invalid AccessOrg of %d", m->FileInfo.AccessOrg);
}

// Fills a descriptor of one key of KeyCompare: a packed key (compacted into area when the index has string
// segments), or a record whose key the server takes, padded through the span buffer when pad and short.
uint32_t describe(DamFS_Handle *h, const MasterBlock *m, uint16_t len, uint32_t packed, const void *key,
                  bool second, uint8_t (&area)[damfs::kKeyArea], jorv_field_t *variable, jorv_key_t *out) {
    const DamFS_JorvFileInfo &fi = m->FileInfo;
    *out = jorv_key_t{};
    if (packed != 0) {
        uint32_t length = len;
        const void *bytes = key;
        if (m->StringKey != 0) {
            uint16_t compacted = 0;
            DamFS_CompactStringKey(m, key, int16_t(len), area, &compacted);
            length = compacted;
            bytes = area;
        }
        // Complete needs both lengths to be full. With KeyLen 10 and a single string segment
        // holding ABC and a NUL, 10 bytes given compact to 4, and the key goes out as partial.
        out->generic = len == fi.KeyLen && length == fi.KeyLen ? JORV_KEY_COMPLETE : JORV_KEY_PARTIAL;
        // Borrows the bytes: area or the caller's key must stay in place until the server call
        // returns.
        out->record = jorv_record_t{JORV_FORM_WHOLE, const_cast<void *>(bytes), length, length, 0, nullptr};
        return 0;
    }
    // The first record is never padded, so it has to arrive with its full RecordLength.
    if (!second && len < fi.RecordLength)
        SUPER_ABEND_TASK("KeyLen1 >= TrueLen", DAMFS_COMPONENT, 101, "First key must be complete or packed");
    // Refused before any padding, which would otherwise put zeros where key bytes belong.
    if (len < fi.KeySpan) return DAMFS_EINVREQ;
    const bool var = fi.RecordFormat == DAMFS_RECORD_FORMAT_VARIABLE;
    // With RecordLength 100 and FixedLength 60, a second record of 50 bytes is padded to 60 in
    // variable format and to 100 in fixed format.
    const uint32_t need = var && second ? m->FixedLength : fi.RecordLength;
    void *buffer = const_cast<void *>(key);
    if (second && len < need) {
        // The span buffer belongs to the handle. The two keys cannot collide in it, because the
        // second alone uses it.
        if (const uint32_t rc = DamFS_SpanBuffer(h, need); rc != 0) return rc;
        buffer = h->SpanBuffer.get();
        std::memcpy(buffer, key, len);
        std::memset(static_cast<uint8_t *>(buffer) + len, 0, need - len);
    }
    out->generic = JORV_KEY_FROM_RECORD;
    out->record = jorv_record_t{JORV_FORM_WHOLE, buffer, need, need, 0, nullptr};
    if (var) {
        *variable = jorv_field_t{m->VariableFieldName.get(), nullptr, 0, 0};
        out->record.form = second ? JORV_FORM_FIELDS_ONLY : JORV_FORM_LESS_FIELDS;
        out->record.fieldCount = 1;
        // Points at the caller's variable, so each key needs its own and it must outlive the
        // comparison.
        out->record.fields = variable;
    }
    return 0;
}

} // namespace

// The NUL is copied and counted, and a string that fills maxLen gets none. With maxLen 5, AB gives
// a copiedLen of 3 and ABCDE gives 5 without a NUL. The result points just past the last byte
// written.
char *DamFS_StrCpy(char *dest, const char *src, uint16_t maxLen, uint16_t *copiedLen) {
    uint16_t n = 0;
    while (n < maxLen) {
        const char c = src[n];
        dest[n++] = c;
        if (c == '\0') break;
    }
    *copiedLen = n;
    return dest + n;
}

// A string segment of 8 holding AB, followed by a 4-byte number, shrinks from 12 bytes to 3 + 4 =
// 7. out needs room for keyLen bytes, since full strings do not shrink.
void DamFS_CompactStringKey(const MasterBlock *master, const void *key, int16_t keyLen, void *out,
                            uint16_t *outLen) {
    requireKeyed(master, "FileInfoPtr->AccessOrg == DAMFS_ACCESSORG_KSDS");
    const char *in = static_cast<const char *>(key);
    char *to = static_cast<char *>(out);
    int32_t remaining = keyLen;
    uint16_t length = 0;
    for (uint32_t i = 0; i < master->FileInfo.SegmentCount && remaining > 0; ++i) {
        DamFS_SegInfo seg{};
        // Ends the walk without an error; outLen then covers the segments copied so far.
        if (DamFS_GetSegInfo(master, i, &seg) != 0) break;
        // A partial key may end inside a segment: nothing past the given bytes is read.
        const uint16_t width = uint16_t(std::min<int32_t>(seg.Length, remaining));
        uint16_t copied = width;
        if (isString(seg.Type))
            DamFS_StrCpy(to, in, width, &copied);
        else
            std::memcpy(to, in, width);
        to += copied;
        length = uint16_t(length + copied);
        in += seg.Length;
        // Signed because it may pass below zero: 5 bytes given for two segments of 4 are copied as
        // 4 and 1, and remaining runs 5, 1, -3, which ends the loop.
        remaining -= seg.Length;
    }
    *outLen = length;
}

// No input length is passed, so in must hold a compact key with all its segments, and out must
// have room for the sum of the segment widths.
void DamFS_UncompactStringKey(const MasterBlock *master, const void *in, void *out, uint16_t *outLen) {
    requireKeyed(master, "FileInfoPtr->AccessOrg == DAMFS_ACCESSORG_KSDS");
    const char *from = static_cast<const char *>(in);
    char *to = static_cast<char *>(out);
    uint16_t length = 0;
    for (uint32_t i = 0; i < master->FileInfo.SegmentCount; ++i) {
        DamFS_SegInfo seg{};
        if (DamFS_GetSegInfo(master, i, &seg) != 0) break;
        uint16_t copied = seg.Length;
        if (isString(seg.Type))
            DamFS_StrCpy(to, from, seg.Length, &copied);
        else
            std::memcpy(to, from, seg.Length);
        // The two sides advance differently: AB in a string segment of 8 moves from by 3 and to by
        // 8. The bytes of out behind the NUL are not written, yet length counts them.
        from += copied;
        to += seg.Length;
        length = uint16_t(length + seg.Length);
    }
    *outLen = length;
}

uint32_t DamFS_KeyCompare(DamFS_Handle *handle, uint16_t len1, uint32_t packed1, const void *key1,
                          uint16_t len2, uint32_t packed2, const void *key2, uint32_t *equal) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u, %u, %u, %u)", RegionWord(handle), len1, packed1, len2, packed2);
    const MasterBlock *m = damfs::masterOf(handle);
    if (m->FileInfo.AccessOrg != DAMFS_ACCESSORG_KSDS)
        SUPER_ABEND_TASK("FileInfo->AccessOrg == DAMFS_ACCESSORG_KSDS", DAMFS_COMPONENT, 102,
                         "Access must be by key (Access %d, Org %d)", m->FileInfo.AccessOrg, m->FileInfo.Org);
    // Comes before handle->Ofd is used, since a handle marked lost needs its refresh first.
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    uint8_t area1[damfs::kKeyArea], area2[damfs::kKeyArea];
    jorv_field_t variable1{}, variable2{};
    jorv_key_t first{}, second{};
    if (const uint32_t rc = describe(handle, m, len1, packed1, key1, false, area1, &variable1, &first);
        rc != 0)
        INFTR_RETURN_RC(rc);
    if (const uint32_t rc = describe(handle, m, len2, packed2, key2, true, area2, &variable2, &second);
        rc != 0)
        INFTR_RETURN_RC(rc);
    *equal = 1;
    // The same bytes of the same length are equal in any layout: no need to ask the server.
    if (packed1 != 0 && packed2 != 0 && len1 == len2 && std::memcmp(key1, key2, len1) == 0)
        INFTR_RETURN_RC(0);
    // Keys with different bytes may still match: A, NUL, X and A, NUL, Y in one string segment
    // both compact to A and NUL. The server's answer goes into equal, which holds 1 until then and
    // means nothing when the return code is not 0.
    const jorv_status_t st =
        damfs::timed(jorv_CompareKeyEqual, handle->Ofd, m->IndexName.get(), &first, &second, equal);
    if (st == JORV_OK) INFTR_RETURN_RC(0);
    const uint32_t rc = DamFS_InternalMapErrors(st, damfs::task(), __func__, __LINE__, m);
    if (rc == DAMFS_EILLOGIC || rc == DAMFS_EIOERR) damfs::logStatus(0x06428171u, 103, m, st);
    // A descriptor lost with its session (a write's key check is the first call on it) is opened anew.
    damfs::invalidate(handle, st);
    INFTR_RETURN_RC(rc);
}

jorv_status_t DamFS_ExtractKey(jorv_ofd_t ofd, const MasterBlock *master, const jorv_record_t *record,
                               jorv_key_t *key) {
    const DamFS_JorvFileInfo &fi = master->FileInfo;
    requireKeyed(master, "FileInfoPtr->AccessOrg == DAMFS_ACCESSORG_KSDS");
    if (record == nullptr) SUPER_ABEND_TASK("RecPtr != NULL", DAMFS_COMPONENT, 104, "record pointer is NULL");
    // The walk below reads each segment at its offset in the record, so a prefix ending before the
    // key does would be read past its end.
    if (record->bufferLength < fi.KeySpan)
        SUPER_ABEND_TASK("RecPtr->bufferLength >= FileInfoPtr->KeySpan", DAMFS_COMPONENT, 105,
                         "record does not span key");
    if (key == nullptr) SUPER_ABEND_TASK("KeyPtr != NULL", DAMFS_COMPONENT, 106, "key pointer is NULL");
    // Asks for the full KeyLen although the key may come out shorter, since strings can fill their
    // segments.
    if (key->record.bufferLength < fi.KeyLen)
        SUPER_ABEND_TASK("KeyRecPtr->bufferLength >= FileInfoPtr->KeyLen", DAMFS_COMPONENT, 107,
                         "Key buffer not big enough");
    if (key->record.buffer == nullptr)
        SUPER_ABEND_TASK("KeyRecPtr->buffer != NULL", DAMFS_COMPONENT, 108, "Key buffer is NULL");
    if (record->bufferLength >= fi.RecordLength)
        return damfs::timed(jorv_ExtractKey, ofd, master->IndexName.get(), record, key);
    // Only a prefix was read: the key is put together from its segments.
    const char *from = static_cast<const char *>(record->buffer);
    char *to = static_cast<char *>(key->record.buffer);
    uint16_t length = 0;
    for (uint32_t i = 0; i < fi.SegmentCount; ++i) {
        DamFS_SegInfo seg{};
        if (DamFS_GetSegInfo(master, i, &seg) != 0) break;
        uint16_t copied = seg.Length;
        if (isString(seg.Type))
            DamFS_StrCpy(to + length, from + seg.Offset, seg.Length, &copied);
        else
            std::memcpy(to + length, from + seg.Offset, seg.Length);
        // Segments are read at their record offsets but written one after another. A string
        // segment of 8 at offset 20 holding AB, then 4 bytes at offset 0, fill key bytes 0 to 2
        // and 3 to 6, for a dataLength of 7.
        length = uint16_t(length + copied);
    }
    key->record.dataLength = length;
    return JORV_OK;
}

namespace damfs {

jorv_key_t serverKey(const MasterBlock *m, const jorv_key_t *key, uint8_t (&area)[kKeyArea]) {
    // Starts from the caller's key so that its other settings carry over. Without string segments
    // the result still points at the caller's buffer.
    jorv_key_t k = *key;
    if (m->StringKey != 0) {
        uint16_t length = 0;
        DamFS_CompactStringKey(m, key->record.buffer, int16_t(key->record.dataLength), area, &length);
        // The result now points into area, which must outlive its use.
        k.record.buffer = area;
        k.record.bufferLength = k.record.dataLength = length;
    }
    return k;
}

} // namespace damfs
