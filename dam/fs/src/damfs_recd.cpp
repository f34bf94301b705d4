// The record a write or rewrite sends to the server: a fixed-format record at the file's record length
// (from the caller's buffer when it is long enough, else a zero-padded copy in the span buffer), a
// variable-format one as its fixed part and its varying field, and a relative file's record number as the
// one field beside the record.
#include "damfs_int.h"

#include <cstring>

namespace damfs {

uint32_t recordOf(DamFS_Handle *h, const void *record, uint32_t length, bool nullFixed, Outgoing *out) {
    const MasterBlock *m = masterOf(h);
    const DamFS_JorvFileInfo &fi = m->FileInfo;
    if (fi.RecordFormat == DAMFS_RECORD_FORMAT_VARIABLE && fi.AccessOrg != DAMFS_ACCESSORG_RRDS) {
        if (length < m->FixedLength) {
            setReason(DAMFS_REASON_SHORT_RECORD);
            return DAMFS_EILLOGIC;
        }
        if (length > fi.RecordLength) length = fi.RecordLength;
        auto *bytes = static_cast<uint8_t *>(const_cast<void *>(record));
        const uint32_t rest = length - m->FixedLength;
        out->field = jorv_field_t{m->VariableFieldName.get(), bytes + m->FixedLength, rest, rest};
        out->rec = jorv_record_t{JORV_FORM_LESS_FIELDS,
                                 nullFixed && m->FixedLength == 0 ? nullptr : bytes,
                                 m->FixedLength,
                                 m->FixedLength,
                                 1,
                                 &out->field};
        return 0;
    }
    const uint32_t full = fi.RecordLength;
    void *buffer = const_cast<void *>(record);
    if (length < full) {
        if (const uint32_t rc = DamFS_SpanBuffer(h, full); rc != 0) return rc;
        buffer = h->SpanBuffer.get();
        std::memcpy(buffer, record, length);
        std::memset(static_cast<uint8_t *>(buffer) + length, 0, full - length);
    }
    out->rec = jorv_record_t{JORV_FORM_WHOLE, buffer, full, full, 0, nullptr};
    return 0;
}

void numberField(const MasterBlock *m, void *number, uint32_t length, Outgoing *out) {
    out->field = jorv_field_t{m->IndexFieldSpec.get()[0].Name.get(), number, length, length};
    out->rec.form = JORV_FORM_LESS_FIELDS;
    out->rec.fieldCount = 1;
    out->rec.fields = &out->field;
}

} // namespace damfs
