// The body of a map's or a window's screen: per field SBA, SF or SFE with its attribute and extended
// attributes, IC where the cursor belongs, and the data; the per-terminal copy of the last named map sent;
// the blanking of a map's screen area. The loaded image stays as the load left it: what a terminal was
// sent and which of its fields came back modified live in that terminal's copy.
#include "ter/bm/src/terbm_int.h"
#include "ter/bm/src/terbm_options.h"
#include "ter/bm/terbm_map.h"

#include "base/procwords.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cstring>

namespace {

// The map cache block of a terminal entry (region pool).
struct MapCache {
    RegionPtr<TerBM_Map> Copy; // task-shared, the map's span
    char MapSet[8];
};
// A four-byte region pointer and the eight name bytes, without padding.
KOVA_LAYOUT_SIZE(MapCache, 12);

// A null pointer must stay null, or an absent block would look present at address delta.
template <typename T> void shift(RegionPtr<T> &p, uint32_t delta) {
    if (p) p = reinterpret_cast<T *>(uintptr_t(uint32_t(p.word() + delta)));
}

// A fresh copy of map's span for the terminal; the cache block made when the entry has none.
uint32_t refresh(RegTE_IEntry *entry, const TerBM_MapSet *image, const TerBM_Map *map, uint32_t span,
                 TerBM_Map **copy) {
    // The span must hold what the map points to, its fields and initial data, because the copy is
    // one block whose inner pointers are shifted by the distance between the two places.
    auto *cache = static_cast<MapCache *>(entry->MapCache.get());
    if (cache == nullptr) {
        void *p = nullptr;
        if (StoRE_RegionAllocate(sizeof(MapCache), nullptr, TERBM_COMPONENT, &p) != QMV_OK || p == nullptr)
            return TerBM_StorageAbend("Unable to allocate map cache");
        std::memset(p, 0, sizeof(MapCache));
        cache = static_cast<MapCache *>(p);
        entry->MapCache = cache;
    } else if (cache->Copy) {
        if (StoRE_TaskSHFree(cache->Copy.get()) != QMV_OK) return QMV_ABEND;
        // Cleared before the new allocation, so that a failure further down does not leave the
        // entry pointing at freed storage.
        cache->Copy = nullptr;
    }
    std::memset(cache->MapSet, 0, sizeof cache->MapSet);
    // At most seven characters are taken, so the cleared array keeps its final NUL. Without an
    // image the name stays empty.
    if (image != nullptr) std::memcpy(cache->MapSet, image->Name, strnlen(image->Name, 7));
    void *block = nullptr;
    if (span < sizeof(TerBM_Map) ||
        StoRE_TaskSharedAllocate(span, nullptr, &block, 0, TERBM_COMPONENT) != QMV_OK || block == nullptr)
        return TerBM_StorageAbend("Unable to allocate map copy");
    std::memcpy(block, map, span);
    auto *c = static_cast<TerBM_Map *>(block);
    const uint32_t delta = RegionWord(c) - RegionWord(map);
    shift(c->InitialData, delta);
    shift(c->FieldArray, delta);
    shift(c->FirstField, delta);
    shift(c->LastField, delta);
    uint32_t n = 0;
    // The link is shifted before the loop follows it; otherwise the walk would run on into the
    // loaded image and alter that.
    for (TerBM_Field *f = c->FirstField; f != nullptr && n++ < c->FieldSlots; f = f->Next) {
        shift(f->Next, delta);
        shift(f->InitialData, delta);
    }
    // A fresh copy: nothing of this map came back modified yet.
    n = 0;
    for (TerBM_Field *f = c->FirstField; f != nullptr && n++ < c->FieldSlots; f = f->Next)
        f->Modified = 0;
    // The next map lies outside the copied span, so the link would lead out of the copy.
    c->NextMap = nullptr;
    cache->Copy = c;
    *copy = c;
    return QMV_OK;
}

// Tells whether the program set an extended attribute in this symbolic entry. A zero offset marks
// one the map does not offer.
bool extGiven(const TerBM_Map *map, const uint8_t *entry) {
    if (entry == nullptr || map->ExtPresent == 0) return false;
    for (const uint8_t o : map->ExtOffset)
        if (o != 0 && entry[o] != 0) return true;
    return false;
}

uint32_t terminalHas(const RegTE_IEntry *e, int row) {
    // The rows must stand in the order of TerBM_ExtKinds, since TerBM_CreateDatastream uses one
    // row number for both.
    const uint32_t has[6] = {e->Validation,     e->Highlight, e->Foreground,
                             e->ProgramSymbols, e->Outline,   e->SOSI};
    return has[row];
}

uint8_t graphicValue(uint8_t c) {
    // The table is indexed below 128; a higher byte counts as an attribute with no bits set.
    return c < 128 ? TerBM_GraphicToBinary[c] : 0;
}

// Records where the named map went, under the entry's lock.
uint32_t recordLastMap(RegTE_IEntry *entry, const TerBM_Map *map, uint16_t bottomOffset) {
    TCA *tca = TasTA_TheTCA;
    auto *use = tca != nullptr ? static_cast<RegDC_UseControl_t *>(tca->Task.PrinFacility.get()) : nullptr;
    // The task's principal terminal is locked through its use control, another one is obtained by
    // its key. The release below has to take the same branch as the lock.
    const bool principal = use != nullptr && use->IEntry.get() == static_cast<void *>(entry);
    void *pinned = nullptr;
    const uint32_t locked = principal ? RegTE_LockUsedIEntry(use) : RegTE_GetPtrRun(entry->Key, &pinned, 1);
    if (locked != QMV_OK)
        SUPER_ABEND_TASK("(rc == QMV_OK)", TERBM_COMPONENT, 6270, "Unable to acquire RegTE IEntry lock");
    if (locked != QMV_OK) return QMV_ABEND;
    RegTE_IEntry *e = principal ? entry : static_cast<RegTE_IEntry *>(pinned);
    e->LastMapColumn = map->Column;
    e->LastMapHeight = map->Height;
    e->LastMapLine = uint16_t(map->Line + bottomOffset);
    e->LastMapWidth = map->Width;
    const uint32_t released =
        principal ? RegTE_UnlockUsedIEntry(use) : RegTE_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
    if (released != QMV_OK) {
        TerBM_Abend("A62G", kova::msg::QMV062016E, 6271, "Failed to update terminal database");
        SupER_Log(SUPER_CSMT, kova::msg::QMV062016E, 6271, "A62G");
        return QMV_ABEND;
    }
    return QMV_OK;
}

// Appends n bytes of a Katakana terminal's mixed-case field upper-cased.
uint32_t appendUpper(TerBM_TIOA *tioa, const uint8_t *data, uint16_t n) {
    void *work = nullptr;
    // Works on a copy, so neither the program's symbolic data nor the map's initial data changes.
    // An empty field still asks for one byte.
    if (TerBM_Alloc(n == 0 ? 1 : n, &work) != QMV_OK) return QMV_ABEND;
    std::memcpy(work, data, n);
    uint8_t *text = static_cast<uint8_t *>(work);
    uint16_t length = n;
    uint32_t rc = TerBM_ToUpper(&text, &length);
    if (rc == TERBM_EBAD_CHARACTER) {
        TerBM_Abend("A62J", kova::msg::QMV062019E, 6272, "Cannot Case=Mixed field to uppercase");
        SupER_Log(SUPER_CSMT, kova::msg::QMV062019E, 6272, "A62J");
        rc = QMV_ABEND;
    } else if (rc == QMV_OK) {
        rc = TerBM_Append(tioa, text, length);
    }
    // The conversion may have put a different buffer in text; then both need freeing.
    if (text != work) TerBM_Free(text);
    TerBM_Free(work);
    return rc;
}

} // namespace

// Returns the terminal's copy if it was made from this map, else null, which makes the sender
// build a new one.
TerBM_Map *TerBM_TerminalCopy(const RegTE_IEntry *entry, const TerBM_MapSet *image, const TerBM_Map *map) {
    const auto *cache = entry != nullptr ? static_cast<const MapCache *>(entry->MapCache.get()) : nullptr;
    if (cache == nullptr || !cache->Copy || map == nullptr) return nullptr;
    TerBM_Map *copy = cache->Copy;
    if (std::strncmp(copy->Name, map->Name, 8) != 0) return nullptr;
    if (image != nullptr) return std::strncmp(cache->MapSet, image->Name, 8) == 0 ? copy : nullptr;
    // Without an image there is no set name to compare, so equal slot count and symbolic length
    // must confirm that the two maps match.
    return copy->FieldSlots == map->FieldSlots && copy->SymbolicLength == map->SymbolicLength ? copy
                                                                                              : nullptr;
}

// Builds the body field by field and appends it to the TIOA. A map with a name keeps its sent
// attributes and modified flags in the terminal's copy; one without a name is a window and keeps
// its state in its own fields. The first failing append ends the work, leaving what was already
// appended in the TIOA.
KOVA_EXPORT uint32_t TerBM_CreateDatastream(TerBM_TIOA *tioa, const char *, RegTE_IEntry *entry,
                                            const TerBM_MapSet *image, TerBM_Map *map, int32_t operation,
                                            const PincaOptions *options, const TerBM_Control *control,
                                            int32_t cursorMode, uint16_t width, uint32_t span,
                                            const uint8_t *symbolic) {
    if (operation < TERBM_OPERATION_SEND_ALL || operation > TERBM_OPERATION_SEND_MAP_ONLY)
        SUPER_ABEND_TASK("(Operation valid)", TERBM_COMPONENT, 6273, "Invalid operation");
    if (tioa == nullptr || entry == nullptr || map == nullptr || width == 0)
        SUPER_ABEND_TASK("(TIOA && Entry && Map)", TERBM_COMPONENT, 6274, "Null argument");
    const bool erase = terbm::has(options, terbm_opt::ERASE);
    const bool dataOnly = operation == TERBM_OPERATION_SEND_DATA_ONLY;
    const uint32_t lastLine = uint32_t(map->FirstLineShown) + map->Height;
    const uint16_t bottomOffset =
        map->Bottom != 0 && entry->NumLines > map->Height ? uint16_t(entry->NumLines - map->Height) : 0;
    // Zero lines count as one, since the address is later taken modulo this value.
    const uint32_t screen = uint32_t(entry->NumLines != 0 ? entry->NumLines : 1) * width;
    const bool named = map->Name[0] != 0;
    TerBM_Map *copy = nullptr;
    uint32_t rc = QMV_OK;
    if (named) {
        // An erase empties the screen, so the old copy's modified flags no longer hold and a new
        // copy is made. Otherwise a copy of the same map is kept, flags included.
        copy = erase ? nullptr : TerBM_TerminalCopy(entry, image, map);
        if (copy == nullptr && (rc = refresh(entry, image, map, span, &copy)) != QMV_OK) return rc;
        // Position 0 is the fallback; a cursor order from a field further on overrides it.
        if (cursorMode != 0) {
            if ((rc = TerBM_AppendSBA(tioa, 0)) != QMV_OK || (rc = TerBM_InsertCursor(tioa)) != QMV_OK)
                return rc;
        }
        // Without symbolic data there is nothing to send. This return also skips recording the
        // last map.
        if (dataOnly && symbolic == nullptr) return QMV_OK;
    }
    const uint32_t ext = uint32_t(map->ExtCount > 0 ? map->ExtCount : 0);
    // Members of a group share the first member's entry, their data lying back to back. These two
    // carry the start and the bytes used so far from field to field.
    const uint8_t *groupBase = nullptr;
    uint32_t groupUsed = 0;
    TerBM_Field *c = copy != nullptr ? copy->FirstField.get() : nullptr;
    uint32_t walked = 0;
    for (TerBM_Field *f = map->FirstField;
         f != nullptr && f->Length != TERBM_FREE_SLOT && walked++ < map->FieldSlots;
         f = f->Next, c = c != nullptr ? c->Next.get() : nullptr) {
        if (named && c == nullptr) break; // the copy is the map's span: its chain runs in step
        // A reference, so that clearing the flag below lands in the copy for a named map and in
        // the field itself for a window.
        uint32_t &modified = c != nullptr ? c->Modified : f->Modified;
        // Fields are in line order, so nothing after this one can be visible.
        if (f->Line > lastLine) break;
        // With input waiting in the window, fields are sent even if neither modified nor changed.
        if (operation == TERBM_OPERATION_SEND_MODIFIED && modified == 0 && f->Changed == 0 &&
            map->HasInput == 0)
            continue;
        if (dataOnly && f->Named == 0) continue;
        if (f->Line <= map->FirstLineShown || f->Column < map->FirstColumnShown) continue;
        // Null when the program's data is absent or not wanted; attribute and data then come from
        // the map.
        const uint8_t *entryP = operation != TERBM_OPERATION_SEND_MAP_ONLY && symbolic != nullptr && f->Named
                                    ? symbolic + f->SymbolicOffset
                                    : nullptr;
        const bool later = f->GroupPosition >= 2;
        // Low byte first. The value 0xFFFF, a length of -1 to the program, asks for the cursor in
        // this field.
        const uint16_t entryLength = entryP != nullptr ? uint16_t(entryP[0] | entryP[1] << 8) : 0;
        bool hasAttribute = false;
        uint8_t attribute = 0;
        // The data: the entry's, a group member's share of it, or the field's initial data.
        const uint8_t *data = nullptr;
        bool initial = false;
        if (!later) {
            // Data follows two length bytes, the attribute and the extended attributes: with two
            // of those it starts at offset 5.
            data = entryP != nullptr ? entryP + 3 + ext : nullptr;
            groupBase = data;
            groupUsed = f->Length;
        } else {
            // With members of 2, 3 and 4 bytes, the second starts at offset 2 of the group's data
            // and the third at 5.
            data = groupBase != nullptr ? groupBase + groupUsed : nullptr;
            groupUsed += f->Length;
            if (dataOnly && (data == nullptr || data[0] == 0)) continue;
        }
        if (!later) {
            const uint8_t given = entryP != nullptr ? entryP[2] : 0;
            // Both 0x00 and 0x80 count as no attribute given. A data-only send then leaves the
            // attribute alone, unless an extended one was set: that needs an SFE, which must
            // repeat the basic attribute. With no data and no cursor request the field is skipped.
            if (dataOnly && (given == 0x00 || given == 0x80)) {
                if (entry->ExtDS && map->ExtPresent && extGiven(map, entryP)) {
                    hasAttribute = true;
                    attribute = TerBM_BinaryToGraphic[(named ? c->Attribute : f->Attribute) & 0x3F];
                } else if ((data == nullptr || data[0] == 0) && !(cursorMode == 2 && entryLength == 0xFFFF)) {
                    continue;
                }
            } else if (named && given != 0x00 && given != 0x80) {
                const uint8_t v = graphicValue(given);
                // An attribute without the modified tag takes the tag away on the terminal, so the
                // remembered flag goes too.
                if ((v & TERBM_ATTR_MDT) == 0) modified = 0;
                c->Attribute = v;
                attribute = TerBM_BinaryToGraphic[v & 0x3F];
                hasAttribute = true;
            } else if (named) {
                // With none given, the map's attribute is sent again and replaces what an earlier
                // send had stored.
                c->Attribute = f->Attribute;
                attribute = TerBM_BinaryToGraphic[f->Attribute & 0x3F];
                hasAttribute = true;
            } else {
                attribute =
                    given != 0x00 && given != 0x80 ? given : TerBM_BinaryToGraphic[f->Attribute & 0x3F];
                hasAttribute = true;
            }
        }
        // A first byte of NUL means the program supplied nothing, whatever follows it. Data-only
        // sends have no such fallback.
        if ((data == nullptr || data[0] == 0) && !dataOnly) {
            data = f->InitialData;
            initial = true;
        }
        // The position: the attribute's, or the data's for a field sent without one.
        uint32_t line = uint32_t(map->Line) - 1 + f->Line - map->FirstLineShown + bottomOffset;
        uint32_t column = uint32_t(map->Column) - 1 + f->Column;
        if (!hasAttribute || later) {
            if (++column > width) {
                column = 1;
                ++line;
            }
            if (line > entry->NumLines) line = 1;
        }
        const uint32_t address = ((line - 1) * width + column - 1) % screen;
        // The field's orders (SBA, SF or SFE, IC) go into the TIOA in one append.
        uint8_t orders[3 + 2 + 2 * 7 + 1] = {TERBM_SBA};
        // The SBA order and its two address bytes. The array also has room for the SFE header,
        // seven pairs (six extended attributes and the basic one) and an IC.
        uint16_t ordersLength = 3;
        TerBM_StoreAddress(uint16_t(address), orders + 1);
        // A field that came back modified keeps its tag, so that the terminal returns it again. An
        // erase or a tag reset in the WCC clears the tags on the terminal, and the flag follows.
        if (hasAttribute && modified != 0) {
            if (!erase && !(control != nullptr && (control->WCC & TERBM_WCC_FRSET)))
                attribute = TerBM_BinaryToGraphic[(graphicValue(attribute) | TERBM_ATTR_MDT) & 0x3F];
            else
                modified = 0;
        }
        if (hasAttribute) {
            bool defaults = false;
            for (const uint8_t d : f->ExtDefault)
                defaults = defaults || d != 0;
            // SFE needs a terminal with extended data streams and something extended to say;
            // otherwise the plain SF is enough.
            if (!entry->ExtDS || (map->ExtPresent == 0 && !defaults)) {
                orders[ordersLength++] = TERBM_SF;
                orders[ordersLength++] = attribute;
            } else {
                uint8_t *sfe = orders + ordersLength;
                sfe[0] = TERBM_SFE;
                uint8_t pairs = 0;
                for (int row = 0; row < 6; ++row) {
                    const TerBM_ExtKind &k = TerBM_ExtKinds[row];
                    // An attribute the terminal does not support is left out of the order.
                    if (!terminalHas(entry, row)) continue;
                    uint8_t v = entryP != nullptr && map->ExtOffset[k.Offset] != 0
                                    ? entryP[map->ExtOffset[k.Offset]]
                                    : 0;
                    // 0xFF asks for the field's default. In a data-only send the attribute is
                    // omitted altogether.
                    if (v == 0xFF) {
                        v = 0;
                        if (dataOnly) continue;
                    }
                    if (v == 0) v = f->ExtDefault[k.Default];
                    // Neither the program nor the map names a value, so no pair is built.
                    if (v == 0 || v == 0xFF) continue;
                    sfe[2 + 2 * pairs] = k.Type;
                    sfe[3 + 2 * pairs] = k.Type == 0x43 && v == 0xF8 ? uint8_t('8') : v;
                    ++pairs;
                }
                sfe[2 + 2 * pairs] = 0xC0;
                sfe[3 + 2 * pairs] = attribute;
                // The count includes the basic attribute's pair. With two extended pairs it
                // becomes 3, and the order takes 2 + 6 = 8 bytes.
                sfe[1] = ++pairs;
                ordersLength = uint16_t(ordersLength + 2 + 2 * pairs);
            }
        }
        // The first field asking for the cursor gets it, as the mode is then cleared. IC follows
        // the attribute, so the cursor stands on the first data position.
        if (cursorMode == 2 && !(named && later) && entryP != nullptr && entryLength == 0xFFFF) {
            orders[ordersLength++] = TERBM_IC;
            // Cleared here but not in the branch below, where a later field with the cursor
            // attribute adds another IC and so takes the cursor over.
            cursorMode = 0;
        } else if (cursorMode == 1 && (f->Attribute & TERBM_ATTR_CURSOR)) {
            orders[ordersLength++] = TERBM_IC;
        }
        // Appended before the length is looked at, so a field of length 0 still sets its
        // attribute.
        if ((rc = TerBM_Append(tioa, orders, ordersLength)) != QMV_OK) return rc;
        if (f->Length == 0) continue;
        // The bytes: a map's initial data as long as it is, symbolic data the field's length, a window field
        // its whole place (its justified data and fill, up to twice its columns); trailing NULs (a window:
        // every NUL) dropped.
        uint16_t n = !named    ? uint16_t(std::min<uint32_t>(2u * f->Length, 0xFFFF))
                     : initial ? f->DataLength
                               : f->Length;
        // Collects a window field's bytes without their NULs; what goes beyond its 8192 bytes is
        // left out.
        uint8_t packed[2 * 4096];
        const uint8_t *out = data;
        if (data == nullptr || (named && data[0] == 0)) n = 0;
        if (named) {
            // NULs between characters stay: A, B, NUL, C, NUL, NUL goes out as four bytes. In a
            // window the same bytes become ABC.
            while (n > 0 && data[n - 1] == 0)
                --n;
        } else if (n > 0) {
            uint16_t k = 0;
            for (uint16_t i = 0; i < n && k < sizeof packed; ++i)
                if (data[i] != 0) packed[k++] = data[i];
            out = packed;
            n = k;
        }
        if (n != 0) {
            rc = entry->Katakana && f->MixedCase ? appendUpper(tioa, out, n) : TerBM_Append(tioa, out, n);
            if (rc != QMV_OK) return rc;
        }
        // The change is now on its way to the terminal; the next modified-only send may skip the
        // field.
        if (!named) f->Changed = 0;
    }
    if (!named) map->HasInput = 0;
    if (named) return recordLastMap(entry, map, bottomOffset);
    return QMV_OK;
}

// Blanks the map's rectangle with RA orders, or turns the whole stream into an erase when the map
// covers the screen.
KOVA_EXPORT uint32_t TerBM_EraseMap(TerBM_TIOA *tioa, const TerBM_Map *map, uint16_t lines,
                                    uint16_t columns) {
    if (tioa == nullptr || map == nullptr)
        SUPER_ABEND_TASK("(TIOA != NULL && Map != NULL)", TERBM_COMPONENT, 6275, "Null argument");
    uint32_t rc = QMV_OK;
    if (map->Height >= lines && map->Width >= columns) {
        // The stream's first byte becomes '5', the 3270 erase/write command in its ASCII form, so
        // no blanks need sending. With an empty TIOA nothing is changed.
        if (tioa->DataLength > 0) static_cast<uint8_t *>(tioa->Data.get())[0] = '5';
        return QMV_OK;
    }
    const uint32_t screen = uint32_t(lines) * columns;
    // A bottom map stands at the screen's foot, where the output put it.
    const uint32_t line =
        map->Bottom != 0 && lines > map->Height ? uint32_t(lines) - map->Height + 1 : map->Line;
    const uint32_t first = (line - 1) * columns + map->Column - 1;
    auto ra = [&](uint32_t from, uint32_t to) {
        uint8_t order[4] = {TERBM_RA, 0, 0, ' '};
        // RA stops before its address. The end of the screen, 1920 on 24 by 80, does not exist as
        // an address and is written as 0.
        TerBM_StoreAddress(uint16_t(to >= screen ? 0 : to), order + 1);
        uint32_t r = TerBM_AppendSBA(tioa, uint16_t(from % screen));
        if (r == QMV_OK) r = TerBM_Append(tioa, order, 4);
        return r;
    };
    // Rows of full width adjoin, so one order covers them.
    if (map->Width >= columns) {
        rc = ra(first, (line - 1 + map->Height) * columns);
    } else {
        for (uint32_t l = 0; l < map->Height && rc == QMV_OK; ++l) {
            const uint32_t start = first + l * columns;
            rc = ra(start, start + map->Width);
        }
    }
    // Other results than these two are not expected from the appends and abend the task.
    if (rc != QMV_OK && rc != QMV_ABEND)
        SUPER_ABEND_TASK("(rc == QMV_OK || rc == QMV_ABEND)", TERBM_COMPONENT, 6276,
                         "Unexpected write result");
    return rc;
}
