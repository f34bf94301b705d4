// The file's layout as the server describes it, written into a new MasterBlock: organisations, the record
// fields with a variable last field, the key segments of the index the file is opened through, and the
// copies of the server's field and key descriptions in region storage. The server is the only source.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

const JorvSize JorvSizes[15] = {{2, 0},  {2, 0},  {4, 0},  {4, 0},  {8, 0},  {8, 0}, {4, 0}, {8, 0},
                                {-1, 0}, {-1, 0}, {-1, 0}, {-1, 1}, {-1, 1}, {8, 0}, {-1, 0}};

namespace {

// A field's bytes in the record: its type's size or its declared length (an unknown type: declared).
uint32_t fieldSize(uint32_t type, uint32_t declared) {
    return type < 15 && JorvSizes[type].Bytes >= 0 ? uint32_t(JorvSizes[type].Bytes) : declared;
}
bool variable(uint32_t type) {
    return type < 15 && JorvSizes[type].Variable != 0;
}
const char *text(const char *s) {
    return s != nullptr ? s : "";
}

// The field of the key field name in a description (field i read through at(i) as {name, type, declared
// length}); its offset counts types 11 and 12 as 4 more. -1 when no field has the name.
struct FieldView {
    const char *name;
    uint32_t type;
    uint32_t length;
};
template <typename At> int64_t locate(uint32_t count, const char *name, At at, uint32_t *offset) {
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const FieldView f = at(i);
        if (std::strcmp(f.name, name) == 0) {
            *offset = pos;
            return i;
        }
        pos += fieldSize(f.type, f.length) + (variable(f.type) ? 4 : 0);
    }
    return -1;
}

void freeCopies(MasterBlock *m) {
    if (m->FieldSpecs) StoRE_RegionDeallocate(m->FieldSpecs.get(), 0);
    if (m->IndexFieldSpec) StoRE_RegionDeallocate(m->IndexFieldSpec.get(), 0);
    m->FieldSpecs = nullptr;
    m->IndexFieldSpec = nullptr;
    m->FieldCount = 0;
    m->RecordSpecSize = m->IndexSpecSize = 0;
}

void logNames(uint32_t id, uint32_t msn, const MasterBlock *m) {
    SupER_Log(SUPER_CSMT, id, msn, m->FileServer.get(), m->BaseName.get(), m->IndexName.get());
}

// The layout walk of the record fields (after the copies are made): format, fixed part and length.
uint32_t recordLayout(MasterBlock *m) {
    DamFS_JorvFileInfo &fi = m->FileInfo;
    uint32_t total = 0;
    bool seenVariable = false;
    for (uint32_t i = 0; i < m->FieldCount; ++i) {
        const DamFS_FieldSpec &f = m->FieldSpecs.get()[i];
        if (variable(f.Type)) {
            if (i + 1 != m->FieldCount || seenVariable) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV025042E, 6, m->FileServer.get(), m->BaseName.get());
                damfs::setReason(DAMFS_REASON_VARIABLE_NOT_LAST);
                return DAMFS_EIOERR;
            }
            if (fi.AccessOrg == DAMFS_ACCESSORG_RRDS) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV025046E, 7, m->FileServer.get(), m->BaseName.get());
                damfs::setReason(DAMFS_REASON_VARIABLE_IN_RRDS);
                return DAMFS_EIOERR;
            }
            seenVariable = true;
            fi.RecordFormat = DAMFS_RECORD_FORMAT_VARIABLE;
            m->VariableFieldName = f.Name;
            m->FixedLength = total;
        }
        // 64 bits: declared lengths are the server's and may be anything.
        const uint64_t sum = uint64_t(total) + fieldSize(f.Type, f.Length);
        total = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
    }
    if (total > 65535) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV025044E, 8, total, m->FileServer.get(), m->BaseName.get(),
                  m->IndexName.get());
        damfs::setReason(DAMFS_REASON_RECORD_TOO_LONG);
        return DAMFS_EILLOGIC;
    }
    fi.RecordLength = uint16_t(fi.Org == DAMFS_ACCESSORG_RRDS && total >= 4 ? total - 4 : total);
    return 0;
}

// The key segments of a keyed access.
uint32_t keyLayout(MasterBlock *m) {
    DamFS_JorvFileInfo &fi = m->FileInfo;
    for (uint32_t i = 0; i < fi.SegmentCount; ++i)
        if (m->VariableFieldName &&
            std::strcmp(m->IndexFieldSpec.get()[i].Name.get(), m->VariableFieldName.get()) == 0) {
            logNames(0x0641E0ADu, 9, m);
            damfs::setReason(DAMFS_REASON_KEY_IS_VARIABLE);
            return DAMFS_EIOERR;
        }
    fi.KeyLen = fi.KeySpan = 0;
    for (uint32_t i = 0; i < fi.SegmentCount; ++i) {
        DamFS_SegInfo work{};
        DamFS_SegInfo &seg = i == 0 ? fi.FirstSegment : work;
        if (const uint32_t rc = DamFS_GetSegInfo(m, i, &seg); rc != 0) {
            if (rc == DAMFS_ENOSEGMENT)
                SupER_Log(SUPER_CSMT, kova::msg::QMV025094E, 10, m->FileServer.get(), m->BaseName.get(),
                          m->IndexName.get(), int32_t(i));
            damfs::setReason(DAMFS_REASON_NO_SEGMENT);
            return DAMFS_EILLOGIC;
        }
        if (seg.Type == JORV_TYPE_CSTRING)
            SupER_Log(SUPER_CSMT, kova::msg::QMV025099W, 11, m->IndexName.get(), m->FileServer.get(),
                      m->BaseName.get());
        if (seg.Type == JORV_TYPE_STRING || seg.Type == JORV_TYPE_CSTRING) m->StringKey = 1;
        fi.KeyLen = uint16_t(fi.KeyLen + seg.Length);
        if (uint32_t(seg.Offset) + seg.Length > fi.KeySpan) fi.KeySpan = uint16_t(seg.Offset + seg.Length);
    }
    return 0;
}

} // namespace

uint32_t DamFS_AllocateRecord(const jorv_recordSpec_t *recordDesc, MasterBlock *master) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%p, %#x)", static_cast<const void *>(recordDesc), RegionWord(master));
    uint32_t size = 16u * recordDesc->fieldCount;
    for (uint32_t i = 0; i < recordDesc->fieldCount; ++i)
        size += uint32_t(std::strlen(text(recordDesc->fieldSpecArrayP[i].name)) +
                         std::strlen(text(recordDesc->fieldSpecArrayP[i].attribute)) + 2);
    void *block = nullptr;
    if (size == 0 || StoRE_RegionAllocate(size, nullptr, DAMFS_COMPONENT, &block) != QMV_OK)
        INFTR_RETURN_RC(damfs::noStorage());
    auto *entries = static_cast<DamFS_FieldSpec *>(block);
    char *cursor = reinterpret_cast<char *>(entries + recordDesc->fieldCount);
    for (uint32_t i = 0; i < recordDesc->fieldCount; ++i) {
        const jorv_fieldSpec_t &f = recordDesc->fieldSpecArrayP[i];
        entries[i].Name = MyStrCpy(&cursor, text(f.name));
        entries[i].Type = f.type;
        entries[i].Length = f.length;
        entries[i].Attribute = MyStrCpy(&cursor, text(f.attribute));
    }
    master->FieldSpecs = entries;
    master->FieldCount = recordDesc->fieldCount;
    master->RecordSpecSize = size;
    INFTR_RETURN_RC(0);
}

uint32_t DamFS_AllocateIndex(const jorv_keyField_t *fields, uint32_t count, MasterBlock *master) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%p, %u, %#x)", static_cast<const void *>(fields), count,
                RegionWord(master));
    if (master->FileInfo.AccessOrg == DAMFS_ACCESSORG_ESDS) {
        master->IndexFieldSpec = nullptr;
        master->IndexSpecSize = 0;
        INFTR_RETURN_RC(0);
    }
    if (count == 0) SUPER_ABEND_TASK("NumFields > 0", DAMFS_COMPONENT, 12, "No segments in key");
    uint32_t size = 8u * count;
    for (uint32_t i = 0; i < count; ++i)
        size += uint32_t(std::strlen(text(fields[i].name)) + 1);
    void *block = nullptr;
    if (StoRE_RegionAllocate(size, nullptr, DAMFS_COMPONENT, &block) != QMV_OK)
        INFTR_RETURN_RC(damfs::noStorage());
    auto *entries = static_cast<DamFS_KeyFieldSpec *>(block);
    char *cursor = reinterpret_cast<char *>(entries + count);
    for (uint32_t i = 0; i < count; ++i) {
        entries[i].Name = MyStrCpy(&cursor, text(fields[i].name));
        entries[i].Order = fields[i].order;
    }
    master->IndexFieldSpec = entries;
    master->IndexSpecSize = size;
    INFTR_RETURN_RC(0);
}

uint32_t DamFS_GetMasterInfo(jorv_ofd_t ofd, MasterBlock *master, const char *indexName) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%u, %#x, %s)", ofd, RegionWord(master), indexName);
    MasterBlock *m = master;
    DamFS_JorvFileInfo &fi = m->FileInfo;
    jorv_fileInfo_t *info = nullptr;
    jorv_indexInfo_t *index = nullptr;
    if (const jorv_status_t st = damfs::timed(jorv_GetFileInfo, ofd, &info); st != JORV_OK) {
        const uint32_t rc = DamFS_InternalMapErrors(st, damfs::task(), __func__, __LINE__, m);
        damfs::logStatus(0x06405021u, 13, m, st);
        INFTR_RETURN_RC(rc);
    }
    fi = DamFS_JorvFileInfo{};
    fi.Org = fi.AccessOrg = int32_t(info->organisation);
    fi.MaxRRN = info->unlimited != 0 ? 0xFFFFFFFFu : info->maxRecordNumber;
    uint32_t rc = 0;
    const jorv_recordSpec_t *recordDesc = &info->recordSpec;
    const jorv_keyField_t *keys = info->keyFields;
    uint32_t keyCount = info->keyFieldCount;
    m->PrimaryIndex = std::strncmp(text(info->primaryIndexName), indexName, 32) == 0 ? 1 : 0;
    if (m->PrimaryIndex) {
        fi.UniqueIndex = int32_t(info->primaryUnique);
        fi.IndexUnique = 1;
    } else {
        if (fi.Org == DAMFS_ACCESSORG_ESDS) fi.AccessOrg = DAMFS_ACCESSORG_KSDS;
        if (const jorv_status_t st = damfs::timed(jorv_GetSecondaryIndexInfo, ofd, indexName, &index);
            st != JORV_OK) {
            DamFS_InternalMapErrors(st, damfs::task(), __func__, __LINE__, m);
            damfs::logStatus(0x06409035u, 14, m, st);
            damfs::timed(jorv_Free, info);
            INFTR_RETURN_RC(DAMFS_EILLOGIC);
        }
        if (index->hasRecordSpec) recordDesc = &index->recordSpec;
        keys = index->keyFields;
        keyCount = index->keyFieldCount;
        fi.UniqueIndex = fi.IndexUnique = int32_t(index->unique);
    }
    fi.FileAttributes = info->attributes;
    fi.RecordFormat = DAMFS_RECORD_FORMAT_FIXED;
    const bool keyed = fi.AccessOrg != DAMFS_ACCESSORG_ESDS;
    if (keyed && keyCount == 0) {
        // A keyed access without key fields is the server's fault, not this task's.
        SupER_Log(SUPER_CSMT, kova::msg::QMV025094E, 10, m->FileServer.get(), m->BaseName.get(),
                  m->IndexName.get(), 0);
        damfs::setReason(DAMFS_REASON_NO_SEGMENT);
        rc = DAMFS_EILLOGIC;
    }
    if (rc == 0) rc = DamFS_AllocateRecord(recordDesc, m);
    if (rc == 0) rc = DamFS_AllocateIndex(keys, keyCount, m);
    if (rc == 0) rc = recordLayout(m);
    if (rc == 0 && !keyed) {
        fi.SegmentCount = 0;
        fi.KeyLen = 4;
        fi.KeySpan = 0;
        fi.FirstSegment = DamFS_SegInfo{};
        fi.FirstSegment.Length = 4;
        fi.FirstSegment.Type = 2;
    } else if (rc == 0) {
        fi.SegmentCount = uint16_t(keyCount);
        rc = keyLayout(m);
    }
    if (rc != 0) freeCopies(m);
    if (index != nullptr) damfs::timed(jorv_Free, index);
    damfs::timed(jorv_Free, info);
    INFTR_RETURN_RC(rc);
}

uint32_t DamFS_GetSegInfo(const MasterBlock *master, uint32_t segment, DamFS_SegInfo *out) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u)", RegionWord(master), segment);
    if (!master->FieldSpecs || !master->IndexFieldSpec)
        SUPER_ABEND_TASK(
            "MasterHandle->RecordSpec.fieldSpecArrayP != NULL && MasterHandle->IndexFieldSpec != NULL",
            DAMFS_COMPONENT, 15, "Must have some info on the record and index specs");
    if (segment >= master->FileInfo.SegmentCount) INFTR_RETURN_RC(DAMFS_ENOSEGMENT);
    const DamFS_KeyFieldSpec &key = master->IndexFieldSpec.get()[segment];
    const DamFS_FieldSpec *fields = master->FieldSpecs.get();
    uint32_t offset = 0;
    const int64_t i = locate(
        master->FieldCount, key.Name.get(),
        [fields](uint32_t n) {
            return FieldView{fields[n].Name.get(), fields[n].Type, fields[n].Length};
        },
        &offset);
    if (i < 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV025018E, 16, master->FileServer.get(), master->BaseName.get(),
                  master->IndexName.get(), key.Name.get());
        INFTR_RETURN_RC(DAMFS_EILLOGIC);
    }
    *out = DamFS_SegInfo{};
    out->Offset = uint16_t(offset);
    out->Position = uint16_t(offset + 1);
    const DamFS_FieldSpec &f = fields[i];
    out->Length = uint16_t(fieldSize(f.Type, f.Length) + (variable(f.Type) ? 4 : 0));
    out->Type = f.Type;
    out->Order = key.Order;
    out->FieldAttr = f.Attribute;
    INFTR_RETURN_RC(0);
}

uint32_t DamFS_InternalGetSegInfo(const jorv_recordSpec_t *recordDesc, const jorv_keyField_t *keys,
                                  uint32_t segment, DamFS_SegInfo *out) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%p, %p, %u)", static_cast<const void *>(recordDesc),
                static_cast<const void *>(keys), segment);
    const jorv_fieldSpec_t *fields = recordDesc->fieldSpecArrayP;
    uint32_t offset = 0;
    const int64_t i = locate(
        recordDesc->fieldCount, text(keys[segment].name),
        [fields](uint32_t n) {
            return FieldView{text(fields[n].name), fields[n].type, fields[n].length};
        },
        &offset);
    if (i < 0) INFTR_RETURN_RC(DAMFS_ENOSEGMENT);
    // The server's attribute text is native: the caller compares it through the field itself.
    *out = DamFS_SegInfo{};
    out->Offset = uint16_t(offset);
    out->Length = uint16_t(fieldSize(fields[i].type, fields[i].length) + (variable(fields[i].type) ? 4 : 0));
    out->Type = fields[i].type;
    out->Order = keys[segment].order;
    INFTR_RETURN_RC(0);
}
