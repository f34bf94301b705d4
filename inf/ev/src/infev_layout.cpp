// The layout of a record of the current field selection: worked out once per process and again only when
// the selection changes, so that a record's build walks the selected fields alone and copies every entry's
// head from an image instead of looking each field up.
#include "inf/ev/src/infev_int.h"

#include "sup/er/super.h"

#include <cstring>

namespace {

// The parts of the process's usage that the selected fields hold: each a system call at both ends of a
// record's period, so one no selected field needs is not read.
uint32_t usageParts(const InfEV_MonitorRCA *c) {
    uint32_t parts = 0;
    if (InfEV_Selected(c, INFEV_F_USER_CPU) || InfEV_Selected(c, INFEV_F_SYSTEM_CPU))
        parts |= SUPOS_USAGE_TIMES;
    for (uint32_t id : InfEV_UsagePairs)
        if (InfEV_Selected(c, id)) parts |= id == INFEV_F_BLOCK_IO ? SUPOS_USAGE_CALLS : SUPOS_USAGE_TIMES;
    return parts;
}

void build(const InfEV_MonitorRCA *c, InfEV_RecordLayout *l) {
    std::memcpy(l->Selection, c->Selection, sizeof l->Selection);
    std::memset(l->Image, 0, sizeof l->Image);
    l->Count = 0;
    uint32_t at = 12;
    for (uint32_t index = 0; index < INFEV_FIELD_ROWS; ++index) {
        const InfEV_FieldRow &r = InfEV_FieldMappingTable[index];
        const uint32_t id = InfEV_RowId(r);
        if (!InfEV_Selected(c, id)) continue;
        const uint32_t type = InfEV_RowType(r);
        const uint32_t size = InfEV_EntrySize(r);
        if (size == 0)
            SUPER_HALT_REGION_U5701("type is a field type", INFEV_COMPONENT, 20,
                                    "InfEV_CommonWrite: Unknown type %x in Field Mapping Table %d",
                                    unsigned(type), int(index));
        const uint32_t head[3] = {id, size - 12, type << 16};
        std::memcpy(l->Image + at, head, 12);
        InfEV_RecordEntry &e = l->Entries[l->Count++];
        e.Offset = uint16_t(r.Offset);
        e.At = uint16_t(at + 12);
        e.Id = uint16_t(id);
        e.Type = uint8_t(type);
        e.Chars = uint8_t(InfEV_StringLength(id));
        if (e.Chars != 0) std::memset(l->Image + at + 12, ' ', size - 12);
        at += size;
    }
    l->Size = at;
    std::memcpy(l->Image, &l->Size, 4);
    std::memcpy(l->Image + 4, "QMV50TDQ", 8);
    l->UsageParts = usageParts(c);
}

} // namespace

uint32_t InfEV_EntrySize(const InfEV_FieldRow &r) {
    const uint32_t type = InfEV_RowType(r);
    if (type == INFEV_TYPE_STRING || type == INFEV_TYPE_ABEND)
        return 12 + ((InfEV_StringFieldLength(InfEV_RowId(r)) - 12 + 3) & ~3u);
    return type >= INFEV_TYPE_COUNT && type <= INFEV_TYPE_INTERVAL ? 24 : 0;
}

const InfEV_RecordLayout &InfEV_LayoutFor(const InfEV_MonitorRCA *c) {
    // The process's; its tasks run one at a time.
    static InfEV_RecordLayout layout;
    if (layout.Size == 0 || std::memcmp(layout.Selection, c->Selection, sizeof layout.Selection) != 0)
        build(c, &layout);
    return layout;
}
