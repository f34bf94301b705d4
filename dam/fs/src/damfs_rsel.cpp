// Record selection: the one place the backend fetches a record from a positioned descriptor (current, next
// or previous under a lock mode), delivering its data, its length and its identity in the form of the
// file's organisation: the key, the 4-byte short sequence number, or the record number.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

// Reads and maps; end of file passes silently, another failure is logged when logAll or it is one of the
// two codes a relative read reports.
uint32_t readRecord(DamFS_Handle *h, const MasterBlock *m, uint32_t selector, uint32_t lock,
                    jorv_record_t *rec, bool logAll, const char *function) {
    // An aborted task stops here, before the server sees the read. The time-out is set next,
    // because the read may wait for a lock.
    damfs::checkAbort();
    damfs::setTimeout(h);
    const jorv_status_t st = damfs::timed(jorv_Read, h->Ofd, selector, lock, rec);
    if (st == JORV_OK) return 0;
    // The status is mapped, and a communication error or an invalid descriptor also invalidates
    // the handle, so a later call reopens it through refresh.
    const uint32_t rc = damfs::failed(h, st, function, __LINE__);
    // A truncated record and the end of the file are ordinary outcomes of a read, so they return
    // ahead of the logging whatever logAll says.
    if (rc == DAMFS_WLENGERR || rc == DAMFS_WENDFILE) return rc;
    if (logAll || rc == DAMFS_EIOERR || rc == DAMFS_EILLOGIC) damfs::logStatus(0x06412069u, 122, m, st);
    return rc;
}

// The fixed part and variable field of a variable-format record read into buffer.
void splitVariable(const MasterBlock *m, uint32_t bufferLength, void *buffer, jorv_record_t *rec,
                   jorv_field_t *field, uint8_t *scratch) {
    // A file with a fixed part of 100 read into 160 bytes gets the first 100 as the record and the
    // last 60 as the field, so the two lie end to end in the caller's buffer.
    const uint32_t fixed = m->FixedLength;
    *field = jorv_field_t{m->VariableFieldName.get(), scratch, 0, 0};
    rec->form = JORV_FORM_LESS_FIELDS;
    rec->fieldCount = 1;
    rec->fields = field;
    // A buffer shorter than the fixed part takes only the start of it. The field stays in the
    // request with the scratch byte and a length of 0, so no byte of it lands behind the short
    // buffer.
    if (bufferLength < fixed) {
        rec->buffer = buffer;
        rec->bufferLength = rec->dataLength = bufferLength;
        return;
    }
    // With no fixed part the whole buffer belongs to the variable field, and the record itself is
    // passed as null with length 0.
    rec->buffer = fixed == 0 ? nullptr : buffer;
    rec->bufferLength = rec->dataLength = fixed;
    field->buffer = static_cast<uint8_t *>(buffer) + fixed;
    field->bufferLength = field->dataLength = bufferLength - fixed;
}

// Adds the variable field to the fixed part when the record was split by splitVariable: 100 fixed
// bytes and a field of 60 give 160. An unsplit record has a fieldCount of 0, and its dataLength is
// the answer alone.
uint32_t lengthOf(const jorv_record_t &rec) {
    return rec.dataLength + (rec.fieldCount == 1 ? rec.fields->dataLength : 0);
}

// The key of the record read into the handle's CurrentKey, and KeyLen bytes of it to keyOut.
uint32_t takeKey(DamFS_Handle *h, const MasterBlock *m, const jorv_record_t *rec, void *keyOut,
                 const char *function) {
    const uint16_t keyLen = m->FileInfo.KeyLen;
    // The key is extracted straight into the handle's CurrentKey, so the handle remembers the last
    // key selected even when the caller wants its own copy.
    jorv_key_t key{JORV_KEY_COMPLETE, {JORV_FORM_WHOLE, DamFS_CurrentKey(h), keyLen, keyLen, 0, nullptr}};
    if (const jorv_status_t st = DamFS_ExtractKey(h->Ofd, m, rec, &key); st != JORV_OK)
        return damfs::failed(h, st, function, __LINE__);
    h->CurrentKeyLen = uint16_t(key.record.dataLength);
    // A caller may pass CurrentKey itself as keyOut, and then the key is already in place.
    // Otherwise keyOut must have room for the full KeyLen bytes, whatever length the extraction
    // reported.
    if (keyOut != DamFS_CurrentKey(h)) std::memmove(keyOut, DamFS_CurrentKey(h), keyLen);
    return 0;
}

// Asks the descriptor, not the record, for the sequence number, so it must follow the read with no
// other positioning in between. The 8-byte number is then converted to the 4-byte form; rbaOut is
// written only when both calls succeed.
uint32_t takeRba(DamFS_Handle *h, void *rbaOut, const char *function) {
    uint64_t esn = 0;
    uint32_t rba = 0;
    jorv_status_t st = damfs::timed(jorv_GetEsn, h->Ofd, &esn);
    if (st == JORV_OK) st = damfs::timed(jorv_ConvertNormalEsnToShort, h->Ofd, esn, &rba);
    if (st != JORV_OK) return damfs::failed(h, st, function, __LINE__);
    // A byte copy, since rbaOut is untyped and need not be aligned for a uint32_t.
    std::memcpy(rbaOut, &rba, 4);
    return 0;
}

// The span length of an entry-sequenced file: its record, or the fixed part of a variable one, at least 4.
uint32_t esdsSpan(const MasterBlock *m) {
    // A variable file with no fixed part gives 0 here, and DamFS_SpanBuffer abends on a length of
    // 0, so 4 takes its place. Other lengths pass unchanged, and DamFS_SpanBuffer raises its block
    // to KeySpan where needed.
    const uint32_t l =
        m->FileInfo.RecordFormat == DAMFS_RECORD_FORMAT_VARIABLE ? m->FixedLength : m->FileInfo.RecordLength;
    return l == 0 ? 4 : l;
}

void requireBuffer(const void *buffer) {
    if (buffer == nullptr)
        SUPER_ABEND_TASK("RecordBuffer != NULL", DAMFS_COMPONENT, 123,
                         "Record requested, no buffer supplied");
}

} // namespace

// Reads a keyed record with its data. A truncated record still delivers its length, its key and
// the bytes that fit, and DAMFS_WLENGERR is returned only at the end; any other read failure
// returns before an output is written.
uint32_t DamFS_RecSelectKSDS(DamFS_Handle *handle, uint32_t selector, uint32_t lockMode,
                             uint32_t bufferLength, void *keyOut, void *recordBuffer, uint32_t *lengthOut) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u, %u, %u)", RegionWord(handle), selector, lockMode, bufferLength);
    requireBuffer(recordBuffer);
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    const MasterBlock *m = damfs::masterOf(handle);
    const DamFS_JorvFileInfo &fi = m->FileInfo;
    // The key can only be taken from a buffer that reaches over the key span. With a KeySpan of 16
    // and a caller's buffer of 10, the read goes to the 16-byte span buffer and the first 10 bytes
    // are copied out later.
    const bool spanned = bufferLength < fi.KeySpan;
    void *buffer = recordBuffer;
    uint32_t length = bufferLength;
    if (spanned) {
        if (const uint32_t rc = DamFS_SpanBuffer(handle, fi.KeySpan); rc != 0) INFTR_RETURN_RC(rc);
        buffer = handle->SpanBuffer.get();
        length = fi.KeySpan;
    }
    jorv_record_t rec{JORV_FORM_WHOLE, buffer, length, length, 0, nullptr};
    jorv_field_t field{};
    // Stands in as the field's buffer when splitVariable has no room for the field. It must live
    // until the read is done, as must field, since rec points to them.
    uint8_t scratch[1];
    if (fi.RecordFormat == DAMFS_RECORD_FORMAT_VARIABLE)
        splitVariable(m, length, buffer, &rec, &field, scratch);
    const uint32_t read = readRecord(handle, m, selector, lockMode, &rec, true, __func__);
    if (read != 0 && read != DAMFS_WLENGERR) INFTR_RETURN_RC(read);
    // Checked for a complete read only; a truncated one goes on to the key extraction without this
    // test.
    if (read == 0 && rec.dataLength < fi.KeyLen)
        SUPER_ABEND_TASK("(Record.dataLength >= MasterBlock->FileInfo.KeyLen)", DAMFS_COMPONENT, 124,
                         "JORV record data length [%d] < record's key length [%d]", int(rec.dataLength),
                         int(fi.KeyLen));
    if (lengthOut != nullptr) *lengthOut = lengthOf(rec);
    // The key comes from rec, which still points at the span buffer when one was used, so the
    // caller's short buffer need not hold the key.
    if (const uint32_t rc = takeKey(handle, m, &rec, keyOut, __func__); rc != 0) INFTR_RETURN_RC(rc);
    if (spanned && bufferLength > 0) std::memcpy(recordBuffer, handle->SpanBuffer.get(), bufferLength);
    INFTR_RETURN_RC(read);
}

// Reads just enough of the record to cover the key, into the span buffer. Truncation is therefore
// expected: DAMFS_WLENGERR counts as success and the result is that of takeKey.
uint32_t DamFS_RecSelectKSDSKeyOnly(DamFS_Handle *handle, uint32_t selector, uint32_t lockMode,
                                    void *keyOut) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u, %u)", RegionWord(handle), selector, lockMode);
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    const MasterBlock *m = damfs::masterOf(handle);
    const uint32_t span = m->FileInfo.KeySpan;
    if (const uint32_t rc = DamFS_SpanBuffer(handle, span); rc != 0) INFTR_RETURN_RC(rc);
    jorv_record_t rec{JORV_FORM_WHOLE, handle->SpanBuffer.get(), span, span, 0, nullptr};
    const uint32_t read = readRecord(handle, m, selector, lockMode, &rec, true, __func__);
    if (read != 0 && read != DAMFS_WLENGERR) INFTR_RETURN_RC(read);
    INFTR_RETURN_RC(takeKey(handle, m, &rec, keyOut, __func__));
}

// Reads an entry-sequenced record and hands back its 4-byte number. The identity comes from the
// descriptor and not from the data, so a short buffer needs no detour through the span buffer
// unless its length is 0.
uint32_t DamFS_RecSelectESDS(DamFS_Handle *handle, uint32_t selector, uint32_t lockMode,
                             uint32_t bufferLength, void *rbaOut, void *recordBuffer, uint32_t *lengthOut) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u, %u, %u)", RegionWord(handle), selector, lockMode, bufferLength);
    // Demanded even for a bufferLength of 0, although nothing is then written to it.
    requireBuffer(recordBuffer);
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    const MasterBlock *m = damfs::masterOf(handle);
    jorv_record_t rec{JORV_FORM_WHOLE, recordBuffer, bufferLength, bufferLength, 0, nullptr};
    jorv_field_t field{};
    uint8_t scratch[1];
    // A length of 0 still has to position on the record and report its length, so the read goes to
    // the span buffer and its data is dropped.
    if (bufferLength == 0) {
        const uint32_t span = esdsSpan(m);
        if (const uint32_t rc = DamFS_SpanBuffer(handle, span); rc != 0) INFTR_RETURN_RC(rc);
        rec = jorv_record_t{JORV_FORM_LESS_FIELDS, handle->SpanBuffer.get(), span, span, 0, nullptr};
    } else if (m->FileInfo.RecordFormat == DAMFS_RECORD_FORMAT_VARIABLE) {
        splitVariable(m, bufferLength, recordBuffer, &rec, &field, scratch);
    }
    const uint32_t read = readRecord(handle, m, selector, lockMode, &rec, true, __func__);
    if (read != 0 && read != DAMFS_WLENGERR) INFTR_RETURN_RC(read);
    if (lengthOut != nullptr) *lengthOut = lengthOf(rec);
    if (const uint32_t rc = takeRba(handle, rbaOut, __func__); rc != 0) INFTR_RETURN_RC(rc);
    INFTR_RETURN_RC(read);
}

// The data read into the span buffer is discarded, so truncation does not matter and the result is
// that of takeRba.
uint32_t DamFS_RecSelectESDSKeyOnly(DamFS_Handle *handle, uint32_t selector, uint32_t lockMode,
                                    void *rbaOut) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u, %u)", RegionWord(handle), selector, lockMode);
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    const MasterBlock *m = damfs::masterOf(handle);
    const uint32_t span = esdsSpan(m);
    if (const uint32_t rc = DamFS_SpanBuffer(handle, span); rc != 0) INFTR_RETURN_RC(rc);
    jorv_record_t rec{JORV_FORM_WHOLE, handle->SpanBuffer.get(), span, span, 0, nullptr};
    const uint32_t read = readRecord(handle, m, selector, lockMode, &rec, true, __func__);
    if (read != 0 && read != DAMFS_WLENGERR) INFTR_RETURN_RC(read);
    INFTR_RETURN_RC(takeRba(handle, rbaOut, __func__));
}

// The record number is a field of the server's record, so a single read brings it along with the
// data, or alone when keyOnly is set. There is no separate call for the identity as in the other
// two organisations.
uint32_t DamFS_RecSelectRRDS(DamFS_Handle *handle, uint32_t selector, uint32_t lockMode, uint32_t keyOnly,
                             uint32_t bufferLength, void *rrnOut, void *recordBuffer, uint32_t *lengthOut) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u, %u, %u, %u)", RegionWord(handle), selector, lockMode, keyOnly,
                bufferLength);
    if (const uint32_t rc = damfs::refresh(handle); rc != 0) INFTR_RETURN_RC(rc);
    const MasterBlock *m = damfs::masterOf(handle);
    uint8_t rrn[4] = {};
    jorv_field_t field{m->IndexFieldSpec.get()[0].Name.get(), rrn, 4, 0};
    // The key-only form: no record buffer, only the number field. The data form below replaces it
    // when the caller wants the record.
    jorv_record_t rec{JORV_FORM_FIELDS_ONLY, nullptr, 0, 0, 1, &field};
    if (keyOnly == 0) {
        requireBuffer(recordBuffer);
        rec = jorv_record_t{JORV_FORM_LESS_FIELDS, recordBuffer, bufferLength, bufferLength, 1, &field};
    }
    // With logAll false, only DAMFS_EIOERR and DAMFS_EILLOGIC are logged; other failures, such as
    // a missing record, go back to the caller without a message.
    const uint32_t read = readRecord(handle, m, selector, lockMode, &rec, false, __func__);
    if (read != 0 && read != DAMFS_WLENGERR) INFTR_RETURN_RC(read);
    // The number field is left out of the length, unlike the variable field that lengthOf adds,
    // because it is not part of the caller's data.
    if (lengthOut != nullptr) *lengthOut = rec.dataLength;
    std::memcpy(rrnOut, rrn, 4);
    // A truncation is reported only to a caller that asked for data.
    INFTR_RETURN_RC(keyOnly == 0 ? read : 0u);
}

// Chooses the reader by the file's organisation. keyOut receives KeyLen bytes for a keyed file and
// 4 bytes for the other two. In key-only mode lengthOut is written for a relative file but left
// untouched for the others.
uint32_t DamFS_RecSelect(DamFS_Handle *handle, uint32_t selector, uint32_t lockMode, uint32_t keyOnly,
                         uint32_t bufferLength, void *keyOut, void *recordBuffer, uint32_t *lengthOut) {
    switch (damfs::masterOf(handle)->FileInfo.AccessOrg) {
    case DAMFS_ACCESSORG_ESDS:
        return keyOnly != 0 ? DamFS_RecSelectESDSKeyOnly(handle, selector, lockMode, keyOut)
                            : DamFS_RecSelectESDS(handle, selector, lockMode, bufferLength, keyOut,
                                                  recordBuffer, lengthOut);
    case DAMFS_ACCESSORG_RRDS:
        return DamFS_RecSelectRRDS(handle, selector, lockMode, keyOnly, bufferLength, keyOut, recordBuffer,
                                   lengthOut);
    case DAMFS_ACCESSORG_KSDS:
        return keyOnly != 0 ? DamFS_RecSelectKSDSKeyOnly(handle, selector, lockMode, keyOut)
                            : DamFS_RecSelectKSDS(handle, selector, lockMode, bufferLength, keyOut,
                                                  recordBuffer, lengthOut);
    default:
        SUPER_ABEND_TASK("AccessOrg is ESDS, RRDS or KSDS", DAMFS_COMPONENT, 125, "Invalid AccessOrg of %d",
                         damfs::masterOf(handle)->FileInfo.AccessOrg);
        return DAMFS_EILLOGIC;
    }
}
