// Inbound fields (AID and cursor already taken off) into a map's symbolic map or a toolkit window's field
// buffers: each SBA's text lands in the field whose attribute stands just before it. For a named map the
// fields that came in are marked modified in this terminal's copy of the map, not in the shared image.
#include "ter/bm/src/terbm_int.h"
#include "ter/bm/src/terbm_justify.h"
#include "ter/bm/src/terbm_trace.h"
#include "ter/bm/terbm_map.h"

#include "base/procwords.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <cinttypes>
#include <cstring>

namespace {
// An address character's six bits (as the cursor conversion takes them).
inline uint32_t graphic(uint8_t c) {
    return c < 0x80 ? TerBM_GraphicToBinary[c] : 0;
}

// Bit b set when byte b is an order of the ASCII form.
uint32_t orderMask() {
    uint32_t mask = 0;
    for (uint32_t b = 0; b < 32; ++b)
        if (TerBM_OrderTableASCII[b] != 0) mask |= 1u << b;
    return mask;
}

// The copy's field of the same slot as field in map (the copy is the map's span, moved), or null.
TerBM_Field *copyField(TerBM_Map *copy, const TerBM_Map *map, const TerBM_Field *field) {
    if (copy == nullptr || !copy->FieldArray || !map->FieldArray) return nullptr;
    const ptrdiff_t slot = field - map->FieldArray.get();
    if (slot < 0 || slot >= ptrdiff_t(copy->FieldSlots)) return nullptr;
    return copy->FieldArray.get() + slot;
}
} // namespace

KOVA_EXPORT uint16_t TerBM_GroupLength(const TerBM_Field *field) {
    uint32_t total = field->Length;
    for (const TerBM_Field *f = field->Next; f != nullptr && f->GroupPosition >= 2; f = f->Next)
        total += f->Length;
    return uint16_t(total > 0xFFFF ? 0xFFFF : total);
}

KOVA_EXPORT uint32_t TerBM_UnpackDatastream(RegTE_IEntry *entry, const uint8_t *stream, uint16_t length,
                                            TerBM_Map *map, int32_t operation, uint8_t *symbolic) {
    const bool named = map->Name[0] != 0;
    if (named && symbolic == nullptr)
        SUPER_ABEND_TASK("!(*WindowHandle->MapName != '\\0' && SymbolicMap == NULL)", TERBM_COMPONENT, 6290,
                         "Symbolic Map must be present for reading BMS maps");
    if (named && (operation == TERBM_OPERATION_READ_AID || operation == TERBM_OPERATION_READ_SELECT))
        SUPER_ABEND_TASK("!(*WindowHandle->MapName != '\\0' && ((Operation == TERBM_OPERATION_READ_AID) || "
                         "(Operation == TERBM_OPERATION_READ_SELECT)))",
                         TERBM_COMPONENT, 6291, "Invalid operation on BMS maps");
    if (named) {
        std::memset(symbolic, 0, map->SymbolicLength);
        symbolic[0] = uint8_t(map->SymbolicLength & 0xFF);
        symbolic[1] = uint8_t(map->SymbolicLength >> 8);
    }
    TerBM_TraceStream(TERBM_EVENT_UNPACK, stream, length, false, true, 0);
    TerBM_Map *copy = named ? TerBM_TerminalCopy(entry, nullptr, map) : nullptr;
    const uint16_t columns = entry->NumColumns != 0 ? entry->NumColumns : 1;
    // Buffer address / columns by a multiply: exact for 16-bit addresses and widths (a * c < 2^32).
    const uint64_t perColumn = (uint64_t(1) << 32) / columns + 1;
    static const uint32_t orders = orderMask();
    const uint8_t *const end = stream + length;
    const uint32_t ext = uint32_t(map->ExtCount > 0 ? map->ExtCount : 0);
    bool anySBA = false;
    uint16_t at = 0;
    TerBM_Field *resume = nullptr;
    // The walk only reads: SkipControl converts nothing in the ASCII form.
    uint8_t *buffer = const_cast<uint8_t *>(stream);
    while (at < length) {
        uint8_t address[2] = {0, 0}, charSet = 0;
        // A lone SBA before text, the usual order of input, is what the skip would find.
        const bool loneSBA =
            stream[at] == TERBM_SBA && length - at >= 3 && (length - at == 3 || stream[at + 3] > 0x1F);
        const uint32_t skipped =
            loneSBA ? QMV_OK : TerBM_SkipControl(buffer, length, &at, address, &charSet, 0, 0);
        if (loneSBA) {
            address[0] = stream[at + 1];
            address[1] = stream[at + 2];
            at = uint16_t(at + 3);
        }
        if (skipped != QMV_OK) {
            SupER_FormatDiag("Unexpected return code %" PRIx32 " from TerBM_Skipcontrol", skipped);
            SUPER_ABEND_TASK("(ReturnCode == QMV_OK)", TERBM_COMPONENT, 6292, SUPER_DIAG_FORMATTED);
            return QMV_ABEND;
        }
        const bool sba = address[0] != 0 || address[1] != 0;
        uint16_t row = 0, column = 0;
        if (sba) {
            anySBA = true;
            const uint32_t a = uint32_t(graphic(address[0])) * 64 + graphic(address[1]);
            const uint32_t line = uint32_t((a * perColumn) >> 32);
            row = uint16_t(line + 1);
            column = uint16_t(a - line * columns + 1);
            if (row > entry->NumLines) return TERBM_EADDRESS_RANGE;
        }
        const uint16_t textAt = at;
        // One walk to the next order that also tells whether justification must count characters.
        const uint8_t *q = stream + at;
        bool plain = true;
        for (; q < end; ++q) {
            if (*q >= 0x20 && *q < 0x7F) continue;
            if (*q < 0x20 && (orders >> *q & 1) != 0) break;
            plain = false;
        }
        at = uint16_t(q - stream);
        const uint16_t textLength = uint16_t(at - textAt);
        if (!sba) continue;
        int32_t r = int32_t(row) + 1 + map->FirstLineShown - map->Line;
        int32_t c = int32_t(column) + map->FirstColumnShown - map->Column;
        if (c == 0) {
            c = columns;
            --r;
        }
        if (!(int32_t(map->FirstLineShown) < r && r <= int32_t(map->FirstLineShown) + map->Height) ||
            c > int32_t(map->BufferColumns) || c < 1)
            continue;
        // Fields come in screen order: the search starts after the last field found and wraps once.
        TerBM_Field *f = nullptr;
        for (int pass = 0; pass < 2 && f == nullptr; ++pass) {
            TerBM_Field *g = pass == 0 && resume != nullptr ? resume : map->FirstField.get();
            for (uint32_t n = 0; g != nullptr && n < map->FieldSlots && g->Length != TERBM_FREE_SLOT;
                 ++n, g = g->Next)
                if (g->Line == r && g->Column == c) {
                    f = g;
                    break;
                }
            if (resume == nullptr) break;
        }
        if (f == nullptr) continue;
        resume = f->Next;
        const uint8_t *text = stream + textAt;
        if (!named) {
            f->DataLength = textLength;
            f->Modified = 1;
            map->HasInput = 1;
            if (operation == TERBM_OPERATION_READ_AID) continue;
            uint8_t *into = f->InitialData;
            const uint16_t room = uint16_t(2 * f->Length);
            if (f->Attribute & TERBM_ATTR_BYTE_INPUT) {
                if (into != nullptr && room > 0) into[0] = 0xFF;
                continue;
            }
            if (into == nullptr) continue;
            const uint32_t rc = TerBM_Justify(text, textLength, room, f->Length, &f->Just, 0,
                                              f->Attribute & 0x3F, f->ExtDefault[3], into);
            if (rc != QMV_OK && rc != TERBM_WDATA_TRUNCATED)
                SUPER_ABEND_TASK("((ReturnCode == QMV_OK) || (ReturnCode == TERBM_WDATA_TRUNCATED))",
                                 TERBM_COMPONENT, 6293, "Unexpected return code from TerBM_Just");
            continue;
        }
        if (f->Named == 0 || f->GroupPosition >= 2) continue;
        const uint16_t room = f->GroupPosition == 1 ? TerBM_GroupLength(f) : f->Length;
        uint8_t *entryP = symbolic + f->SymbolicOffset;
        uint8_t *into = entryP + 3 + ext;
        TerBM_Field *mine = copyField(copy, map, f);
        if (mine != nullptr) mine->Modified = 1;
        uint16_t stored = textLength;
        if (textLength == 0) {
            entryP[0] = entryP[1] = 0;
            entryP[2] = 0x80;
            continue;
        }
        entryP[2] = 0;
        if (f->Attribute & TERBM_ATTR_BYTE_INPUT) {
            into[0] = 0xFF;
            stored = 1;
        } else {
            TerBM_Just just = f->Just;
            const uint32_t rc = terbm::justify(text, textLength, room, room, &just, 1, f->Attribute & 0x3F,
                                               f->ExtDefault[3], into, plain);
            if (rc != QMV_OK && rc != TERBM_WDATA_TRUNCATED)
                SUPER_ABEND_TASK("((ReturnCode == QMV_OK) || (ReturnCode == TERBM_WDATA_TRUNCATED))",
                                 TERBM_COMPONENT, 6293, "Unexpected return code from TerBM_Just");
            if (stored > room) stored = room;
        }
        entryP[0] = uint8_t(stored & 0xFF);
        entryP[1] = uint8_t(stored >> 8);
    }
    if (operation == TERBM_OPERATION_READ_AID || operation == TERBM_OPERATION_READ_SELECT) {
        TCA *tca = TasTA_TheTCA;
        EIB *eib = tca != nullptr ? tca->Task.EIBPtr.get() : nullptr;
        if (eib != nullptr && eib->EIBAID == '\'') {
            uint32_t row = eib->EIBCPOSN / columns + 1, column = eib->EIBCPOSN % columns + 1;
            if (map->Line <= row && row < uint32_t(map->Line) + map->Height && map->Column <= column &&
                column < uint32_t(map->Column) + map->Width) {
                row += map->FirstLineShown;
                column += map->FirstColumnShown;
                TerBM_Field *f = map->FirstField;
                for (uint32_t n = 0; f != nullptr && f->Length != 0 && n < map->FieldSlots;
                     ++n, f = f->Next) {
                    const uint32_t start = uint32_t(f->Column) + map->Column - 1;
                    if (uint32_t(f->Line) + map->Line - 1 == row && start <= column &&
                        column <= start + f->Length)
                        break;
                }
                if (f != nullptr && f->Length != 0) {
                    if (operation == TERBM_OPERATION_READ_AID)
                        eib->EIBAID = f->AID;
                    else
                        f->Selected = 1;
                }
            }
        }
    }
    return anySBA ? QMV_OK : TERBM_WSHORT_READ;
}
